// The main dialog's wait for the drive: the arrival pause, the accepted systems, the time-out,
// arrivals and removals handled before a flow can start, and the swallowed closing keys. The
// message boxes and the pause are recorded by a subclass instead of shown or slept; the flows
// with a drive are walked by the end-to-end tests.
#include "XWMainDlg.h"

#include "LangStrings.h"
#include "SystemUtils.h"

#include "ResourceSymbols.h"

#include "MachineFixture.h"
#include "SDK.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

struct Shown {
    UINT text, caption, buttons, picture;
    bool ownedByDialog;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "(" << s.text << ", " << s.caption << ", " << s.buttons << ", " << s.picture
              << (s.ownedByDialog ? ", owned" : ", no owner") << ")";
}

class RecordingMainDlg : public CXWMainDlg {
public:
    std::vector<Shown> shown;
    std::vector<DWORD> pauses;

    BOOL Translate(MSG* msg) { return PreTranslateMessage(msg); }

protected:
    INT_PTR ShowMessage(UINT textId, UINT captionId, UINT buttons, UINT pictureId, CWnd* owner) override {
        shown.push_back({textId, captionId, buttons, pictureId, owner == this});
        return IDOK;
    }
    void Pause(DWORD ms) override { pauses.push_back(ms); }
};

// Takes every pending message of the thread; answers the code of a WM_QUIT among them, or -1.
int drainForQuit() {
    int code = -1;
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (msg.message == WM_QUIT)
            code = int(msg.wParam);
        else
            DispatchMessageA(&msg);
    }
    return code;
}

// ---- pure rules -------------------------------------------------------------------------------

class CXWMainDlgArrivalPause : public ::testing::TestWithParam<std::pair<DWORD, DWORD>> {};

