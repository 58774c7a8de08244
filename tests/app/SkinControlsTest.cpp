// The skinned controls: owner-drawn buttons that keep the default-button protocol, bitmap
// skins with a shaped region, the pressed look following the held mouse, check-like buttons
// and radio groups, check boxes sized to their text, and labels with their own colours.
#include "OwnerDrawButton.h"
#include "SkinButton.h"
#include "SkinCheckBox.h"
#include "SkinLabel.h"

#include "MachineFixture.h"
#include "SkinTestSupport.h"

#include "qmplatform/input.h"
#include "qmplatform/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using skintest::Canvas;

// The value of BS_AUTORADIOBUTTON; the buttons created with it must report 9 as their template
// type.
const DWORD kAutoRadio = 0x9;

// A dialog of one of each control, the skinned ones attached by data exchange.
class CControlHost : public CDialog {
public:
    CSkinButton m_ok;        // 1, default push button
    CSkinButton m_cancel;    // 2, push button
    CSkinButton m_checkLike; // 3, auto check box skinned as a button
    CSkinButton m_radio[4];  // 20, 21, 22 one group; 23 the next
    CSkinCheckBox m_check;   // 10
    CSkinLabel m_label;      // 30
    CSkinLabel m_plain;      // 31, transparent over the dialog
    // Filled by the overrides below with what reached the dialog. They start empty with each
    // test's new host and grow until a test clears them.
    std::vector<WPARAM> commands;
    std::vector<LPARAM> mouseMoves;
    std::vector<UINT> notifyCodes;

    // DDX_Control subclasses the template's control on the first exchange, while the dialog is
    // being created; later exchanges find the object attached and leave it alone. The ids must
    // match the template in SetUp.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, 1, m_ok);
        DDX_Control(dx, 2, m_cancel);
        DDX_Control(dx, 3, m_checkLike);
        for (int i = 0; i < 4; ++i)
            DDX_Control(dx, 20 + i, m_radio[i]);
        DDX_Control(dx, 10, m_check);
        DDX_Control(dx, 30, m_label);
        DDX_Control(dx, 31, m_plain);
    }
    // Records before it decides, so clicks on OK and Cancel are counted although they are not
    // passed on to CDialog, which would end the dialog.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        commands.push_back(wParam);
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            return TRUE; // stays open
        return CDialog::OnCommand(wParam, lParam);
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_MOUSEMOVE)
            mouseMoves.push_back(lParam);
        // Reads the header as 4-byte words. With 8-byte handles and ids the window takes words 0
        // and 1, the id words 2 and 3, and the code is word 4; the index holds only for that
        // layout.
        if (message == 0x004E /* WM_NOTIFY */)
            notifyCodes.push_back(reinterpret_cast<const UINT*>(lParam)[4]); // hwnd, id, code
        return CDialog::WindowProc(message, wParam, lParam);
    }
    // The low word of the parameter is the control id and the high word the notification, so other
    // notifications of the same control are not counted.
    int clicks(int id) const {
        int n = 0;
        for (WPARAM w : commands)
            if (LOWORD(w) == id && HIWORD(w) == BN_CLICKED)
                ++n;
        return n;
    }
};

