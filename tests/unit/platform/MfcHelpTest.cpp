// The help command of a framework program: F1 in a dialog sends ID_HELP, which the dialog's
// map does not take and the application's map routes to CWinApp::OnHelp, ending in WinHelp
// with the dialog's help context; the base WinHelp asks ::WinHelpA, which logs and fails
// (the machine has no help viewer).
#include "MachineFixture.h"
#include "mfc/afxwin.h"
#include "qmplatform/resources.h"
#include "qmplatform/testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr UINT kHelpTemplate = 9101;

// Builds the dialog template in memory and adds it to the program's resources, where Create finds
// it by its number. It has to run before a dialog is created.
void addHelpTemplate() {
    qmplat::DialogTemplateWriter t(WS_POPUP | WS_CAPTION | DS_SETFONT, 0, 0, 0, 120, 60, "Help dialog");
    // pressF1 looks this edit up by its id 1002, so the two must agree.
    t.item("Edit", "", 1002, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 100, 12);
    t.item("Button", "OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 30, 40, 14);
    qmplat::ResourceData r;
    r.type = qmplat::ResourceName::fromWin32(RT_DIALOG);
    r.name = qmplat::ResourceName::fromWin32(MAKEINTRESOURCEA(kHelpTemplate));
    r.language = 0x0409;
    r.bytes = t.bytes();
    qmplat::addProgramResource(std::move(r));
}

struct HelpCall {
    DWORD_PTR data;
    UINT command;
    // Lets EXPECT_EQ compare whole vectors of calls.
    bool operator==(const HelpCall& o) const { return data == o.data && command == o.command; }
};

// Routes ID_HELP as a program's application object does, and records WinHelp.
class CRoutingApp : public CWinApp {
public:
    std::vector<HelpCall> calls;
    // Takes the place of the base WinHelp, so a request ends in `calls` and does not reach
    // ::WinHelpA.
    void WinHelp(DWORD_PTR data, UINT command) override { calls.push_back({data, command}); }

protected:
    DECLARE_MESSAGE_MAP()
};
// The entry names the inherited OnHelp, which calls the virtual WinHelp and so lands in the
// recorder above.
BEGIN_MESSAGE_MAP(CRoutingApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

// Leaves ID_HELP out of its map.
class CSilentApp : public CWinApp {
public:
    std::vector<HelpCall> calls;
    // Records just as CRoutingApp does, so an empty list shows that the command was not routed.
    void WinHelp(DWORD_PTR data, UINT command) override { calls.push_back({data, command}); }
};

class CHelpDialog : public CDialog {
public:
    // The template number also gives the dialog its help context: HID_BASE_RESOURCE + 9101, that
    // is 0x20000 + 0x238D = 0x2238D.
    CHelpDialog() : CDialog(kHelpTemplate) {}
};

class MfcHelpTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        addHelpTemplate();
    }
    // F1 pressed in the dialog's edit, as the message loop hands it to the framework.
    static void pressF1(CDialog& dlg) {
        // The message is built by hand and given straight to the walk, from the edit up to the
        // dialog, so no queue or keyboard state is involved.
        MSG msg{};
        msg.hwnd = ::GetDlgItem(dlg.m_hWnd, 1002);
        msg.message = WM_KEYDOWN;
        msg.wParam = VK_F1;
        ASSERT_NE(msg.hwnd, nullptr);
        EXPECT_TRUE(CWinThread::WalkPreTranslateTree(dlg.m_hWnd, &msg)) << "F1 is the dialog's";
    }
};

TEST_F(MfcHelpTest, F1InADialogReachesWinHelpThroughTheApplicationsMap) {
    CRoutingApp app;
    CHelpDialog dlg;
    ASSERT_TRUE(dlg.Create(kHelpTemplate));
    pressF1(dlg);
    EXPECT_EQ(app.calls, (std::vector<HelpCall>{{HID_BASE_RESOURCE + kHelpTemplate, HELP_CONTEXT}}));
    // A command no map takes goes nowhere and is not counted as taken.
    EXPECT_FALSE(app.OnCmdMsg(0xE999, 0));
    dlg.DestroyWindow();
}

TEST_F(MfcHelpTest, WithoutTheRouteF1OpensNoHelp) {
    CSilentApp app;
    CHelpDialog dlg;
    ASSERT_TRUE(dlg.Create(kHelpTemplate));
    // pressF1 still expects the key to be taken: the dialog consumes F1 even when nobody handles
    // the ID_HELP it sends.
    pressF1(dlg);
    EXPECT_TRUE(app.calls.empty());
    dlg.DestroyWindow();
}

class CPlainHelpApp : public CWinApp {
public:
    // FALSE makes AfxWinMain return without running a message loop, after it has set up the help
    // file path that the test reads.
    BOOL InitInstance() override { return FALSE; }
};

