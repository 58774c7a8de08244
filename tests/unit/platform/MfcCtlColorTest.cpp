// OnCtlColor through the message map: each WM_CTLCOLOR* message names its control kind, and
// the brush the handler answers is the message's result.
#include "MachineFixture.h"

#include "mfc/afxwin.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class MfcCtlColorTest : public qmtest::MachineTest {
protected:
    // The class must exist before CreateEx names it. The base SetUp goes first.
    void SetUp() override {
        MachineTest::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "MfcCtlColorPlain";
        RegisterClassA(&wc);
    }
};

class CColouring : public CWnd {
public:
    CBrush brush{RGB(214, 215, 214)};
    std::vector<UINT> kinds;
    HWND lastControl = nullptr;

protected:
    // The returned handle belongs to the `brush` member, so it stays valid for as long as the
    // window object lives.
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
        (void)dc;
        kinds.push_back(kind);
        lastControl = control ? control->GetSafeHwnd() : nullptr;
        return brush;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CColouring, CWnd)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

TEST_F(MfcCtlColorTest, EachMessageNamesItsControlKindAndAnswersTheHandlersBrush) {
    CColouring w;
    ASSERT_TRUE(w.CreateEx(0, "MfcCtlColorPlain", "colours", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    // This child stands in for all five control kinds: the kind comes from the message number, not
    // from the window's class.
    HWND child = ::CreateWindowExA(0, "MfcCtlColorPlain", "", WS_CHILD, 0, 0, 10, 10, w.m_hWnd,
                                   reinterpret_cast<HMENU>(7), GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(child, nullptr);
    HDC dc = ::GetDC(child);
    const struct {
        UINT message;
        UINT kind;
    } cases[] = {{WM_CTLCOLORSTATIC, CTLCOLOR_STATIC},
                 {WM_CTLCOLOREDIT, CTLCOLOR_EDIT},
                 {WM_CTLCOLORBTN, CTLCOLOR_BTN},
                 {WM_CTLCOLORDLG, CTLCOLOR_DLG},
                 {WM_CTLCOLORLISTBOX, CTLCOLOR_LISTBOX}};
    for (const auto& c : cases) {
        LRESULT r = w.SendMessage(c.message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(child));
        // The message result is the brush handle itself, cast to LRESULT, so it must equal the
        // handle held by `w`.
        EXPECT_EQ(reinterpret_cast<HBRUSH>(r), static_cast<HBRUSH>(w.brush)) << c.message;
        EXPECT_EQ(w.lastControl, child) << c.message;
    }
    // One entry for each row, in table order: static 6, edit 1, button 3, dialog 4, list box 2.
    // Plain numbers pin the values a handler sees, apart from the CTLCOLOR_* names.
    EXPECT_EQ(w.kinds, (std::vector<UINT>{6, 1, 3, 4, 2}));
    ::ReleaseDC(child, dc);
    w.DestroyWindow();
}

} // namespace
