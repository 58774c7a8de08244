/*
 * Draws a static control by itself: setters store colours, font and effects in members and repaint
 * at once through redrawLabel, and OnPaint passes the client area to drawInto, which reads that
 * state. Font changes go through m_logFont, from which reconstructFont builds m_font. Attaching
 * the window reloads m_logFont and m_strText from it, so font settings made earlier are replaced.
 * A timer flips the flash phase and repaints. A click on a link label either notifies the parent
 * or opens the label's text through the shell.
 */
#include "SkinLabel.h"

#include "win32.h"

#include <algorithm>
#include <cstdio>

namespace {

#ifndef WS_EX_STATICEDGE
const DWORD kStaticEdge = 0x00020000L;
#else
const DWORD kStaticEdge = WS_EX_STATICEDGE;
#endif
const UINT kNotify = 0x004E; // WM_NOTIFY
// setFlash starts and stops the timer with this id; OnTimer hands other ids to the default
// handling.
const UINT_PTR kFlashTimer = 1;

// The header of a notification: who sent it and its code.
struct LabelNotify {
    // The fields follow the order of the Windows NMHDR structure, so the parent can read the
    // lParam of WM_NOTIFY as one.
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

} // namespace

BEGIN_MESSAGE_MAP(CSkinLabel, CStatic)
ON_WM_PAINT()
ON_WM_TIMER()
ON_WM_SYSCOLORCHANGE()
ON_WM_SETCURSOR()
ON_WM_LBUTTONDOWN()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CSkinLabel::CSkinLabel() {
    m_crText = ::GetSysColor(COLOR_WINDOWTEXT);
    // This brush has to exist before the first paint, because drawInto falls back on it while
    // m_bkBrush has no handle.
    m_defaultBrush.CreateSolidBrush(::GetSysColor(COLOR_BTNFACE));
}

CSkinLabel::~CSkinLabel() = default;

void CSkinLabel::PreSubclassWindow() {
    CStatic::PreSubclassWindow();
    // The label's own font starts as the window's.
    if (CFont* font = GetFont())
        font->GetLogFont(&m_logFont);
    else if (HGDIOBJ system = ::GetStockObject(DEFAULT_GUI_FONT))
        ::GetObjectA(system, sizeof m_logFont, &m_logFont);
    // drawInto selects m_font, so it is built here, before the first paint.
    reconstructFont();
    GetWindowText(m_strText);
}

void CSkinLabel::reconstructFont() {
    // A GDI wrapper takes a new handle only when it holds none, so the old font goes first. It can
    // be deleted because drawInto restores the device context after each paint and leaves the font
    // selected nowhere.
    m_font.DeleteObject();
    m_font.CreateFontIndirect(&m_logFont);
}

void CSkinLabel::redrawLabel() {
    // Without a window the setters only store their values, which take effect at the first paint.
    if (!m_hWnd)
        return;
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    // What lies behind a transparent label is the parent's: redraw it there too.
    if (CWnd* parent = GetParent()) {
        CRect rect;
        GetWindowRect(&rect);
        // InvalidateRect wants the parent's client coordinates. With the parent's client origin at
        // screen (100, 200), a label at screen (110, 230) becomes (10, 30).
        parent->ScreenToClient(&rect);
        parent->InvalidateRect(&rect, TRUE);
        parent->UpdateWindow();
    }
}

// ---- setters ----------------------------------------------------------------------------

CSkinLabel& CSkinLabel::SetBkColor(COLORREF colour, COLORREF endColour, bool gradient) {
    m_crBk = colour;
    // The first colour serves both as the solid background and as the gradient's start. The end
    // colour is ignored without a gradient, and a gradient leaves the solid brush as it was.
    m_crGradientStart = colour;
    m_bGradient = gradient;
    if (gradient) {
        m_crGradientEnd = endColour;
    } else {
        m_bkBrush.DeleteObject();
        m_bkBrush.CreateSolidBrush(colour);
    }
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetTextColor(COLORREF colour) {
    m_crText = colour;
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetText(LPCTSTR text) {
    // A null text clears the label. Drawing reads the text from the window, so SetWindowText is
    // what changes the picture.
    m_strText = text ? text : "";
    SetWindowText(m_strText);
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetFontBold(bool on) {
    m_logFont.lfWeight = on ? FW_BOLD : FW_NORMAL;
    reconstructFont();
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetFontName(LPCTSTR face, BYTE charSet) {
    // Longer face names are cut to fit the 32-byte field, which leaves 31 characters and the
    // terminator.
    std::snprintf(m_logFont.lfFaceName, sizeof m_logFont.lfFaceName, "%s", face ? face : "");
    m_logFont.lfCharSet = charSet;
    reconstructFont();
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetFontUnderline(bool on) {
    m_logFont.lfUnderline = on ? 1 : 0;
    reconstructFont();
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetFontItalic(bool on) {
    m_logFont.lfItalic = on ? 1 : 0;
    reconstructFont();
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetFontSize(int points) {
    // Height and width of a point font of that size in the current face.
    CFont sized;
    // CreatePointFont counts in tenths of a point, so 9 points are passed as 90. If it fails, the
    // former height and width stay.
    if (sized.CreatePointFont(points * 10, m_logFont.lfFaceName)) {
        LOGFONTA lf{};
        sized.GetLogFont(&lf);
        m_logFont.lfHeight = lf.lfHeight;
        m_logFont.lfWidth = lf.lfWidth;
    }
    reconstructFont();
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetSunken(bool on) {
    if (m_hWnd) {
        // Changing the style bit does not redraw the frame; SWP_FRAMECHANGED makes Windows work it
        // out again, while the other flags keep size, place, order and activation.
        const DWORD ex = GetExStyle();
        ::SetWindowLongA(m_hWnd, GWL_EXSTYLE, LONG(on ? (ex | kStaticEdge) : (ex & ~kStaticEdge)));
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetBorder(bool on) {
    if (m_hWnd)
        ModifyStyle(on ? 0 : WS_BORDER, on ? WS_BORDER : 0, SWP_FRAMECHANGED);
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetTransparent(bool on) {
    m_bTransparent = on;
    if (m_hWnd && on)
        ::SetWindowLongA(m_hWnd, GWL_EXSTYLE, LONG(GetExStyle() | WS_EX_TRANSPARENT));
    redrawLabel();
    return *this;
}

// Starts flashing in `mode` (a 500 ms timer), or stops any flashing with the lit phase off.
CSkinLabel& CSkinLabel::setFlash(int mode, bool on) {
    if (m_hWnd) {
        if (on) {
            // Both modes share one field and one timer: starting one replaces the other, and
            // switching either off stops whichever is running.
            m_nFlashMode = mode;
            SetTimer(kFlashTimer, 500);
        } else {
            m_nFlashMode = kFlashNone;
            m_bFlashOn = false;
            KillTimer(kFlashTimer);
        }
    }
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::FlashText(bool on) {
    return setFlash(kFlashText, on);
}

CSkinLabel& CSkinLabel::FlashBackground(bool on) {
    return setFlash(kFlashBackground, on);
}

CSkinLabel& CSkinLabel::SetLink(bool on, bool notify) {
    m_bLink = on;
    // Without SS_NOTIFY a static control lets mouse clicks through to the parent, and
    // OnLButtonDown would not be called.
    m_bLinkNotify = notify;
    if (m_hWnd)
        ModifyStyle(on ? 0 : SS_NOTIFY, on ? SS_NOTIFY : 0);
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetLinkCursor(HCURSOR cursor) {
    // The label stores the handle and does not destroy it, so the cursor must outlive its use
    // here.
    m_hLinkCursor = cursor;
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetText3D(bool on, bool direction) {
    m_b3D = on;
    m_b3DDirection = direction;
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetRotationAngle(int degrees, bool on) {
    // Font angles are in tenths of a degree, so 45 degrees become 450. Both fields get the same
    // value, as the default graphics mode expects.
    m_logFont.lfEscapement = degrees * 10;
    m_logFont.lfOrientation = degrees * 10;
    m_bRotated = on;
    reconstructFont();
    redrawLabel();
    return *this;
}

CSkinLabel& CSkinLabel::SetHighlightColor(COLORREF colour) {
    m_crHighlight = colour;
    redrawLabel();
    return *this;
}

// ---- painting ---------------------------------------------------------------------------

void CSkinLabel::drawInto(CDC* dc, const CRect& C) {
    CString text;
    GetWindowText(text);
    // RestoreDC at the end undoes the font, colours and alignment chosen below in one step.
    const int saved = dc->SaveDC();
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(m_crText);
    dc->SelectObject(&m_font);

    if (!m_bTransparent) {
        if (m_bGradient) {
            // Vertical bands from the start colour to the end colour.
            const int bands = std::max(1, std::min(100, C.Width()));
            // At a width of 250 there are 100 bands of 2 pixels; the last starts at 198 and is
            // stretched to the right edge, so the remainder of the division leaves no gap. A zero
            // width still gives one band and no division by zero.
            const int bandWidth = C.Width() / bands;
            const int r0 = GetRValue(m_crGradientStart), g0 = GetGValue(m_crGradientStart),
                      b0 = GetBValue(m_crGradientStart);
            const int r1 = GetRValue(m_crGradientEnd), g1 = GetGValue(m_crGradientEnd),
                      b1 = GetBValue(m_crGradientEnd);
            for (int i = 0; i < bands; ++i) {
                // Dividing by bands - 1 lets the last band reach the end colour exactly. From red
                // 0 to 200 over 100 bands, band 50 gets 200 * 50 / 99 = 101 and band 99 gets 200.
                const int steps = std::max(1, bands - 1);
                const COLORREF c =
                    RGB(r0 + (r1 - r0) * i / steps, g0 + (g1 - g0) * i / steps, b0 + (b1 - b0) * i / steps);
                CRect band(C.left + i * bandWidth, C.top,
                           i == bands - 1 ? C.right : C.left + (i + 1) * bandWidth, C.bottom);
                dc->FillSolidRect(&band, c);
            }
        } else {
            dc->FillRect(&C, m_bkBrush.GetSafeHandle() ? &m_bkBrush : &m_defaultBrush);
        }
    }
    // In this phase the text takes the background's colour and seems to vanish.
    if (m_nFlashMode == kFlashText && m_bFlashOn)
        dc->SetTextColor(m_bkBrush.GetSafeHandle() ? m_crBk : ::GetSysColor(COLOR_BTNFACE));

    const DWORD style = GetStyle();
    // The alignment styles are numbers, not separate bits, so they are masked out and compared
    // whole.
    const DWORD type = style & SS_TYPEMASK;
    UINT format;
    if (type == SS_CENTER)
        format = DT_CENTER | DT_WORDBREAK;
    else if (type == SS_RIGHT)
        format = DT_RIGHT | DT_WORDBREAK;
    else if (type == SS_LEFTNOWORDWRAP)
        format = DT_LEFT;
    else
        format = DT_LEFT | DT_WORDBREAK;
    // SS_CENTERIMAGE overrides the alignment chosen above. DT_VCENTER works only on a single line,
    // so a text with line breaks is centred across but starts at the top.
    if (style & SS_CENTERIMAGE) {
        format = DT_CENTER;
        if (text.Find("\r\n") < 0)
            format |= DT_VCENTER | DT_SINGLELINE;
    }

    if (m_bRotated) {
        dc->SetTextAlign(TA_CENTER | TA_BASELINE);
        // The origin moves to the centre and the text is put at (0, 0), so the middle of its
        // baseline is the turning point: (100, 20) in a 200 by 40 label. Wrapping, alignment
        // styles and the 3D copy do not apply on this path.
        const CPoint centre = C.CenterPoint();
        const CPoint old = dc->SetViewportOrg(centre.x, centre.y);
        dc->TextOut(0, 0, text);
        dc->SetViewportOrg(old.x, old.y);
    } else {
        CRect r = C;
        dc->DrawText(text, &r, format);
        if (m_b3D) {
            dc->SetTextColor(m_crHighlight);
            CRect h = C;
            if (m_b3DDirection)
                h.OffsetRect(2, 2);
            else
                h.OffsetRect(-2, -2);
            dc->DrawText(text, &h, format);
        }
    }
    dc->RestoreDC(saved);
}

void CSkinLabel::OnPaint() {
    CPaintDC dc(this);
    CRect C;
    GetClientRect(&C);
    // A transparent label draws straight to the screen, since copying a whole bitmap would cover
    // the parent's picture.
    if (m_bTransparent) {
        drawInto(&dc, C);
        return;
    }
    CDC memory;
    CBitmap bitmap;
    // The bitmap is made compatible with the paint context because a new memory context is
    // monochrome. If either object cannot be made, the label is drawn unbuffered.
    if (!memory.CreateCompatibleDC(&dc) || !bitmap.CreateCompatibleBitmap(&dc, C.Width(), C.Height())) {
        drawInto(&dc, C);
        return;
    }
    CBitmap* old = memory.SelectObject(&bitmap);
    drawInto(&memory, C);
    dc.BitBlt(0, 0, C.Width(), C.Height(), &memory, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected, and it is destroyed before the memory
    // context.
    memory.SelectObject(old);
}

BOOL CSkinLabel::OnEraseBkgnd(CDC*) {
    // Painting covers the whole label (or leaves the parent's picture showing).
    return TRUE;
}

void CSkinLabel::OnTimer(UINT_PTR id) {
    if (id != kFlashTimer) {
        Default();
        return;
    }
    m_bFlashOn = !m_bFlashOn;
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void CSkinLabel::OnSysColorChange() {
    m_defaultBrush.DeleteObject();
    m_defaultBrush.CreateSolidBrush(::GetSysColor(COLOR_BTNFACE));
    Default();
}

BOOL CSkinLabel::OnSetCursor(CWnd*, UINT, UINT) {
    // Returning TRUE ends the handling, so the class cursor does not replace this one. The handle
    // alone decides, whether or not the label is a link.
    if (m_hLinkCursor) {
        ::SetCursor(m_hLinkCursor);
        return TRUE;
    }
    return BOOL(Default());
}

void CSkinLabel::OnLButtonDown(UINT, CPoint) {
    if (!m_bLink) {
        Default();
        return;
    }
    if (m_bLinkNotify) {
        // The header lives on the stack, which is enough because SendMessage returns only after
        // the parent has handled it; the parent must not keep the pointer.
        LabelNotify header{m_hWnd, UINT_PTR(GetDlgCtrlID()), kLinkNotify};
        if (CWnd* parent = GetParent())
            parent->SendMessage(kNotify, WPARAM(GetDlgCtrlID()), reinterpret_cast<LPARAM>(&header));
    } else {
        // The label's text is itself what gets opened, so it has to be something the shell
        // understands.
        CString text;
        GetWindowText(text);
        ::ShellExecuteA(nullptr, "open", text, nullptr, nullptr, SW_SHOWNORMAL);
    }
}
