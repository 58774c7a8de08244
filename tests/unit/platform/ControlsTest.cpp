// The controls, each driven by messages as a user and the program give them, checked by the
// notifications their parent gets, their answers and their pixels: buttons (click on release
// over the control, Space, check boxes, owner-draw), statics, edits (the UTF-8 byte limit and
// the password field), the drop-down list, sliders, progress bars and WM_CTLCOLOR* colours.
#include "DialogTestSupport.h"
#include "MachineFixture.h"
#include "WindowTestSupport.h"

#include <thread>

namespace {

using qmplat::DialogTemplateWriter;
using qmtest::DialogProbe;
using qmtest::makeDialog;
using qmtest::pumpDialog;
using qmtest::rgbOf;
using qmtest::windowPixel;

// Without WS_VISIBLE the controls would not paint, and the pixel checks would read the bare
// dialog.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Holds one dialog per test and the probe its messages go to. The probe records notifications and
// scroll reports, and a test can answer messages itself through the probe's handler. The dialog
// keeps a pointer to the probe, so the window is destroyed in TearDown, before the members go.
class ControlsTest : public qmtest::MachineTest {
protected:
    // A shown dialog with one control of the class, id 10, at (10, 10) in dialog units.
    HWND dialogWith(const char* cls, DWORD style, short cx, short cy, const char* text = "") {
        DialogTemplateWriter w(WS_POPUP | WS_VISIBLE, 0, 0, 0, 200, 150, "Controls");
        // The second button gives the focus somewhere else to go and serves as a plain push button
        // for comparison. It starts at y = 120, below the tallest control used here, which ends at
        // 10 + 100 = 110.
        w.item(cls, text, 10, kChild | style, 10, 10, cx, cy)
            .item("Button", "Other", 11, kChild | WS_TABSTOP, 10, 120, 50, 14);
        SetFocus(nullptr); // nothing of an earlier test keeps the focus
        // A handler set before this call already sees the messages of creation and of the first
        // paint; the owner-draw test relies on that.
        m_dlg = makeDialog(w, &m_probe);
        // An ASSERT cannot stand here, because it returns without a value and this function
        // returns a handle.
        EXPECT_NE(m_dlg, nullptr);
        // Lets the first paint happen before the test looks at pixels or at what was drawn.
        pumpDialog(m_dlg);
        return GetDlgItem(m_dlg, 10);
    }
    void TearDown() override {
        // A test may have destroyed its dialog already, so the handle is checked before it is
        // used.
        if (m_dlg && IsWindow(m_dlg))
            DestroyWindow(m_dlg);
        qmtest::MachineTest::TearDown();
    }
    // Mouse messages at a point of the control (client coordinates).
    void mouse(HWND ctl, UINT msg, int x, int y) {
        // The button flag tells what is held after the event: set for a press and for a move,
        // which makes every move here a drag, and clear for the release. The message goes straight
        // to the control, as it would under mouse capture, so points outside it arrive too.
        // MAKELPARAM keeps 16 bits of each coordinate, which the control reads back as signed, so
        // -20 survives.
        SendMessageA(ctl, msg, msg == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(x, y));
        pumpDialog(m_dlg);
    }
    uint32_t pixelAt(HWND ctl, int x, int y) {
        // Pending paints are done first, or the pixel would show the state before the last
        // message.
        pumpDialog(m_dlg);
        RECT r = qmtest::rectIn(m_dlg, ctl);
        return windowPixel(m_dlg, r.left + x, r.top + y);
    }
    // The dialog's picture now, and a control's pixel in it.
    qmplat::ScreenImage shot() {
        // Scans over a whole control take one picture here and read it with pixelIn, rather than
        // pumping messages again for each pixel.
        pumpDialog(m_dlg);
        return qmplat::captureWindow(m_dlg);
    }
    uint32_t pixelIn(const qmplat::ScreenImage& image, HWND ctl, int x, int y) {
        RECT r = qmtest::rectIn(m_dlg, ctl);
        x += r.left;
        y += r.top;
        // A point outside the picture gives a value with the top byte set. Real pixels have that
        // byte masked off below, so the two can never compare equal.
        if (x < 0 || y < 0 || x >= image.width || y >= image.height)
            return 0xFF000000u;
        // Rows follow each other without padding, so the index is y times the width plus x.
        return image.pixels[static_cast<size_t>(y) * image.width + x] & 0xFFFFFF;
    }
    HWND m_dlg = nullptr;
    DialogProbe m_probe;
};

// ---- Button ----------------------------------------------------------------------------------

struct ClickCase {
    const char* name;
    DWORD style;
    // Replayed in order, and all sent to the button itself even where the point lies outside it.
    std::vector<std::pair<UINT, POINT>> mouse; // messages at client points
    int clicks;
    UINT check; // BM_GETCHECK afterwards
};

// Joins the dialog fixture with the table, so each row starts with a fresh dialog and an empty
// probe.
class ButtonClickTest : public ControlsTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ButtonClickTest, ClickedOnlyOnReleaseOverTheButton) {
    const ClickCase& c = GetParam();
    HWND b = dialogWith("Button", WS_TABSTOP | c.style, 60, 14, "Press");
    for (const auto& [msg, p] : c.mouse)
        mouse(b, msg, p.x, p.y);
    // Counts every notification of the button, not just clicks, so an extra one of another kind
    // fails the row as well.
    EXPECT_EQ(m_probe.notifications(10).size(), static_cast<size_t>(c.clicks));
    for (WORD code : m_probe.notifications(10))
        EXPECT_EQ(code, BN_CLICKED);
    EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), static_cast<LRESULT>(c.check));
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0) & BST_PUSHED, 0); // never left pushed
    // The capture taken by the press has to be given back on every path, including a release
    // outside and a release with no press before it.
    EXPECT_EQ(GetCapture(), nullptr);
}

