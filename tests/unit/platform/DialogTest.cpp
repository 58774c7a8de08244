// The dialog manager: WM_INITDIALOG and the first focus, a WS_VISIBLE template shown (or kept
// hidden by WM_WINDOWPOSCHANGING), dialog units, the tab order into pages, Enter, Escape, the
// default-button protocol, Alt+F4, modal loops (ended in WM_INITDIALOG, by EndDialog, nested
// and left by WM_QUIT) and the message box.
#include "DialogTestSupport.h"
#include "MachineFixture.h"
#include "WindowTestSupport.h"

#include <atomic>
#include <thread>

namespace {

using qmplat::DialogTemplateWriter;
using qmtest::ctrlId;
using qmtest::DialogProbe;
using qmtest::makeDialog;
using qmtest::pressKey;
using qmtest::pumpDialog;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Without WS_VISIBLE, so a dialog stays hidden unless a test adds that bit; the controls made with
// kChild carry it themselves.
constexpr DWORD kPopup = WS_POPUP | WS_CAPTION | WS_SYSMENU;

// Edit 100, buttons 1 (default) and 2, a static, a disabled button 3, a check box 4, a combo
// box 5; tab stops in template order except the static and the disabled button.
DialogTemplateWriter formTemplate(DWORD style = kPopup) {
    // The order of the items is the tab order that the tests below spell out, so moving or
    // inserting one changes their expected lists. Tests that need another button append it to the
    // returned writer.
    DialogTemplateWriter w(style, 0, 0, 0, 200, 120, "Form");
    w.item("Edit", "", 100, kChild | WS_TABSTOP | WS_BORDER, 10, 10, 100, 12)
        .item("Button", "OK", IDOK, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 30, 50, 14)
        .item("Button", "Cancel", IDCANCEL, kChild | WS_TABSTOP, 70, 30, 50, 14)
        .item("Static", "Label", 50, kChild, 10, 50, 50, 8)
        .item("Button", "Off", 3, kChild | WS_TABSTOP | WS_DISABLED, 70, 50, 50, 14)
        .item("Button", "Check", 4, kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 70, 80, 10)
        .item("ComboBox", "", 5, kChild | WS_TABSTOP | CBS_DROPDOWNLIST, 10, 90, 80, 60);
    return w;
}

class DialogTest : public qmtest::MachineTest {};

TEST_F(DialogTest, InitDialogAnsweringTrueFocusesTheFirstTabStopAndFalseLeavesTheFocus) {
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "TRUE" : "FALSE");
        DialogProbe probe;
        probe.initResult = answer;
        HWND focusSeen = reinterpret_cast<HWND>(1);
        probe.handler = [&](HWND dlg, UINT msg, WPARAM wParam, LPARAM) -> std::optional<INT_PTR> {
            if (msg == WM_INITDIALOG) {
                // wParam names the control that will get the focus.
                EXPECT_EQ(ctrlId(reinterpret_cast<HWND>(wParam)), 100);
                EXPECT_NE(GetDlgItem(dlg, 5), nullptr); // every control exists by now
                // Answering FALSE tells the dialog manager to leave the focus alone, so the Cancel
                // button chosen here must still have it after creation. With TRUE the manager
                // moves it to the edit, 100.
                if (!answer)
                    SetFocus(GetDlgItem(dlg, IDCANCEL));
                focusSeen = GetFocus();
            }
            return std::nullopt;
        };
        HWND dlg = makeDialog(formTemplate(kPopup | WS_VISIBLE), &probe);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(ctrlId(GetFocus()), answer ? 100 : IDCANCEL);
        EXPECT_TRUE(IsWindowVisible(dlg));
        DestroyWindow(dlg);
    }
}

