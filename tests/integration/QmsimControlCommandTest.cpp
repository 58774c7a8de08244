// qmsim control against a dialog of this process: every control class's state as its thread
// tells it, a password edit's text kept in its process, controls of a child page, the errors
// in words, and the question never reaching a window procedure.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "qmplatform/controlstate.h"
#include "qmplatform/resources.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts a dialog holding the controls under test on a thread of its own, runs qmsim against it by
// caption, and compares the exit status and printed text with tables of expected values. The
// templates fix ids and styles, ControlDialogThread::run() fills in texts, ranges and selections,
// and the StateCase table repeats both as expected output, so a change to one needs the others
// changed too. A test builds its own dialog and checks dialog() before running qmsim, because a
// failed creation is reported there. The message counter and the saved edit procedure are globals,
// since a window procedure has no test object to reach.
constexpr const char* kCaption = "qm-control-state";
constexpr const char* kSecret = "hunter2-secret";

// Atomic because watchingEditProc adds to it on the dialog's thread while the test's thread resets
// and reads it.
std::atomic<int> g_stateMessagesSeen{0};
// Set when run() subclasses the password edit. It is written and read on the thread that owns the
// edit, even for messages sent from another thread, so it needs no lock.
WNDPROC g_editProc = nullptr;

// Subclass of the password edit: counts a control-state question should one ever reach it.
LRESULT CALLBACK watchingEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == qmplat::kControlStateMessage)
        ++g_stateMessagesSeen;
    // Messages are still passed on after counting, so the edit keeps working. CallWindowProcA is
    // used because the value SetWindowLongPtrA returned may be a handle rather than a plain
    // function address.
    return CallWindowProcA(g_editProc, hwnd, msg, wParam, lParam);
}

// TRUE for WM_INITDIALOG lets the dialog manager choose the first focus; FALSE elsewhere leaves
// its default handling in place. Nothing here closes the window: run() destroys it after its
// message loop.
INT_PTR CALLBACK quietDialog(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG ? TRUE : FALSE;
}

// Positions and sizes are in dialog units, not pixels, so the rectangle test measures the real
// window instead of using these numbers.
std::vector<uint8_t> mainTemplate() {
    qmplat::DialogTemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME |
                                       DS_SETFONT,
                                   0, 0, 0, 260, 200, kCaption);
    t.item("Button", "OK", IDOK, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 200, 170, 50, 14);
    t.item("Button", "Remember", 1001, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 10, 80, 10);
    t.item("Edit", "", 1002, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL,
           10, 25, 100, 12);
    t.item("Edit", "", 1003, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 10, 40, 100,
           12);
    t.item("ComboBox", "", 1004,
           WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_SORT, 10, 55, 100, 60);
    t.item("msctls_trackbar32", "", 1005, WS_CHILD | WS_VISIBLE | TBS_VERT, 120, 10, 20, 100);
    t.item("msctls_progress32", "", 1006, WS_CHILD | WS_VISIBLE, 10, 150, 180, 10);
    // The newline and the quotes are there to test escaping: the expected output shows them as \n
    // and \" on one line. WS_DISABLED is what gives "enabled no".
    t.item("Static", "Line one\n\"two\"", 1007, WS_CHILD | WS_VISIBLE | WS_DISABLED | SS_CENTER | SS_NOTIFY,
           150, 10, 100, 20);
    return t.bytes();
}

// WS_CHILD and DS_CONTROL make this a page inside the main dialog. Its static, 1010, is thus a
// grandchild of the main window, which GetDlgItem on that window would not find because it looks
// at direct children only.
std::vector<uint8_t> pageTemplate() {
    qmplat::DialogTemplateWriter t(WS_CHILD | WS_VISIBLE | DS_CONTROL | DS_SETFONT, WS_EX_CONTROLPARENT, 150,
                                   60, 100, 60, "");
    t.item("Static", "On the page", 1010, WS_CHILD | WS_VISIBLE | SS_LEFT, 5, 5, 80, 10);
    return t.bytes();
}