// The check box toggles once per click: two clicks go from unchecked to checked and back, so the
// row ends unchecked with two notifications. In PushOutAndBackIn, x = 500 lies far beyond the
// button, and coming back before the release makes it a click again.
INSTANTIATE_TEST_SUITE_P(
    Table, ButtonClickTest,
    ::testing::Values(ClickCase{"PushDownUp",
                                BS_PUSHBUTTON,
                                {{WM_LBUTTONDOWN, {5, 5}}, {WM_LBUTTONUP, {5, 5}}},
                                1,
                                BST_UNCHECKED},
                      ClickCase{
                          "PushReleasedOutside",
                          BS_PUSHBUTTON,
                          {{WM_LBUTTONDOWN, {5, 5}}, {WM_MOUSEMOVE, {-20, 5}}, {WM_LBUTTONUP, {-20, 5}}},
                          0,
                          BST_UNCHECKED},
                      ClickCase{"PushOutAndBackIn",
                                BS_PUSHBUTTON,
                                {{WM_LBUTTONDOWN, {5, 5}},
                                 {WM_MOUSEMOVE, {500, 5}},
                                 {WM_MOUSEMOVE, {6, 6}},
                                 {WM_LBUTTONUP, {6, 6}}},
                                1,
                                BST_UNCHECKED},
                      ClickCase{"UpWithoutDown", BS_PUSHBUTTON, {{WM_LBUTTONUP, {5, 5}}}, 0, BST_UNCHECKED},
                      ClickCase{"CheckBoxTwice",
                                BS_AUTOCHECKBOX,
                                {{WM_LBUTTONDOWN, {5, 5}},
                                 {WM_LBUTTONUP, {5, 5}},
                                 {WM_LBUTTONDOWN, {5, 5}},
                                 {WM_LBUTTONUP, {5, 5}}},
                                2,
                                BST_UNCHECKED},
                      ClickCase{"CheckBoxOnce",
                                BS_AUTOCHECKBOX,
                                {{WM_LBUTTONDOWN, {5, 5}}, {WM_LBUTTONUP, {5, 5}}},
                                1,
                                BST_CHECKED}),
    [](const ::testing::TestParamInfo<ClickCase>& i) { return std::string(i.param.name); });

TEST_F(ControlsTest, PushedStateFollowsTheHeldMouseAndShowsInThePixels) {
    // The empty caption keeps text out of the corner pixels compared below.
    HWND b = dialogWith("Button", WS_TABSTOP, 60, 14, "");
    RECT r{};
    GetClientRect(b, &r);
    // The raised edge: a light top-left corner; pressed, the corner is the shadow colour.
    uint32_t raised = pixelAt(b, 1, 1);
    mouse(b, WM_LBUTTONDOWN, 5, 5);
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
    // Focused, it also looks like the default button: a frame outside the edge.
    EXPECT_EQ(pixelAt(b, 0, 0), rgbOf(GetSysColor(COLOR_WINDOWFRAME)));
    uint32_t pressed = pixelAt(b, 1, 1);
    // Outside the button, but still held: the pushed look goes away while the capture stays, so
    // that the next move back inside can restore it.
    mouse(b, WM_MOUSEMOVE, r.right + 30, 5);
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
    mouse(b, WM_MOUSEMOVE, 5, 5);
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
    mouse(b, WM_LBUTTONUP, 5, 5);
    EXPECT_EQ(pressed, rgbOf(GetSysColor(COLOR_BTNSHADOW)));
    EXPECT_NE(raised, pressed);
    // The button still has the focus here, so this asks only that the pressed corner is gone, not
    // that the very first picture is back.
    EXPECT_NE(pixelAt(b, 1, 1), pressed);
}