class SkinControlsFixture : public qmtest::MachineTest {
protected:
    // Builds the dialog template in memory, creates a modeless dialog from it and shows it. The
    // tests pump messages themselves instead of running a modal loop.
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        qmplat::DialogTemplateWriter w(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 0, 0, 0, 240, 160,
                                       "host");
        w.item("Button", "OK", 1, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 40, 14);
        w.item("Button", "Cancel", 2, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 60, 10, 40, 14);
        w.item("Button", "Like", 3, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 110, 10, 40, 14);
        w.item("Button", "Check", 10, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 40, 60, 12);
        // WS_GROUP starts a radio group: 20, 21 and 22 belong together, and the flag on 23 starts
        // the next one. Without it, checking 21 would also clear 23.
        w.item("Button", "A", 20, WS_CHILD | WS_VISIBLE | WS_GROUP | kAutoRadio, 10, 60, 30, 12);
        w.item("Button", "B", 21, WS_CHILD | WS_VISIBLE | kAutoRadio, 50, 60, 30, 12);
        w.item("Button", "C", 22, WS_CHILD | WS_VISIBLE | kAutoRadio, 90, 60, 30, 12);
        w.item("Button", "D", 23, WS_CHILD | WS_VISIBLE | WS_GROUP | kAutoRadio, 130, 60, 30, 12);
        w.item("Static", "Label", 30, WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 80, 100, 20);
        w.item("Static", "Plain", 31, WS_CHILD | WS_VISIBLE | SS_LEFT, 120, 80, 100, 20);
        std::vector<uint8_t> bytes = w.bytes();
        // With GMEM_FIXED the handle is the pointer itself, so it can be filled and cast without
        // locking. The block is freed in TearDown.
        m_block = GlobalAlloc(GMEM_FIXED, bytes.size());
        ASSERT_NE(m_block, nullptr);
        std::memcpy(m_block, bytes.data(), bytes.size());
        m_host = std::make_unique<CControlHost>();
        ASSERT_TRUE(m_host->CreateIndirect(static_cast<LPCDLGTEMPLATEA>(m_block), nullptr));
        m_host->ShowWindow(SW_SHOWNORMAL);
        skintest::pump();
    }
    // Runs even when an ASSERT stopped SetUp, hence the null checks. The window is destroyed and
    // the queue drained before the C++ object goes, because messages still queued may refer to it.
    void TearDown() override {
        if (m_host && m_host->GetSafeHwnd())
            m_host->DestroyWindow();
        skintest::pump();
        m_host.reset();
        if (m_block)
            GlobalFree(m_block);
        qmtest::MachineTest::TearDown();
    }
    CControlHost& host() { return *m_host; }
    // Injected mouse input takes screen coordinates, while the tests think in the control's client
    // coordinates.
    CPoint screenPoint(CWnd& control, int x, int y) {
        CPoint p(x, y);
        control.ClientToScreen(&p);
        return p;
    }
    // Pumps after injecting, so the controls have handled the input before the test looks at them.
    void mouse(qmplat::MouseAction action, CPoint p) {
        qmplat::injectMouse(action, p);
        skintest::pump();
    }
    // The colour of pixel (x, y) of a bitmap resource.
    static COLORREF resourcePixel(UINT id, int x, int y) {
        Canvas canvas(1, 1, 0);
        HBITMAP bitmap = ::LoadBitmapA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
        HDC dc = ::CreateCompatibleDC(nullptr);
        // The previous bitmap is kept so that it can be selected back: a bitmap still selected
        // into a device context cannot be deleted.
        HGDIOBJ old = ::SelectObject(dc, bitmap);
        const COLORREF c = ::GetPixel(dc, x, y);
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
        ::DeleteObject(bitmap);
        return c;
    }
    // The text extent of `text` in `control`'s font.
    static CSize extentIn(CWnd& control, const char* text) {
        HDC dc = ::GetDC(control.GetSafeHwnd());
        // A device context starts with the system font, so the control's own font is selected
        // first; otherwise the width would not match the one the control sizes itself by.
        HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(control.SendMessage(WM_GETFONT)));
        SIZE s{};
        ::GetTextExtentPoint32A(dc, text, int(std::strlen(text)), &s);
        ::SelectObject(dc, old);
        ::ReleaseDC(control.GetSafeHwnd(), dc);
        return CSize(s);
    }
    // A pixel of a button's left slice, between the focus rectangle and the text.
    static COLORREF middleOf(CWnd& button) { return skintest::shownPixel(button.GetSafeHwnd(), 5, 11); }

    HGLOBAL m_block = nullptr;
    std::unique_ptr<CControlHost> m_host;
};

class OwnerDrawButtonTest : public SkinControlsFixture {};
class SkinButtonTest : public SkinControlsFixture {};
class SkinCheckBoxTest : public SkinControlsFixture {};
class SkinLabelTest : public SkinControlsFixture {};

// ---- COwnerDrawButton --------------------------------------------------------------------

TEST_F(OwnerDrawButtonTest, SubclassingRecordsTheTemplateTypeAndMakesTheButtonOwnerDrawn) {
    struct Case {
        const char* name;
        CSkinButton* button;
        int kind, templateType;
        BOOL push, isDefault;
    } cases[] = {
        {"default_push", &host().m_ok, 1, 0, TRUE, TRUE},
        {"push", &host().m_cancel, 0, 0, TRUE, FALSE},
        {"auto_check", &host().m_checkLike, 2, 3, FALSE, FALSE},
        {"auto_radio", &host().m_radio[0], 4, 9, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.button->m_nCheckKind, c.kind);
        EXPECT_EQ(c.button->m_nTemplateType, c.templateType);
        EXPECT_EQ(c.button->m_bPushButton, c.push);
        EXPECT_EQ(c.button->IsDefault(), c.isDefault);
        EXPECT_EQ(c.button->GetStyle() & 0x1F, DWORD(BS_OWNERDRAW));
    }
}

// The dialog manager finds and moves the default button through these codes. The owner-draw style
// alone no longer tells it which button is the default, so the control has to answer itself. A
// radio button must claim neither push-button code.
TEST_F(OwnerDrawButtonTest, DialogCodesKeepTheDefaultButtonProtocol) {
    const UINT okCode = UINT(host().m_ok.SendMessage(WM_GETDLGCODE));
    EXPECT_TRUE(okCode & DLGC_DEFPUSHBUTTON);
    EXPECT_FALSE(okCode & DLGC_UNDEFPUSHBUTTON);
    const UINT cancelCode = UINT(host().m_cancel.SendMessage(WM_GETDLGCODE));
    EXPECT_TRUE(cancelCode & DLGC_UNDEFPUSHBUTTON);
    EXPECT_FALSE(cancelCode & DLGC_DEFPUSHBUTTON);
    const UINT radioCode = UINT(host().m_radio[1].SendMessage(WM_GETDLGCODE));
    EXPECT_TRUE(radioCode & DLGC_RADIOBUTTON);
    EXPECT_FALSE(radioCode & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON));
}