// The dialog lives on a thread of its own that waits for messages, as a program's would, while
// the test's thread runs qmsim.
class ControlDialogThread {
public:
    // Blocks until run() has published its results, so dialog() and error() can then be read
    // without the lock. The m_started predicate covers a notification sent before the wait begins
    // and spurious wake-ups. It also returns when creation failed, leaving dialog() null.
    ControlDialogThread() {
        m_thread = std::thread([this] { run(); });
        std::unique_lock<std::mutex> lk(m_lock);
        m_ready.wait(lk, [&] { return m_started; });
    }
    // A window can be destroyed only by the thread that created it, so this asks the loop to end
    // and lets run() clean up. The join must follow: destroying a joinable std::thread terminates
    // the process.
    ~ControlDialogThread() {
        if (m_threadId)
            PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    HWND dialog() const { return m_dialog; }
    DWORD error() const { return m_error; }

private:
    // The dialog manager reads templates only within memory it knows the size of: a global
    // block here, as a program's loaded resource would be.
    static LPCDLGTEMPLATEA globalCopy(const std::vector<uint8_t>& bytes) {
        // With GMEM_FIXED the handle is the address itself, so the same pointer serves as the
        // template and later as the argument of GlobalFree. A failed allocation yields null, which
        // run() turns into a null dialog.
        void* block = GlobalAlloc(GMEM_FIXED, bytes.size());
        if (block)
            std::memcpy(block, bytes.data(), bytes.size());
        return static_cast<LPCDLGTEMPLATEA>(block);
    }

    // Creates and fills the dialog, publishes it, then pumps messages until WM_QUIT. The controls
    // are filled before m_started is set, so a test never sees a half-prepared dialog.
    void run() {
        LPCDLGTEMPLATEA main = globalCopy(mainTemplate());
        LPCDLGTEMPLATEA page = globalCopy(pageTemplate());
        HWND d = main ? CreateDialogIndirectParamA(nullptr, main, nullptr, quietDialog, 0) : nullptr;
        if (d) {
            // The page's handle is not kept: it is a child of d, so destroying d destroys it as
            // well.
            CreateDialogIndirectParamA(nullptr, page, d, quietDialog, 0);
            SendDlgItemMessageA(d, 1001, BM_SETCHECK, BST_CHECKED, 0);
            HWND password = GetDlgItem(d, 1002);
            SetWindowTextA(password, kSecret);
            g_editProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrA(password, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watchingEditProc)));
            SetDlgItemTextA(d, 1003, "hello\tworld");
            // The limit and selection appear as "limit 40 bytes" and "selection 2,5". The
            // selection's end is exclusive, so 2 to 5 covers the three characters "llo".
            SendDlgItemMessageA(d, 1003, EM_LIMITTEXT, 40, 0);
            SendDlgItemMessageA(d, 1003, EM_SETSEL, 2, 5);
            for (const char* item : {"pear", "Apple", "fig"})
                SendDlgItemMessageA(d, 1004, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            // The index counts in sorted order. Added as pear, Apple, fig, the list becomes Apple,
            // fig, pear, so index 1 is fig and not Apple.
            SendDlgItemMessageA(d, 1004, CB_SETCURSEL, 1, 0);
            // MAKELPARAM puts the minimum in the low word and the maximum in the high word, hence
            // "range 10,90". The trackbar takes its position in lParam with a redraw flag in
            // wParam, while the progress bar below takes its position in wParam.
            SendDlgItemMessageA(d, 1005, TBM_SETRANGE, FALSE, MAKELPARAM(10, 90));
            SendDlgItemMessageA(d, 1005, TBM_SETPOS, TRUE, 40);
            SendDlgItemMessageA(d, 1006, PBM_SETRANGE, 0, MAKELPARAM(0, 200));
            SendDlgItemMessageA(d, 1006, PBM_SETPOS, 50, 0);
        }
        {
            // The handle, error, thread id and flag change under one lock, so the waiting
            // constructor sees them all or none.
            std::lock_guard<std::mutex> g(m_lock);
            m_dialog = d;
            m_error = d ? 0 : GetLastError();
            m_threadId = GetCurrentThreadId();
            m_started = true;
        }
        m_ready.notify_all();
        MSG m;
        // Messages sent from other threads are delivered inside GetMessageA, so this loop is also
        // what answers them. Testing for > 0 ends it on WM_QUIT (0) and on an error (-1).
        while (GetMessageA(&m, nullptr, 0, 0) > 0) {
            if (!IsDialogMessageA(d, &m)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
        if (d)
            DestroyWindow(d);
        GlobalFree(const_cast<DLGTEMPLATE*>(main));
        GlobalFree(const_cast<DLGTEMPLATE*>(page));
    }

    // Started in the constructor's body rather than its initialiser list, because run() uses the
    // mutex, condition variable and flag declared below, which are constructed after this member.
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_ready;
    bool m_started = false;
    HWND m_dialog = nullptr;
    DWORD m_threadId = 0;
    DWORD m_error = 0;
};

class QmsimControlCommandTest : public qmtest::MachineTest {};

struct StateCase {
    const char* name;
    // Passed to --control as written, so a case can spell an id in hex: 0x3EF is 3*256 + 14*16 +
    // 15 = 1007.
    const char* control;
    std::vector<std::string> lines;  // each a whole line of the output
    std::vector<std::string> absent; // texts the output must not hold
};

class QmsimControlState : public QmsimControlCommandTest, public ::testing::WithParamInterface<StateCase> {};

// The newline put in front lets the first line match like the others. Requiring one at both ends
// stops prefixes from passing: "id 1" does not match a line "id 1001". A last line without a
// newline would not match.
bool hasLine(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

TEST_P(QmsimControlState, PrintsWhatTheControlsThreadHas) {
    const StateCase& c = GetParam();
    ControlDialogThread ui;
    ASSERT_NE(ui.dialog(), nullptr) << "error " << ui.error();
    const auto r = qmtest::runQmsim(std::string("control --window ") + kCaption + " --control " + c.control);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& line : c.lines)
        EXPECT_TRUE(hasLine(r.output, line)) << "missing line '" << line << "' in:\n" << r.output;
    for (const auto& text : c.absent)
        EXPECT_EQ(r.output.find(text), std::string::npos) << "'" << text << "' in:\n" << r.output;
}

// The secret case also looks for "hunter2", which catches a partly printed password. The names
// become test name suffixes, so they must be unique and use letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Controls, QmsimControlState,
    ::testing::Values(
        StateCase{"default_push_button",
                  "1",
                  {"class Button", "id 1", "text \"OK\"",
                   "style WS_CHILD WS_VISIBLE WS_TABSTOP BS_DEFPUSHBUTTON", "enabled yes", "visible yes",
                   "pushed no"},
                  {"checked"}},
        StateCase{"checked_check_box",
                  "1001",
                  {"class Button", "text \"Remember\"",
                   "style WS_CHILD WS_VISIBLE WS_TABSTOP BS_AUTOCHECKBOX", "checked yes"},
                  {}},
        StateCase{"password_edit_keeps_its_text",
                  "1002",
                  {"class Edit", "text (password)",
                   "style WS_CHILD WS_VISIBLE WS_BORDER WS_TABSTOP ES_LEFT ES_PASSWORD ES_AUTOHSCROLL"},
                  {kSecret, "hunter2"}},
        StateCase{"edit_with_selection_and_limit",
                  "1003",
                  {"class Edit", "text \"hello\\tworld\"", "selection 2,5", "limit 40 bytes"},
                  {}},
        StateCase{"sorted_combo_box",
                  "1004",
                  {"class ComboBox",
                   "style WS_CHILD WS_VISIBLE WS_VSCROLL WS_TABSTOP CBS_DROPDOWNLIST CBS_SORT", "items 3",
                   "  0 \"Apple\"", "  1 \"fig\"", "  2 \"pear\"", "selection 1 \"fig\""},
                  {}},
        StateCase{
            "vertical_trackbar",
            "1005",
            {"class msctls_trackbar32", "style WS_CHILD WS_VISIBLE TBS_VERT", "range 10,90", "position 40"},
            {}},
        StateCase{"progress_bar", "1006", {"class msctls_progress32", "range 0,200", "position 50"}, {}},
        StateCase{"disabled_centred_static",
                  "0x3EF",
                  {"class Static", "id 1007", "text \"Line one\\n\\\"two\\\"\"",
                   "style WS_CHILD WS_VISIBLE WS_DISABLED SS_CENTER SS_NOTIFY", "enabled no"},
                  {}},
        StateCase{
            "static_on_a_child_page", "1010", {"class Static", "text \"On the page\"", "visible yes"}, {}}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST_F(QmsimControlCommandTest, RectangleIsInTheParentsClientArea) {
    ControlDialogThread ui;
    ASSERT_NE(ui.dialog(), nullptr) << "error " << ui.error();
    HWND edit = GetDlgItem(ui.dialog(), 1003);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(edit, &r));
    // A null source window means screen coordinates, and the RECT is converted as two points, its
    // top-left and bottom-right corners.
    MapWindowPoints(nullptr, ui.dialog(), reinterpret_cast<POINT*>(&r), 2);
    const auto out = qmtest::runQmsim(std::string("control --window ") + kCaption + " --control 1003");
    ASSERT_EQ(out.status, 0) << out.output;
    char want[96];
    // The casts make the arguments match %ld whatever integer type LONG is.
    std::snprintf(want, sizeof want, "rect %ld,%ld,%ld,%ld (%ldx%ld)", long(r.left), long(r.top),
                  long(r.right), long(r.bottom), long(r.right - r.left), long(r.bottom - r.top));
    EXPECT_TRUE(hasLine(out.output, want)) << want << " in:\n" << out.output;
}

TEST_F(QmsimControlCommandTest, TheQuestionReachesNoWindowProcedureAndLeavesNoFile) {
    ControlDialogThread ui;
    ASSERT_NE(ui.dialog(), nullptr) << "error " << ui.error();
    // Reset once the dialog is up, since the global keeps its value between tests in one process.
    g_stateMessagesSeen = 0;
    const auto r = qmtest::runQmsim(std::string("control --window ") + kCaption + " --control 1002");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(g_stateMessagesSeen.load(), 0);
    const auto folder = machine().folder().runDir() / "controls";
    // The folder need not exist; if it does, it has to be empty.
    if (std::filesystem::exists(folder)) {
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "an answer was left behind";
    }
    // From within its own process the number is an ordinary message: the procedure sees it.
    SendMessageA(GetDlgItem(ui.dialog(), 1002), qmplat::kControlStateMessage, 1, 0);
    // This proves that the earlier zero means something: the subclass is installed and counts.
    // SendMessageA returns only after the procedure has run, so the count can be read at once.
    EXPECT_EQ(g_stateMessagesSeen.load(), 1);
}

struct ErrorCase {
    const char* name;
    const char* args;
    int status;
    const char* message;
};

class QmsimControlErrors : public QmsimControlCommandTest, public ::testing::WithParamInterface<ErrorCase> {};

// The dialog is up in these cases too, so a refusal comes from the arguments and not from an
// absent dialog.
TEST_P(QmsimControlErrors, FailInWords) {
    const ErrorCase& c = GetParam();
    ControlDialogThread ui;
    ASSERT_NE(ui.dialog(), nullptr) << "error " << ui.error();
    const auto r = qmtest::runQmsim(std::string("control ") + c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
}

// Status 1 stands for a window or control that is not there, 2 for arguments that cannot be
// accepted. Help wins over both: its case names an absent window and a bad id and still exits 0.
// 0x100000000 is 2 to the 32nd, one more than 32 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Errors, QmsimControlErrors,
    ::testing::Values(
        ErrorCase{"help_acts_on_nothing", "--help --window nowhere --control x", 0, "usage: qmsim control"},
        ErrorCase{"no_such_window", "--window qm-absent --control 1", 1, "no such window 'qm-absent'"},
        ErrorCase{"no_such_control", "--window qm-control-state --control 4242", 1,
                  "no such control 4242 in window 'qm-control-state'"},
        ErrorCase{"id_not_a_number", "--window qm-control-state --control OK", 2, "bad control id 'OK'"},
        ErrorCase{"id_out_of_range", "--window qm-control-state --control 0x100000000", 2, "bad control id"},
        ErrorCase{"missing_control", "--window qm-control-state", 2,
                  "expected --window CAPTION|HWND and --control ID"},
        ErrorCase{"unexpected_word", "--window qm-control-state --control 1 --all", 2, "unexpected '--all'"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

} // namespace