TEST_F(ControlsTest, SpaceClicksOnReleaseAndCheckMessagesOnlyMoveCheckBoxes) {
    HWND b = dialogWith("Button", WS_TABSTOP | BS_AUTOCHECKBOX, 60, 10, "Remember");
    // Injected keys go to the window with the focus, not to a handle, so the focus must be set
    // first. They are handled only once the dialog is pumped.
    SetFocus(b);
    qmplat::injectKey(VK_SPACE, true);
    pumpDialog(m_dlg);
    EXPECT_TRUE(m_probe.notifications(10).empty());
    // Both bits are masked and compared together, so a missing focus bit fails as surely as a
    // missing pushed bit.
    EXPECT_EQ(SendMessageA(b, BM_GETSTATE, 0, 0) & (BST_PUSHED | BST_FOCUS), BST_PUSHED | BST_FOCUS);
    qmplat::injectKey(VK_SPACE, false);
    pumpDialog(m_dlg);
    EXPECT_EQ(m_probe.notifications(10), std::vector<WORD>{BN_CLICKED});
    EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), BST_CHECKED);
    SendMessageA(b, BM_SETCHECK, BST_UNCHECKED, 0);
    EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(m_probe.notifications(10).size(), 1u); // BM_SETCHECK notifies nothing
    // Compared whole, not masked: a check box must not add the bits with which push buttons tell
    // the dialog that they can be the default.
    EXPECT_EQ(SendMessageA(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON);
    // A push button has no check.
    HWND other = GetDlgItem(m_dlg, 11);
    SendMessageA(other, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(other, BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(ControlsTest, OwnerDrawButtonGetsDrawItemWithActionAndStateBits) {
    std::vector<std::pair<UINT, UINT>> draws; // action, state
    // Set before the dialog exists, so the first full drawing lands in the list. TRUE tells the
    // button it was drawn; an empty result leaves the message unanswered.
    m_probe.handler = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<INT_PTR> {
        if (msg == WM_DRAWITEM) {
            auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            EXPECT_EQ(d->CtlType, static_cast<UINT>(ODT_BUTTON));
            EXPECT_EQ(d->CtlID, 10u);
            EXPECT_NE(d->hDC, nullptr);
            draws.push_back({d->itemAction, d->itemState});
            return TRUE;
        }
        return std::nullopt;
    };
    HWND b = dialogWith("Button", WS_TABSTOP | BS_OWNERDRAW, 60, 14, "Skin");
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws.back().first, static_cast<UINT>(ODA_DRAWENTIRE));
    // The focus moves away first, so that the click has to bring it back and cause a drawing with
    // ODA_FOCUS. The list is cleared afterwards to hold only what the click itself draws.
    SetFocus(GetDlgItem(m_dlg, 11));
    pumpDialog(m_dlg);
    draws.clear();
    mouse(b, WM_LBUTTONDOWN, 5, 5);
    mouse(b, WM_LBUTTONUP, 5, 5);
    // Focus first, then selected, then no longer selected.
    bool sawFocus = false, sawSelected = false, sawReleased = false;
    // Each flag can become true only after the one before it, which checks the order as well as
    // the presence. The sequence focus, select with ODS_SELECTED, select without it sets all
    // three; a selected drawing that came before the focus would leave sawSelected false.
    for (auto [action, state] : draws) {
        if (action == ODA_FOCUS && (state & ODS_FOCUS))
            sawFocus = true;
        if (action == ODA_SELECT && (state & ODS_SELECTED))
            sawSelected = sawFocus;
        if (action == ODA_SELECT && !(state & ODS_SELECTED) && (state & ODS_FOCUS))
            sawReleased = sawSelected;
    }
    EXPECT_TRUE(sawFocus);
    EXPECT_TRUE(sawSelected);
    EXPECT_TRUE(sawReleased);
    EXPECT_EQ(m_probe.notifications(10), std::vector<WORD>{BN_CLICKED});
    // The list is cleared after disabling and the button then made to repaint, so at least one
    // drawing with the disabled state must follow.
    EnableWindow(b, FALSE);
    draws.clear();
    InvalidateRect(b, nullptr, TRUE);
    pumpDialog(m_dlg);
    ASSERT_FALSE(draws.empty());
    EXPECT_TRUE(draws.back().second & ODS_DISABLED);
}

// ---- Static and colours ----------------------------------------------------------------------

TEST_F(ControlsTest, CtlColorBrushesPaintStaticsSlidersAndEdits) {
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    // A slider asks for its background with the same message as a static, so the red brush must
    // show in both, while the edit has a message of its own.
    m_probe.handler = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<INT_PTR> {
        if (msg == WM_CTLCOLORSTATIC)
            return reinterpret_cast<INT_PTR>(red);
        if (msg == WM_CTLCOLOREDIT)
            return reinterpret_cast<INT_PTR>(green);
        return std::nullopt;
    };
    DialogTemplateWriter w(WS_POPUP | WS_VISIBLE, 0, 0, 0, 200, 150, "Colours");
    // The texts are empty and the edit has no border, so a pixel near the corner shows the brush
    // and nothing else.
    w.item("Static", "", 10, kChild, 10, 10, 40, 10)
        .item(TRACKBAR_CLASSA, "", 11, kChild | TBS_VERT, 60, 10, 20, 60)
        .item("Edit", "", 12, kChild, 100, 10, 40, 12);
    m_dlg = makeDialog(w, &m_probe);
    ASSERT_NE(m_dlg, nullptr);
    EXPECT_EQ(pixelAt(GetDlgItem(m_dlg, 10), 2, 2), 0xFF0000u);
    EXPECT_EQ(pixelAt(GetDlgItem(m_dlg, 11), 1, 1), 0xFF0000u);
    EXPECT_EQ(pixelAt(GetDlgItem(m_dlg, 12), 1, 1), 0x00FF00u);
    // Without an answer the dialog's colours: the face for statics, the window for edits.
    m_probe.handler = nullptr;
    InvalidateRect(m_dlg, nullptr, TRUE);
    // Invalidating the dialog alone does not reach its child windows; RDW_ALLCHILDREN makes the
    // controls ask for their colours again.
    RedrawWindow(m_dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    EXPECT_EQ(pixelAt(GetDlgItem(m_dlg, 10), 2, 2), rgbOf(GetSysColor(COLOR_BTNFACE)));
    EXPECT_EQ(pixelAt(GetDlgItem(m_dlg, 12), 1, 1), rgbOf(GetSysColor(COLOR_WINDOW)));
    // The dialog goes before the brushes it was painted with. The handle is cleared so that
    // TearDown finds nothing left to destroy.
    DestroyWindow(m_dlg);
    m_dlg = nullptr;
    DeleteObject(red);
    DeleteObject(green);
}

struct AlignCase {
    const char* name;
    DWORD style;
    int inkFrom, inkTo; // the part of the width (in eighths) where the text's ink must lie
};

// Gives each style its own dialog, with the same text in the same wide static, so only the style
// moves the ink.
class StaticAlignTest : public ControlsTest, public ::testing::WithParamInterface<AlignCase> {};

TEST_P(StaticAlignTest, TextLiesWhereItsStyleSays) {
    const AlignCase& c = GetParam();
    HWND s = dialogWith("Static", c.style, 160, 10, "WWW");
    RECT r{};
    GetClientRect(s, &r);
    uint32_t face = rgbOf(GetSysColor(COLOR_BTNFACE));
    int first = -1, last = -1;
    // One picture serves the whole scan, since every pixel of the static may be looked at.
    qmplat::ScreenImage image = shot();
    // Goes column by column and leaves a column at its first pixel that is not background. The
    // first such column is the left end of the ink and the latest one the right end.
    for (int x = 0; x < r.right; ++x)
        for (int y = 0; y < r.bottom; ++y)
            if (pixelIn(image, s, x, y) != face) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    // Without this check, a static that drew nothing would leave last at -1 and pass the
    // right-hand bound.
    ASSERT_GE(first, 0) << "no text drawn";
    // Multiplied before dividing, to keep the whole-number result close. With a client width of
    // 240, Center's 2 and 6 ask for ink between x = 60 and x = 180.
    EXPECT_GE(first, r.right * c.inkFrom / 8);
    EXPECT_LE(last, r.right * c.inkTo / 8);
}

// Left and Right each have one bound that holds by itself, 0 and the full width; the other one
// does the testing. Center needs both.
INSTANTIATE_TEST_SUITE_P(Table, StaticAlignTest,
                         ::testing::Values(AlignCase{"Left", SS_LEFT, 0, 3},
                                           AlignCase{"Center", SS_CENTER, 2, 6},
                                           AlignCase{"Right", SS_RIGHT, 5, 8},
                                           AlignCase{"LeftNoWordWrap", SS_LEFTNOWORDWRAP, 0, 3},
                                           AlignCase{"CenterImage", SS_CENTER | SS_CENTERIMAGE, 2, 6}),
                         [](const ::testing::TestParamInfo<AlignCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(ControlsTest, StaticNotifiesClicksOnlyWithNotifyStyle) {
    HWND quiet = dialogWith("Static", SS_LEFT, 60, 10, "Hint");
    mouse(quiet, WM_LBUTTONDOWN, 2, 2);
    EXPECT_TRUE(m_probe.notifications(10).empty());
    // The style is changed on the living control, so the static must look at it when the click
    // comes rather than remember it from creation.
    SetWindowLongPtrA(quiet, GWL_STYLE, GetWindowLongPtrA(quiet, GWL_STYLE) | SS_NOTIFY);
    // No release is sent: a static reports the click on the press, unlike a button.
    mouse(quiet, WM_LBUTTONDOWN, 2, 2);
    EXPECT_EQ(m_probe.notifications(10), std::vector<WORD>{STN_CLICKED});
    EXPECT_EQ(SendMessageA(quiet, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
}

// ---- Edit ------------------------------------------------------------------------------------

std::string textOf(HWND h) {
    // Filled with zeros, so a call that writes nothing gives an empty string. Text beyond 255
    // bytes would be cut.
    char buffer[256] = {};
    GetWindowTextA(h, buffer, sizeof buffer);
    return buffer;
}

void typeBytes(HWND edit, const std::string& text) {
    // Taken as unsigned, or bytes from 0x80 up would be sign-extended into the message. A
    // character of several bytes arrives as that many WM_CHAR messages, and the edit has to put it
    // together.
    for (unsigned char c : text)
        SendMessageA(edit, WM_CHAR, c, 0);
}

struct LimitCase {
    const char* name;
    // In bytes, not characters.
    size_t limit;
    const char* typed;
    const char* kept;
    bool full; // EN_MAXTEXT came
};

// Each row types into a new, empty edit, so the limit is measured from zero.
class EditLimitTest : public ControlsTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(EditLimitTest, LimitCountsUtf8BytesAndNeverSplitsACharacter) {
    const LimitCase& c = GetParam();
    // ES_AUTOHSCROLL lets text run past the visible width, so the byte limit is the only thing
    // that can stop the typing.
    HWND e = dialogWith("Edit", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 120, 12);
    SendMessageA(e, EM_LIMITTEXT, c.limit, 0);
    EXPECT_EQ(SendMessageA(e, EM_GETLIMITTEXT, 0, 0), static_cast<LRESULT>(c.limit));
    SetFocus(e);
    // Drops what setting the focus caused, so that only notifications from typing are counted.
    m_probe.commands.clear();
    typeBytes(e, c.typed);
    EXPECT_EQ(textOf(e), c.kept);
    auto codes = m_probe.notifications(10);
    // Asks for at least one, not an exact number: AsciiCut refuses two characters, "e" and "t".
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EN_MAXTEXT) > 0, c.full);
    // One EN_CHANGE per character kept.
    size_t characters = 0;
    for (unsigned char ch : std::string(c.kept))
        characters += (ch & 0xC0) != 0x80;
    EXPECT_EQ(static_cast<size_t>(std::count(codes.begin(), codes.end(), EN_CHANGE)), characters);
}

// MixedSixteen fills 14 bytes with letters and 2 with the first accented letter, which makes 16
// and leaves no room for the second. In FourByteAtTheEdge the "a" leaves two bytes where four are
// needed, so no part of the character may stay.
INSTANTIATE_TEST_SUITE_P(
    Table, EditLimitTest,
    ::testing::Values(LimitCase{"AsciiWithin", 16, "secret", "secret", false},
                      LimitCase{"AsciiCut", 4, "secret", "secr", true},
                      // Three bytes a character: five bytes hold one and a half, so one stays.
                      LimitCase{"CjkNeverSplit", 5, "\xE5\xAF\x86\xE7\xA0\x81", "\xE5\xAF\x86", true},
                      LimitCase{"CjkExact", 6, "\xE5\xAF\x86\xE7\xA0\x81", "\xE5\xAF\x86\xE7\xA0\x81", false},
                      LimitCase{"MixedSixteen", 16, "abcdefghijklmn\xC3\xA9\xC3\xA9",
                                "abcdefghijklmn\xC3\xA9", true},
                      LimitCase{"FourByteAtTheEdge", 3, "a\xF0\x9F\x94\x91", "a", true}),
    [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

TEST_F(ControlsTest, EditingKeysMoveTheCaretBySelectionAndCharacter) {
    HWND e = dialogWith("Edit", WS_TABSTOP | WS_BORDER, 120, 12);
    SetFocus(e);
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // "c" and "d" would be read as part of \xA9.
    typeBytes(e, "ab\xC3\xA9"
                 "cd");
    // The steps build on each other: each starts from the text and the caret the one before it
    // left, so none can be moved or dropped alone.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* text;
    } steps[] = {
        {"Home, Delete",
         [&] {
             SendMessageA(e, WM_KEYDOWN, VK_HOME, 0);
             SendMessageA(e, WM_KEYDOWN, VK_DELETE, 0);
         },
         "b\xC3\xA9"
         "cd"},
        {"Right, Delete removes the whole e-acute",
         [&] {
             // Home left the caret at the start. Right takes it past "b", and Delete must then
             // take both bytes of the next character, or a stray A9 would stay in the text.
             SendMessageA(e, WM_KEYDOWN, VK_RIGHT, 0);
             SendMessageA(e, WM_KEYDOWN, VK_DELETE, 0);
         },
         "bcd"},
        {"End, Backspace",
         [&] {
             SendMessageA(e, WM_KEYDOWN, VK_END, 0);
             SendMessageA(e, WM_CHAR, '\b', 0);
         },
         "bc"},
        {"select all and type",
         [&] {
             // From 0 to -1 selects everything, and the typed character replaces the selection
             // instead of being added to it.
             SendMessageA(e, EM_SETSEL, 0, -1);
             typeBytes(e, "x");
         },
         "x"},
        {"replace a selection",
         [&] {
             SendMessageA(e, EM_SETSEL, 0, 1);
             SendMessageA(e, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("yz"));
         },
         "yz"},
    };
    for (const Step& s : steps) {
        // Names the step in a failure message, since all of them share the same check.
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(textOf(e), s.text);
    }
    // Started at 9, which the two-byte text cannot give, so an answer that was never written shows
    // up.
    DWORD start = 9, end = 9;
    SendMessageA(e, EM_SETSEL, 1, 2);
    SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 2u);
    EXPECT_EQ(SendMessageA(e, WM_GETDLGCODE, 0, 0) & (DLGC_WANTCHARS | DLGC_HASSETSEL),
              DLGC_WANTCHARS | DLGC_HASSETSEL);
    EXPECT_TRUE(SendMessageA(e, EM_SCROLLCARET, 0, 0));
}

TEST_F(ControlsTest, PasswordEditShowsStarsAndKeepsItsTextInTheProcess) {
    DialogTemplateWriter w(WS_POPUP | WS_VISIBLE, 0, 0, 0, 200, 80, "Password");
    // Two fields of the same size, one with ES_PASSWORD and one without, so that their pixels can
    // be compared one by one later.
    w.item("Edit", "", 10, kChild | WS_TABSTOP | WS_BORDER | ES_PASSWORD, 10, 10, 100, 12)
        .item("Edit", "", 11, kChild | WS_TABSTOP | WS_BORDER, 10, 30, 100, 12);
    m_dlg = makeDialog(w, &m_probe);
    ASSERT_NE(m_dlg, nullptr);
    HWND secret = GetDlgItem(m_dlg, 10), plain = GetDlgItem(m_dlg, 11);
    typeBytes(secret, "hunter2");
    // Seven stars for the seven letters typed above; the picture comparison below needs the counts
    // to match.
    SetWindowTextA(plain, "*******");
    // The owner's thread reads it; another thread (or process) sees only the caption: empty.
    EXPECT_EQ(textOf(secret), "hunter2");
    // Its length too, which callers size their buffers by (the framework's GetWindowText).
    EXPECT_EQ(GetWindowTextLengthA(secret), 7);
    std::string seenElsewhere = "?", plainElsewhere = "?";
    int lengthElsewhere = -1;
    // The thread that owns the windows waits in join and handles no messages meanwhile, so these
    // calls have to answer without sending it one, or the test would hang. The wait also keeps the
    // captured strings alive and free of concurrent use.
    std::thread([&] {
        seenElsewhere = textOf(secret);
        plainElsewhere = textOf(plain);
        lengthElsewhere = GetWindowTextLengthA(secret);
    }).join();
    EXPECT_EQ(seenElsewhere, "");
    EXPECT_EQ(lengthElsewhere, 0);
    EXPECT_EQ(plainElsewhere, "*******");
    EXPECT_EQ(SendMessageA(secret, EM_GETPASSWORDCHAR, 0, 0), '*');
    EXPECT_EQ(SendMessageA(plain, EM_GETPASSWORDCHAR, 0, 0), 0);
    // Both fields look the same: seven stars each.
    SetFocus(GetDlgItem(m_dlg, 11));
    // Takes the focus away from both fields, so no caret or focus mark makes them differ.
    SetFocus(nullptr);
    pumpDialog(m_dlg);
    RECT a{}, b{};
    GetClientRect(secret, &a);
    GetClientRect(plain, &b);
    // The loop walks the first field's area for both, so a different width would compare unlike
    // places.
    ASSERT_EQ(a.right, b.right);
    int differing = 0, ink = 0;
    qmplat::ScreenImage image = shot();
    for (int y = 0; y < a.bottom; ++y)
        for (int x = 0; x < a.right; ++x) {
            differing += pixelIn(image, secret, x, y) != pixelIn(image, plain, x, y);
            // Counts pixels that are not background, so two fields that are both blank cannot pass
            // as equal.
            ink += pixelIn(image, secret, x, y) != rgbOf(GetSysColor(COLOR_WINDOW));
        }
    EXPECT_GT(ink, 10); // the stars are drawn
    EXPECT_EQ(differing, 0);
    // A replaced password is gone.
    SetWindowTextA(secret, "");
    EXPECT_EQ(textOf(secret), "");
}

TEST_F(ControlsTest, MultilineEditTakesEnterAndKeepsLines) {
    // The style has no ES_WANTRETURN: ES_MULTILINE alone must be enough to keep Enter from the
    // dialog.
    HWND e = dialogWith("Edit", WS_TABSTOP | WS_BORDER | ES_MULTILINE, 120, 40);
    SetFocus(e);
    qmplat::injectText("one");
    // Each piece of input is handled before the next is injected, which keeps the text and the
    // Enter key in order.
    pumpDialog(m_dlg);
    qmplat::injectKey(VK_RETURN, true);
    qmplat::injectKey(VK_RETURN, false);
    pumpDialog(m_dlg);
    qmplat::injectText("two");
    pumpDialog(m_dlg);
    // Enter is stored as a carriage return and a line feed, so the text is eight bytes long for
    // two lines.
    EXPECT_EQ(textOf(e), "one\r\ntwo");
    EXPECT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 2);
    EXPECT_TRUE(m_probe.notifications(IDOK).empty()); // Enter stayed in the edit
}

// ---- ComboBox --------------------------------------------------------------------------------

std::vector<std::string> itemsOf(HWND combo) {
    std::vector<std::string> out;
    // An error answer is negative, so the loop does not run and the list comes out empty.
    LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        LRESULT len = SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // The length leaves out the terminating zero, but CB_GETLBTEXT writes it, so the buffer
        // gets one more byte, which the resize below takes off again.
        std::string s(static_cast<size_t>(len) + 1, '\0');
        SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
        s.resize(static_cast<size_t>(len));
        out.push_back(s);
    }
    return out;
}

TEST_F(ControlsTest, SortedDropDownListAddsWithoutCaseAndKeepsItemData) {
    HWND c = dialogWith("ComboBox", WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT, 80, 70);
    // The index is the place at the moment of adding, not the final one. "deutsch" goes in front
    // of "English", "Français" goes last at 2, and "Deutsch" equals "deutsch" when case is
    // ignored, so it lands behind it at 1 and pushes the others down.
    struct Add {
        const char* text;
        LRESULT index;
    } adds[] = {{"English", 0}, {"deutsch", 0}, {"Français", 2}, {"Deutsch", 1}, {"日本語", 4}};
    for (const Add& a : adds) {
        SCOPED_TRACE(a.text);
        LRESULT i = SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(a.text));
        EXPECT_EQ(i, a.index);
        // The data is the address of a string literal, which lives as long as the program, so it
        // can be read back as text later.
        EXPECT_EQ(SendMessageA(c, CB_SETITEMDATA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(a.text)),
                  TRUE);
    }
    EXPECT_EQ(itemsOf(c), (std::vector<std::string>{"deutsch", "Deutsch", "English", "Français", "日本語"}));
    // "English" was added at 0 and pushed to 2 by later entries; its data must have moved along
    // with it.
    EXPECT_STREQ(reinterpret_cast<const char*>(SendMessageA(c, CB_GETITEMDATA, 2, 0)), "English");
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 3, 0), 3);
    EXPECT_EQ(textOf(c), "Français");
    // An index past the end is answered with CB_ERR and also clears the selection made before, as
    // the next line checks.
    EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 9, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(c, CB_GETITEMDATA, 9, 0), CB_ERR);
    auto codes = m_probe.notifications(10);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), CBN_SELCHANGE),
              0); // the program's changes notify nothing
    SendMessageA(c, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(c, CB_GETCOUNT, 0, 0), 0);
}

