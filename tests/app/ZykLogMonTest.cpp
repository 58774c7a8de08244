// The monitor instance over temporary machines with simulated drives: the single client, the
// wait window, the hidden monitor dialog and its answers to session and power events, the
// session notifications, and the monitor's whole run.
#include "MonitorTestSupport.h"

#include "FastUserSwitchNotify.h"
#include "ZYKSingleClient.h"
#include "ZYKWaitWnd.h"
#include "ZykLogMon.h"
#include "ZykLogMonDlg.h"

#include "qmplatform/service.h"
#include "sim/drive/DriveFirmware.h"

#include <atomic>
#include <cstdio>

namespace {

namespace fs = std::filesystem;
using montest::DeviceWatcher;
using montest::RecordingClient;

constexpr const char* kSerial = "MONI000000000001";
constexpr const char* kOther = "MONI000000000002";

// Compares whole lines, so a caller must give the line end too where the logged line has one.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A monitor that records its calls; the log outlives it.
class RecordingMonitor : public IZYKMonitor {
public:
    explicit RecordingMonitor(std::shared_ptr<std::vector<std::string>> log) : m_log(std::move(log)) {}
    ~RecordingMonitor() override { m_log->push_back("deleted"); }
    void Create() override { m_log->push_back("create"); }
    void SetSerial(LPCSTR serial) override {
        // The base class gets the call as well, here and in Stop(), so the double keeps its serial
        // like a real monitor and does not merely log.
        IZYKMonitor::SetSerial(serial);
        m_log->push_back(std::string("serial ") + serial);
    }
    void Stop() override {
        IZYKMonitor::Stop();
        m_log->push_back("stop");
    }

private:
    std::shared_ptr<std::vector<std::string>> m_log;
};

// ---- single client ----------------------------------------------------------------------

class CZYKSingleClientTest : public montest::MonitorMachineTest {
protected:
    void SetUp() override {
        MonitorMachineTest::SetUp();
        // Made with a plain new because the client takes ownership; the "deleted" line in the
        // first test depends on that.
        m_factory.monitor = [this] { return new RecordingMonitor(m_log); };
    }
    std::shared_ptr<std::vector<std::string>> m_log = std::make_shared<std::vector<std::string>>();
};

TEST_F(CZYKSingleClientTest, StartMakesTheMonitorCreatesAndStopsIt) {
    {
        // The inner scope destroys the client before the last check, which looks for the line
        // written by the monitor's destructor.
        CZYKSingleClient client;
        client.Start();
        ASSERT_NE(client.GetMonitor(), nullptr);
        EXPECT_STREQ(client.GetFollowedSerial(), "");
        // Start() leaves the monitor created but stopped; it gets a serial only when a drive
        // arrives.
        EXPECT_EQ(*m_log, (std::vector<std::string>{"create", "stop"}));
    }
    EXPECT_EQ(m_log->back(), "deleted") << "the client owns its monitor";
}

TEST_F(CZYKSingleClientTest, FollowsTheFirstDriveAndEndsTheLoopForAnother) {
    CZYKSingleClient client;
    client.Start();
    // Drops the "create" and "stop" lines of Start(), so the final comparison sees only what the
    // drives caused.
    m_log->clear();
    client.OnArrived(kSerial);
    EXPECT_STREQ(client.GetFollowedSerial(), kSerial);
    // A repeated arrival of the followed drive is no second drive: its serial goes to the monitor
    // again and the loop goes on.
    client.OnArrived(kSerial);
    EXPECT_FALSE(montest::takeQuit());
    client.OnArrived(kOther);
    EXPECT_TRUE(montest::takeQuit()) << "one drive only";
    EXPECT_STREQ(client.GetFollowedSerial(), kSerial);
    client.OnReconnected(kOther);
    client.OnReconnected(kSerial);
    // Three lines for the first arrival, the repeated one and the reconnection of the followed
    // drive. The two calls for kOther leave none.
    EXPECT_EQ(*m_log,
              (std::vector<std::string>{std::string("serial ") + kSerial, std::string("serial ") + kSerial,
                                        std::string("serial ") + kSerial}));
}

TEST_F(CZYKSingleClientTest, OnlyTheFollowedDrivesRemovalStopsTheMonitor) {
    CZYKSingleClient client;
    client.Start();
    client.OnArrived(kSerial);
    m_log->clear();
    // The removal of a drive that is not followed must neither stop the monitor nor clear the
    // followed serial.
    client.OnRemoved(kOther);
    EXPECT_TRUE(m_log->empty());
    client.OnRemoved(kSerial);
    EXPECT_EQ(*m_log, std::vector<std::string>{"stop"});
    EXPECT_STREQ(client.GetFollowedSerial(), "");
    client.OnReconnected(kSerial);
    EXPECT_EQ(m_log->size(), 1u) << "no drive is followed any more";
    // The removal cleared the followed serial, so kOther now counts as a first drive and not as a
    // second one that would end the loop.
    client.OnArrived(kOther);
    EXPECT_STREQ(client.GetFollowedSerial(), kOther);
    EXPECT_FALSE(montest::takeQuit());
}

// ---- wait window ------------------------------------------------------------------------

class CZYKWaitWndTest : public montest::MonitorMachineTest {
protected:
    // The 60-second wait (12 s of real time) outlasts a drive's identification on a loaded host.
    std::string timeScale() const override { return "1/5"; }
    void SetUp() override {
        MonitorMachineTest::SetUp();
        m_factory.client = [this] { return new RecordingClient(m_log); };
    }
    // The window is made on the first call, so a test can choose which drives are plugged before
    // it exists. Only that first call uses the serial. A failed step is recorded but does not end
    // the test, since the function returns a reference.
    CZYKWaitWnd& window(const char* serial = kSerial) {
        if (!m_window) {
            m_window = std::make_unique<CZYKWaitWnd>();
            atTearDown([this] { m_window.reset(); });
            // The expected serial is read before the window is made, because drives already on the
            // bus may be reported as soon as it exists.
            EXPECT_TRUE(m_window->ReadArguments(serial, "C:\\Quillmark+\\host.exe "));
            EXPECT_TRUE(m_window->CreateNotifyWindow());
        }
        return *m_window;
    }
    bool logged(const std::string& line) const { return contains(*m_log, line); }
    std::shared_ptr<std::vector<std::string>> m_log = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<CZYKWaitWnd> m_window;
};

TEST_F(CZYKWaitWndTest, ReadArgumentsNeedsBothTexts) {
    CZYKWaitWnd w;
    EXPECT_TRUE(w.ReadArguments(kSerial, "C:\\a.exe "));
    EXPECT_STREQ(w.GetExpectedSerial(), kSerial);
    // The blank at the end of the path is kept as it was passed.
    EXPECT_STREQ(w.GetHostPath(), "C:\\a.exe ");
    EXPECT_FALSE(w.ReadArguments("", "C:\\a.exe "));
    EXPECT_FALSE(w.ReadArguments(kSerial, ""));
    // A null text is refused like an empty one.
    EXPECT_FALSE(w.ReadArguments(nullptr, nullptr));
}

TEST_F(CZYKWaitWndTest, OnlyTheExpectedDriveIsAcceptedAndTakingItStopsTheWait) {
    makeDrive("other", kOther);
    makeDrive("mine", kSerial);
    // One drive is on the bus before the window is made and the expected one comes later, so both
    // ways of being reported are covered.
    ASSERT_NE(plug("other"), 0);
    HWND hwnd = window().GetSafeHwnd();
    ASSERT_NE(plug("mine"), 0);
    ASSERT_TRUE(montest::pumpUntil([&] { return logged(std::string("arrived ") + kSerial); }))
        << ::testing::PrintToString(*m_log);
    EXPECT_FALSE(logged(std::string("arrived ") + kOther));
    EXPECT_NE(CZYKContainer::Instance()->Get(kOther), nullptr) << "kept, only not reported";
    // KillTimer answers FALSE for a timer that does not exist, which is how these tests ask
    // whether a timer is still running.
    EXPECT_FALSE(KillTimer(hwnd, CZYKWaitWnd::kWaitTimer)) << "the 60-second wait was stopped";
    EXPECT_EQ(montest::pumpFor(100), 0);
}

TEST_F(CZYKWaitWndTest, RemovingAnotherDriveIsIgnoredRemovingTheExpectedOneEndsTheLoop) {
    makeDrive("other", kOther);
    makeDrive("mine", kSerial);
    ASSERT_NE(plug("other"), 0);
    ASSERT_NE(plug("mine"), 0);
    window();
    // Waits for both drives: if the other one were unplugged before the container knew it, its
    // ignored removal would prove nothing.
    ASSERT_TRUE(montest::pumpUntil([&] {
        return logged(std::string("arrived ") + kSerial) && CZYKContainer::Instance()->Get(kOther) != nullptr;
    }));
    ASSERT_EQ(qmtest::unplugDrive("other"), 0u);
    int quits = 0;
    // The condition is never met, so this pumps for the full 500 ms and counts the quits; that a
    // message does not come can only be shown by waiting.
    montest::pumpUntil([] { return false; }, 500, &quits);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(logged(std::string("removed ") + kOther));

    ASSERT_EQ(qmtest::unplugDrive("mine"), 0u);
    // The pump counts into the same variable that the condition reads, so it returns at the first
    // quit.
    ASSERT_TRUE(montest::pumpUntil([&] { return quits > 0; }, 30000, &quits));
    EXPECT_TRUE(logged(std::string("removed ") + kSerial));
    // The removal of the expected drive takes it out of the container as well as ending the loop.
    EXPECT_EQ(CZYKContainer::Instance()->Get(kSerial), nullptr);
}

class CZYKWaitWndExpiryTest : public CZYKWaitWndTest {
protected:
    // At this scale the 60-second wait takes 60 ms of real time.
    std::string timeScale() const override { return "1/1000"; }
};

TEST_F(CZYKWaitWndExpiryTest, WithoutTheExpectedDriveTheLoopEndsAfterTheWait) {
    makeDrive("other", kOther);
    ASSERT_NE(plug("other"), 0);
    HWND hwnd = window().GetSafeHwnd();
    int quits = 0;
    ASSERT_TRUE(montest::pumpUntil([&] { return quits > 0; }, 30000, &quits));
    // The window still exists here, so FALSE means that the timer is gone and not that its window
    // is.
    EXPECT_FALSE(KillTimer(hwnd, CZYKWaitWnd::kWaitTimer)) << "stopped when it fired";
    EXPECT_FALSE(logged(std::string("arrived ") + kOther));
}

// ---- monitor dialog ---------------------------------------------------------------------

// Clicks a button of the close-files box when the monitor shows one (bounded), and keeps what
// the box said.
class BoxClicker {
public:
    // The box is modal: the message that raises it does not return until a button is pressed, so
    // the click has to come from another thread. The search starts at once, and the clicker must
    // therefore exist before the message is sent.
    BoxClicker(HWND monitor, int button)
        : m_monitor(monitor), m_button(button), m_thread([this] { run(); }) {}
    // The flag ends the search early when no box appeared, instead of after 30 seconds. The join
    // is needed because destroying a running std::thread ends the process.
    ~BoxClicker() {
        m_stop = true;
        m_thread.join();
    }
    bool seen() const { return m_seen; }
    const std::string& text() const { return m_text; }
    const std::string& secondButton() const { return m_secondButton; }

private:
    void run() {
        // Only windows of the monitor's own thread are considered, since the box is raised by that
        // thread.
        DWORD owner = GetWindowThreadProcessId(m_monitor, nullptr);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_stop && std::chrono::steady_clock::now() < until) {
            // With a null parent this walks the top-level windows. The walk is repeated from the
            // start until the box turns up, because it can appear at any moment.
            for (HWND w = FindWindowExA(nullptr, nullptr, nullptr, nullptr); w != nullptr;
                 w = FindWindowExA(nullptr, w, nullptr, nullptr)) {
                // The box is known by its control 1086, the one whose text is kept; the monitor
                // itself, hidden windows and windows of other threads are passed over.
                if (w == m_monitor || GetWindowThreadProcessId(w, nullptr) != owner || !IsWindowVisible(w) ||
                    GetDlgItem(w, 1086) == nullptr)
                    continue;
                char buffer[512] = {};
                GetWindowTextA(GetDlgItem(w, 1086), buffer, sizeof(buffer));
                m_text = buffer;
                GetWindowTextA(GetDlgItem(w, IDCANCEL), buffer, sizeof(buffer));
                m_secondButton = buffer;
                // Set after both texts and before the click. A test that sees true can read the
                // texts, and by the time the box has closed the flag is already set.
                m_seen = true;
                // Posted and not sent, so this thread does not wait for the box to handle the
                // click. The parameters are those of a real click: the button's id with
                // BN_CLICKED, and the button's handle.
                PostMessageA(w, WM_COMMAND, MAKEWPARAM(m_button, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(w, m_button)));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    HWND m_monitor;
    int m_button;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_seen{false};
    std::string m_text, m_secondButton;
    // Declared last, because members are initialized in the order of their declaration: the thread
    // reads the flags and writes the texts as soon as it starts.
    std::thread m_thread;
};

class CZykLogMonDlgTest : public montest::MonitorMachineTest {
protected:
    void SetUp() override {
        MonitorMachineTest::SetUp();
        ASSERT_TRUE(CreateDirectoryA("C:\\Quillmark+", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        // The directory is made through the Windows call, the program copied through the folder
        // that backs drive C: of the machine. Both must mean the same place for the launch to find
        // host.exe.
        fs::copy_file(QM_PROGRAM_HELPER, machine().folder().driveC() / "Quillmark+" / "host.exe");
        // A manual-reset event, not signalled at first. Once set it stays set, so a single
        // SetEvent reaches all the helper programs however many were started.
        m_exit = CreateEventA(nullptr, TRUE, FALSE, "program-helper-exit");
        atTearDown([this] {
            // No program the monitor started outlives the test.
            SetEvent(m_exit);
            montest::pumpUntil([this] { return runningHosts() == 0; }, 30000);
            CloseHandle(m_exit);
        });
    }
    // A drive with a Privacy Zone on the bus, in the container, logged in when asked.
    void prepareDrive(bool loggedIn) {
        makeDrive("d", kSerial, true);
        m_watcher = std::make_unique<DeviceWatcher>();
        atTearDown([this] { m_watcher.reset(); });
        ASSERT_NE(plug("d"), 0);
        m_device = m_watcher->waitConnected(kSerial);
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_NE(m_device, nullptr);
        if (loggedIn)
            login(m_device);
        // The dialog is handed a serial and no device, so the drive must be in the container,
        // where openFile() looks it up too.
        ASSERT_NE(CZYKContainer::Instance()->Add(m_device), nullptr);
    }
    // The dialog is made on first use and kept, so repeated calls in a test reach the same window.
    // Tear-down destroys it.
    CZykLogMonDlg& dialog() {
        if (!m_dialog) {
            m_dialog = std::make_unique<CZykLogMonDlg>("C:\\Quillmark+\\host.exe ");
            atTearDown([this] { m_dialog.reset(); });
            m_dialog->Create();
        }
        return *m_dialog;
    }
    // Programs started from the host path so far (running or ended).
    int launchedHosts() { return countHosts(false); }
    int runningHosts() { return countHosts(true); }
    // Gives -1 when the programs cannot be listed, so a failure matches neither an expected 0 nor
    // an expected 1 and does not end the wait for running programs either.
    int countHosts(bool runningOnly) {
        std::vector<qmplat::MachineProgram> all;
        if (qmplat::listMachinePrograms(&all) != ERROR_SUCCESS)
            return -1;
        return int(std::count_if(all.begin(), all.end(), [&](const qmplat::MachineProgram& p) {
            return p.modulePath.find("host.exe") != std::string::npos && (!runningOnly || p.running);
        }));
    }
    // The window belongs to this thread, so its procedure runs inside the call: the answer and the
    // effects are there on return, without pumping messages.
    LRESULT send(UINT message, WPARAM wParam, LPARAM lParam) {
        return SendMessageA(dialog().GetSafeHwnd(), message, wParam, lParam);
    }
    // A file held open on the drive's visible zone.
    HANDLE openFile() {
        // Needs prepareDrive() first, as the container must hold the drive. The letter is asked
        // for at the time of the call, when the zone may be open.
        char letter = CZYKContainer::Instance()->Get(kSerial)->GetDriveLetter();
        char path[32];
        std::snprintf(path, sizeof(path), "%c:\\busy.txt", letter);
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    }

    HANDLE m_exit = nullptr;
    std::unique_ptr<DeviceWatcher> m_watcher;
    zyk::CZYK* m_device = nullptr;
    std::unique_ptr<CZykLogMonDlg> m_dialog;
};

TEST_F(CZykLogMonDlgTest, TheDialogStaysHiddenAndTheSerialDecidesBetweenWatchingAndQuitting) {
    prepareDrive(false);
    HWND hwnd = dialog().GetSafeHwnd();
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindowVisible(hwnd)) << "the template is visible, the monitor never";
    // Even an explicit request to show the window must leave it hidden.
    ShowWindow(hwnd, SW_SHOW);
    EXPECT_FALSE(IsWindowVisible(hwnd));

    dialog().SetSerial(kSerial);
    EXPECT_STREQ(dialog().GetSerial(), kSerial);
    EXPECT_TRUE(montest::takeQuit()) << "a closed zone has nothing to watch";
}

TEST_F(CZykLogMonDlgTest, LoggedInDriveIsCheckedUntilItIsLoggedOutElsewhere) {
    prepareDrive(true);
    dialog().SetSerial(kSerial);
    EXPECT_FALSE(montest::takeQuit());
    int quits = 0;
    montest::pumpUntil([] { return false; }, 700, &quits); // a few checks (5 s each, machine time)
    EXPECT_EQ(quits, 0);
    // The zone is closed directly through the toolkit and not by the dialog. The next timed check
    // finds it closed and ends the loop.
    ASSERT_EQ(zyk::CDeposit(*m_device).exitSafePartition(false), ZYK_OK);
    ASSERT_TRUE(montest::pumpUntil([&] { return quits > 0; }, 30000, &quits));
    EXPECT_FALSE(KillTimer(dialog().GetSafeHwnd(), CZykLogMonDlg::kCheckTimer));
}

TEST_F(CZykLogMonDlgTest, AfterItsOwnLogoutTheCheckWaitsForResume) {
    prepareDrive(true);
    dialog().SetSerial(kSerial);
    qmplat::startDebugCapture();
    EXPECT_EQ(send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
    std::vector<std::string> lines = qmplat::takeDebugCapture();
    qmplat::stopDebugCapture();
    EXPECT_TRUE(contains(lines, "ZykLogMon - Query SUSPEND\n")) << ::testing::PrintToString(lines);
    EXPECT_EQ(side("d"), "public") << "logged out forcibly";
    EXPECT_TRUE(dialog().GetLastLogoutResult());
    int quits = 0;
    // Several checks find the zone closed in this time, yet no quit comes, unlike in the test
    // before. The dialog must therefore tell its own logout from one made elsewhere.
    montest::pumpUntil([] { return false; }, 700, &quits);
    EXPECT_EQ(quits, 0) << "its own logout does not end it";
    // TRUE means that the timer was still running; the same call also stops it.
    EXPECT_TRUE(KillTimer(dialog().GetSafeHwnd(), CZykLogMonDlg::kCheckTimer)) << "still checking";
}

TEST_F(CZykLogMonDlgTest, ResumeStartsTheUserInterfaceOnceAndEndsTheMonitor) {
    prepareDrive(true);
    dialog().SetSerial(kSerial);
    EXPECT_EQ(send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
    // Going to sleep starts nothing; only the resume does.
    send(WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    EXPECT_EQ(launchedHosts(), 0);
    send(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
    EXPECT_TRUE(dialog().IsRelaunched());
    // takeQuit() also removes the message, so the check after the second resume sees only a newly
    // posted one.
    EXPECT_TRUE(montest::takeQuit());
    EXPECT_EQ(launchedHosts(), 1);
    send(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    EXPECT_FALSE(montest::takeQuit()) << "a second resume only frees the drive's windows";
    EXPECT_EQ(launchedHosts(), 1);
}

TEST_F(CZykLogMonDlgTest, RelaunchNeedsAClosedZone) {
    prepareDrive(true);
    dialog().SetSerial(kSerial);
    // This event can start the user interface too, but no logout came before it, so the zone is
    // still open and nothing is started.
    send(WM_POWERBROADCAST, PBT_APMQUERYSUSPENDFAILED, 0);
    EXPECT_EQ(launchedHosts(), 0) << "the zone is still open: the user interface is not needed";
    EXPECT_FALSE(montest::takeQuit());

    send(WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, 0);
    EXPECT_EQ(side("d"), "public");
    // The disconnect has closed the zone, so the same kind of event now starts the program and
    // ends the monitor.
    send(WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, 0);
    EXPECT_EQ(launchedHosts(), 1);
    EXPECT_TRUE(montest::takeQuit());
}

// Every handled event writes its line first; other messages write none.
TEST_F(CZykLogMonDlgTest, EachEventWritesItsLine) {
    struct Row {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        const char* line;
    };
    // ENDSESSION_LOGOFF in lParam tells a log-off from a shutdown, both in the query and in the
    // final message. The last two rows have no line: one is a power event that is not handled, the
    // other an unrelated message.
    const Row rows[] = {
        {WM_QUERYENDSESSION, 0, LPARAM(ENDSESSION_LOGOFF), "ZykLogMon - Query LOGOFF\n"},
        {WM_QUERYENDSESSION, 0, 0, "ZykLogMon - Query SHUTDOWN\n"},
        {WM_ENDSESSION, TRUE, LPARAM(ENDSESSION_LOGOFF), "ZykLogMon - LOGOFF\n"},
        {WM_ENDSESSION, TRUE, 0, "ZykLogMon - SHUTDOWN\n"},
        {WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0, "ZykLogMon - Query SUSPEND\n"},
        {WM_POWERBROADCAST, PBT_APMQUERYSUSPENDFAILED, 0, "ZykLogMon - Query SUSPEND Failed\n"},
        {WM_POWERBROADCAST, PBT_APMSUSPEND, 0, "ZykLogMon - SUSPEND\n"},
        {WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, "ZykLogMon - Resume SUSPEND\n"},
        {WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, "ZykLogMon - Auto Resume SUSPEND\n"},
        {WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT, 0, "ZykLogMon - Switch User DISCONNECT\n"},
        {WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT, 0, "ZykLogMon - Switch User CONNECT\n"},
        {WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0, nullptr},
        {WM_USER + 5, 0, 0, nullptr},
    };
    dialog(); // no drive: nothing to log out
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line ? row.line : "none");
        qmplat::startDebugCapture();
        send(row.message, row.wParam, row.lParam);
        std::vector<std::string> lines = qmplat::takeDebugCapture();
        qmplat::stopDebugCapture();
        std::vector<std::string> own;
        // The capture may hold lines of other code as well, so only those that begin with the
        // monitor's own prefix are compared.
        for (const std::string& l : lines)
            if (l.rfind("ZykLogMon - ", 0) == 0)
                own.push_back(l);
        EXPECT_EQ(own, row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{});
        // Drops a quit that the row may have posted, so that it does not reach the next row or a
        // later test.
        montest::takeQuit();
    }
}

struct QueryCase {
    const char* name;
    LPARAM lParam;
    const char* line;
};

// Each test of this class runs twice, as a log-off and as a shutdown, since both must be answered
// alike and differ only in the line written.
class CZykLogMonDlgQueryTest : public CZykLogMonDlgTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(CZykLogMonDlgQueryTest, AClosedZoneLetsTheSessionEndAtOnce) {
    prepareDrive(false);
    dialog();
    // The clicker stands by although no box is expected. If one came, it would be answered and
    // seen() would fail the test, where otherwise the send would block.
    BoxClicker clicker(dialog().GetSafeHwnd(), IDOK);
    qmplat::startDebugCapture();
    EXPECT_EQ(send(WM_QUERYENDSESSION, 0, GetParam().lParam), 1);
    std::vector<std::string> lines = qmplat::takeDebugCapture();
    qmplat::stopDebugCapture();
    EXPECT_TRUE(contains(lines, GetParam().line)) << ::testing::PrintToString(lines);
    EXPECT_FALSE(clicker.seen());
}

TEST_P(CZykLogMonDlgQueryTest, AnOpenZoneWithoutOpenFilesIsLoggedOut) {
    prepareDrive(true);
    dialog().SetSerial(kSerial);
    BoxClicker clicker(dialog().GetSafeHwnd(), IDOK);
    EXPECT_EQ(send(WM_QUERYENDSESSION, 0, GetParam().lParam), 1);
    EXPECT_FALSE(clicker.seen());
    EXPECT_EQ(side("d"), "public");
    EXPECT_TRUE(dialog().GetLastLogoutResult());
    // The final message follows the granted query, when the zone is already closed.
    EXPECT_EQ(send(WM_ENDSESSION, TRUE, GetParam().lParam), 0);
}

INSTANTIATE_TEST_SUITE_P(Events, CZykLogMonDlgQueryTest,
                         ::testing::Values(QueryCase{"Logoff", LPARAM(ENDSESSION_LOGOFF),
                                                     "ZykLogMon - Query LOGOFF\n"},
                                           QueryCase{"Shutdown", 0, "ZykLogMon - Query SHUTDOWN\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CZykLogMonDlgTest, OpenFilesAreAskedAboutOkRefusesIgnoreLogsOutWithoutLocking) {
    prepareDrive(true);
    dialog().SetSerial(kSerial);
    HANDLE file = openFile();
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    {
        BoxClicker clicker(dialog().GetSafeHwnd(), IDOK);
        // OK makes the answer 0, which refuses the end of the session and leaves the zone open for
        // the user to close the files.
        EXPECT_EQ(send(WM_QUERYENDSESSION, 0, LPARAM(ENDSESSION_LOGOFF)), 0);
        ASSERT_TRUE(clicker.seen());
        EXPECT_NE(clicker.text().find("close all files"), std::string::npos) << clicker.text();
        EXPECT_EQ(clicker.secondButton(), "Ignore");
    }
    EXPECT_EQ(side("d"), "private") << "OK: the user closes the files first";
    EXPECT_FALSE(dialog().GetLastLogoutResult());
    {
        // IDCANCEL is the button labelled "Ignore". The first clicker has been joined at the end
        // of its scope, so the two never compete for one box.
        BoxClicker clicker(dialog().GetSafeHwnd(), IDCANCEL);
        EXPECT_EQ(send(WM_QUERYENDSESSION, 0, LPARAM(ENDSESSION_LOGOFF)), 1);
        ASSERT_TRUE(clicker.seen());
    }
    EXPECT_EQ(side("d"), "public") << "Ignore: flushed and logged out without locking";
    EXPECT_TRUE(dialog().GetLastLogoutResult());
    // The file stayed open through the second query, which shows that the logout did not need to
    // lock the volume.
    CloseHandle(file);
}

// The drive refuses the switch: a suspend is granted all the same, a log-off is refused.
TEST_F(CZykLogMonDlgTest, ARefusedLogoutStillGrantsTheSuspendButRefusesTheLogoff) {
    prepareDrive(true);
    dialog().SetSerial(kSerial);
    std::shared_ptr<qmsim::DriveFirmware> firmware = machine().pluggedFirmware("d");
    ASSERT_TRUE(firmware);
    std::string error;
    // The fault is persistent, so it hits the switch command 0x0042 on the suspend as well as on
    // the log-off query after it.
    ASSERT_TRUE(firmware->faults().apply("fail private:0x0042 1 persistent", error)) << error;
    EXPECT_EQ(send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
    EXPECT_EQ(side("d"), "private");
    // The answer to the suspend does not tell that the logout failed; only this result does.
    EXPECT_FALSE(dialog().GetLastLogoutResult());
    BoxClicker clicker(dialog().GetSafeHwnd(), IDOK);
    EXPECT_EQ(send(WM_QUERYENDSESSION, 0, LPARAM(ENDSESSION_LOGOFF)), 0);
    EXPECT_FALSE(clicker.seen()) << "no file was open";
    firmware->faults().clear();
}

// The machine's own session events reach the dialog: the session change through its
// registration, the log-off query as a broadcast.
TEST_F(CZykLogMonDlgTest, TheMachinesEventsReachTheDialog) {
    prepareDrive(true);
    dialog().SetSerial(kSerial);
    // The tool runs on a thread of its own while this one pumps messages. The dialog lives on this
    // thread, so waiting for the tool here without pumping would leave its event unanswered.
    auto event = [](const std::string& name) {
        std::atomic<bool> done{false};
        qmtest::ToolResult result;
        std::thread tool([&] {
            result = qmtest::runQmsim("event " + name);
            done = true;
        });
        montest::pumpUntil([&] { return done.load(); }, 60000);
        // After the join the result is complete and can be read without a lock.
        tool.join();
        return result;
    };
    qmtest::ToolResult r = event("console-disconnect");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(side("d"), "public");

    // The disconnect closed the zone, so it is opened again to give the log-off something to
    // close.
    login(m_device);
    r = event("logoff");
    EXPECT_EQ(r.status, 0) << r.output;
    // The tool reports how the query was answered, so this text shows that the dialog's consent
    // reached the machine.
    EXPECT_NE(r.output.find("log-off goes ahead"), std::string::npos) << r.output;
    EXPECT_EQ(side("d"), "public");
}

// The monitor role's own pieces, as its factory makes them: the wait window takes the logged-in
// drive, the client hands it to the hidden dialog, which logs it out for a suspend and starts the
// user interface on resume; the drive's removal ends the loop.
class CAppComponentFactoryTest : public CZykLogMonDlgTest {
protected:
    // Slowed down again because the real wait window is used: its 60 seconds are 12 seconds of
    // real time here.
    std::string timeScale() const override { return "1/5"; }
    // A member because the holder is given its address, which must stay valid for as long as
    // pieces are made from it.
    CAppComponentFactory m_monitorFactory{"C:\\Quillmark+\\host.exe "};
    std::unique_ptr<CZYKListener> m_listener;
};

TEST_F(CAppComponentFactoryTest, TheMonitorRolesPiecesWatchALoggedInDrive) {
    // Set before the window is asked for, since the holder makes it with whichever factory it has
    // at that moment.
    CZYKFactoryHolder::Instance()->SetFactory(&m_monitorFactory);
    prepareDrive(true);
    m_listener.reset(CZYKFactoryHolder::Instance()->CreateNotifyWindow());
    atTearDown([this] { m_listener.reset(); });
    // The casts follow the chain from the window to its client and on to the monitor, and check
    // that the factory made the real type at each link.
    auto* wait = dynamic_cast<CZYKWaitWnd*>(m_listener.get());
    ASSERT_NE(wait, nullptr);
    auto* client = dynamic_cast<CZYKSingleClient*>(wait->GetClient());
    ASSERT_NE(client, nullptr);
    auto* monitor = dynamic_cast<CZykLogMonDlg*>(client->GetMonitor());
    ASSERT_NE(monitor, nullptr);
    EXPECT_STREQ(monitor->GetHostPath(), "C:\\Quillmark+\\host.exe ");
    HWND dlg = monitor->GetSafeHwnd();
    ASSERT_TRUE(IsWindow(dlg));
    EXPECT_FALSE(IsWindowVisible(dlg));

    ASSERT_TRUE(wait->ReadArguments(kSerial, "C:\\Quillmark+\\host.exe "));
    ASSERT_TRUE(wait->CreateNotifyWindow());
    int quits = 0;
    // The serial appears here once the window has accepted the drive and passed it to the client,
    // which then hands it to the monitor.
    ASSERT_TRUE(montest::pumpUntil([&] { return std::string(client->GetFollowedSerial()) == kSerial; }, 30000,
                                   &quits));
    EXPECT_STREQ(monitor->GetSerial(), kSerial);
    EXPECT_EQ(montest::pumpFor(300), 0) << "the zone is open: the monitor watches";

    EXPECT_EQ(SendMessageA(dlg, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
    EXPECT_EQ(side("d"), "public");
    SendMessageA(dlg, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    EXPECT_EQ(launchedHosts(), 1);
    EXPECT_TRUE(montest::takeQuit());

    ASSERT_EQ(qmtest::unplugDrive("d"), 0u);
    // The quit of the resume was already taken above, so the one counted here comes from the
    // removal.
    ASSERT_TRUE(montest::pumpUntil([&] { return quits > 0; }, 30000, &quits));
    EXPECT_STREQ(client->GetFollowedSerial(), "");
    EXPECT_EQ(CZYKContainer::Instance()->Get(kSerial), nullptr);
}

// ---- session notifications --------------------------------------------------------------

struct NotifyCase {
    const char* name;
    const char* profile;
    bool available;
};

class CFastUserSwitchNotifyTest : public qmtest::MachineTest,
                                  public ::testing::WithParamInterface<NotifyCase> {
protected:
    // The case picks the Windows profile before the machine is built, so each case runs on a
    // machine of its own.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions options;
        options.profile = GetParam().profile;
        return options;
    }
};

TEST_P(CFastUserSwitchNotifyTest, RegistersOnlyWhereTheLibraryIs) {
    qmplat::reloadMachine();
    HWND hwnd =
        CreateWindowExA(0, "STATIC", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    {
        CFastUserSwitchNotify notify;
        EXPECT_EQ(notify.IsAvailable(), GetParam().available);
        // The result is a BOOL, whose true value need not be 1, so it is turned into a bool before
        // the comparison.
        EXPECT_EQ(notify.Register(hwnd, NOTIFY_FOR_THIS_SESSION) != FALSE, GetParam().available);
        EXPECT_EQ(notify.Unregister(hwnd) != FALSE, GetParam().available);
        // Free() is called on each profile, also where the library is not available. Afterwards
        // the object answers 0, even on the profile where registering had worked.
        notify.Free();
        EXPECT_FALSE(notify.IsAvailable());
        EXPECT_EQ(notify.Register(hwnd, NOTIFY_FOR_THIS_SESSION), 0);
    }
    DestroyWindow(hwnd);
}

// Notifications of session changes came with Windows XP, so the two older systems must report them
// as not available and refuse to register.
INSTANTIATE_TEST_SUITE_P(Profiles, CFastUserSwitchNotifyTest,
                         ::testing::Values(NotifyCase{"Xp", "xp-sp2", true},
                                           NotifyCase{"Win2000", "win2000-sp4", false},
                                           NotifyCase{"Win98", "win98se", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the monitor's run ------------------------------------------------------------------

// Ends a loop of this thread with WM_QUIT 99 when the monitor did not end it in time.
class QuitGuard {
public:
    // Must be made on the thread whose loop it guards, since it notes the id of the thread that
    // constructs it.
    explicit QuitGuard(int seconds)
        : m_tid(GetCurrentThreadId()), m_thread([this, seconds] {
              auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
              while (!m_stop && std::chrono::steady_clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              // Asked once more after the loop, which ends either by the flag or by the time
              // limit; only the time limit may post the quit.
              if (!m_stop)
                  PostThreadMessageA(m_tid, WM_QUIT, 99, 0);
          }) {}
    ~QuitGuard() {
        m_stop = true;
        m_thread.join();
    }

private:
    // Declared before the thread, so the id and the flag are set when the thread starts to use
    // them.
    DWORD m_tid;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class ZykLogMonRunTest : public zyktest::ToolkitMachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions options;
        // The 60-second wait shrinks to 60 ms, so a run without a drive ends long before the
        // guard.
        options.timeScale = "1/1000";
        return options;
    }
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        CoInitialize(nullptr);
    }
    void TearDown() override {
        // A quit left in the queue would end the first loop of the next test on this thread.
        montest::takeQuit();
        CoUninitialize();
        ToolkitMachineTest::TearDown();
    }
    // Runs the monitor; the code of the WM_QUIT that ended it.
    WPARAM run(const char* serial, int guardSeconds = 60) {
        QuitGuard guard(guardSeconds);
        EXPECT_EQ(ZykLogMonRun(serial, "C:\\Quillmark+\\host.exe "), 0);
        MSG m{};
        // The run leaves its WM_QUIT in the queue, and its code tells who ended the loop: 0 for
        // the monitor, 99 for the guard.
        EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        return m.wParam;
    }
};

TEST_F(ZykLogMonRunTest, ADriveThatNeverComesEndsTheMonitorAfterTheWait) {
    EXPECT_EQ(run(kSerial), 0u) << "ended by the monitor, not by the guard";
    // The run clears what it set up for the whole process: no factory stays in the holder and no
    // drive in the container.
    EXPECT_EQ(CZYKFactoryHolder::Instance()->GetFactory(), nullptr);
    EXPECT_EQ(CZYKContainer::Instance()->Get(kSerial), nullptr);
}

TEST_F(ZykLogMonRunTest, WithoutASerialTheMonitorDoesNotRun) {
    PostQuitMessage(42); // a loop would end on it; none runs
    // The posted code comes back unchanged, so the run neither took the message nor put one of its
    // own before it.
    EXPECT_EQ(run(""), 42u);
}

class ZykLogMonRunRealTimeTest : public ZykLogMonRunTest {
protected:
    // At real time the 60-second wait outlasts the guard: only the monitor's own decision ends
    // the run in time.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions options;
        options.timeScale = "1";
        return options;
    }
};

TEST_F(ZykLogMonRunRealTimeTest, AConnectedDriveWithItsZoneClosedEndsTheMonitorWhenReported) {
    qmsim::DriveProfile profile = qmtest::testDriveProfile(kSerial, 0);
    profile.hid = false;
    qmtest::makeDrive(machine(), "d", profile);
    ASSERT_FALSE(qmtest::plugDrive("d").empty());
    // The window reports the drive, the client passes its serial on, and the dialog finds the zone
    // closed and posts the quit with code 0. Had the monitor merely waited, the guard would have
    // ended it after 45 seconds with 99.
    EXPECT_EQ(run(kSerial, 45), 0u);
}

} // namespace
