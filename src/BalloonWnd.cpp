/*
 * Shows a short help text in a pop-up that sizes itself to the text and can hide itself after a
 * time. Create must come first, since sizing and showing do nothing without a window. UpdateSize
 * measures the text and stores the rectangle, Show moves that rectangle under the target, and
 * OnPaint draws inside it, so m_rcBalloon must match the window's real place. Showing makes
 * Windows send the message on which OnShowWindow starts the hide timer.
 */
#include "BalloonWnd.h"

namespace {

const char kBalloonClass[] = "BALLOON";
// Registered once per process, on the user-interface thread.
bool g_classRegistered = false;

bool registerBalloonClass() {
    if (g_classRegistered)
        return true;
    WNDCLASSA existing{};
    if (::GetClassInfoA(AfxGetInstanceHandle(), kBalloonClass, &existing)) {
        g_classRegistered = true;
        return true;
    }
    WNDCLASSA wc{};
    wc.style = 0;
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hIcon = nullptr;
    wc.hCursor = nullptr;
    wc.hbrBackground = ::CreateSolidBrush(::GetSysColor(COLOR_INFOBK));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kBalloonClass;
    if (!::RegisterClassA(&wc)) {
        // Once registration succeeds Windows owns the brush, so it's deleted here only on failure.
        if (wc.hbrBackground)
            ::DeleteObject(wc.hbrBackground);
        return false;
    }
    g_classRegistered = true;
    return true;
}

const UINT kMeasureFormat = DT_CALCRECT | DT_NOPREFIX | DT_NOCLIP | DT_WORDBREAK;
// Must match the measuring flags apart from DT_CALCRECT, or lines would break differently from the
// measured size.
const UINT kPaintFormat = DT_NOPREFIX | DT_NOCLIP | DT_WORDBREAK;

} // namespace

BEGIN_MESSAGE_MAP(CBalloonWnd, CWnd)
ON_WM_PAINT()
ON_WM_SHOWWINDOW()
ON_WM_TIMER()
END_MESSAGE_MAP()

CBalloonWnd::CBalloonWnd() = default;

CBalloonWnd::~CBalloonWnd() {
    if (m_hWnd && ::IsWindow(m_hWnd))
        DestroyWindow();
}

BOOL CBalloonWnd::Create(CWnd* parent) {
    if (!registerBalloonClass())
        return FALSE;
    if (!CreateEx(0, kBalloonClass, "balloon", WS_POPUP | WS_BORDER, 100, 100, 100, 100,
                  parent ? parent->GetSafeHwnd() : nullptr, nullptr))
        return FALSE;
    UpdateSize();
    return TRUE;
}

void CBalloonWnd::SetText(LPCTSTR text) {
    m_strText = text ? text : "";
    UpdateSize();
}

void CBalloonWnd::UpdateSize() {
    if (!m_hWnd)
        return;
    const int screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
    // On a 1920-pixel screen the width limit is 640 + 100 = 740 pixels; DT_CALCRECT then sets the
    // size the text really needs.
    CRect r(100, 100, 100 + screenWidth / 3 + 100, 100);
    {
        CClientDC dc(this);
        HGDIOBJ oldFont = dc.SelectObject(::GetStockObject(DEFAULT_GUI_FONT));
        dc.DrawText(m_strText, &r, kMeasureFormat);
        dc.SelectObject(oldFont);
    }
    // OnPaint takes the same 3 pixels off again, so both numbers must change together.
    r.InflateRect(3, 3);
    MoveWindow(&r, TRUE);
    m_rcBalloon = r;
}

void CBalloonWnd::Show(CWnd* target, int dx, int dy, int autoHideMs) {
    if (!m_hWnd || !target || !target->GetSafeHwnd())
        return;
    // Set before ShowWindow, because OnShowWindow reads it when the window appears.
    m_nAutoHide = autoHideMs;
    // A timer left from an earlier showing must not hide this one.
    KillTimer(kHideTimer);

    CRect t;
    target->GetWindowRect(&t);
    const int width = m_rcBalloon.Width();
    const int height = m_rcBalloon.Height();
    // The balloon's left edge, not its middle, starts at the target's centre.
    int left = t.left + (t.right - t.left) / 2 + dx;
    const int top = t.bottom + 5 + dy;
    // A balloon that would run past the screen's right edge moves left, keeping its size.
    const int screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
    // With width 300 and left 1800 on a 1920-pixel screen, left becomes 1620.
    if (left + width > screenWidth)
        left = screenWidth - width;
    if (left < 0)
        left = 0;
    m_rcBalloon = CRect(left, top, left + width, top + height);

    MoveWindow(&m_rcBalloon, TRUE);
    Invalidate(TRUE);
    ShowWindow(SW_SHOWNOACTIVATE);
}

void CBalloonWnd::Hide() {
    if (m_hWnd)
        ShowWindow(SW_HIDE);
}

void CBalloonWnd::OnPaint() {
    CPaintDC dc(this);
    const int saved = dc.SaveDC();
    dc.SetBkColor(::GetSysColor(COLOR_INFOBK));
    dc.SetTextColor(::GetSysColor(COLOR_INFOTEXT));
    dc.SetBkMode(TRANSPARENT);
    dc.SelectObject(::GetStockObject(DEFAULT_GUI_FONT));
    CRect r = m_rcBalloon;
    ScreenToClient(&r);
    r.DeflateRect(3, 3);
    dc.DrawText(m_strText, &r, kPaintFormat);
    dc.RestoreDC(saved);
}

void CBalloonWnd::OnShowWindow(BOOL show, UINT status) {
    CWnd::OnShowWindow(show, status);
    // Only a showing starts the automatic hiding; the hiding itself leaves no timer behind.
    if (show && m_nAutoHide >= 0)
        SetTimer(kHideTimer, UINT(m_nAutoHide));
}

void CBalloonWnd::OnTimer(UINT_PTR id) {
    if (id != kHideTimer) {
        CWnd::OnTimer(id);
        return;
    }
    // A Windows timer keeps firing until killed, so this makes the hiding happen once per showing.
    KillTimer(kHideTimer);
    Hide();
}