TEST_F(ControlsTest, UpAndDownSelectWithOneSelChangeEachAndStopAtTheEnds) {
    HWND c = dialogWith("ComboBox", WS_TABSTOP | CBS_DROPDOWNLIST, 80, 70);
    for (const char* t : {"a", "b", "c"})
        SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    SetFocus(c);
    // Nothing is selected at first, so the first Down goes to 0. The selections that follow are 1,
    // 2, 2, 1, 0, 0; the fourth and the last key change nothing, which leaves five changes.
    struct Key {
        UINT vk;
        int selection;
    } keys[] = {{VK_DOWN, 0}, {VK_DOWN, 1}, {VK_DOWN, 2}, {VK_DOWN, 2}, {VK_UP, 1}, {VK_UP, 0}, {VK_UP, 0}};
    for (const Key& k : keys) {
        qmtest::pressKey(m_dlg, k.vk);
        EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), k.selection);
    }
    // Five real changes, none at the ends.
    auto codes = m_probe.notifications(10);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), CBN_SELCHANGE), 5);
}

TEST_F(ControlsTest, FieldHeightComesFromTheFontAndTheGivenHeightIsTheLists) {
    HWND c = dialogWith("ComboBox", WS_TABSTOP | CBS_DROPDOWNLIST, 80, 70);
    // The same rectangle dialogWith gave the control, from 10 to 10 + 80 across and 10 to 10 + 70
    // down, turned from dialog units into pixels of this dialog.
    RECT template70{10, 10, 90, 80};
    MapDialogRect(m_dlg, &template70);
    RECT window{}, dropped{};
    GetWindowRect(c, &window);
    ASSERT_TRUE(SendMessageA(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)));
    // The dropped rectangle starts at the top of the field, so its height includes the field and
    // equals the height given in the template.
    EXPECT_EQ(dropped.top, window.top);
    EXPECT_EQ(dropped.bottom - dropped.top, template70.bottom - template70.top);
    // Loose bounds, as the exact height depends on the dialog's font.
    EXPECT_LT(window.bottom - window.top, 40); // one line of text and a frame
    EXPECT_GT(window.bottom - window.top, 10);
    // A size given later is the list's too (the layout moves combo boxes so).
    MoveWindow(c, 10, 10, 120, 200, TRUE);
    RECT moved{}, droppedAfter{};
    GetWindowRect(c, &moved);
    SendMessageA(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&droppedAfter));
    // The 200 asked for does not reach the field, which keeps its height, while the new width of
    // 120 does apply.
    EXPECT_EQ(moved.bottom - moved.top, window.bottom - window.top);
    EXPECT_EQ(moved.right - moved.left, 120);
    EXPECT_EQ(droppedAfter.bottom - droppedAfter.top, 200);
}

