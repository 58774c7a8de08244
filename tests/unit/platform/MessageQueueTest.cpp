// Per-thread message queues without windows.
#include "win32.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs `body` on a thread that has a queue, handing its id to the test.
struct QueueThread {
    // The new thread writes this before it signals ready, and the constructor waits for that
    // signal, so the test never reads it half-way.
    DWORD tid = 0;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread thread;
    // Returns once the new thread has its queue and its id is stored. The lambda keeps `this`, so
    // the object must stay where it was built until the join.
    template <class F> explicit QueueThread(F body) {
        thread = std::thread([this, body] {
            MSG m;
            // A thread gets its queue at its first call of a message function. Without this peek
            // the test could post too early and be refused with ERROR_INVALID_THREAD_ID.
            PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
            tid = GetCurrentThreadId();
            SetEvent(ready);
            body();
        });
        WaitForSingleObject(ready, INFINITE);
    }
    ~QueueThread() {
        // Joining at the end of the scope means the body has finished, so the test may read what
        // it wrote without a lock.
        thread.join();
        CloseHandle(ready);
    }
};

TEST(ThreadMessages, PostedInOrderThenQuitEndsGetMessage) {
    std::vector<std::pair<UINT, WPARAM>> got;
    int quitCode = -1;
    {
        QueueThread qt([&] {
            MSG m;
            // GetMessageA gives zero for WM_QUIT, so the quit is not added to `got`, but `m` still
            // holds it and its wParam after the loop.
            while (GetMessageA(&m, nullptr, 0, 0)) {
                EXPECT_EQ(m.hwnd, nullptr);
                got.emplace_back(m.message, m.wParam);
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
            EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
            quitCode = static_cast<int>(m.wParam);
        });
        ASSERT_TRUE(PostThreadMessageA(qt.tid, WM_USER + 1, 10, 0));
        ASSERT_TRUE(PostThreadMessageA(qt.tid, WM_USER + 2, 20, 0));
        ASSERT_TRUE(PostThreadMessageA(qt.tid, WM_USER + 3, 30, 0));
        ASSERT_TRUE(PostThreadMessageA(qt.tid, WM_QUIT, 7, 0));
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(UINT(WM_USER + 1), WPARAM(10)));
    EXPECT_EQ(got[2], std::make_pair(UINT(WM_USER + 3), WPARAM(30)));
    EXPECT_EQ(quitCode, 7);
}

TEST(ThreadMessages, PostToThreadWithoutQueueFails) {
    DWORD tid = 0;
    std::thread t([&] { tid = GetCurrentThreadId(); });
    t.join();
    // A marker value, so the code read below must have been set by the failed post.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(PostThreadMessageA(tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST(ThreadMessages, QuitComesAfterPostedMessagesAndStaysWithNoRemove) {
    std::thread t([] {
        MSG m;
        // The quit is a state of the queue, reported when no posted message is left, so the
        // message posted after it still comes out first.
        PostQuitMessage(3);
        PostThreadMessageA(GetCurrentThreadId(), WM_USER + 5, 0, 0);
        ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 5));
        ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
        ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) << "PM_NOREMOVE took the quit";
        EXPECT_EQ(m.wParam, 3u);
        // Unlike the two peeks with PM_NOREMOVE, this call consumes the quit.
        EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "quit delivered twice";
    });
    t.join();
}

TEST(ThreadMessages, FilterSkipsMessagesOutsideRange) {
    std::thread t([] {
        MSG m;
        DWORD self = GetCurrentThreadId();
        PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
        PostThreadMessageA(self, WM_USER + 1, 0, 0);
        PostThreadMessageA(self, WM_USER + 9, 0, 0);
        // The range +5 to +10 passes over the older +1 and takes +9; +1 stays queued for the last
        // peek.
        ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 5, WM_USER + 10, PM_REMOVE));
        EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 9));
        PostQuitMessage(0);
        EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER + 5, WM_USER + 10, PM_REMOVE)) << "filter excludes quit";
        ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    });
    t.join();
}

TEST(ThreadMessages, MsgWaitEndsOnPostedMessage) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD result = 0;
    {
        QueueThread qt([&] { result = MsgWaitForMultipleObjects(1, &e, FALSE, INFINITE, QS_ALLINPUT); });
        PostThreadMessageA(qt.tid, WM_USER, 0, 0);
    }
    // With one handle, WAIT_OBJECT_0 would mean the event and the next value means message input.
    // The event is never set.
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
    CloseHandle(e);
}

} // namespace