TEST_F(OwnerDrawButtonTest, TheDialogManagersStyleChangesMoveTheDefaultButNeverTheOwnerDraw) {
    host().m_radio[3].SetFocus(); // no push button keeps the look through the focus
    CSkinButton& cancel = host().m_cancel;
    // The dialog manager sends this when the default moves. Taken literally, it would replace the
    // owner-draw type and the button would lose its skin; the control must note the default state
    // and keep its type.
    cancel.SendMessage(BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EXPECT_TRUE(cancel.IsDefault());
    EXPECT_EQ(cancel.GetStyle() & 0x1F, DWORD(BS_OWNERDRAW));
    EXPECT_TRUE(cancel.SendMessage(WM_GETDLGCODE) & DLGC_DEFPUSHBUTTON);
    cancel.SendMessage(BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    EXPECT_FALSE(cancel.IsDefault());
    EXPECT_EQ(cancel.GetStyle() & 0x1F, DWORD(BS_OWNERDRAW));
    // Moving the dialog's default id moves the look.
    host().SetDefID(2);
    EXPECT_TRUE(cancel.IsDefault());
    EXPECT_FALSE(host().m_ok.IsDefault());
}

TEST_F(OwnerDrawButtonTest, DroppingTheDefaultLookRestylesAndSetsTheDialogsDefaultIdAgain) {
    host().m_radio[3].SetFocus();
    // Makes Cancel the dialog's default first. OK is then given the look by hand, so the look and
    // the dialog's default id disagree until DropDefaultLook settles it.
    host().SetDefID(2);
    CSkinButton& ok = host().m_ok;
    ok.SendMessage(BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    ASSERT_TRUE(ok.IsDefault());
    ok.DropDefaultLook(TRUE);
    EXPECT_TRUE(ok.IsDefault()) << "flag 1 changes nothing";
    ok.DropDefaultLook(FALSE);
    EXPECT_FALSE(ok.IsDefault());
    // The dialog answers with the id in the low word and DC_HASDEFID in the high word. The id is
    // still 2: only the look had strayed.
    EXPECT_EQ(host().GetDefID(), DWORD(MAKELONG(2, DC_HASDEFID)));
    EXPECT_TRUE(host().m_cancel.IsDefault()) << "the default id's button has the look";
}

// ---- CSkinButton ---------------------------------------------------------------------------

TEST_F(SkinButtonTest, SkinStyleValuesAreClamped) {
    CSkinButton& b = host().m_cancel;
    // The draw mode is held to 0 to 2, so 7 becomes 2 and, below, -1 becomes 0. A negative focus
    // inset becomes 0, while 3 is kept.
    b.SetSkinStyle(FALSE, 7, TRUE, -4, 22);
    EXPECT_EQ(b.m_bShadow, 0);
    EXPECT_EQ(b.m_nDrawMode, 2);
    EXPECT_EQ(b.m_nFocusInset, 0);
    EXPECT_TRUE(b.m_bEdge);
    b.SetSkinStyle(TRUE, -1, FALSE, 3, 22);
    EXPECT_EQ(b.m_nDrawMode, 0);
    EXPECT_EQ(b.m_nFocusInset, 3);
}

// The text is padded to the given number of characters. "OK" in 8 leaves 6 spaces: 3 on each side
// when centred (0), all behind with 1, all in front with 2. Centring in 7 leaves 5, which gives 2
// on each side and drops the odd one. A width not above the text's length, zero and negative ones
// included, adds nothing.
TEST_F(SkinButtonTest, SetTextPadsAndMakesTheButtonTextWidthPlus16) {
    struct Case {
        const char* text;
        int width, alignment;
        const char* expected;
    } cases[] = {
        {"OK", 8, 0, "   OK   "}, {"OK", 7, 0, "  OK  "},     {"OK", 8, 2, "      OK"},
        {"OK", 8, 1, "OK      "}, {"Cancel", 0, 0, "Cancel"}, {"Try Again", 4, 0, "Try Again"},
        {"OK", -3, 0, "OK"},
    };
    CSkinButton& b = host().m_cancel;
    const CRect before = skintest::rectIn(host(), b.GetSafeHwnd());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        b.SetText(c.text, c.width, c.alignment);
        CString text;
        b.GetWindowText(text);
        EXPECT_EQ(std::string(text), c.expected);
        const CRect now = skintest::rectIn(host(), b.GetSafeHwnd());
        // The padding counts as text, so "OK" padded to 8 makes a wider button than "OK" alone.
        EXPECT_EQ(now.Width(), extentIn(b, c.expected).cx + 16);
        EXPECT_EQ(now.TopLeft(), before.TopLeft());
        EXPECT_EQ(now.Height(), before.Height());
    }
}

TEST_F(SkinButtonTest, StateBitmapsSpanTheButtonAndTheMaskShapesIt) {
    CSkinButton& b = host().m_cancel;
    // The text comes before the skin because it sets the button's width, and the bitmaps are built
    // to span that width.
    b.SetText("Cancel");
    b.ApplyStandardSkin();
    const CRect r = skintest::rectIn(host(), b.GetSafeHwnd());
    EXPECT_EQ(r.Height(), 22) << "natural size: the window takes the mask's size";
    for (int state : {CSkinButton::kNormal, CSkinButton::kPressed, CSkinButton::kHover, CSkinButton::kMask,
                      CSkinButton::kDefault}) {
        BITMAP info{};
        ASSERT_TRUE(b.m_bitmaps[state].GetBitmap(&info)) << state;
        EXPECT_EQ(info.bmWidth, r.Width());
        EXPECT_EQ(info.bmHeight, 22);
    }
    // The standard skin has no bitmap for the disabled state, so drawing must cope with an empty
    // one; the look test below shows the plain button face in that case.
    EXPECT_EQ(b.m_bitmaps[CSkinButton::kDisabled].GetSafeHandle(), nullptr);
    EXPECT_EQ(b.m_nBitmapHeight, 22);
    // GetWindowRgn copies into an existing region, so an empty one is created first and deleted by
    // the test.
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(::GetWindowRgn(b.GetSafeHwnd(), region), ERROR);
    EXPECT_FALSE(::PtInRegion(region, 0, 0)) << "the rounded corner is white in the mask";
    // The opposite corner: the last column, and row 21 of 22.
    EXPECT_FALSE(::PtInRegion(region, r.Width() - 1, 21));
    EXPECT_TRUE(::PtInRegion(region, r.Width() / 2, 11));
    // Once SetWindowRgn has been given a region the system owns it, so the button needs a region
    // of its own for later use.
    EXPECT_TRUE(::PtInRegion(b.m_rgn, r.Width() / 2, 11)) << "the button keeps its own copy";
    ::DeleteObject(region);
    // Another mask replaces the region.
    EXPECT_TRUE(b.LoadSliceBitmap(CSkinButton::kMask, 238, 237, 236));
    EXPECT_FALSE(b.LoadSliceBitmap(CSkinButton::kMask, 238, 237, 9999)) << "a missing slice";
    // The six states have the indexes 0 to 5, so 6 must be refused before it is used as an index.
    EXPECT_FALSE(b.LoadSliceBitmap(6, 238, 237, 236)) << "no such state";
}

TEST_F(SkinButtonTest, AMaskedButtonIsClickableOnlyWhereTheMaskIsBlack) {
    CSkinButton& b = host().m_cancel;
    b.SetText("Cancel");
    b.ApplyStandardSkin();
    const CRect r = skintest::rectIn(host(), b.GetSafeHwnd());
    // A click outside the region lands on the dialog behind the button, so the button sends no
    // command.
    qmplat::injectClick(screenPoint(b, 0, 0));
    skintest::pump();
    EXPECT_EQ(host().clicks(2), 0) << "the corner is outside the region";
    qmplat::injectClick(screenPoint(b, r.Width() / 2, 11));
    skintest::pump();
    EXPECT_EQ(host().clicks(2), 1);
}

TEST_F(SkinButtonTest, TheLookFollowsTheStates) {
    CSkinButton& ok = host().m_ok;
    CSkinButton& cancel = host().m_cancel;
    ok.SetText("OK", 8, 0);
    ok.ApplyStandardSkin();
    cancel.SetText("Cancel");
    cancel.ApplyStandardSkin();
    host().m_radio[3].SetFocus(); // no push button has the focus
    skintest::showAndPaint(host());
    // Where the default/focus slice differs from the normal one (its frame).
    POINT differs{-1, -1};
    for (int y = 0; y < 22 && differs.x < 0; ++y)
        for (int x = 0; x < 8 && differs.x < 0; ++x)
            if (resourcePixel(227, x, y) != resourcePixel(258, x, y))
                differs = {x, y};
    ASSERT_GE(differs.x, 0);
    const COLORREF normalFrame = resourcePixel(227, differs.x, differs.y);
    const COLORREF focusFrame = resourcePixel(258, differs.x, differs.y);
    // These slices begin 10 pixels from the button's left edge, so a position inside the slice is
    // shifted by 10 to find it on screen.
    auto frameOf = [&](CWnd& b) { return skintest::shownPixel(b.GetSafeHwnd(), 10 + differs.x, differs.y); };
    const COLORREF normal = resourcePixel(233, 5, 11);
    const COLORREF pressed = resourcePixel(234, 5, 11);
    const COLORREF hover = resourcePixel(230, 5, 11);
    // The checks below tell the states apart by this one pixel, so they would prove nothing if two
    // skins had the same colour there.
    ASSERT_NE(normal, pressed);
    ASSERT_NE(normal, hover);
    EXPECT_EQ(frameOf(ok), focusFrame) << "the default button";
    EXPECT_EQ(frameOf(cancel), normalFrame);
    EXPECT_EQ(middleOf(cancel), normal);
    // The default look goes with the default.
    ok.SendMessage(BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    skintest::showAndPaint(host());
    EXPECT_EQ(frameOf(ok), normalFrame);

    // Hover over Cancel.
    mouse(qmplat::MouseAction::Move, screenPoint(cancel, 20, 11));
    skintest::showAndPaint(host());
    EXPECT_TRUE(cancel.m_bHover);
    EXPECT_EQ(middleOf(cancel), hover);

    // Held down: pressed; dragged off: unpressed; back on: pressed; released outside: no click.
    mouse(qmplat::MouseAction::LeftDown, screenPoint(cancel, 20, 11));
    // Pressing ends the hover state and starts tracking: from here the button follows the held
    // mouse even when it leaves the window.
    EXPECT_TRUE(cancel.m_bTracking);
    EXPECT_FALSE(cancel.m_bHover);
    skintest::showAndPaint(host());
    EXPECT_EQ(middleOf(cancel), pressed);
    // y = 60 is far below the 22-pixel button. The button shows unpressed but goes on tracking, so
    // moving back presses it again without a new click.
    mouse(qmplat::MouseAction::Move, screenPoint(cancel, 20, 60));
    skintest::showAndPaint(host());
    EXPECT_FALSE(cancel.GetState() & BST_PUSHED);
    EXPECT_NE(middleOf(cancel), pressed);
    mouse(qmplat::MouseAction::Move, screenPoint(cancel, 20, 11));
    skintest::showAndPaint(host());
    EXPECT_TRUE(cancel.GetState() & BST_PUSHED);
    EXPECT_EQ(middleOf(cancel), pressed);
    mouse(qmplat::MouseAction::Move, screenPoint(cancel, 20, 60));
    mouse(qmplat::MouseAction::LeftUp, screenPoint(cancel, 20, 60));
    EXPECT_FALSE(cancel.m_bTracking);
    // The release came outside, so the press is cancelled and no command is sent.
    EXPECT_EQ(host().clicks(2), 0);

    // Disabled without a disabled bitmap: the button face.
    cancel.EnableWindow(FALSE);
    skintest::showAndPaint(host());
    EXPECT_EQ(middleOf(cancel), ::GetSysColor(COLOR_BTNFACE));
}

// Guards the press tracking: a click must reach the dialog once, neither swallowed nor repeated,
// and tracking must be over afterwards.
TEST_F(SkinButtonTest, AFullClickOnASkinnedButtonClicksOnce) {
    CSkinButton& cancel = host().m_cancel;
    cancel.SetText("Cancel");
    cancel.ApplyStandardSkin();
    qmplat::injectClick(screenPoint(cancel, 20, 11));
    skintest::pump();
    EXPECT_EQ(host().clicks(2), 1);
    EXPECT_FALSE(cancel.m_bTracking);
}

TEST_F(SkinButtonTest, CheckStatesOfPushCheckAndRadioKinds) {
    host().m_cancel.SetCheck(1);
    EXPECT_EQ(host().m_cancel.GetCheck(), 0) << "a push button never checks";
    CSkinButton& like = host().m_checkLike;
    like.SetCheck(1);
    EXPECT_EQ(like.GetCheck(), 1);
    qmplat::injectClick(screenPoint(like, 5, 5));
    skintest::pump();
    EXPECT_EQ(like.GetCheck(), 0) << "a click toggles";
    like.SetFocus();
    // The state changes on the key press, not on the release; the key-up that follows only
    // completes the stroke.
    like.SendMessage(WM_KEYDOWN, VK_SPACE);
    EXPECT_EQ(like.GetCheck(), 1) << "space toggles";
    like.SendMessage(WM_KEYUP, VK_SPACE);
    skintest::pump();

    CSkinButton* radio = host().m_radio;
    radio[0].SetCheck(1);
    // Buttons 0 and 3 can both be checked because they are in different groups. Checking 1 then
    // has to clear 0 and leave 3 alone.
    radio[3].SetCheck(1);
    skintest::pump();
    radio[1].SetCheck(1);
    skintest::pump();
    EXPECT_EQ(radio[0].GetCheck(), 0) << "same group";
    EXPECT_EQ(radio[1].GetCheck(), 1);
    EXPECT_EQ(radio[3].GetCheck(), 1) << "the next group is untouched";
    qmplat::injectClick(screenPoint(radio[2], 5, 5));
    skintest::pump();
    EXPECT_EQ(radio[2].GetCheck(), 1);
    EXPECT_EQ(radio[1].GetCheck(), 0);
    // The second click on the same button is the point: unlike a check box, a checked radio button
    // must not clear itself.
    qmplat::injectClick(screenPoint(radio[2], 5, 5));
    skintest::pump();
    EXPECT_EQ(radio[2].GetCheck(), 1) << "a radio button only sets";
}

// ---- CSkinCheckBox -------------------------------------------------------------------------

TEST_F(SkinCheckBoxTest, ACheckBoxTakesItsTextsWidthPlus32AtTheSameTopLeft) {
    CSkinCheckBox& box = host().m_check;
    EXPECT_EQ(box.m_nCheckKind, 2);
    EXPECT_EQ(box.GetStyle() & 0x1F, DWORD(BS_OWNERDRAW));
    const CRect before = skintest::rectIn(host(), box.GetSafeHwnd());
    // A longer, a one-letter and again a long text, so the box must both shrink and grow. Its size
    // follows the current text: the extent plus 32 across and plus 2 down.
    for (const char* text : {"Trust this computer.", "x", "Don't show this message next time."}) {
        box.SetText(text);
        const CRect now = skintest::rectIn(host(), box.GetSafeHwnd());
        const CSize extent = extentIn(box, text);
        EXPECT_EQ(now.TopLeft(), before.TopLeft()) << text;
        EXPECT_EQ(now.Width(), extent.cx + 32) << text;
        EXPECT_EQ(now.Height(), extent.cy + 2) << text;
        CString shown;
        box.GetWindowText(shown);
        EXPECT_EQ(std::string(shown), text);
    }
}

TEST_F(SkinCheckBoxTest, ACheckBoxTogglesOnClickAndDrawsItsMark) {
    CSkinCheckBox& box = host().m_check;
    box.SetText("Check");
    skintest::showAndPaint(host());
    // Counts the dark pixels in the 16 by 16 corner that holds the box, dark meaning that the
    // three channels add up to less than 200. The unchecked count is the baseline, so the outline
    // does not pass for a mark.
    auto boxInk = [&] {
        int dark = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const COLORREF c = skintest::shownPixel(box.GetSafeHwnd(), x, y);
                if (GetRValue(c) + GetGValue(c) + GetBValue(c) < 200)
                    ++dark;
            }
        return dark;
    };
    const int unchecked = boxInk();
    qmplat::injectClick(screenPoint(box, 5, 5));
    skintest::pump();
    EXPECT_EQ(box.GetCheck(), 1);
    EXPECT_EQ(host().clicks(10), 1);
    skintest::showAndPaint(host());
    EXPECT_GT(boxInk(), unchecked) << "the check mark";
    qmplat::injectClick(screenPoint(box, 5, 5));
    skintest::pump();
    EXPECT_EQ(box.GetCheck(), 0);
}

TEST_F(SkinCheckBoxTest, ADisabledCheckBoxDrawsItsTextEngraved) {
    CSkinCheckBox& box = host().m_check;
    // Set before SetText. Red differs from both the grey and the white of the engraved drawing, so
    // each can be counted on its own.
    box.m_crText = RGB(200, 0, 0);
    box.SetText("Engraved text");
    // The text's pixels of a colour, right of the box.
    auto count = [&](COLORREF colour) { return skintest::countShown(box.GetSafeHwnd(), colour, 0, 19); };
    skintest::showAndPaint(host());
    EXPECT_GT(count(RGB(200, 0, 0)), 0) << "enabled: the text colour";
    box.EnableWindow(FALSE);
    skintest::showAndPaint(host());
    EXPECT_EQ(count(RGB(200, 0, 0)), 0);
    EXPECT_GT(count(::GetSysColor(COLOR_GRAYTEXT)), 0);
    EXPECT_GT(count(RGB(255, 255, 255)), 0) << "the white copy beneath";
}

TEST_F(SkinCheckBoxTest, ACheckBoxPassesMouseMovesToItsParentInTheParentsCoordinates) {
    CSkinCheckBox& box = host().m_check;
    const CRect r = skintest::rectIn(host(), box.GetSafeHwnd());
    // Moves that arrived while the dialog was being set up would otherwise make the check for a
    // forwarded one pass.
    host().mouseMoves.clear();
    mouse(qmplat::MouseAction::Move, screenPoint(box, 4, 3));
    ASSERT_FALSE(host().mouseMoves.empty());
    const LPARAM last = host().mouseMoves.back();
    // Coordinates are signed 16-bit values packed in one parameter. Were the box at (15, 65), a
    // move at (4, 3) in it would have to arrive as (19, 68).
    EXPECT_EQ(short(LOWORD(last)), r.left + 4);
    EXPECT_EQ(short(HIWORD(last)), r.top + 3);
}

// ---- CSkinLabel ----------------------------------------------------------------------------

TEST_F(SkinLabelTest, ASolidLabelFillsItsBackgroundAndDrawsItsText) {
    CSkinLabel& label = host().m_label;
    // The setters return the label, so they can be chained.
    label.SetBkColor(RGB(0, 0, 200)).SetTextColor(RGB(255, 255, 0)).SetText("Label text");
    skintest::pump();
    EXPECT_EQ(skintest::shownPixel(label.GetSafeHwnd(), 1, 1), RGB(0, 0, 200));
    EXPECT_GT(skintest::countShown(label.GetSafeHwnd(), RGB(255, 255, 0), 40), 5);
    CString text;
    label.GetWindowText(text);
    EXPECT_EQ(std::string(text), "Label text");
}

TEST_F(SkinLabelTest, ATransparentLabelShowsTheParentBehindIt) {
    CSkinLabel& plain = host().m_plain;
    // Taken from a bare part of the dialog near its corner, where no control lies.
    const COLORREF behind = skintest::shownPixel(host().GetSafeHwnd(), 5, 5);
    // The red background is set on purpose: if transparency failed, the sampled corner would be
    // red instead of the dialog's colour.
    plain.SetBkColor(RGB(200, 0, 0)).SetTransparent(true).SetText("Plain");
    skintest::showAndPaint(host());
    EXPECT_TRUE(plain.GetExStyle() & WS_EX_TRANSPARENT);
    CRect c;
    plain.GetClientRect(&c);
    EXPECT_EQ(skintest::shownPixel(plain.GetSafeHwnd(), c.right - 1, c.bottom - 1), behind);
}

TEST_F(SkinLabelTest, AGradientRunsFromTheStartToTheEndColour) {
    CSkinLabel& label = host().m_label;
    // No text, so each sampled pixel belongs to the gradient.
    label.SetText("");
    label.SetBkColor(RGB(0, 0, 0), RGB(250, 250, 250), true);
    skintest::pump();
    CRect c;
    label.GetClientRect(&c);
    EXPECT_TRUE(skintest::near(skintest::shownPixel(label.GetSafeHwnd(), 0, 5), RGB(0, 0, 0), 10));
    EXPECT_TRUE(
        skintest::near(skintest::shownPixel(label.GetSafeHwnd(), c.right - 1, 5), RGB(250, 250, 250), 10));
    // 100 bands of (width / 100) pixels; the last one runs to the right edge.
    ASSERT_GE(c.Width(), 100);
    // Below 100 pixels the division would give 0 and each position would fall on the first column,
    // hence the assertion before it.
    const int band = c.Width() / 100;
    const COLORREF middle = skintest::shownPixel(label.GetSafeHwnd(), 50 * band, 5);
    // Band 50 of the bands 0 to 99 has the colour 250 * 50 / 99 = 126 in each channel; the last
    // one, 99, reaches the full 250.
    EXPECT_TRUE(skintest::near(middle, RGB(250 * 50 / 99, 250 * 50 / 99, 250 * 50 / 99), 4));
}

TEST_F(SkinLabelTest, FontSettersChangeTheLabelsFont) {
    CSkinLabel& label = host().m_label;
    label.SetFontBold(true);
    EXPECT_EQ(label.m_logFont.lfWeight, FW_BOLD);
    label.SetFontBold(false);
    EXPECT_EQ(label.m_logFont.lfWeight, FW_NORMAL);
    label.SetFontSize(12);
    // 12 points * 96 / 72 = 16 pixels. The minus sign asks for the height of the characters and
    // not of the whole line cell.
    EXPECT_EQ(label.m_logFont.lfHeight, -16) << "12 points at 96 pixels per inch";
    label.SetFontUnderline(true).SetFontItalic(true);
    LOGFONTA lf{};
    // Reads the attributes back from the created font, which shows that the setters rebuilt it and
    // did not just change the description.
    label.m_font.GetLogFont(&lf);
    EXPECT_EQ(lf.lfUnderline, 1);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_EQ(lf.lfHeight, -16);
    label.SetRotationAngle(90, true);
    // Escapement is counted in tenths of a degree, so 90 degrees become 900.
    EXPECT_EQ(label.m_logFont.lfEscapement, 900);
}

TEST_F(SkinLabelTest, TheStaticStyleAlignsTheText) {
    CSkinLabel& label = host().m_label;
    label.SetBkColor(RGB(255, 255, 255)).SetTextColor(RGB(0, 0, 0)).SetText("Mm");
    CRect c;
    label.GetClientRect(&c);
    // The columns holding dark pixels.
    auto inkColumns = [&](int& first, int& last) {
        first = c.Width();
        last = -1;
        for (int x = 0; x < c.Width(); ++x)
            for (int y = 0; y < c.Height(); ++y) {
                const COLORREF p = skintest::shownPixel(label.GetSafeHwnd(), x, y);
                if (GetRValue(p) < 128) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                    break;
                }
            }
    };
    struct Case {
        const char* name;
        DWORD type;
    } cases[] = {{"left", SS_LEFT}, {"centre", SS_CENTER}, {"right", SS_RIGHT}};
    int firsts[3], lasts[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].name);
        label.ModifyStyle(SS_TYPEMASK, cases[i].type);
        // Set again after the style change so that the label is drawn anew with the new alignment.
        label.SetText("Mm");
        skintest::pump();
        inkColumns(firsts[i], lasts[i]);
        ASSERT_GE(lasts[i], firsts[i]) << "no text drawn";
    }
    // The margins of 3 pixels on the left and 4 on the right leave room for the blank columns a
    // font puts beside its letters.
    EXPECT_LT(firsts[0], 3) << "left";
    EXPECT_GT(lasts[2], c.Width() - 4) << "right";
    const int centre = (firsts[1] + lasts[1]) / 2;
    EXPECT_NEAR(centre, c.Width() / 2, 3) << "centred";
}