TEST_P(CXWMainDlgArrivalPause, IsWhatIsLeftOfTheWaitAtMostOneSecond) {
    EXPECT_EQ(CXWMainDlg::GetArrivalPause(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Cases, CXWMainDlgArrivalPause,
                         ::testing::Values(std::make_pair(0u, 1000u), std::make_pair(200u, 1000u),
                                           std::make_pair(14000u, 1000u), std::make_pair(14500u, 500u),
                                           std::make_pair(14999u, 1u), std::make_pair(15000u, 0u),
                                           std::make_pair(20000u, 0u)),
                         [](const ::testing::TestParamInfo<std::pair<DWORD, DWORD>>& info) {
                             return "After" + std::to_string(info.param.first) + "ms";
                         });

TEST(CXWMainDlgSystems, OnlyNinetyEightSecondEditionAndTheNtFamilyFrom2000ToVistaAreSupported) {
    for (int code = -1; code <= 12; ++code) {
        const bool supported = code == 4 || code == 7 || code == 8 || code == 9 || code == 10;
        EXPECT_EQ(CXWMainDlg::IsSupportedSystem(code) != FALSE, supported) << "system code " << code;
    }
}

TEST(CXWMainDlgSerial, OnlyAPrintableWordWithoutBlankOrQuoteReachesTheMonitorCommandLine) {
    const std::pair<const char*, bool> cases[] = {
        {"988DC08D4B1008A2", true},
        {"A-1_b.2", true},
        {"", false},
        {"AB CD", false},
        {"AB\"CD", false},
        {"AB\tCD", false},
        {"AB\x7F", false},
        {"C:\\evil.exe", true},
        {"X C:\\evil.exe", false},
        {"\xC3\xA9t\xC3\xA9", false},
    };
    for (const auto& [serial, safe] : cases)
        EXPECT_EQ(CXWMainDlg::IsSafeSerial(serial) != FALSE, safe) << "serial '" << serial << "'";
}

// ---- the dialog on a machine without a drive --------------------------------------------------

class CXWMainDlgTest : public qmtest::MachineTest {
protected:
    // Real time: the 15-second wait must not run out between the steps of a test.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.timeScale = "1";
        return o;
    }
    void SetUp() override {
        MachineTest::SetUp();
        const unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        if (m_dlg.GetSafeHwnd())
            m_dlg.DestroyWindow();
        drainForQuit();
        zyk::ZYKSDKFini();
        MachineTest::TearDown();
    }
    void create() {
        ASSERT_TRUE(m_dlg.Create(IDD_XW_MAIN, nullptr));
        ASSERT_NE(m_dlg.GetSafeHwnd(), nullptr);
    }
    LRESULT arrive(char letter) { return m_dlg.SendMessage(WM_XW_DEVICE_ARRIVED, WPARAM(letter), 0); }
    LRESULT remove(char letter) { return m_dlg.SendMessage(WM_XW_DEVICE_REMOVED, WPARAM(letter), 0); }

    RecordingMainDlg m_dlg;
};

TEST_F(CXWMainDlgTest, WaitsOnTopOfAllWindows) {
    create();
    EXPECT_NE(GetWindowLongA(m_dlg.GetSafeHwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_TRUE(m_dlg.shown.empty());
    EXPECT_FALSE(m_dlg.IsEnded());
}

TEST_F(CXWMainDlgTest, ArrivalOfADriveWithoutThePrivacyZoneFeatureShowsNotEnabled) {
    create();
    EXPECT_EQ(arrive('E'), 0);
    EXPECT_EQ(m_dlg.shown, (std::vector<Shown>{{47, 35, 1, 176, false}}));
    // Handled at once: the rest of the 15 s wait, at most one second.
    EXPECT_EQ(m_dlg.pauses, (std::vector<DWORD>{1000}));
    EXPECT_EQ(m_dlg.GetArrivalCount(), 1);
    EXPECT_FALSE(m_dlg.IsFlowStarted());
    EXPECT_TRUE(m_dlg.GetDriveRoot().IsEmpty());
}

TEST_F(CXWMainDlgTest, SecondArrivalRefusesTwoDrivesAndQuitsWithCode5) {
    create();
    arrive('E');
    m_dlg.shown.clear();
    EXPECT_EQ(arrive('E'), 1);
    EXPECT_EQ(m_dlg.shown, (std::vector<Shown>{{79, 35, 1, 190, false}}));
    EXPECT_EQ(drainForQuit(), 5);
}

TEST_F(CXWMainDlgTest, TimeOutShowsNoDriveOwnedByTheDialogAndIgnoresALaterArrival) {
    create();
    m_dlg.SendMessage(WM_TIMER, CXWMainDlg::kWaitTimerId, 0);
    EXPECT_EQ(m_dlg.shown, (std::vector<Shown>{{45, 9, 1, 190, true}}));
    EXPECT_TRUE(m_dlg.IsEnded());

    EXPECT_EQ(arrive('E'), 0);
    EXPECT_EQ(m_dlg.shown.size(), 1u) << "an arrival after the time-out showed a box";
    EXPECT_TRUE(m_dlg.pauses.empty());
    EXPECT_EQ(m_dlg.GetArrivalCount(), 0);
}

TEST_F(CXWMainDlgTest, RemovalBeforeAnyFlowShowsNothingAndKeepsTheCountFromWrapping) {
    create();
    EXPECT_EQ(remove('E'), 0);
    EXPECT_EQ(m_dlg.GetArrivalCount(), 0);
    arrive('F');
    m_dlg.shown.clear();
    EXPECT_EQ(remove('F'), 0); // no flow runs on F:, so its root was never kept
    EXPECT_EQ(m_dlg.GetArrivalCount(), 0);
    EXPECT_TRUE(m_dlg.shown.empty());
    EXPECT_EQ(drainForQuit(), -1);
}

TEST_F(CXWMainDlgTest, ClosingKeysAreSwallowed) {
    create();
    struct Case {
        UINT message;
        WPARAM code;
        bool swallowed;
    };
    const Case cases[] = {
        {WM_KEYDOWN, VK_RETURN, true},    {WM_KEYDOWN, VK_ESCAPE, true}, {WM_SYSCOMMAND, SC_CLOSE, true},
        {WM_SYSCOMMAND, VK_ESCAPE, true}, {WM_KEYDOWN, SC_CLOSE, true},  {WM_KEYUP, VK_ESCAPE, false},
        {WM_CHAR, VK_RETURN, false},
    };
    for (const Case& c : cases) {
        MSG msg{};
        msg.hwnd = nullptr; // no window of the dialog: only the swallowing can claim it
        msg.message = c.message;
        msg.wParam = c.code;
        EXPECT_EQ(m_dlg.Translate(&msg) != FALSE, c.swallowed)
            << "message " << c.message << " code " << c.code;
    }
}

// The real wait, on the machine's fast clock: the 15-second timer ends the modal loop.
class CXWMainDlgWait : public qmtest::MachineTest {};

TEST_F(CXWMainDlgWait, NoDriveWithinFifteenSecondsEndsTheDialogWithOk) {
    const unsigned int flags = 0;
    zyk::ZYKSDKInit(&flags);
    // A guard against a hanging test: a minute of real time ends the loop by WM_QUIT.
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    const DWORD thread = GetCurrentThreadId();
    std::thread guard([&] {
        std::unique_lock<std::mutex> l(lock);
        if (!cv.wait_for(l, std::chrono::seconds(60), [&] { return done; }))
            PostThreadMessageA(thread, WM_QUIT, 99, 0);
    });
    INT_PTR result;
    std::vector<Shown> shown;
    bool ended;
    {
        RecordingMainDlg dlg;
        result = dlg.DoModal();
        shown = dlg.shown;
        ended = dlg.IsEnded() != FALSE;
    }
    {
        std::lock_guard<std::mutex> l(lock);
        done = true;
    }
    cv.notify_all();
    guard.join();
    drainForQuit();
    zyk::ZYKSDKFini();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(shown, (std::vector<Shown>{{45, 9, 1, 190, true}}));
    EXPECT_TRUE(ended);
}

} // namespace
