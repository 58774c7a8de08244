#include "SkinCheckBox.h"

#include "win32.h"

namespace {
const DWORD kAutoRadioButton = 0x9;
}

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
    const DWORD style = GetStyle();
    if ((style & BS_AUTOCHECKBOX) == BS_AUTOCHECKBOX)
        m_nCheckKind = 2;
    else if ((style & kAutoRadioButton) == kAutoRadioButton)
        m_nCheckKind = 4;
    else
        m_nCheckKind = int(style & 1);
    ModifyStyle(0, BS_OWNERDRAW);
}

void CSkinCheckBox::SetText(LPCTSTR text) {
    const CString value(text ? text : "");
    CSize extent;
    {
        CClientDC dc(this);
        CFont* font = GetFont();
        CFont* old = font ? dc.SelectObject(font) : nullptr;
        extent = dc.GetTextExtent(value);
        if (old)
            dc.SelectObject(old);
    }
    CRect window;
    GetWindowRect(&window);
    if (CWnd* parent = GetParent())
        parent->ScreenToClient(&window);
    MoveWindow(window.left, window.top, extent.cx + 32, extent.cy + 2);
    SetWindowText(value);
}

bool CSkinCheckBox::cursorOverBox() const {
    POINT p;
    if (!::GetCursorPos(&p))
        return false;
    ::ScreenToClient(m_hWnd, &p);
    CRect client;
    ::GetClientRect(m_hWnd, &client);
    return client.PtInRect(p) != FALSE;
}

void CSkinCheckBox::DrawItem(LPDRAWITEMSTRUCT item) {
    if (!item)
        return;
    if (m_bTracking && ::GetCapture() == m_hWnd) {
        POINT p;
        if (::GetCursorPos(&p)) {
            const bool over = cursorOverBox();
            const bool pushed = (GetState() & BST_PUSHED) != 0;
            if (over && !pushed) {
                SetState(TRUE);
                return;
            }
            if (!over && pushed) {
                SetState(FALSE);
                return;
            }
        }
    }
    CDC* dc = CDC::FromHandle(item->hDC);
    const CRect R(item->rcItem);
    const int saved = dc->SaveDC();
    const bool enabled = IsWindowEnabled() != FALSE;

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
        dc->SetTextColor(RGB(255, 255, 255));
        CRect light = T;
        dc->DrawText(text, &light, format);
        dc->SetTextColor(::GetSysColor(COLOR_GRAYTEXT));
        T.OffsetRect(-1, -1);
        dc->DrawText(text, &T, format);
    }
    if (item->itemAction & ODA_FOCUS) {
        CRect f = R;
        f.DeflateRect(16, 1, 4, 1);
        dc->DrawFocusRect(&f);
    }
    dc->RestoreDC(saved);
}

void CSkinCheckBox::OnLButtonDown(UINT, CPoint) {
    if (m_bHover) {
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof tme;
        tme.dwFlags = TME_LEAVE | TME_CANCEL;
        tme.hwndTrack = m_hWnd;
        ::TrackMouseEvent(&tme);
        m_bHover = 0;
    }
    Default();
    m_bTracking = 1;
}

void CSkinCheckBox::OnLButtonDblClk(UINT flags, CPoint point) {
    if (m_bHover) {
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof tme;
        tme.dwFlags = TME_LEAVE | TME_CANCEL;
        tme.hwndTrack = m_hWnd;
        ::TrackMouseEvent(&tme);
        m_bHover = 0;
    }
    DefWindowProc(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y));
    m_bTracking = 1;
}

void CSkinCheckBox::OnMouseMove(UINT flags, CPoint point) {
    if (m_bTracking && ::GetCapture() == m_hWnd) {
        CRect client;
        GetClientRect(&client);
        const bool over = client.PtInRect(point) != FALSE;
        const bool pushed = (GetState() & BST_PUSHED) != 0;
        if (over != pushed) {
            SetState(over);
            Invalidate(FALSE);
        }
    } else if (!m_bHover) {
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof tme;
        tme.dwFlags = TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        if (::TrackMouseEvent(&tme)) {
            m_bHover = 1;
            Invalidate(FALSE);
        }
    }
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
    if ((m_nCheckKind == 2 || m_nCheckKind == 4) && client.PtInRect(point))
        SendMessage(BM_SETCHECK, m_nCheckKind == 2 ? !m_bChecked : TRUE);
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
    if (key == VK_SPACE) {
        if (m_nCheckKind == 2)
            SendMessage(BM_SETCHECK, !m_bChecked);
        else if (m_nCheckKind == 4)
            SendMessage(BM_SETCHECK, TRUE);
    }
    Default();
}

BOOL CSkinCheckBox::OnEraseBkgnd(CDC*) {
    return TRUE;
}

LRESULT CSkinCheckBox::OnSetCheck(WPARAM check, LPARAM) {
    m_bChecked = (m_nCheckKind != 0 && check != 0) ? 1 : 0;
    Invalidate(FALSE);
    return 0;
}

LRESULT CSkinCheckBox::OnGetCheck(WPARAM, LPARAM) {
    return m_bChecked;
}
