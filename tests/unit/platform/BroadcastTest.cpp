// Windows across processes and the machine's broadcasts: the window directory, cross-process
// send and post, device changes from the drive bus, device interfaces, log-off, power and
// session events, and wtsapi32.dll.
#include "sim/drive/HidEndpoint.h"
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "WindowTestSupport.h"
#include "sim/drive/DriveStore.h"
#include "sim/machine/Broadcasts.h"

#include <cstring>
#include <mutex>
#include <sstream>

namespace {

using qmtest::Handler;
using qmtest::makeWindow;
using qmtest::WindowThread;

// Puts windows on the test's own thread, on WindowThread threads and in a helper process, then
// sends them messages and machine events and checks who received what and with which answer.
// Events start in one of three ways: a broadcast function called on directory(), a plug or unplug
// on the server's bus, or a run of QMSIM_BINARY as a separate program. Handlers leave their
// findings in variables the test reads after the broadcast has returned. The helper's records come
// out one by one through helper.next(), so the order of the reads is part of each check.
class BroadcastTest : public qmtest::MachineTest {
protected:
    // Taken from the machine's server at each call, so it needs the fixture's server to be
    // running. A broadcast through it starts in this process, without the separate program.
    qmsim::WindowDirectory& directory() { return machine().server()->service().windows(); }
};

using Helper = qmtest::WindowHelper;

// Walks one helper window through its whole life: found, asked, answered back, posted to, closed,
// and then gone. The steps depend on each other, since the last checks reuse the handle of the
// closed window.
TEST_F(BroadcastTest, AnotherProcesssWindowIsFoundByCaptionAndAnswersSendsAndPosts) {
    Helper helper("Quillmark+ Helper 7");
    ASSERT_TRUE(helper.hwnd) << "the helper did not start";
    EXPECT_EQ(FindWindowA(nullptr, "Quillmark+ Helper 7"), helper.hwnd);
    // The class is registered as "QmHelperWindow", as the log-off output shows, so this lookup
    // also checks that class names compare without regard to case.
    EXPECT_EQ(FindWindowA("qmhelperwindow", nullptr), helper.hwnd);
    EXPECT_TRUE(IsWindow(helper.hwnd));
    DWORD pid = 0;
    GetWindowThreadProcessId(helper.hwnd, &pid);
    EXPECT_EQ(pid, helper.pid);
    char text[64];
    // The answer counts the characters without the terminator: "Quillmark+" is 10, " Helper" is 7
    // and " 7" is 2, which makes 19.
    EXPECT_EQ(GetWindowTextA(helper.hwnd, text, sizeof(text)), 19);
    EXPECT_STREQ(text, "Quillmark+ Helper 7");

    // The helper's answer depends on wParam: 14 gives 43 here and 1 gives 4 in the next test, both
    // 3 * wParam + 1. A fixed or stale answer would fail one of them.
    EXPECT_EQ(SendMessageA(helper.hwnd, WM_USER + 1, 14, 0), 43);
    // The helper sends back to a window of this thread while this thread waits for its answer.
    Handler back = [](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // The helper's answer is one more than what it gets back, so 40 here becomes 41 in the
        // outer send. The two numbers differ so that the inner answer can't pass for the outer
        // one.
        if (msg == WM_USER + 3)
            return 40;
        return std::nullopt;
    };
    // The window belongs to this thread, which is blocked in the SendMessageA below when the
    // helper's message comes. The wait must run incoming sends, or both processes would wait for
    // each other for good.
    HWND mine = makeWindow(&back, "Back");
    EXPECT_EQ(SendMessageA(helper.hwnd, WM_USER + 2, reinterpret_cast<WPARAM>(mine), 0), 41);
    DestroyWindow(mine);

    // A post returns without an answer, so the proof of its arrival is the helper's own record,
    // read in the next line.
    ASSERT_TRUE(PostMessageA(helper.hwnd, WM_USER + 10, 5, 0));
    EXPECT_EQ(helper.next(), "posted 5");
    EXPECT_TRUE(SetForegroundWindow(helper.hwnd));
    EXPECT_EQ(GetForegroundWindow(), helper.hwnd);

    // The close is posted too. Reading "quit 3" and then waiting for the exit makes sure the
    // process has ended before the checks that its window is gone.
    ASSERT_TRUE(PostMessageA(helper.hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(helper.next(), "quit 3");
    EXPECT_EQ(helper.process.wait(), 3); // the exit code is the quit code
    EXPECT_EQ(FindWindowA(nullptr, "Quillmark+ Helper 7"), nullptr);
    // The marker value shows that the failing call set the error itself, and that it isn't left
    // over from an earlier call.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(PostMessageA(helper.hwnd, WM_USER + 10, 6, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // A send to a window that is gone answers 0 and doesn't hang. The living helper would have
    // answered 4.
    EXPECT_EQ(SendMessageA(helper.hwnd, WM_USER + 1, 1, 0), 0);
}

// Threads waiting in GetMessageA read the inbox too: whichever thread reads a push, the sent
// message runs on its window's own thread and each answer reaches its own sender.
TEST_F(BroadcastTest, SendsFromAnotherProcessRunOnTheirWindowsThreadWhicheverThreadReadsTheInbox) {
    Helper helper("Quillmark+ Helper 8");
    ASSERT_TRUE(helper.hwnd) << "the helper did not start";
    EXPECT_EQ(SendMessageA(helper.hwnd, WM_USER + 1, 1, 0), 4); // the inbox is attached from here on
    // Builds a handler that notes the thread it runs on in the caller's variable. The variable is
    // captured by pointer, so it must outlive the window that uses the handler.
    auto answerOn = [](DWORD* thread) {
        return [thread](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (msg != WM_USER + 3)
                return std::nullopt;
            *thread = GetCurrentThreadId();
            return 40;
        };
    };
    DWORD ranOnA = 0, ranOnB = 0, ranOnMain = 0;
    WindowThread a(answerOn(&ranOnA));
    // This window is never a target. Its thread is there as one more possible reader of the inbox,
    // so that a message can be read by a thread that doesn't own the window.
    WindowThread b(answerOn(&ranOnB));
    Handler back = answerOn(&ranOnMain);
    HWND mine = makeWindow(&back, "Back");
    // Which waiting thread reads a push isn't fixed, so the exchange is repeated to let different
    // readers have their turn.
    for (int i = 0; i < 20; ++i) {
        // Cleared in each round, or a thread id left from the round before could satisfy the
        // checks.
        ranOnA = ranOnB = ranOnMain = 0;
        // Two answers are under way at once: 40 from the window of `a` to the helper, and 41 from
        // the helper to this thread. If they were mixed up, this call would return 40.
        ASSERT_EQ(SendMessageA(helper.hwnd, WM_USER + 2, reinterpret_cast<WPARAM>(a.hwnd()), 0), 41);
        ASSERT_EQ(ranOnA, a.tid());
        ASSERT_EQ(SendMessageA(helper.hwnd, WM_USER + 2, reinterpret_cast<WPARAM>(mine), 0), 41);
        ASSERT_EQ(ranOnMain, GetCurrentThreadId());
        // Reading a push for another thread is allowed, running its message is not: the handler of
        // `b` must never have been called.
        ASSERT_EQ(ranOnB, 0u);
    }
    DestroyWindow(mine);
    ASSERT_TRUE(PostMessageA(helper.hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(helper.next(), "quit 3");
    EXPECT_EQ(helper.process.wait(), 3);
}

// One window refuses and one agrees. The log-off must then fail as a whole, and both windows must
// hear that it was called off.
TEST_F(BroadcastTest, LogoffRefusedByAWindowOfAnotherProcess) {
    Helper helper("Refusing Helper", "refuse-logoff");
    ASSERT_TRUE(helper.hwnd);
    std::vector<std::pair<UINT, WPARAM>> seen;
    std::mutex lock;
    // Runs on the window's own thread while the test's thread waits for the program, hence the
    // lock around the list.
    WindowThread local([&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_QUERYENDSESSION || msg == WM_ENDSESSION) {
            std::lock_guard<std::mutex> g(lock);
            seen.emplace_back(msg, wParam);
            // Both sides are cut to 32 bits because the flag is the top bit of a DWORD, and in a
            // wider LPARAM it may come with or without sign extension.
            EXPECT_EQ(static_cast<DWORD>(lParam), static_cast<DWORD>(ENDSESSION_LOGOFF));
        }
        return std::nullopt; // the default answer allows the log-off
    });
    std::string out;
    // The event comes from a separate process, so the windows asked here belong to neither the
    // sender's process nor a single other one. Exit code 1 reports the refusal.
    int code = qmtest::runProgram({QMSIM_BINARY, "event", "logoff"}, &out);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("WM_QUERYENDSESSION -> "), std::string::npos) << out;
    // The number after the caption is the window's answer: 0 from the helper refuses, 1 from the
    // local window allows.
    EXPECT_NE(out.find("[QmHelperWindow] \"Refusing Helper\": 0"), std::string::npos) << out;
    EXPECT_NE(out.find("[QmTestWindow] \"\": 1"), std::string::npos) << out;
    EXPECT_NE(out.find("log-off refused"), std::string::npos) << out;
    // The helper writes the flags in hexadecimal, and 80000000 is ENDSESSION_LOGOFF. The 0 in the
    // next record is the FALSE of WM_ENDSESSION, meaning the session goes on.
    EXPECT_EQ(helper.next(), "query-end-session 80000000");
    EXPECT_EQ(helper.next(), "end-session 0");
    {
        std::lock_guard<std::mutex> g(lock);
        // The local window had agreed and is still sent WM_ENDSESSION with FALSE, so that it can
        // take back what it did for the query.
        EXPECT_EQ(seen,
                  (std::vector<std::pair<UINT, WPARAM>>{{WM_QUERYENDSESSION, 0}, {WM_ENDSESSION, FALSE}}));
    }
    PostMessageA(helper.hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(helper.process.wait(), 3);
}

// Reads the helper's power records strictly in order. A wrongly sent PBT_APMSUSPEND would turn up
// as an extra record and break the next comparison.
TEST_F(BroadcastTest, SuspendDeniedSendsQueryFailedAndResumeComesInTwoSteps) {
    Helper helper("Denying Helper", "deny-suspend");
    ASSERT_TRUE(helper.hwnd);
    auto report = qmsim::broadcastSystemEvent(directory(), qmsim::proto::kEventSuspend);
    EXPECT_FALSE(report.wentAhead);
    // Event 0 is PBT_APMQUERYSUSPEND, the question this helper answers with a denial.
    EXPECT_EQ(helper.next(), "power 0");
    EXPECT_EQ(helper.next(), "power 2"); // PBT_APMQUERYSUSPENDFAILED, no PBT_APMSUSPEND
    report = qmsim::broadcastSystemEvent(directory(), qmsim::proto::kEventResume);
    EXPECT_TRUE(report.wentAhead);
    EXPECT_EQ(helper.next(), "power 18"); // PBT_APMRESUMEAUTOMATIC
    EXPECT_EQ(helper.next(), "power 7");  // PBT_APMRESUMESUSPEND
    PostMessageA(helper.hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(helper.process.wait(), 3);
}

// What one WM_DEVICECHANGE said, copied out of the message's structure so that it can be checked
// after the handler has returned. driveType is not part of the message: it is what GetDriveTypeA
// answered inside the handler.
struct VolumeEvent {
    WPARAM event;
    DWORD type, mask;
    WORD flags;
    UINT driveType;
};

TEST_F(BroadcastTest, HiddenWindowOnAnotherThreadSeesADrivesArrivalAndRemovalWithItsState) {
    // One arrival: no installation churn on this machine.
    machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
    std::vector<VolumeEvent> events;
    std::mutex lock;
    // The handler calls back into the drive functions while the broadcast is waiting for it, so
    // the bus must not hold anything then that such a call needs.
    WindowThread poll([&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg != WM_DEVICECHANGE)
            return std::nullopt;
        auto* v = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam);
        char root[] = "A:\\";
        // Turns the unit mask into a root path: 'G' is bit 6, mask 0x40, so the loop stops
        // changing root at i = 6 and leaves "G:\". With several bits set the highest letter would
        // win.
        for (int i = 0; i < 26; ++i)
            if (v->dbcv_unitmask & (1u << i))
                root[0] = static_cast<char>('A' + i);
        UINT type = GetDriveTypeA(root); // asked while the broadcast waits for this answer
        std::lock_guard<std::mutex> g(lock);
        events.push_back({wParam, v->dbcv_devicetype, v->dbcv_unitmask, v->dbcv_flags, type});
        return TRUE;
    });
    // The window is never shown, so this also checks that broadcasts are not limited to visible
    // windows.
    ASSERT_FALSE(IsWindowVisible(poll.hwnd()));
    std::string error;
    ASSERT_TRUE(qmsim::createDriveFolder((machine().folder().drivesDir() / "stick").string(),
                                         qmsim::defaultDriveProfile(), error))
        << error;
    std::vector<qmsim::BusUnit> units;
    // Zero means success. The units filled in here are needed below to know how many volume
    // messages to expect.
    ASSERT_EQ(machine().server()->service().bus().plug("stick", 'G', &units, &error), 0u) << error;
    ASSERT_FALSE(units.empty());
    ASSERT_EQ(units[0].letter, 'G');
    ASSERT_EQ(machine().server()->service().bus().unplug("stick", &error), 0u) << error;

    std::lock_guard<std::mutex> g(lock);
    // Each unit gives one arrival and one removal, with all arrivals first. With two units the
    // arrivals are events 0 and 1 and the first removal is event 2, which is events[units.size()].
    ASSERT_EQ(events.size(), 2 * units.size());
    const VolumeEvent& arrival = events[0];
    EXPECT_EQ(arrival.event, static_cast<WPARAM>(DBT_DEVICEARRIVAL));
    EXPECT_EQ(arrival.type, static_cast<DWORD>(DBT_DEVTYP_VOLUME));
    EXPECT_EQ(arrival.mask, 1u << ('G' - 'A'));
    EXPECT_EQ(arrival.flags, 0);
    EXPECT_EQ(arrival.driveType, static_cast<UINT>(DRIVE_REMOVABLE));
    const VolumeEvent& removal = events[units.size()];
    EXPECT_EQ(removal.event, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(removal.mask, 1u << ('G' - 'A'));
    // The drive must already be gone when the removal is announced, so a handler that asks at that
    // moment finds no root. At the arrival it was already there as a removable drive.
    EXPECT_EQ(removal.driveType, static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

// Three windows get the same broadcasts: one registered for the class, one not registered, and one
// registered for another class. Only the first may see them.
TEST_F(BroadcastTest, InterfaceArrivalsReachOnlyWindowsRegisteredForTheirClass) {
    const GUID hid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    const GUID other = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
    struct Seen {
        std::mutex lock;
        std::vector<std::string> names;
    };
    auto watcher = [](Seen* seen) {
        return [seen](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
            if (msg == WM_DEVICECHANGE) {
                // The name is stored in the structure's tail, so the size is not sizeof: it is the
                // offset of dbcc_name plus the text and its terminator. A name of three characters
                // gives the offset plus 4.
                auto* d = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
                std::lock_guard<std::mutex> g(seen->lock);
                EXPECT_EQ(d->dbcc_devicetype, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
                EXPECT_EQ(d->dbcc_size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) +
                                            std::strlen(d->dbcc_name) + 1);
                // The sign in front keeps arrival and removal apart in one list, so a single
                // comparison checks names, kinds and order.
                seen->names.push_back((wParam == DBT_DEVICEARRIVAL ? "+" : "-") + std::string(d->dbcc_name));
            }
            return std::nullopt;
        };
    };
    Seen registered, unregistered, otherClass;
    WindowThread a(watcher(&registered)), b(watcher(&unregistered)), c(watcher(&otherClass));
    auto subscribe = [](HWND w, const GUID& g) {
        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = g;
        return RegisterDeviceNotificationA(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    };
    HDEVNOTIFY na = subscribe(a.hwnd(), hid);
    ASSERT_TRUE(na);
    ASSERT_TRUE(subscribe(c.hwnd(), other));
    // The broadcast takes the class as the 16 raw bytes of the GUID, not as its text form.
    std::string guid(reinterpret_cast<const char*>(&hid), sizeof(hid));
    const std::string name = "\\\\?\\hid#vid_1b1c&pid_1a0e#7&1&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    auto report = qmsim::broadcastDeviceInterface(directory(), true, guid, name);
    // The report lists just the one registered window: windows that are left out don't appear as
    // unanswered deliveries.
    EXPECT_EQ(report.deliveries.size(), 1u);
    qmsim::broadcastDeviceInterface(directory(), false, guid, name);
    ASSERT_TRUE(UnregisterDeviceNotification(na));
    // A registration can be ended once. The broadcast after it must reach nobody, so the list of
    // the first window stays at two entries.
    EXPECT_FALSE(UnregisterDeviceNotification(na));
    EXPECT_TRUE(qmsim::broadcastDeviceInterface(directory(), true, guid, name).deliveries.empty());
    EXPECT_EQ(registered.names, (std::vector<std::string>{"+" + name, "-" + name}));
    EXPECT_TRUE(unregistered.names.empty());
    EXPECT_TRUE(otherClass.names.empty());
}

TEST_F(BroadcastTest, APluggedHidDriveAnnouncesItsInterfaceToRegisteredWindows) {
    // One arrival: no installation churn on this machine.
    machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
    std::mutex lock;
    std::vector<std::string> names;
    WindowThread poll([&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        auto* d = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        // The message is tested first because lParam points to a device header only for
        // WM_DEVICECHANGE. The type test then drops the volume messages that the same plugging
        // sends.
        if (msg != WM_DEVICECHANGE || d->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
            return std::nullopt;
        auto* i = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
        std::lock_guard<std::mutex> g(lock);
        names.push_back((wParam == DBT_DEVICEARRIVAL ? "+" : "-") + std::string(i->dbcc_name));
        return TRUE;
    });
    GUID hid{};
    HidD_GetHidGuid(&hid);
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = hid;
    ASSERT_TRUE(RegisterDeviceNotificationA(poll.hwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));

    std::string error;
    qmsim::DriveProfile withHid = qmsim::defaultDriveProfile();
    withHid.hid = true;
    qmsim::DriveProfile withoutHid = qmsim::defaultDriveProfile();
    withoutHid.hid = false;
    auto& bus = machine().server()->service().bus();
    ASSERT_TRUE(qmsim::createDriveFolder((machine().folder().drivesDir() / "keys").string(), withHid, error));
    ASSERT_TRUE(
        qmsim::createDriveFolder((machine().folder().drivesDir() / "plain").string(), withoutHid, error));
    // The drive without HID is plugged first and unplugged last, so an interface wrongly announced
    // for it would show as an extra entry around the two expected ones.
    ASSERT_EQ(bus.plug("plain", 'P', nullptr, &error), 0u) << error;
    ASSERT_EQ(bus.plug("keys", 'K', nullptr, &error), 0u) << error;
    ASSERT_EQ(bus.unplug("keys", &error), 0u) << error;
    ASSERT_EQ(bus.unplug("plain", &error), 0u) << error;

    // The expected path is worked out from the drive's profile, which the bus still answers for
    // after the unplugging.
    const std::string path = qmsim::hidInterfacePath(*bus.driveProfile("keys", nullptr));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(names, (std::vector<std::string>{"+" + path, "-" + path}));
}

// One window's thread never dispatches messages and another's does. The broadcast must give up on
// the first and still deliver to the second.
TEST_F(BroadcastTest, AWindowThatDoesNotAnswerIsSkipped) {
    Handler none;
    HWND stuck = makeWindow(&none, "Stuck"); // this thread never reads its queue below
    std::atomic<int> answered{0};
    WindowThread live([&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_POWERBROADCAST)
            ++answered;
        return std::nullopt;
    });
    // The broadcast needs a thread of its own because this one owns the stuck window and has to
    // stay idle: it only blocks in join(), which dispatches no messages.
    std::thread broadcaster([&] {
        auto report = qmsim::broadcastSystemEvent(directory(), qmsim::proto::kEventResume);
        int skipped = 0;
        for (const auto& d : report.deliveries)
            skipped += d.answered ? 0 : 1;
        EXPECT_EQ(skipped, 2); // both steps, the second without waiting again
        // Resume is sent in two steps to two windows, which makes four deliveries, and two of them
        // go unanswered.
        EXPECT_EQ(report.deliveries.size(), 4u);
    });
    broadcaster.join();
    EXPECT_EQ(answered.load(), 2);
    MSG m;
    // Empties this thread's queue of whatever arrived while it was idle, before the window is
    // destroyed.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    DestroyWindow(stuck);
}

TEST_F(BroadcastTest, SessionChangesReachWindowsRegisteredThroughWtsapi32) {
    HMODULE wts = LoadLibraryA("wtsapi32.dll");
    ASSERT_TRUE(wts);
    using Register = BOOL(WINAPI*)(HWND, DWORD);
    using Unregister = BOOL(WINAPI*)(HWND);
    // The cast goes through void* because the type GetProcAddress returns is unrelated to the real
    // signature.
    auto reg = reinterpret_cast<Register>(
        reinterpret_cast<void*>(GetProcAddress(wts, "WTSRegisterSessionNotification")));
    auto unreg = reinterpret_cast<Unregister>(
        reinterpret_cast<void*>(GetProcAddress(wts, "WTSUnRegisterSessionNotification")));
    ASSERT_TRUE(reg && unreg);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetProcAddress(wts, "WTSQuerySessionInformationX"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    std::atomic<int> connects{0}, disconnects{0}, others{0};
    // With `count` true the handler sorts connects from disconnects; with false any session
    // message at all counts as an error. `count` is copied because it ends with this call, while
    // the counters outlive the windows.
    auto watcher = [&](bool count) {
        return [&, count](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
            if (msg == WM_WTSSESSION_CHANGE) {
                if (!count)
                    ++others;
                else if (wParam == WTS_CONSOLE_CONNECT)
                    ++connects;
                else if (wParam == WTS_CONSOLE_DISCONNECT)
                    ++disconnects;
            }
            return std::nullopt;
        };
    };
    WindowThread monitor(watcher(true)), bystander(watcher(false));
    ASSERT_TRUE(reg(monitor.hwnd(), NOTIFY_FOR_THIS_SESSION));
    std::string out;
    EXPECT_EQ(qmtest::runProgram({QMSIM_BINARY, "event", "console-disconnect"}, &out), 0) << out;
    EXPECT_EQ(qmtest::runProgram({QMSIM_BINARY, "event", "console-connect"}, &out), 0) << out;
    EXPECT_NE(out.find("WM_WTSSESSION_CHANGE(WTS_CONSOLE_CONNECT)"), std::string::npos) << out;
    EXPECT_TRUE(unreg(monitor.hwnd()));
    // Sent after the registration has ended, so the count of connects must stay at the 1 that came
    // from the program.
    qmsim::broadcastSystemEvent(directory(), qmsim::proto::kEventConsoleConnect);
    EXPECT_EQ(connects.load(), 1);
    EXPECT_EQ(disconnects.load(), 1);
    EXPECT_EQ(others.load(), 0);
    EXPECT_TRUE(FreeLibrary(wts));
    // One load allows one release. The second call fails because the handle no longer stands for a
    // loaded library.
    EXPECT_FALSE(FreeLibrary(wts));
}

TEST_F(BroadcastTest, WindowsCommandListsEveryProcesssTopLevelWindows) {
    Helper helper("Listed Helper");
    ASSERT_TRUE(helper.hwnd);
    Handler none;
    HWND mine = makeWindow(&none, "Listed Here", WS_OVERLAPPED | WS_VISIBLE);
    std::string out;
    ASSERT_EQ(qmtest::runProgram({QMSIM_BINARY, "windows"}, &out), 0) << out;
    EXPECT_NE(out.find("[QmHelperWindow] \"Listed Helper\""), std::string::npos) << out;
    // The listing names the thread that created the window, which is this one, and marks it
    // visible because of WS_VISIBLE.
    EXPECT_NE(out.find("[QmTestWindow] \"Listed Here\" thread " + std::to_string(GetCurrentThreadId()) +
                       " visible"),
              std::string::npos)
        << out;
    DestroyWindow(mine);
    PostMessageA(helper.hwnd, WM_CLOSE, 0, 0);
    // Waiting for the exit matters: the exact comparison below fails if the helper's window is
    // still listed.
    EXPECT_EQ(helper.process.wait(), 3);
    ASSERT_EQ(qmtest::runProgram({QMSIM_BINARY, "windows"}, &out), 0);
    EXPECT_EQ(out, "no windows\n");
}

} // namespace
