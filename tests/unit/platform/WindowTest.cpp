// Windows and messages within one process: sent versus posted messages, cross-thread sends,
// nested loops and WM_QUIT, destroyed windows, timers, classes, attributes and z-order.
#include "MachineFixture.h"
#include "WindowTestSupport.h"
#include "qmplatform/testing.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using qmtest::Handler;
using qmtest::makeWindow;
using qmtest::WindowThread;

// Exercises window handles, queues, timers and z-order with real threads, each of which owns the
// windows it creates. Cross-thread tests hand the window handle over through an event and read
// shared results after joining the owner, so plain variables suffice for most of them.
// Single-threaded tests drain their own queue with PeekMessageA and then check what the handlers
// recorded. A window must be destroyed on the thread that made it, so owner threads do that
// themselves or let their end do it.
class WindowTest : public qmtest::MachineTest {};

TEST_F(WindowTest, SentMessagesAreHandledInsidePeekWhilePostedOnesComeOneAtATime) {
    std::vector<std::string> log;
    DWORD handlerThread = 0;
    BOOL inSend = FALSE;
    Handler handler = [&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 5) {
            log.push_back("sent " + std::to_string(wParam));
            handlerThread = GetCurrentThreadId();
            inSend = InSendMessage();
            return 42;
        }
        return std::nullopt;
    };
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND hwnd = nullptr;
    DWORD owner = 0;
    // The three posts are queued before the event is set, so they are older than the send. That
    // the send still comes first in the log shows it overtakes them.
    std::thread ownerThread([&] {
        hwnd = makeWindow(&handler);
        owner = GetCurrentThreadId();
        for (WPARAM i = 1; i <= 3; ++i)
            PostMessageA(hwnd, WM_USER + 1, i, 0);
        SetEvent(ready);
        // Wait, without taking anything, until the other thread's send is queued.
        while (!(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE))
            std::this_thread::yield();
        MSG m;
        // The first call runs the handler for the waiting send before it returns posted message 1.
        // Both kinds of log entry are therefore written on this thread, and the log needs no lock.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            log.push_back("posted " + std::to_string(m.wParam));
        DestroyWindow(hwnd);
    });
    WaitForSingleObject(ready, INFINITE);
    LRESULT result = SendMessageA(hwnd, WM_USER + 5, 9, 0);
    ownerThread.join();
    CloseHandle(ready);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(handlerThread, owner);
    // True only because another thread sent the message; a send within the owner's own thread
    // would not set it.
    EXPECT_TRUE(inSend);
    EXPECT_EQ(log, (std::vector<std::string>{"sent 9", "posted 1", "posted 2", "posted 3"}));
}

TEST_F(WindowTest, CrossThreadSendReturnsTheOwnersResultAndZeroWhenTheOwnerEnds) {
    std::atomic<DWORD> handledOn{0};
    {
        // The window's thread runs only for this block, so the second half starts without it.
        WindowThread owner([&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
            if (msg != WM_USER + 1)
                return std::nullopt;
            handledOn = GetCurrentThreadId();
            return static_cast<LRESULT>(wParam * 2);
        });
        // The handler doubles wParam on the owner's thread: 21 comes back as 42, and the 5 sent
        // below arrives in r as 10, while the return value only tells that the call succeeded.
        EXPECT_EQ(SendMessageA(owner.hwnd(), WM_USER + 1, 21, 0), 42);
        EXPECT_EQ(handledOn.load(), owner.tid());
        DWORD_PTR r = 0;
        // A machine hour: room for a slow owner thread, not a wait the test makes.
        EXPECT_NE(SendMessageTimeoutA(owner.hwnd(), WM_USER + 1, 5, 0, SMTO_NORMAL, 3600000, &r), 0);
        EXPECT_EQ(r, 10u);
    }

    // The owner thread ends while a send to its window waits: the sender gets 0.
    Handler none;
    HWND hwnd = nullptr;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        hwnd = makeWindow(&none);
        SetEvent(ready);
        while (!(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE))
            std::this_thread::yield();
        // Ends without handling the message or destroying the window.
    });
    // hwnd is written by the owner before it sets the event, so it may be read only after this
    // wait.
    WaitForSingleObject(ready, INFINITE);
    SetLastError(0xdeadbeef);
    // The owner leaves its loop only once this send is queued, so the call is already waiting when
    // the thread ends, and it is the thread's end that releases it with 0.
    EXPECT_EQ(SendMessageA(hwnd, WM_USER + 1, 1, 0), 0);
    owner.join();
    CloseHandle(ready);
    EXPECT_FALSE(IsWindow(hwnd)); // the thread's windows went with it
}