TEST_F(SkinLabelTest, SunkenAndBorderSettersSwitchTheirStyles) {
    CSkinLabel& label = host().m_label;
    // The value of WS_EX_STATICEDGE. It is an extended style, while the border is an ordinary one,
    // so the two are read with different calls.
    const DWORD staticEdge = 0x00020000L;
    label.SetSunken(true);
    EXPECT_TRUE(label.GetExStyle() & staticEdge);
    label.SetSunken(false);
    EXPECT_FALSE(label.GetExStyle() & staticEdge);
    label.SetBorder(true);
    EXPECT_TRUE(label.GetStyle() & WS_BORDER);
    label.SetBorder(false);
    EXPECT_FALSE(label.GetStyle() & WS_BORDER);
}

TEST_F(SkinLabelTest, AFlashingTextVanishesInItsOffPhase) {
    CSkinLabel& label = host().m_label;
    label.SetBkColor(RGB(0, 0, 200)).SetTextColor(RGB(255, 255, 0)).SetText("Flash");
    label.FlashText(true);
    EXPECT_EQ(label.m_nFlashMode, CSkinLabel::kFlashText);
    auto yellowPixels = [&] { return skintest::countShown(label.GetSafeHwnd(), RGB(255, 255, 0), 60); };
    const bool phase = label.m_bFlashOn;
    // Sent directly, so the test does not wait for the real timer; each message flips the phase
    // once.
    label.SendMessage(WM_TIMER, 1);
    EXPECT_NE(label.m_bFlashOn, phase);
    // Brings the label to a known phase whichever one it started in. Note the sense: the text is
    // hidden while m_bFlashOn is true.
    if (!label.m_bFlashOn)
        label.SendMessage(WM_TIMER, 1);
    ASSERT_TRUE(label.m_bFlashOn);
    EXPECT_EQ(yellowPixels(), 0) << "off phase: the text takes the background's colour";
    label.SendMessage(WM_TIMER, 1);
    EXPECT_GT(yellowPixels(), 0);
    label.FlashText(false);
    EXPECT_EQ(label.m_nFlashMode, CSkinLabel::kFlashNone);
}

