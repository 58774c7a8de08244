/*
 * Draws a check box inside an owner-drawn button and keeps the check state itself, since the
 * owner-draw type replaces the button type that would have kept it. Mouse release and the space
 * key change m_bChecked through ToggleAutoCheck, and BM_SETCHECK writes it directly. DrawItem
 * reads it back with BM_GETCHECK, so painting and outside callers get the same answer. The
 * handlers finish with the button's own processing, which still does the pressing and notifying.
 */
#include "SkinCheckBox.h"

#include "OwnerDrawButton.h"
#include "win32.h"

BEGIN_MESSAGE_MAP(CSkinCheckBox, CButton)
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_MOUSEMOVE()
ON_WM_MOUSELEAVE()
ON_WM_KILLFOCUS()
ON_WM_KEYDOWN()
ON_WM_ERASEBKGND()
ON_MESSAGE(BM_SETCHECK, OnSetCheck)
ON_MESSAGE(BM_GETCHECK, OnGetCheck)
END_MESSAGE_MAP()

CSkinCheckBox::CSkinCheckBox() {
    m_crText = ::GetSysColor(COLOR_BTNTEXT);
}

void CSkinCheckBox::PreSubclassWindow() {
    CButton::PreSubclassWindow();
    // Read the kind before adding BS_OWNERDRAW: both share the low style bits, so an auto check
    // box (3) ORed with 0xB becomes 0xB and its type is lost.
    m_nCheckKind = SkinCheckKind(GetStyle());
    ModifyStyle(0, BS_OWNERDRAW);
}

void CSkinCheckBox::SetText(LPCTSTR text) {
    const CString value(text ? text : "");
    const CSize extent = WindowTextExtent(*this, value);
    CRect window;
    GetWindowRect(&window);
    // MoveWindow expects parent coordinates for a child, while GetWindowRect gave screen ones.
    if (CWnd* parent = GetParent())
        parent->ScreenToClient(&window);
    MoveWindow(window.left, window.top, extent.cx + 32, extent.cy + 2);
    SetWindowText(value);
}

void CSkinCheckBox::DrawItem(LPDRAWITEMSTRUCT item) {
    if (!item)
        return;
    if (SyncPushedWithCursor(*this, m_bTracking))
        return;
    CDC* dc = CDC::FromHandle(item->hDC);
    const CRect R(item->rcItem);
    const int saved = dc->SaveDC();
    const bool enabled = IsWindowEnabled() != FALSE;

    // A 16 pixel square centred vertically, then shrunk by one on each side: in a 22 pixel high
    // item it spans 3 to 19, then 4 to 18.
    CRect box(R.left, R.top + (R.Height() - 16) / 2, R.left + 16, R.top + (R.Height() - 16) / 2 + 16);
    box.DeflateRect(1, 1);
    UINT state = DFCS_BUTTONCHECK;
    if (!enabled)
        state |= DFCS_INACTIVE;
    if (SendMessage(BM_GETCHECK))
        state |= DFCS_CHECKED;
    dc->DrawFrameControl(&box, DFC_BUTTON, state);

    CString text;
    GetWindowText(text);
    CRect T = R;
    T.left = R.left + 19;
    if (CFont* font = GetFont())
        dc->SelectObject(font);
    dc->SetBkMode(TRANSPARENT);
    const UINT format = DT_LEFT | DT_SINGLELINE | DT_VCENTER;
    if (enabled) {
        dc->SetTextColor(m_crText);
        dc->DrawText(text, &T, format);
    } else {
        // Disabled text is embossed: white first, then grey one pixel up and left. The grey must
        // come second to lie on top.
        dc->SetTextColor(RGB(255, 255, 255));
        CRect light = T;
        dc->DrawText(text, &light, format);
        dc->SetTextColor(::GetSysColor(COLOR_GRAYTEXT));
        T.OffsetRect(-1, -1);
        dc->DrawText(text, &T, format);
    }
    // DrawFocusRect inverts pixels, so drawing it again on the next focus change removes it.
    if (item->itemAction & ODA_FOCUS) {
        CRect f = R;
        f.DeflateRect(16, 1, 4, 1);
        dc->DrawFocusRect(&f);
    }
    dc->RestoreDC(saved);
}

void CSkinCheckBox::OnLButtonDown(UINT, CPoint) {
    EndHoverTracking(m_hWnd, m_bHover);
    Default();
    m_bTracking = 1;
}

void CSkinCheckBox::OnLButtonDblClk(UINT flags, CPoint point) {
    EndHoverTracking(m_hWnd, m_bHover);
    // Passed on as a plain press, so the second click of a fast pair acts like the first.
    DefWindowProc(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y));
    m_bTracking = 1;
}

void CSkinCheckBox::OnMouseMove(UINT flags, CPoint point) {
    FollowMouse(*this, point, m_bTracking, m_bHover);
    // The parent hears of the mouse over the box too (the settings page's hover help).
    if (CWnd* parent = GetParent()) {
        POINT p = point;
        ::MapWindowPoints(m_hWnd, parent->GetSafeHwnd(), &p, 1);
        parent->PostMessage(WM_MOUSEMOVE, flags, MAKELPARAM(p.x, p.y));
    }
    Default();
}

void CSkinCheckBox::OnMouseLeave() {
    m_bHover = 0;
    Invalidate(FALSE);
}

void CSkinCheckBox::OnLButtonUp(UINT, CPoint point) {
    CRect client;
    GetClientRect(&client);
    // Dragging off before releasing cancels the change. Toggle before Default, which notifies the
    // parent: its click handler then reads the new state.
    if (client.PtInRect(point))
        ToggleAutoCheck(*this, m_nCheckKind, m_bChecked);
    m_bTracking = 0;
    Default();
}

void CSkinCheckBox::OnKillFocus(CWnd*) {
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
    m_bTracking = 0;
    Default();
}

void CSkinCheckBox::OnKeyDown(UINT key, UINT, UINT) {
    if (key == VK_SPACE)
        ToggleAutoCheck(*this, m_nCheckKind, m_bChecked);
    Default();
}

BOOL CSkinCheckBox::OnEraseBkgnd(CDC*) {
    return TRUE;
}

LRESULT CSkinCheckBox::OnSetCheck(WPARAM check, LPARAM) {
    // Any non-zero value, even the indeterminate 2, is stored as 1; kind 0 stays unchecked.
    m_bChecked = (m_nCheckKind != 0 && check != 0) ? 1 : 0;
    Invalidate(FALSE);
    return 0;
}

LRESULT CSkinCheckBox::OnGetCheck(WPARAM, LPARAM) {
    return m_bChecked;
}