TEST_F(ControlsTest, ClickOpensTheListAndAClickOnAnItemSelectsIt) {
    HWND c = dialogWith("ComboBox", WS_TABSTOP | CBS_DROPDOWNLIST, 80, 70);
    for (const char* t : {"a", "b", "c"})
        SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    mouse(c, WM_LBUTTONDOWN, 5, 5);
    mouse(c, WM_LBUTTONUP, 5, 5);
    // Both the press and the release have passed, so the release of the opening click must not
    // close the list. Everything below needs it open.
    ASSERT_TRUE(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0));
    // The open list holds the mouse capture, which is how the test finds its window.
    HWND list = GetCapture();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(IsWindowVisible(list));
    char cls[32] = {};
    GetClassNameA(list, cls, sizeof cls);
    EXPECT_STREQ(cls, "ComboLBox");
    // The third item's row.
    RECT r{};
    GetClientRect(list, &r);
    // One pixel of border is taken off at the top and the bottom, and the rest is shared by three
    // items. With a height of 50, a row is 16 pixels, and the click at 1 + 32 + 8 = 41 falls in
    // the middle of the third.
    int row = (r.bottom - 2) / 3;
    mouse(list, WM_LBUTTONDOWN, 5, 1 + row * 2 + row / 2);
    mouse(list, WM_LBUTTONUP, 5, 1 + row * 2 + row / 2);
    EXPECT_FALSE(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0));
    // The list window is destroyed on closing, not hidden, so its handle is of no use from here
    // on.
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 2);
    auto codes = m_probe.notifications(10);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), CBN_SELCHANGE), 1);
}