TEST_F(SkinLabelTest, ALinkLabelNotifiesItsParentOnClick) {
    CSkinLabel& label = host().m_label;
    label.SetLink(true, true);
    // A static control without SS_NOTIFY lets clicks pass through to its parent, so the link must
    // switch the style on and, when it ends, off again.
    EXPECT_TRUE(label.GetStyle() & SS_NOTIFY);
    qmplat::injectClick(screenPoint(label, 3, 3));
    skintest::pump();
    // Exactly one notification for one click. The count must still be 1 after the second click
    // below, when the label is a plain one again.
    ASSERT_EQ(host().notifyCodes.size(), 1u);
    EXPECT_EQ(host().notifyCodes[0], CSkinLabel::kLinkNotify);
    label.SetLink(false, false);
    EXPECT_FALSE(label.GetStyle() & SS_NOTIFY);
    qmplat::injectClick(screenPoint(label, 3, 3));
    skintest::pump();
    EXPECT_EQ(host().notifyCodes.size(), 1u) << "no longer a link";
}

TEST_F(SkinLabelTest, TheThreeDimensionalHighlightDrawsTheTextAgainInItsColour) {
    CSkinLabel& label = host().m_label;
    label.SetBkColor(RGB(0, 0, 0)).SetTextColor(RGB(0, 0, 255)).SetText("Highlight");
    skintest::pump();
    auto count = [&](COLORREF colour) { return skintest::countShown(label.GetSafeHwnd(), colour, 60); };
    // Shows that no green is there before the highlight, so the green counted later can only come
    // from it.
    EXPECT_EQ(count(RGB(0, 255, 0)), 0);
    const int blue = count(RGB(0, 0, 255));
    EXPECT_GT(blue, 5);
    label.SetHighlightColor(RGB(0, 255, 0)).SetText3D(true, true);
    skintest::pump();
    EXPECT_TRUE(label.m_b3D);
    EXPECT_GT(count(RGB(0, 255, 0)), 5);
    // The text is drawn twice at nearly the same place. Fewer blue pixels than before mean that
    // the green copy overlaps the blue one and does not stand beside it.
    EXPECT_LT(count(RGB(0, 0, 255)), blue) << "the highlight covers part of the text";
}

} // namespace