TEST_F(MfcHelpTest, BaseWinHelpAsksTheSystemForTheProgramsHelpFile) {
    CPlainHelpApp app;
    EXPECT_EQ(AfxWinMain(0, nullptr), 0);
    ASSERT_NE(app.m_pszHelpFilePath, nullptr);
    const std::string path = app.m_pszHelpFilePath;
    // Guards the two substr calls below, which count back four characters from the end.
    ASSERT_GE(path.size(), 4u);
    EXPECT_EQ(path.substr(path.size() - 4), ".HLP");
    char module[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameA(nullptr, module, MAX_PATH), 0u);
    const std::string stem = path.substr(0, path.size() - 4);
    // A match at position 0 means the module path begins with the stem: a program C:\X\app.exe
    // would have C:\X\app.HLP.
    EXPECT_EQ(std::string(module).rfind(stem, 0), 0u) << module << " vs " << path;
    // Capture starts after AfxWinMain, so lines logged during startup do not count towards the
    // single line expected.
    qmplat::startDebugCapture();
    app.WinHelp(HID_BASE_RESOURCE + 138, HELP_CONTEXT);
    const auto lines = qmplat::takeDebugCapture();
    qmplat::stopDebugCapture();
    ASSERT_EQ(lines.size(), 1u);
    // 138 is 0x8A, so with the base 0x20000 the logged data is 0x2008A; HELP_CONTEXT is command
    // 0x1.
    EXPECT_NE(lines[0].find("WinHelp \"" + path + "\" command 0x1 data 0x2008A"), std::string::npos)
        << lines[0];
}

struct WinHelpCase {
    const char* name;
    bool badWindow;
    const char* file; // null: none given
    UINT command;
    BOOL result;
    DWORD error;        // when the call fails
    const char* logged; // empty: nothing logged
};

class WinHelpCalls : public qmtest::MachineTest, public ::testing::WithParamInterface<WinHelpCase> {};

TEST_P(WinHelpCalls, LogsTheRequestAndAnswersWithoutAViewer) {
    const WinHelpCase& c = GetParam();
    // A value that names no window, for the case where the handle is refused before anything is
    // logged.
    HWND window = c.badWindow ? reinterpret_cast<HWND>(uintptr_t(0x7FFF0001)) : nullptr;
    qmplat::startDebugCapture();
    SetLastError(0);
    const BOOL result = ::WinHelpA(window, c.file, c.command, 0x10);
    // Read at once, because the capture calls below may change the thread's last error.
    const DWORD error = GetLastError();
    const auto lines = qmplat::takeDebugCapture();
    qmplat::stopDebugCapture();
    EXPECT_EQ(result, c.result);
    // The error code has a meaning only after a failure, so the successful HELP_QUIT row skips it.
    if (!c.result) {
        EXPECT_EQ(error, c.error);
    }
    if (*c.logged) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    } else {
        EXPECT_TRUE(lines.empty());
    }
}

// The last argument turns each row's name into the test's name, so names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, WinHelpCalls,
    ::testing::Values(
        WinHelpCase{"context_fails_for_want_of_a_viewer", false, "C:\\Q\\Q.HLP", HELP_CONTEXT, FALSE,
                    ERROR_FILE_NOT_FOUND, "WinHelp \"C:\\Q\\Q.HLP\" command 0x1 data 0x10: no help viewer"},
        WinHelpCase{"quit_has_nothing_to_close", false, "C:\\Q\\Q.HLP", HELP_QUIT, TRUE, 0, "command 0x2"},
        WinHelpCase{"no_file_named", false, nullptr, HELP_FINDER, FALSE, ERROR_FILE_NOT_FOUND,
                    "WinHelp \"(none)\" command 0xB"},
        WinHelpCase{"window_that_is_none", true, "C:\\Q\\Q.HLP", HELP_CONTEXT, FALSE,
                    ERROR_INVALID_WINDOW_HANDLE, ""}),
    [](const ::testing::TestParamInfo<WinHelpCase>& info) { return std::string(info.param.name); });

TEST_F(MfcHelpTest, ALongHelpFileNameIsCutInTheLog) {
    // 3 + 5000 + 4 = 5007 characters, far over MAX_PATH.
    const std::string longName = "C:\\" + std::string(5000, 'h') + ".HLP";
    qmplat::startDebugCapture();
    EXPECT_FALSE(::WinHelpA(nullptr, longName.c_str(), HELP_CONTEXT, 0));
    const auto lines = qmplat::takeDebugCapture();
    qmplat::stopDebugCapture();
    ASSERT_EQ(lines.size(), 1u);
    // MAX_PATH is 260, so the line must stay under 388 characters: a cut path plus room for the
    // words around it.
    EXPECT_LT(lines[0].size(), size_t(MAX_PATH + 128));
    EXPECT_NE(lines[0].find("C:\\hhh"), std::string::npos);
}

} // namespace
