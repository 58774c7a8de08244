/*
 * Turns a dialog button into an owner-drawn one while it still answers the dialog manager as its
 * former type. The type is recorded at subclassing, and the default state then follows the
 * BM_SETSTYLE messages. The free functions serve skinned buttons: they measure text, classify
 * check styles, and keep the hover and pushed states in step with the mouse, using flags the
 * caller stores.
 */
#include "OwnerDrawButton.h"

#include "win32.h"

BEGIN_MESSAGE_MAP(COwnerDrawButton, CButton)
ON_WM_GETDLGCODE()
ON_MESSAGE(BM_SETSTYLE, OnSetStyle)
END_MESSAGE_MAP()

void COwnerDrawButton::PreSubclassWindow() {
    CButton::PreSubclassWindow();
    // Read before ModifyStyle below, which overwrites the type bits with BS_OWNERDRAW.
    m_nTemplateType = int(GetStyle() & 0x1F);
    if (m_nTemplateType == BS_DEFPUSHBUTTON) {
        m_nTemplateType = BS_PUSHBUTTON;
        m_bPushButton = TRUE;
        m_bDefault = TRUE;
    } else if (m_nTemplateType == BS_PUSHBUTTON) {
        m_bPushButton = TRUE;
    }
    ModifyStyle(0x1F, BS_OWNERDRAW, SWP_FRAMECHANGED);
}

UINT COwnerDrawButton::OnGetDlgCode() {
    UINT code = UINT(Default());
    if (m_nTemplateType == 4 || m_nTemplateType == 9)
        code |= DLGC_RADIOBUTTON;
    else if (m_nTemplateType == 7)
        code = (code & ~UINT(DLGC_RADIOBUTTON)) | DLGC_STATIC;
    if (m_bPushButton) {
        // The two codes exclude each other, so both are cleared before the one matching m_bDefault
        // is set.
        code &= ~UINT(DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON);
        code |= m_bDefault ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON;
    }
    return code;
}

// Clearing 0x14 and setting BS_OWNERDRAW (0x0B) fixes the five low bits, so every requested type
// becomes 0x0B; the wish for a default look survives only in m_bDefault.
LRESULT COwnerDrawButton::OnSetStyle(WPARAM style, LPARAM redraw) {
    const UINT type = UINT(style) & 0x1F;
    if (type == BS_DEFPUSHBUTTON)
        m_bDefault = TRUE;
    else if (type == BS_PUSHBUTTON)
        m_bDefault = FALSE;
    // The window stays owner-drawn whatever the dialog manager asks for.
    return DefWindowProc(BM_SETSTYLE, (style & ~WPARAM(0x14)) | BS_OWNERDRAW, redraw);
}

void COwnerDrawButton::DropDefaultLook(BOOL flag) {
    if (flag || !m_bDefault || !m_hWnd)
        return;
    // This message comes back through OnSetStyle, which clears m_bDefault, so a repeated call
    // returns early.
    SendMessage(BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    CWnd* parent = GetParent();
    if (!parent)
        return;
    // The answer holds the id in its low word and the DC_HASDEFID marker in its high word; without
    // the marker there is no id to set again.
    const LRESULT def = parent->SendMessage(DM_GETDEFID);
    if (HIWORD(def) == DC_HASDEFID)
        parent->SendMessage(DM_SETDEFID, LOWORD(def));
}

namespace {
// The auto radio button's type bits.
const DWORD kAutoRadioButton = 0x9;

bool cursorOverWindow(HWND wnd) {
    POINT p;
    if (!::GetCursorPos(&p))
        return false;
    ::ScreenToClient(wnd, &p);
    CRect client;
    ::GetClientRect(wnd, &client);
    return client.PtInRect(p) != FALSE;
}
} // namespace

CSize WindowTextExtent(CWnd& wnd, const CString& text) {
    CClientDC dc(&wnd);
    // A fresh context carries the system font, so measuring without the window's own font would
    // give the wrong size.
    CFont* font = wnd.GetFont();
    CFont* old = font ? dc.SelectObject(font) : nullptr;
    const CSize extent = dc.GetTextExtent(text);
    if (old)
        dc.SelectObject(old);
    return extent;
}

// Tests for contained bits, not equality: 3 gives 2, 9 gives 4, 1 gives 1 and 0 gives 0. An
// owner-drawn style (0x0B) contains the bits of 3 and gives 2, so pass the style from before the
// change.
int SkinCheckKind(DWORD style) {
    if ((style & BS_AUTOCHECKBOX) == BS_AUTOCHECKBOX)
        return 2;
    if ((style & kAutoRadioButton) == kAutoRadioButton)
        return 4;
    return int(style & 1);
}

// Cancels the pending leave request and clears the caller's flag, so that FollowMouse can start
// tracking afresh.
void EndHoverTracking(HWND wnd, BYTE& hover) {
    if (!hover)
        return;
    TRACKMOUSEEVENT tme{};
    tme.cbSize = sizeof tme;
    tme.dwFlags = TME_LEAVE | TME_CANCEL;
    tme.hwndTrack = wnd;
    ::TrackMouseEvent(&tme);
    hover = 0;
}

void FollowMouse(CButton& button, CPoint point, BYTE tracking, BYTE& hover) {
    if (tracking && ::GetCapture() == button.m_hWnd) {
        CRect client;
        button.GetClientRect(&client);
        const bool over = client.PtInRect(point) != FALSE;
        const bool pushed = (button.GetState() & BST_PUSHED) != 0;
        // Acting only on a change avoids a repaint for every mouse move during a press.
        if (over != pushed) {
            button.SetState(over);
            button.Invalidate(FALSE);
        }
    } else if (!hover) {
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof tme;
        tme.dwFlags = TME_LEAVE;
        tme.hwndTrack = button.m_hWnd;
        // The hover flag is set only if the leave request was accepted; otherwise no leave message
        // would come to end the hover look.
        if (::TrackMouseEvent(&tme)) {
            hover = 1;
            button.Invalidate(FALSE);
        }
    }
}

bool SyncPushedWithCursor(CButton& button, BYTE tracking) {
    if (!tracking || ::GetCapture() != button.m_hWnd)
        return false;
    POINT p;
    // Checked here as well because cursorOverWindow answers false on failure, which would look
    // like a cursor outside and release the button.
    if (!::GetCursorPos(&p))
        return false;
    const bool over = cursorOverWindow(button.m_hWnd);
    const bool pushed = (button.GetState() & BST_PUSHED) != 0;
    if (over == pushed)
        return false;
    button.SetState(over);
    return true;
}

// A check box flips, whereas a radio button is only ever set, since a click on it must not clear
// it. Other kinds are left alone.
void ToggleAutoCheck(CButton& button, int kind, BYTE checked) {
    if (kind == 2)
        button.SendMessage(BM_SETCHECK, !checked);
    else if (kind == 4)
        button.SendMessage(BM_SETCHECK, TRUE);
}