TEST_F(WindowTest, SendTimeoutToABusyThreadFailsAndTheMessageNeverRunsLate) {
    std::atomic<int> handled{0};
    Handler handler = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 1)
            ++handled;
        return std::nullopt;
    };
    HWND hwnd = nullptr;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        hwnd = makeWindow(&handler);
        SetEvent(ready);
        WaitForSingleObject(go, INFINITE); // busy: not reading its queue
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&m);
        DestroyWindow(hwnd);
    });
    WaitForSingleObject(ready, INFINITE);
    // A value the call must leave alone: it is still expected to be 7 after the timeout.
    DWORD_PTR r = 7;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SendMessageTimeoutA(hwnd, WM_USER + 1, 0, 0, SMTO_ABORTIFHUNG, 5000, &r), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(r, 7u);
    // The owner starts reading its queue only now, after the sender has given up. Had the message
    // stayed queued, the loop would run it and raise handled, so the 0 below shows that it was
    // withdrawn.
    SetEvent(go);
    owner.join();
    EXPECT_EQ(handled.load(), 0);
    CloseHandle(ready);
    CloseHandle(go);
}

TEST_F(WindowTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    HWND back = nullptr;
    Handler backHandler = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 3)
            return 40;
        return std::nullopt;
    };
    back = makeWindow(&backHandler); // owned by this thread, which blocks in a send below
    WindowThread other([&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // While this handler runs, the test's thread is blocked in its own send. It must still
        // handle the message sent back to it, or both would wait for ever. The 40 it answers comes
        // back as 41.
        if (msg == WM_USER + 2)
            return SendMessageA(back, WM_USER + 3, 0, 0) + 1;
        return std::nullopt;
    });
    EXPECT_EQ(SendMessageA(other.hwnd(), WM_USER + 2, 0, 0), 41);
    DestroyWindow(back);
}

// Each loop re-posts the quit it saw, so every outer loop ends too, with the same code.
int runLoop(int level, std::vector<std::pair<int, int>>* seen) {
    MSG m;
    // GetMessageA returns 0 for WM_QUIT and still fills m, so m.wParam holds the exit code after
    // the loop.
    while (GetMessageA(&m, nullptr, 0, 0)) {
        // Each WM_APP opens one more loop, down to level 3. With two of them queued, level 1 takes
        // the first, level 2 the second, and level 3 meets the quit.
        if (m.message == WM_APP && level < 3)
            runLoop(level + 1, seen);
        DispatchMessageA(&m);
    }
    seen->emplace_back(level, static_cast<int>(m.wParam));
    // Level 1 has no outer loop to end; a quit posted there would stay in the queue and break the
    // check that it is empty.
    if (level > 1)
        PostQuitMessage(static_cast<int>(m.wParam));
    return static_cast<int>(m.wParam);
}

TEST_F(WindowTest, QuitEndsThreeNestedLoopsWithItsCode) {
    std::vector<std::pair<int, int>> seen;
    int code = -1;
    std::thread t([&] {
        MSG first;
        PeekMessageA(&first, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
        PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0);
        PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0);
        // The quit is delivered only after the messages posted before it, so both nested loops are
        // open by the time it arrives.
        PostQuitMessage(7);
        code = runLoop(1, &seen);
        MSG m;
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)); // nothing left behind
    });
    t.join();
    // The innermost loop ends first, and each one passes the 7 outwards.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{3, 7}, {2, 7}, {1, 7}}));
    EXPECT_EQ(code, 7);
}

TEST_F(WindowTest, MessagePostedToADestroyedWindowIsDroppedAndNeverReachesALaterWindow) {
    std::vector<UINT> gotByLater;
    Handler first;
    Handler later = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg >= WM_USER)
            gotByLater.push_back(msg);
        return std::nullopt;
    };
    HWND a = makeWindow(&first);
    // This message is posted while the window lives and has to vanish with it; the one after the
    // destruction is refused at once.
    ASSERT_TRUE(PostMessageA(a, WM_USER + 1, 0, 0));
    ASSERT_TRUE(DestroyWindow(a));
    EXPECT_FALSE(IsWindow(a));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(PostMessageA(a, WM_USER + 2, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(SendMessageA(a, WM_USER + 3, 0, 0), 0);

    std::vector<HWND> made;
    for (int i = 0; i < 300; ++i) // past a block of handles
        made.push_back(makeWindow(&later));
    // None of the 300 new windows may get the old handle, or a message still addressed to it could
    // end up at a stranger.
    for (HWND h : made)
        EXPECT_NE(h, a);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        EXPECT_NE(m.hwnd, a);
        DispatchMessageA(&m);
    }
    EXPECT_TRUE(gotByLater.empty());
    for (HWND h : made)
        DestroyWindow(h);
}

