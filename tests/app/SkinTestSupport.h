// Helpers for the skinned windows' tests: a memory canvas, the pixels a top-level window shows
// (through the headless screen), and a bounded message pump.
#pragma once

#include "mfc/afxwin.h"
#include "qmplatform/screen.h"
#include "win32.h"

#include <algorithm>
#include <cstdlib>

namespace skintest {

class Canvas {
public:
    Canvas(int width, int height, COLORREF fill) : m_width(width), m_height(height) {
        m_dc = ::CreateCompatibleDC(nullptr);
        m_bitmap = ::CreateCompatibleBitmap(m_dc, width, height);
        m_old = ::SelectObject(m_dc, m_bitmap);
        RECT all{0, 0, width, height};
        HBRUSH b = ::CreateSolidBrush(fill);
        ::FillRect(m_dc, &all, b);
        ::DeleteObject(b);
    }
    ~Canvas() {
        ::SelectObject(m_dc, m_old);
        ::DeleteObject(m_bitmap);
        ::DeleteDC(m_dc);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HDC dc() const { return m_dc; }
    COLORREF at(int x, int y) const { return ::GetPixel(m_dc, x, y); }

private:
    int m_width, m_height;
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_old;
};

// The top-level window holding `hwnd`.
inline HWND topLevelOf(HWND hwnd) {
    while (hwnd && (::GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD))
        hwnd = ::GetParent(hwnd);
    return hwnd;
}

// What the screen shows at point (x, y) of `hwnd`'s client area, as a COLORREF.
inline COLORREF shownPixel(HWND hwnd, int x, int y) {
    HWND top = topLevelOf(hwnd);
    qmplat::ScreenImage image = qmplat::captureWindow(top);
    POINT p{x, y};
    ::ClientToScreen(hwnd, &p);
    RECT window{};
    ::GetWindowRect(top, &window);
    const int wx = p.x - window.left, wy = p.y - window.top;
    if (wx < 0 || wy < 0 || wx >= image.width || wy >= image.height)
        return CLR_INVALID;
    const uint32_t v = image.pixels[size_t(wy) * image.width + wx];
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

inline bool near(COLORREF a, COLORREF b, int tolerance = 8) {
    return std::abs(int(GetRValue(a)) - int(GetRValue(b))) <= tolerance &&
           std::abs(int(GetGValue(a)) - int(GetGValue(b))) <= tolerance &&
           std::abs(int(GetBValue(a)) - int(GetBValue(b))) <= tolerance;
}

// How many pixels of `hwnd`'s client area, from column `fromX` on, the screen shows within
// `tolerance` of `colour` (0: exactly it).
inline int countShown(HWND hwnd, COLORREF colour, int tolerance = 0, int fromX = 0) {
    RECT c{};
    ::GetClientRect(hwnd, &c);
    int n = 0;
    for (int y = 0; y < c.bottom - c.top; ++y)
        for (int x = fromX; x < c.right - c.left; ++x) {
            const COLORREF shown = shownPixel(hwnd, x, y);
            if (shown != CLR_INVALID && near(shown, colour, tolerance))
                ++n;
        }
    return n;
}

// Dispatches what is queued for this thread, at most `rounds` messages.
inline void pump(int rounds = 200) {
    MSG msg;
    for (int i = 0; i < rounds && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

// Shows and paints a window now.
inline void showAndPaint(CWnd& wnd) {
    wnd.ShowWindow(SW_SHOWNA);
    ::RedrawWindow(wnd.GetSafeHwnd(), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pump();
}

// A rectangle of `child` in `parent`'s client coordinates.
inline CRect rectIn(const CWnd& parent, HWND child) {
    CRect r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent.GetSafeHwnd(), reinterpret_cast<LPPOINT>(&r), 2);
    return r;
}

} // namespace skintest