TEST_F(DialogTest, VisibleTemplateIsShownThroughShowWindowFlagWhichAHandlerMayClear) {
    struct Case {
        const char* name;
        DWORD style;
        bool clearShow;
        bool visible;
    } cases[] = {
        {"visible template", kPopup | WS_VISIBLE, false, true},
        {"hidden template", kPopup, false, false},
        {"visible template, handler clears the flag", kPopup | WS_VISIBLE, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogProbe probe;
        int showRequests = 0;
        probe.handler = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<INT_PTR> {
            if (msg == WM_WINDOWPOSCHANGING) {
                auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
                // The request is counted before the flag is cleared, so the third case expects one
                // request although its dialog stays hidden.
                if (pos->flags & SWP_SHOWWINDOW) {
                    ++showRequests;
                    if (c.clearShow)
                        pos->flags &= ~SWP_SHOWWINDOW;
                }
            }
            return std::nullopt;
        };
        HWND dlg = makeDialog(formTemplate(c.style), &probe);
        ASSERT_NE(dlg, nullptr);
        pumpDialog(dlg);
        EXPECT_EQ(IsWindowVisible(dlg) != FALSE, c.visible);
        EXPECT_EQ(showRequests, (c.style & WS_VISIBLE) ? 1 : 0);
        // The & binds tighter than the &&, so this checks one thing: a dialog that should be
        // hidden must not have the WS_VISIBLE style bit either.
        EXPECT_FALSE(GetWindowLongPtrA(dlg, GWL_STYLE) & WS_VISIBLE && !c.visible);
        DestroyWindow(dlg);
    }
}

// The template's size is the client area's, whatever frame the style adds around it: a control
// at the template's bottom edge stays inside.
TEST_F(DialogTest, TopLevelDialogClientAreaIsTheTemplateSize) {
    struct Case {
        const char* name;
        DWORD style;
    } cases[] = {
        {"caption_and_close_box", kPopup},
        {"modal_frame", kPopup | DS_MODALFRAME},
        {"caption_only", WS_POPUP | WS_CAPTION},
        {"no_frame", WS_POPUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogProbe probe;
        HWND dlg = makeDialog(formTemplate(c.style), &probe);
        ASSERT_NE(dlg, nullptr);
        // MapDialogRect turns the units into pixels in place. As left and top are 0, right and
        // bottom are then the width and height the client area must have.
        RECT expected{0, 0, 200, 120}; // formTemplate's size in dialog units
        ASSERT_TRUE(MapDialogRect(dlg, &expected));
        RECT client{}, window{};
        ASSERT_TRUE(GetClientRect(dlg, &client));
        ASSERT_TRUE(GetWindowRect(dlg, &window));
        EXPECT_EQ(client.right, expected.right);
        EXPECT_EQ(client.bottom, expected.bottom);
        // The outer window is the client area plus the frame on both sides, so each row must grow
        // by exactly the insets of its own style.
        RECT in = qmplat::frameInsets(c.style);
        EXPECT_EQ(window.right - window.left, expected.right + in.left + in.right);
        EXPECT_EQ(window.bottom - window.top, expected.bottom + in.top + in.bottom);
        DestroyWindow(dlg);
    }
}

TEST_F(DialogTest, DialogStartsAtItsTemplatePositionAndPlacesControlsInDialogUnits) {
    DialogProbe probe;
    HWND dlg = makeDialog(formTemplate(), &probe);
    ASSERT_NE(dlg, nullptr);
    RECT window{};
    GetWindowRect(dlg, &window);
    EXPECT_EQ(window.left, 0);
    EXPECT_EQ(window.top, 0);
    // A RECT holds edges, not sizes: 10 + 50 = 60 on the right and 30 + 14 = 44 at the bottom.
    RECT expected{10, 30, 60, 44}; // the OK button: 10, 30, 50 x 14 dialog units
    ASSERT_TRUE(MapDialogRect(dlg, &expected));
    RECT ok = qmtest::rectIn(dlg, GetDlgItem(dlg, IDOK));
    EXPECT_EQ(ok.left, expected.left);
    EXPECT_EQ(ok.top, expected.top);
    EXPECT_EQ(ok.right, expected.right);
    EXPECT_EQ(ok.bottom, expected.bottom);
    // Four horizontal units are one average character: a few pixels, never 0.
    RECT unit{0, 0, 4, 8};
    // Eight vertical units are one character's height, so the mapped rectangle is the size of one
    // average character.
    MapDialogRect(dlg, &unit);
    EXPECT_GT(unit.right, 3);
    EXPECT_GT(unit.bottom, 7);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(MapDialogRect(GetDlgItem(dlg, IDOK), &unit)); // not a dialog
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    DestroyWindow(dlg);
}

TEST_F(DialogTest, TabAndShiftTabWalkTheTabStopsInTemplateOrderIntoAPage) {
    DialogProbe probe, pageProbe;
    HWND dlg = makeDialog(formTemplate(kPopup | WS_VISIBLE), &probe);
    ASSERT_NE(dlg, nullptr);
    // A page (a child dialog that is a control parent) with two edits of its own.
    DialogTemplateWriter page(WS_CHILD | WS_VISIBLE | DS_CONTROL, WS_EX_CONTROLPARENT, 120, 60, 70, 50, "");
    // Positions are relative to the page, and its edits come after the form's own controls in the
    // tab order.
    page.item("Edit", "", 300, kChild | WS_TABSTOP | WS_BORDER, 0, 0, 60, 12)
        .item("Edit", "", 301, kChild | WS_TABSTOP | WS_BORDER, 0, 20, 60, 12);
    HWND pageWnd = makeDialog(page, &pageProbe, dlg);
    ASSERT_NE(pageWnd, nullptr);
    SetFocus(GetDlgItem(dlg, 100));

    std::vector<int> forward;
    // Seven steps make a full round from the edit, 100: OK, Cancel, check box, combo box, the
    // page's two edits, then 100 again. The static, 50, and the disabled button, 3, are passed
    // over.
    for (int i = 0; i < 7; ++i) {
        pressKey(dlg, VK_TAB);
        forward.push_back(ctrlId(GetFocus()));
    }
    EXPECT_EQ(forward, (std::vector<int>{IDOK, IDCANCEL, 4, 5, 300, 301, 100}));
    std::vector<int> backward;
    // Going back from 100 wraps to the page's last edit, 301, then 300, and leaves the page for
    // the combo box, 5.
    for (int i = 0; i < 3; ++i) {
        pressKey(dlg, VK_TAB, true);
        backward.push_back(ctrlId(GetFocus()));
    }
    EXPECT_EQ(backward, (std::vector<int>{301, 300, 5}));
    // A hidden page has no tab stops.
    ShowWindow(pageWnd, SW_HIDE);
    // The focus is on the combo box, 5, after the walk back. With the page hidden there is no stop
    // behind it, so one Tab wraps to 100 instead of reaching 300.
    pressKey(dlg, VK_TAB);
    EXPECT_EQ(ctrlId(GetFocus()), 100);
    DestroyWindow(dlg);
}

// One row of the key table: the state of the dialog before the key, the key, and the command it
// must lead to.
struct KeyCase {
    const char* name;
    int focusId;    // control focused first
    int newDefault; // DM_SETDEFID before the key, 0: none
    UINT key;
    int command; // the WM_COMMAND id the dialog gets
};

class DialogKeyTest : public DialogTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeyTest, EnterAndEscapeSendTheCommandOfTheirButton) {
    const KeyCase& c = GetParam();
    DialogProbe probe;
    DialogTemplateWriter w = formTemplate(kPopup | WS_VISIBLE);
    // A plain push button that is neither OK nor Cancel, so a row can tell "the focused button"
    // and "the new default" from the dialog's standard ids.
    w.item("Button", "Other", 7, kChild | WS_TABSTOP, 130, 30, 50, 14);
    HWND dlg = makeDialog(w, &probe);
    ASSERT_NE(dlg, nullptr);
    if (c.newDefault)
        SendMessageA(dlg, DM_SETDEFID, static_cast<WPARAM>(c.newDefault), 0);
    SetFocus(GetDlgItem(dlg, c.focusId));
    pumpDialog(dlg);
    // Moving the focus can itself send commands, such as the edit's focus notification; they are
    // dropped here so that what follows comes from the key.
    probe.commands.clear();
    pressKey(dlg, c.key);
    // An assertion that ends the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(probe.commands.empty());
    EXPECT_EQ(LOWORD(probe.commands.back()), c.command);
    // BN_CLICKED is 0, which is also the high word of the command that Escape makes without any
    // click, so one check fits all the rows.
    EXPECT_EQ(HIWORD(probe.commands.back()), BN_CLICKED);
    DestroyWindow(dlg);
}

// Enter goes to the focused push button if there is one and otherwise to the default id, so the
// check box row ends at OK. Escape gives Cancel wherever the focus is. The row names become part
// of the test names and must be unique, with letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogKeyTest,
    ::testing::Values(KeyCase{"EnterInAnEditClicksTheDefault", 100, 0, VK_RETURN, IDOK},
                      KeyCase{"EnterAfterSetDefIdClicksTheNewDefault", 100, 7, VK_RETURN, 7},
                      KeyCase{"EnterOnAFocusedPushButtonClicksIt", IDCANCEL, 0, VK_RETURN, IDCANCEL},
                      KeyCase{"EnterOnACheckBoxClicksTheDefault", 4, 0, VK_RETURN, IDOK},
                      KeyCase{"EscapeSendsCancel", 100, 0, VK_ESCAPE, IDCANCEL},
                      KeyCase{"EscapeOnAButtonSendsCancel", 7, 0, VK_ESCAPE, IDCANCEL},
                      KeyCase{"SpaceClicksTheFocusedButton", 7, 0, VK_SPACE, 7}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

bool looksDefault(HWND dlg, int id) {
    // The button type is a number in the low bits, not a set of flags, so it is masked and
    // compared as a whole: BS_AUTOCHECKBOX is 3 and shares a bit with BS_DEFPUSHBUTTON, which is
    // 1.
    return (GetWindowLongPtrA(GetDlgItem(dlg, id), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

TEST_F(DialogTest, DefaultLookFollowsTheFocusedPushButtonAndReturnsToTheDefaultId) {
    DialogProbe probe;
    DialogTemplateWriter w = formTemplate(kPopup | WS_VISIBLE);
    w.item("Button", "Other", 7, kChild | WS_TABSTOP, 130, 30, 50, 14);
    HWND dlg = makeDialog(w, &probe);
    ASSERT_NE(dlg, nullptr);
    // The answer holds the default id in the low word and the marker DC_HASDEFID in the high word.
    EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
    // The steps build on each other and must stay in order. The default id is OK until DM_SETDEFID
    // makes it 7. A focused push button borrows the default look without changing that id, so when
    // the focus goes back to the edit the look returns to 7, not to OK.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<int> defaults; // buttons drawn as the default afterwards
    } steps[] = {
        {"start, edit focused", [] {}, {IDOK}},
        {"Cancel takes the focus", [&] { SetFocus(GetDlgItem(dlg, IDCANCEL)); }, {IDCANCEL}},
        {"the check box takes it", [&] { SetFocus(GetDlgItem(dlg, 4)); }, {IDOK}},
        {"DM_SETDEFID 7", [&] { SendMessageA(dlg, DM_SETDEFID, 7, 0); }, {7}},
        {"the edit takes the focus", [&] { SetFocus(GetDlgItem(dlg, 100)); }, {7}},
        {"OK takes the focus", [&] { SetFocus(GetDlgItem(dlg, IDOK)); }, {IDOK}},
        {"Tab to Cancel", [&] { pressKey(dlg, VK_TAB); }, {IDCANCEL}},
        {"back to the edit", [&] { SetFocus(GetDlgItem(dlg, 100)); }, {7}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        pumpDialog(dlg);
        // The other buttons are checked too, so two buttons that look like the default at once
        // make the step fail.
        for (int id : {IDOK, IDCANCEL, 7}) {
            bool expected = std::find(s.defaults.begin(), s.defaults.end(), id) != s.defaults.end();
            EXPECT_EQ(looksDefault(dlg, id), expected) << "button " << id;
        }
    }
    // OK and Cancel have had the focus since DM_SETDEFID, yet the stored id is still 7.
    EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELONG(7, DC_HASDEFID));
    EXPECT_EQ(SendMessageA(GetDlgItem(dlg, 7), WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
    EXPECT_EQ(SendMessageA(GetDlgItem(dlg, IDOK), WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
    DestroyWindow(dlg);
}

TEST_F(DialogTest, AltF4PostsCloseWhichBecomesCancel) {
    DialogProbe probe;
    std::vector<std::pair<UINT, WPARAM>> seen;
    // Records the two messages and returns no answer, so the default handling goes on and can turn
    // one into the next: system command, close, Cancel.
    probe.handler = [&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<INT_PTR> {
        if (msg == WM_SYSCOMMAND || msg == WM_CLOSE)
            seen.push_back({msg, wParam});
        return std::nullopt;
    };
    HWND dlg = makeDialog(formTemplate(kPopup | WS_VISIBLE), &probe);
    ASSERT_NE(dlg, nullptr);
    SetFocus(GetDlgItem(dlg, 100));
    qmplat::injectKey(VK_F4, true, true);
    qmplat::injectKey(VK_F4, false, true);
    pumpDialog(dlg);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, static_cast<UINT>(WM_SYSCOMMAND));
    // The system uses the low four bits of this wParam itself, so they are masked off before the
    // comparison.
    EXPECT_EQ(seen[0].second & 0xFFF0, static_cast<WPARAM>(SC_CLOSE));
    EXPECT_EQ(seen[1].first, static_cast<UINT>(WM_CLOSE));
    EXPECT_EQ(probe.notifications(IDCANCEL), std::vector<WORD>{BN_CLICKED});
    EXPECT_TRUE(IsWindow(dlg)); // the dialog decides what Cancel does
    DestroyWindow(dlg);
}

// ---- Modal loops -----------------------------------------------------------------------------

TEST_F(DialogTest, ModalDialogEndedInInitDialogIsNeverShownAndAnswersItsResult) {
    DialogProbe probe;
    int shows = 0;
    // Showing is watched in two ways, through the position flag and through WM_SHOWWINDOW. The
    // message is tested before lParam is cast, since lParam points to a WINDOWPOS only for
    // WM_WINDOWPOSCHANGING.
    probe.handler = [&](HWND dlg, UINT msg, WPARAM, LPARAM lParam) -> std::optional<INT_PTR> {
        if (msg == WM_INITDIALOG)
            EndDialog(dlg, 42);
        if (msg == WM_WINDOWPOSCHANGING && (reinterpret_cast<WINDOWPOS*>(lParam)->flags & SWP_SHOWWINDOW))
            ++shows;
        if (msg == WM_SHOWWINDOW)
            ++shows;
        return std::nullopt;
    };
    qmtest::TemplateBlock block(formTemplate(kPopup | WS_VISIBLE));
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, block.get(), nullptr, qmtest::probeProc,
                                      reinterpret_cast<LPARAM>(&probe)),
              42);
    EXPECT_EQ(shows, 0);
}

TEST_F(DialogTest, ModalDialogIsShownWhenItsQueueEmptiesAndDisablesItsOwner) {
    // One empty handler for the owner, which gets its address; the vector keeps it in place until
    // the owner is destroyed at the end.
    std::vector<qmtest::Handler> none(1);
    HWND owner = qmtest::makeWindow(&none[0], "Owner", WS_OVERLAPPED | WS_VISIBLE);
    ASSERT_NE(owner, nullptr);
    DialogProbe probe;
    std::vector<std::string> order;
    // Starts as true, so the test also fails if the queued messages never reach the handler.
    bool ownerEnabledInside = true;
    // The handler drives the dialog through its whole life: WM_INITDIALOG queues two messages,
    // being shown queues a third, and that one ends the loop with 7. If the dialog were never
    // shown, nothing here would end it.
    probe.handler = [&](HWND dlg, UINT msg, WPARAM wParam, LPARAM) -> std::optional<INT_PTR> {
        if (msg == WM_INITDIALOG) {
            PostMessageA(dlg, WM_APP, 0, 0);
            PostMessageA(dlg, WM_APP, 0, 0);
        }
        if (msg == WM_APP) {
            order.push_back(IsWindowVisible(dlg) ? "queued, shown" : "queued, hidden");
            ownerEnabledInside = IsWindowEnabled(GetParent(dlg)) != FALSE;
            return TRUE;
        }
        // A non-zero wParam means the window is being shown; without that test, hiding the dialog
        // at its end would add a second "show".
        if (msg == WM_SHOWWINDOW && wParam) {
            order.push_back("show");
            PostMessageA(dlg, WM_APP + 1, 0, 0);
        }
        if (msg == WM_APP + 1) {
            order.push_back("end");
            EndDialog(dlg, 7);
            return TRUE;
        }
        return std::nullopt;
    };
    qmtest::TemplateBlock block(formTemplate(kPopup | WS_VISIBLE));
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, block.get(), owner, qmtest::probeProc,
                                      reinterpret_cast<LPARAM>(&probe)),
              7);
    // What was queued before the loop first waited comes before the dialog is shown.
    EXPECT_EQ(order, (std::vector<std::string>{"queued, hidden", "queued, hidden", "show", "end"}));
    EXPECT_FALSE(ownerEnabledInside);
    // By the time the call returns, the owner takes input again.
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

// Three nested modal dialogs; the innermost posts WM_QUIT(5). Every level ends and the code
// reaches the outermost loop's caller.
struct Nest {
    // Filled from the inside out: a level adds the result of the dialog it opened once that call
    // returns. The outermost result goes to the test's own variable instead.
    std::vector<INT_PTR> results;
    // Dialogs that have handled their WM_APP so far; it decides who opens another one and who
    // quits.
    int depth = 0;
};

// Only WM_INITDIALOG carries the Nest pointer, so it is kept in the dialog's user slot for later
// messages; earlier ones find null there. The next level is opened from a posted message, so this
// dialog's own modal loop is already running when the nested one starts.
INT_PTR CALLBACK nestedProc(HWND dlg, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrA(dlg, DWLP_USER, lParam);
        PostMessageA(dlg, WM_APP, 0, 0);
        return TRUE;
    }
    auto* nest = reinterpret_cast<Nest*>(GetWindowLongPtrA(dlg, DWLP_USER));
    if (msg == WM_APP && nest) {
        // The first dialog makes depth 1 and opens the second, the second makes it 2 and opens the
        // third, and the third makes it 3 and posts the quit message.
        if (++nest->depth < 3) {
            qmtest::TemplateBlock block(formTemplate(kPopup | WS_VISIBLE));
            nest->results.push_back(DialogBoxIndirectParamA(nullptr, block.get(), dlg, nestedProc,
                                                            reinterpret_cast<LPARAM>(nest)));
        } else {
            PostQuitMessage(5);
        }
        return TRUE;
    }
    return FALSE;
}

TEST_F(DialogTest, QuitMessageLeavesEveryNestedModalLoopWithItsCode) {
    std::atomic<int> exitCode{-1};
    Nest nest;
    INT_PTR outer = -2;
    // A quit message belongs to the thread that posts it, so the dialogs get a thread of their own
    // and the test's own queue is left alone.
    std::thread t([&] {
        qmtest::TemplateBlock block(formTemplate(kPopup | WS_VISIBLE));
        outer = DialogBoxIndirectParamA(nullptr, block.get(), nullptr, nestedProc,
                                        reinterpret_cast<LPARAM>(&nest));
        MSG m;
        // The quit message is there again for the thread's own loop.
        if (GetMessageA(&m, nullptr, 0, 0) == 0)
            exitCode = static_cast<int>(m.wParam);
    });
    // nest and outer are plain variables written by the other thread; they may be read only after
    // this join.
    t.join();
    EXPECT_EQ(nest.depth, 3);
    // No level calls EndDialog, so the two inner calls answer 0, as does the outermost one below.
    // Its start value of -2 differs both from that and from the -1 of a failed call.
    EXPECT_EQ(nest.results, (std::vector<INT_PTR>{0, 0}));
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(exitCode.load(), 5);
}

// ---- Message box -----------------------------------------------------------------------------

struct BoxCase {
    const char* name;
    UINT type;
    UINT key;
    int result;
    uint32_t disc; // the icon's colour, 0: no icon
};

class MessageBoxTest : public DialogTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxTest, BoxIsADialogFoundByItsCaptionAndAnswersTheButton) {
    const BoxCase& c = GetParam();
    std::atomic<int> result{-1};
    std::atomic<DWORD> tid{0};
    // MessageBoxA returns only when the box is closed, so it runs on another thread while this one
    // finds the box by its caption and answers it.
    std::thread t([&] {
        // Stored before the box opens, so the quit message below has a thread to go to if the box
        // is not found.
        tid = GetCurrentThreadId();
        result = MessageBoxA(nullptr, "Drive not found.\nTry again.", "Quillmark+ test", c.type);
    });
    HWND box = qmtest::waitForWindow("Quillmark+ test");
    // Ends the box's loop and joins before the assertion leaves the test: destroying a std::thread
    // that is still joinable would terminate the whole program.
    if (!box) {
        PostThreadMessageA(tid, WM_QUIT, 0, 0);
        t.join();
    }
    ASSERT_NE(box, nullptr) << "the box answered " << result.load();
    char text[64] = {};
    GetWindowTextA(GetDlgItem(box, IDC_MSGBOX_TEXT), text, sizeof text);
    EXPECT_STREQ(text, "Drive not found.\nTry again.");
    EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
    // The icon's disc in its colour, once the box has painted.
    if (c.disc) {
        HWND icon = GetDlgItem(box, 20);
        ASSERT_NE(icon, nullptr);
        RECT r = qmtest::rectIn(box, icon);
        uint32_t seen = 0;
        // The box paints on its own thread, so the pixel is read again until it matches. 2500
        // tries with 2 ms between them give it at least 5 seconds.
        for (int i = 0; i < 2500 && seen != c.disc; ++i) {
            seen = qmtest::windowPixel(box, r.left + 4, r.top + 16);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(seen, c.disc);
    }
    // The key goes to the box's focused button through the box's own loop.
    HWND focus = GetDlgItem(box, IDOK);
    // Posted rather than sent, so the key passes through the box's message loop, where a dialog
    // turns Enter and Escape into commands. A sent message would go straight to the button's
    // window procedure.
    PostMessageA(focus, WM_KEYDOWN, c.key, 0);
    t.join();
    // A box with nothing but an OK button answers Escape with IDOK, as the second row expects;
    // with a Cancel button the answer is IDCANCEL.
    EXPECT_EQ(result.load(), c.result);
    // The next row uses the same caption, so a box left behind could be taken for the new one.
    EXPECT_EQ(FindWindowA(nullptr, "Quillmark+ test"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MessageBoxTest,
    ::testing::Values(BoxCase{"ErrorEnter", MB_OK | MB_ICONERROR, VK_RETURN, IDOK, 0xCC0000},
                      BoxCase{"InformationEscape", MB_OK | MB_ICONINFORMATION, VK_ESCAPE, IDOK, 0x0048C8},
                      BoxCase{"OkCancelEscape", MB_OKCANCEL, VK_ESCAPE, IDCANCEL, 0}),
    [](const ::testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// Dialogs named by a resource of the program, in the user's language.
TEST_F(DialogTest, DialogsFromTheProgramsResourcesFollowTheUsersLanguage) {
    // Starts from an empty set, so the two dialogs added below are the only ones to choose from.
    qmplat::clearProgramResources();
    for (auto [language, caption] :
         {std::pair<WORD, const char*>{0x0409, "Settings"}, {0x0407, "Einstellungen"}}) {
        DialogTemplateWriter w(kPopup, 0, 0, 0, 100, 60, caption);
        w.item("Button", "OK", IDOK, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 50, 14);
        // Both templates are added under the same type and the same id, 165, and differ in
        // language and content, so the caption shows which one was picked.
        qmplat::addProgramResource({qmplat::ResourceName::fromWin32(RT_DIALOG),
                                    qmplat::ResourceName::fromWin32(MAKEINTRESOURCEA(165)), language,
                                    w.bytes()});
    }
    // 0407 has a template of its own. 0411 has none, so the choice falls back to the 0409 one and
    // its caption "Settings".
    for (auto [user, caption] :
         {std::pair<const char*, const char*>{"0407", "Einstellungen"}, {"0411", "Settings"}}) {
        SCOPED_TRACE(user);
        // The language is changed before the dialog is created, because the template is chosen
        // during creation.
        machine().editProfile([&](qmsim::Profile& p) { p.defaultLanguage = user; });
        DialogProbe probe;
        HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(165), nullptr, qmtest::probeProc,
                                      reinterpret_cast<LPARAM>(&probe));
        ASSERT_NE(dlg, nullptr);
        char text[32] = {};
        GetWindowTextA(dlg, text, sizeof text);
        EXPECT_STREQ(text, caption);
        DestroyWindow(dlg);
    }
    SetLastError(0xdeadbeef);
    // No resource has the id 166. The call answers -1, which a caller can tell from the 0 of a
    // dialog that ended without a result.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(166), nullptr, qmtest::probeProc, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    // The resources are shared by the whole process, so they are removed again before other tests
    // run.
    qmplat::clearProgramResources();
}

} // namespace