TEST_F(WindowTest, SysCommandCloseBecomesCloseWhichDestroys) {
    // Both handlers write into one list, and the child adds 0x1000 to its entries so that the
    // order between the two windows can be read from it.
    std::vector<UINT> seen;
    Handler handler = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_CLOSE || msg == WM_DESTROY || msg == WM_NCDESTROY)
            seen.push_back(msg);
        return std::nullopt;
    };
    Handler childHandler = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_DESTROY)
            seen.push_back(0x1000 + msg);
        return std::nullopt;
    };
    HWND w = makeWindow(&handler, "Closing");
    HWND child = makeWindow(&childHandler, "&No", WS_CHILD, w);
    ASSERT_TRUE(child);
    EXPECT_EQ(GetParent(child), w);
    EXPECT_EQ(FindWindowExA(w, nullptr, nullptr, "&No"), child);
    // Posted, so nothing happens until the loop below dispatches it. Default handling then turns
    // the command into WM_CLOSE, and WM_CLOSE into the destruction of the window.
    ASSERT_TRUE(PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0));
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
    // The parent hears WM_DESTROY before its child does, while the child still exists, and
    // WM_NCDESTROY only after the child has been destroyed.
    EXPECT_EQ(seen, (std::vector<UINT>{WM_CLOSE, WM_DESTROY, 0x1000 + WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowTest, FifteenSecondTimerFiresOnTheMachineClock) {
    // The machine runs 1000 times faster than real time: 15 s take about 15 ms.
    Handler none;
    HWND w = makeWindow(&none);
    DWORD start = GetTickCount();
    ASSERT_EQ(SetTimer(w, 1135, 15000, nullptr), 1135u);
    MSG m;
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.wParam, 1135u);
    // The unsigned difference stays right even if the tick count wraps round between the two
    // readings.
    EXPECT_GE(GetTickCount() - start, 15000u);
    EXPECT_TRUE(KillTimer(w, 1135));
    // The first call removed the timer, so a second one finds nothing and fails.
    EXPECT_FALSE(KillTimer(w, 1135));
    DestroyWindow(w);
}

// A timer procedure gets no context pointer of the caller's, so the calls are collected in a
// global, which the test clears before it dispatches.
std::vector<UINT_PTR> g_timerCalls;
void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
    g_timerCalls.push_back(id);
}

TEST_F(WindowTest, TimersComeDueOnlyWhenTheirTimeHasPassedAndStopWhenKilled) {
    // From here time moves only by advanceClock, which makes the due times exact. It is switched
    // on before the timers are set, so they count from the same clock.
    qmplat::useManualClock(true);
    Handler none;
    HWND w = makeWindow(&none);
    SetTimer(w, 1, 60000, nullptr);
    // Without a window the requested id does not count: the timer is known by the returned id, and
    // its message has a null hwnd. Dispatching that message is what calls onTimer.
    UINT_PTR threadTimer = SetTimer(nullptr, 0, 5000, onTimer);
    ASSERT_NE(threadTimer, 0u);
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    qmplat::advanceClock(5000);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.wParam, threadTimer);
    g_timerCalls.clear();
    DispatchMessageA(&m);
    EXPECT_EQ(g_timerCalls, std::vector<UINT_PTR>{threadTimer});
    // A posted WM_TIMER naming a procedure this thread has no timer for is not called.
    PostThreadMessageA(GetCurrentThreadId(), WM_TIMER, 99, reinterpret_cast<LPARAM>(&onTimer));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageA(&m);
    EXPECT_EQ(g_timerCalls.size(), 1u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)); // one message per period
    // Its period is 5000, so left running it would come due again long before the window's timer
    // and fill the queue.
    KillTimer(nullptr, threadTimer);
    // 5000 + 54999 = 59999, one millisecond short of the first timer's 60000; the next step of 1
    // reaches it.
    qmplat::advanceClock(54999);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    qmplat::advanceClock(1);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.wParam, 1u);
    DestroyWindow(w); // its timer goes with it
    // Two full periods of the destroyed window's timer, so a surviving timer would show itself.
    qmplat::advanceClock(120000);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    qmplat::useManualClock(false);
}

