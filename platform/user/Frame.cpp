// The frame of captioned windows in the classic look: a raised border, the caption band with
// the small icon and the caption in bold, and the close box.
#include "user/Frame.h"

#include "gdi/Icons.h"
#include "kernel/KernelObject.h"
#include "qmplatform/screen.h"
#include "user/Paint.h"
#include "win32.h"

#include <algorithm>
#include <string>

namespace qmplat {

namespace {

// The frame's sizes, as GetSystemMetrics gives them (SM_CXDLGFRAME, SM_CXFRAME, SM_CYCAPTION).
constexpr int kDialogFrame = 3, kThickFrame = 4, kCaption = 19;
constexpr int kCaptionBand = kCaption - 1; // without the line under it
constexpr int kSmallIcon = 16;
constexpr int kCloseWidth = 16, kCloseHeight = 14;

// WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be set; a window with
// only a plain border does not count.
bool captioned(DWORD style) {
    return (style & WS_CAPTION) == WS_CAPTION;
}

int borderOf(DWORD style) {
    return (style & WS_THICKFRAME) ? kThickFrame : kDialogFrame;
}

bool inside(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The close box's cross: two diagonals two pixels thick.
void drawCross(HDC dc, const RECT& box) {
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    int size = 8;
    // In the 16 by 14 close box the cross starts 4 pixels from the left and 3 from the top.
    int x0 = box.left + (box.right - box.left - size) / 2,
        y0 = box.top + (box.bottom - box.top - size + 1) / 2;
    // Seven rows, each with two pixels of either diagonal: row 0 covers columns 0-1 and 6-7, and
    // in row 3 both meet in columns 3-4.
    for (int i = 0; i < size - 1; ++i) {
        RECT a{x0 + i, y0 + i, x0 + i + 2, y0 + i + 1};
        RECT b{x0 + size - 2 - i, y0 + i, x0 + size - i, y0 + i + 1};
        FillRect(dc, &a, black);
        FillRect(dc, &b, black);
    }
}

} // namespace

// A captioned window with the dialog frame gives 3, 22, 3, 3, one with the thick frame 4, 23, 4,
// 4. Without a caption the insets are zero, so the whole window is client area.
RECT frameInsets(DWORD style) {
    if (!captioned(style))
        return {0, 0, 0, 0};
    int b = borderOf(style);
    return {b, b + kCaption, b, b};
}

// For a dialog frame 200 wide with WS_SYSMENU the caption is (3, 3)-(197, 21), the icon (5,
// 4)-(21, 20) and the close box (179, 5)-(195, 19). Row 21 stays free as the line above the client
// area.
FrameLayout frameLayout(DWORD style, SIZE window) {
    FrameLayout l;
    if (!captioned(style))
        return l;
    int b = l.border = borderOf(style);
    l.caption = {b, b, window.cx - b, b + kCaptionBand};
    if (style & WS_SYSMENU) {
        l.icon = {b + 2, b + 1, b + 2 + kSmallIcon, b + 1 + kSmallIcon};
        int right = window.cx - b - 2;
        l.closeBox = {right - kCloseWidth, b + 2, right, b + 2 + kCloseHeight};
    }
    return l;
}

// The point is in window coordinates. The order matters: the close box and the icon lie within the
// caption band, so they must be tested before it.
int frameHitTest(DWORD style, SIZE window, POINT p) {
    if (p.x < 0 || p.y < 0 || p.x >= window.cx || p.y >= window.cy)
        return HTNOWHERE;
    RECT in = frameInsets(style);
    if (p.x >= in.left && p.y >= in.top && p.x < window.cx - in.right && p.y < window.cy - in.bottom)
        return HTCLIENT;
    FrameLayout l = frameLayout(style, window);
    // Without WS_SYSMENU this rectangle and the icon's are empty, and no point is inside an empty
    // one.
    if (inside(l.closeBox, p))
        return HTCLOSE;
    if (inside(l.icon, p))
        return HTSYSMENU;
    // The caption with the line under it, down to the client area.
    RECT caption = l.caption;
    caption.bottom = in.top;
    if (inside(caption, p))
        return HTCAPTION;
    return HTBORDER;
}

// A child's rect counts from its parent's client area, so each ancestor adds its position and its
// client offset. A child at (10, 10) in a dialog-framed window at (100, 50) lies at (113, 82). The
// walk ends at the first parent that is not found.
POINT windowScreenOrigin(const std::shared_ptr<Window>& w) {
    POINT o{w->rect.left, w->rect.top};
    for (auto p = w->parent ? findWindow(w->parent) : nullptr; p;
         p = p->parent ? findWindow(p->parent) : nullptr) {
        POINT c = clientOffset(*p);
        o.x += p->rect.left + c.x;
        o.y += p->rect.top + c.y;
    }
    return o;
}

POINT clientScreenOrigin(const std::shared_ptr<Window>& w) {
    POINT o = windowScreenOrigin(w), c = clientOffset(*w);
    return {o.x + c.x, o.y + c.y};
}

// Clamped at zero, since a window can be smaller than its frame: a height of 20 less 22 and 3
// would give -5.
SIZE clientSize(const Window& w) {
    RECT in = frameInsets(w.style);
    return {std::max<LONG>(0, w.rect.right - w.rect.left - in.left - in.right),
            std::max<LONG>(0, w.rect.bottom - w.rect.top - in.top - in.bottom)};
}

POINT clientOffset(const Window& w) {
    RECT in = frameInsets(w.style);
    return {in.left, in.top};
}

bool drawWindowFrame(HWND hwnd) {
    DWORD style;
    SIZE size;
    std::string caption;
    HICON icon;
    {
        // Everything needed is copied under the kernel lock, so the drawing below runs without it
        // and does not touch the window's record.
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = findWindow(hwnd);
        if (!w)
            return false;
        style = w->style;
        size = {w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
        caption = w->text;
        icon = windowIcon(hwnd, ICON_SMALL);
        if (!icon)
            icon = windowIcon(hwnd, ICON_BIG);
    }
    if (!captioned(style))
        return true;
    HDC dc = GetWindowDC(hwnd);
    if (!dc)
        return false;
    FrameLayout l = frameLayout(style, size);
    RECT all{0, 0, size.cx, size.cy};
    // Border: a raised edge, then button face up to the client area.
    RECT in = frameInsets(style);
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    // Four strips that overlap in the corners and leave the client area untouched. The top one
    // also paints the line under the caption.
    RECT parts[] = {{0, 0, size.cx, in.top},
                    {0, 0, in.left, size.cy},
                    {size.cx - in.right, 0, size.cx, size.cy},
                    {0, size.cy - in.bottom, size.cx, size.cy}};
    for (RECT& r : parts)
        FillRect(dc, &r, face);
    // Drawn after the strips, which would otherwise paint over the edge.
    DrawEdge(dc, &all, EDGE_RAISED, BF_RECT);
    FillRect(dc, &l.caption, GetSysColorBrush(COLOR_ACTIVECAPTION));
    int textLeft = l.caption.left + 2;
    if (style & WS_SYSMENU) {
        if (icon)
            drawIconScaled(dc, l.icon.left, l.icon.top, kSmallIcon, icon);
        // The text keeps clear of the icon's place even when there is no icon to draw.
        textLeft = l.icon.right + 2;
        RECT box = l.closeBox;
        FillRect(dc, &box, face);
        DrawEdge(dc, &box, EDGE_RAISED, BF_RECT);
        drawCross(dc, box);
    }
    // The caption in the dialog font, bold.
    LOGFONTA lf{};
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfWeight = FW_BOLD;
    HFONT font = CreateFontIndirectA(&lf);
    // If no font could be made, the text is drawn with the one the context already has.
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    RECT text{textLeft, l.caption.top, (style & WS_SYSMENU) ? l.closeBox.left - 2 : l.caption.right - 2,
              l.caption.bottom};
    DrawTextA(dc, caption.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The font must leave the context before it is deleted.
    if (old)
        SelectObject(dc, old);
    if (font)
        DeleteObject(font);
    ReleaseDC(hwnd, dc);
    return true;
}

} // namespace qmplat