// ---- Slider and progress bar -----------------------------------------------------------------

TEST_F(ControlsTest, VerticalSliderReportsKeysDragsAndEndsEachMove) {
    HWND t = dialogWith(TRACKBAR_CLASSA, WS_TABSTOP | TBS_VERT, 20, 100);
    // MAKELPARAM takes the minimum first, then the maximum.
    SendMessageA(t, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
    SendMessageA(t, TBM_SETPOS, TRUE, 5);
    EXPECT_EQ(SendMessageA(t, TBM_GETPOS, 0, 0), 5);
    SendMessageA(t, TBM_SETPOS, TRUE, 50);
    EXPECT_EQ(SendMessageA(t, TBM_GETPOS, 0, 0), 10); // clamped
    SendMessageA(t, TBM_SETPOS, TRUE, 5);
    SetFocus(t);
    // Turns the recorded scroll messages into pairs of code and position and then empties the
    // record, so each check sees only what came since the last one. The position is the high word,
    // read as a signed 16-bit number.
    auto codes = [&] {
        std::vector<std::pair<int, int>> out;
        for (WPARAM w : m_probe.scrolls)
            out.push_back({LOWORD(w), static_cast<short>(HIWORD(w))});
        m_probe.scrolls.clear();
        return out;
    };
    // The positions follow on from each other, starting at 5: 6, 5, 0, 10, 8. Page up moves by 2,
    // a fifth of the range.
    struct KeyCase {
        UINT vk;
        int code;
        LRESULT pos;
    } keys[] = {{VK_DOWN, TB_LINEDOWN, 6},
                {VK_UP, TB_LINEUP, 5},
                {VK_HOME, TB_TOP, 0},
                {VK_END, TB_BOTTOM, 10},
                {VK_PRIOR, TB_PAGEUP, 8}};
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.code);
        qmtest::pressKey(m_dlg, k.vk);
        // Key moves carry 0 in place of the position, so a parent has to ask with TBM_GETPOS. Each
        // move is closed by TB_ENDTRACK.
        EXPECT_EQ(codes(), (std::vector<std::pair<int, int>>{{k.code, 0}, {TB_ENDTRACK, 0}}));
        EXPECT_EQ(SendMessageA(t, TBM_GETPOS, 0, 0), k.pos);
    }
    // The minimum is at the top: dragging the thumb down to the bottom reaches the maximum.
    SendMessageA(t, TBM_SETPOS, TRUE, 0);
    RECT thumb{}, client{};
    SendMessageA(t, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    GetClientRect(t, &client);
    int x = (thumb.left + thumb.right) / 2, y = (thumb.top + thumb.bottom) / 2;
    // Pressed at the middle of the thumb, because a press beside it would not start a drag.
    mouse(t, WM_LBUTTONDOWN, x, y);
    mouse(t, WM_MOUSEMOVE, x, client.bottom / 2);
    auto track = codes();
    // Only the move was reported: neither setting the position nor the press on the thumb sends
    // anything.
    ASSERT_EQ(track.size(), 1u);
    EXPECT_EQ(track[0].first, TB_THUMBTRACK);
    // Half way down should give about 5; the range is wide because the thumb's size and the ends
    // of the track shift the exact value.
    EXPECT_GT(track[0].second, 2);
    EXPECT_LT(track[0].second, 8);
    // Set by the program mid-drag: the next report carries where the mouse puts it.
    SendMessageA(t, TBM_SETPOS, TRUE, 1);
    EXPECT_EQ(SendMessageA(t, TBM_GETPOS, 0, 0), 1);
    // Below the control, so the position is held at the maximum of 10. The release then reports
    // the final position before the end of the move.
    mouse(t, WM_MOUSEMOVE, x, client.bottom + 50);
    mouse(t, WM_LBUTTONUP, x, client.bottom + 50);
    EXPECT_EQ(codes(), (std::vector<std::pair<int, int>>{
                           {TB_THUMBTRACK, 10}, {TB_THUMBPOSITION, 10}, {TB_ENDTRACK, 0}}));
    EXPECT_EQ(SendMessageA(t, TBM_GETPOS, 0, 0), 10);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ControlsTest, ProgressBarAnswersPreviousValuesAndFillsItsShare) {
    HWND p = dialogWith(PROGRESS_CLASSA, 0, 100, 10);
    // The answer is the range before the call, packed with the minimum in the low word: 0 to 100
    // is what a new bar has.
    EXPECT_EQ(SendMessageA(p, PBM_SETRANGE, 0, MAKELPARAM(0, 200)), MAKELONG(0, 100));
    // Returns the earlier step, which is 10 in a new bar.
    EXPECT_EQ(SendMessageA(p, PBM_SETSTEP, 50, 0), 10);
    EXPECT_EQ(SendMessageA(p, PBM_SETPOS, 100, 0), 0);
    // Answers with the position before the step, 100, and then moves by 50, so the next question
    // finds 150.
    EXPECT_EQ(SendMessageA(p, PBM_STEPIT, 0, 0), 100);
    EXPECT_EQ(SendMessageA(p, PBM_GETPOS, 0, 0), 150);
    EXPECT_EQ(SendMessageA(p, PBM_SETPOS, 100, 0), 150);
    // The answer is still the earlier position, 100; the value out of range is held at 200, the
    // top of the new range.
    EXPECT_EQ(SendMessageA(p, PBM_SETPOS, 999, 0), 100);
    EXPECT_EQ(SendMessageA(p, PBM_GETPOS, 0, 0), 200); // clamped
    SendMessageA(p, PBM_SETPOS, 100, 0);
    // Half: highlight in the left half, face in the right.
    RECT r{};
    GetClientRect(p, &r);
    int mid = r.bottom / 2;
    // Read at a quarter and at three quarters of the width, well away from the edge of the fill at
    // the middle, so rounding there does not matter.
    EXPECT_EQ(pixelAt(p, r.right / 4, mid), rgbOf(GetSysColor(COLOR_HIGHLIGHT)));
    EXPECT_EQ(pixelAt(p, r.right * 3 / 4, mid), rgbOf(GetSysColor(COLOR_BTNFACE)));
    // The same point that showed the face colour at half must show the fill once the bar is full.
    SendMessageA(p, PBM_SETPOS, 200, 0);
    EXPECT_EQ(pixelAt(p, r.right * 3 / 4, mid), rgbOf(GetSysColor(COLOR_HIGHLIGHT)));
}

} // namespace