TEST_F(WindowTest, ClassesAttributesAndErrors) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "CDevicePollWinHID";
    wc.style = CS_HREDRAW | CS_VREDRAW;
    // Room for two 8-byte values, at offsets 0 and 8. The value stored at 8 ends exactly at 16,
    // while one read at 12 would end at 20 and is refused.
    wc.cbWndExtra = 16;
    ASSERT_NE(RegisterClassA(&wc), 0);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

    // The class is found although the case differs, and GetClassNameA below gives back the
    // spelling used at registration, 17 characters long.
    HWND w = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "cdevicepollwinhid", "", WS_BORDER, 0, 0, 0, 0, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    EXPECT_FALSE(IsWindowVisible(w));
    // The call returns the value it replaces, here the initial 0, so 0 does not mean failure.
    EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 1234);
    EXPECT_EQ(SetWindowLongPtrA(w, 8, 77), 0);
    EXPECT_EQ(GetWindowLongPtrA(w, 8), 77);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetWindowLongPtrA(w, 12), 0); // past the 16 extra bytes
    EXPECT_EQ(GetLastError(), 1413u);
    char buf[64];
    EXPECT_EQ(GetClassNameA(w, buf, sizeof(buf)), 17);
    EXPECT_STREQ(buf, "CDevicePollWinHID");
    EXPECT_TRUE(SetWindowTextA(w, "Poll"));
    EXPECT_EQ(GetWindowTextA(w, buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "Poll");
    // The size counts the terminating null, so a size of 3 leaves two characters.
    EXPECT_EQ(GetWindowTextA(w, buf, 3), 2); // cut to the buffer
    EXPECT_STREQ(buf, "Po");
    // The return value tells whether the window was visible before, so FALSE is right for the
    // first show. EnableWindow likewise reports whether the window was disabled before: FALSE on
    // the first call, TRUE on the second.
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_FALSE(EnableWindow(w, FALSE));
    EXPECT_FALSE(IsWindowEnabled(w));
    EXPECT_TRUE(EnableWindow(w, TRUE));

    SetLastError(0xdeadbeef);
    // Refused while w exists; the same call succeeds at the end, once the window is destroyed.
    EXPECT_FALSE(UnregisterClassA("CDevicePollWinHID", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    // Only the owner thread destroys a window.
    std::thread other([&] {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(DestroyWindow(w));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(IsWindow(w)); // from any thread
    });
    other.join();
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_TRUE(UnregisterClassA("CDevicePollWinHID", nullptr));
}

TEST_F(WindowTest, HidingTheWindowInWindowPosChangingKeepsItHidden) {
    // lParam points to the structure the system goes on to use, so clearing the flag in place
    // cancels the showing, both for WS_VISIBLE at creation and for the later ShowWindow.
    Handler handler = [](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_WINDOWPOSCHANGING)
            reinterpret_cast<WINDOWPOS*>(lParam)->flags &= ~SWP_SHOWWINDOW;
        return std::nullopt;
    };
    HWND w = makeWindow(&handler, "Monitor", WS_OVERLAPPED | WS_VISIBLE);
    ASSERT_TRUE(w);
    EXPECT_FALSE(IsWindowVisible(w));
    ShowWindow(w, SW_SHOW);
    EXPECT_FALSE(IsWindowVisible(w));
    DestroyWindow(w);
}

TEST_F(WindowTest, ZOrderTopmostAndForeground) {
    Handler none;
    HWND a = makeWindow(&none, "A");
    HWND b = makeWindow(&none, "B");
    HWND c = makeWindow(&none, "C");
    // EnumWindows walks the top-level windows from top to bottom, so the vector lists the topmost
    // one first. The callback cannot capture, so the vector's address goes through the LPARAM, and
    // TRUE keeps the walk going.
    auto order = [] {
        std::vector<HWND> v;
        EnumWindows(
            [](HWND h, LPARAM p) {
                reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&v));
        return v;
    };
    // Each new window is put on top of the earlier ones, hence the reverse of the order of
    // creation.
    EXPECT_EQ(order(), (std::vector<HWND>{c, b, a}));
    SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(GetWindowLongA(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    HWND d = makeWindow(&none, "D"); // new windows stay below the topmost ones
    EXPECT_EQ(order(), (std::vector<HWND>{a, d, c, b}));
    EXPECT_TRUE(SetForegroundWindow(b));
    EXPECT_EQ(GetForegroundWindow(), b);
    // Coming to the foreground raises b above d and c, but a keeps its place because topmost
    // windows form a layer of their own.
    EXPECT_EQ(order(), (std::vector<HWND>{a, b, d, c}));
    SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(order().back(), c);
    EXPECT_EQ(FindWindowA("QmTestWindow", "D"), d);
    EXPECT_EQ(FindWindowA(nullptr, "d"), nullptr); // captions match exactly
    DestroyWindow(b);
    // No other window takes over when the foreground window is destroyed.
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    for (HWND h : {a, c, d})
        DestroyWindow(h);
    EXPECT_TRUE(order().empty());
}

TEST_F(WindowTest, PostThreadMessageToAThreadWithoutQueueFails) {
    DWORD tid = 0;
    // The thread calls no message function, so it never gets a queue, and it has ended by the time
    // its id is used.
    std::thread t([&] { tid = GetCurrentThreadId(); });
    t.join();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(PostThreadMessageA(tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

} // namespace
