// Brushes, the system colours (one classic table), fills, focus rectangles, edges and the
// check-box frame control.
#include "gdi/GdiObjects.h"

#include <algorithm>
#include <array>

using namespace qmplat;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int kSysColors = 31;

const std::array<COLORREF, kSysColors>& sysColors() {
    static const std::array<COLORREF, kSysColors> colors = {
        RGB(212, 208, 200), // scroll bar
        RGB(58, 110, 165),  // desktop
        RGB(10, 36, 106),   // active caption
        RGB(128, 128, 128), // inactive caption
        RGB(212, 208, 200), // menu
        RGB(255, 255, 255), // window
        RGB(0, 0, 0),       // window frame
        RGB(0, 0, 0),       // menu text
        RGB(0, 0, 0),       // window text
        RGB(255, 255, 255), // caption text
        RGB(212, 208, 200), // active border
        RGB(212, 208, 200), // inactive border
        RGB(128, 128, 128), // application workspace
        RGB(10, 36, 106),   // highlight
        RGB(255, 255, 255), // highlight text
        RGB(212, 208, 200), // button face
        RGB(128, 128, 128), // button shadow
        RGB(128, 128, 128), // grey text
        RGB(0, 0, 0),       // button text
        RGB(212, 208, 200), // inactive caption text
        RGB(255, 255, 255), // button highlight
        RGB(64, 64, 64),    // 3-D dark shadow
        RGB(212, 208, 200), // 3-D light
        RGB(0, 0, 0),       // tooltip text
        RGB(255, 255, 225), // tooltip background
        RGB(181, 181, 181), // (unused)
        RGB(0, 0, 128),     // hot-tracked item
        RGB(166, 202, 240), // active caption gradient
        RGB(192, 192, 192), // inactive caption gradient
        RGB(10, 36, 106),   // menu highlight
        RGB(212, 208, 200), // menu bar
    };
    return colors;
}

// A brush handle or, as window classes allow, a system colour index + 1.
std::optional<COLORREF> brushColor(HBRUSH hbr) {
    auto value = reinterpret_cast<uintptr_t>(hbr);
    if (value >= 1 && value <= kSysColors)
        return sysColors()[value - 1];
    auto b = lookupGdiAs<BrushObject>(hbr, GdiKind::Brush);
    if (!b)
        return std::nullopt;
    if (b->hollow)
        return std::optional<COLORREF>(CLR_INVALID);
    return b->color;
}

void hline(DcObject& dc, int x1, int x2, int y, COLORREF c) {
    fillDeviceRect(dc, {x1, y, x2, y + 1}, c);
}
void vline(DcObject& dc, int x, int y1, int y2, COLORREF c) {
    fillDeviceRect(dc, {x, y1, x + 1, y2}, c);
}

// One ring of an edge: top and left in `light`, bottom and right in `dark`, 1 pixel wide.
void ring(DcObject& dc, const RECT& r, UINT flags, COLORREF light, COLORREF dark) {
    if (flags & BF_TOP)
        hline(dc, r.left, r.right, r.top, light);
    if (flags & BF_LEFT)
        vline(dc, r.left, r.top, r.bottom, light);
    if (flags & BF_BOTTOM)
        hline(dc, r.left, r.right, r.bottom - 1, dark);
    if (flags & BF_RIGHT)
        vline(dc, r.right - 1, r.top, r.bottom, dark);
}

} // namespace

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    Lock g(gdiMutex());
    auto b = std::make_shared<BrushObject>();
    b->color = color & 0x00FFFFFF;
    return static_cast<HBRUSH>(insertGdi(b));
}

DWORD WINAPI GetSysColor(int nIndex) {
    if (nIndex < 0 || nIndex >= kSysColors)
        return 0;
    return sysColors()[static_cast<size_t>(nIndex)];
}

HBRUSH WINAPI GetSysColorBrush(int nIndex) {
    if (nIndex < 0 || nIndex >= kSysColors)
        return nullptr;
    Lock g(gdiMutex());
    static std::array<std::shared_ptr<BrushObject>, kSysColors> brushes;
    auto& b = brushes[static_cast<size_t>(nIndex)];
    if (!b) {
        b = std::make_shared<BrushObject>();
        b->color = sysColors()[static_cast<size_t>(nIndex)];
        insertStockGdi(b);
    }
    return static_cast<HBRUSH>(b->handle);
}

int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hDC);
    if (!dc || !lprc)
        return 0;
    auto color = brushColor(hbr);
    if (!color)
        return 0;
    if (*color != CLR_INVALID)
        fillDeviceRect(*dc, dc->toDevice(*lprc), *color);
    return 1;
}

BOOL WINAPI DrawFocusRect(HDC hDC, const RECT* lprc) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hDC);
    if (!dc || !lprc)
        return FALSE;
    RECT r = dc->toDevice(*lprc);
    if (r.right <= r.left || r.bottom <= r.top)
        return TRUE;
    // A dotted frame of every other pixel, inverted, so drawing it twice restores the pixels.
    auto onFrame = [&](int x, int y) {
        bool edge = x == r.left || x == r.right - 1 || y == r.top || y == r.bottom - 1;
        return edge && ((x - r.left) + (y - r.top)) % 2 == 0;
    };
    invertDevicePixels(*dc, {r.left, r.top, r.right, r.top + 1}, onFrame);
    if (r.bottom - 1 > r.top)
        invertDevicePixels(*dc, {r.left, r.bottom - 1, r.right, r.bottom}, onFrame);
    invertDevicePixels(*dc, {r.left, r.top + 1, r.left + 1, r.bottom - 1}, onFrame);
    if (r.right - 1 > r.left)
        invertDevicePixels(*dc, {r.right - 1, r.top + 1, r.right, r.bottom - 1}, onFrame);
    return TRUE;
}

BOOL WINAPI DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT grfFlags) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc || !qrc)
        return FALSE;
    const auto& c = sysColors();
    RECT r = dc->toDevice(*qrc);
    bool mono = grfFlags & BF_MONO, flat = grfFlags & BF_FLAT;
    // Outer ring, then the inner one inside it.
    UINT outer = edge & BDR_OUTER, inner = edge & BDR_INNER;
    auto drawRing = [&](UINT kind, bool isOuter) {
        if (!kind)
            return false;
        COLORREF light, dark;
        if (mono) {
            light = dark = c[COLOR_WINDOWFRAME];
        } else if (flat) {
            light = dark = isOuter ? c[COLOR_BTNSHADOW] : c[COLOR_BTNFACE];
        } else if (kind & (BDR_RAISEDOUTER | BDR_RAISEDINNER)) {
            light = isOuter ? c[COLOR_3DLIGHT] : c[COLOR_BTNHIGHLIGHT];
            dark = isOuter ? c[COLOR_3DDKSHADOW] : c[COLOR_BTNSHADOW];
        } else {
            light = isOuter ? c[COLOR_BTNSHADOW] : c[COLOR_3DDKSHADOW];
            dark = isOuter ? c[COLOR_BTNHIGHLIGHT] : c[COLOR_3DLIGHT];
        }
        ring(*dc, r, grfFlags, light, dark);
        return true;
    };
    auto shrink = [&]() {
        if (grfFlags & BF_LEFT)
            ++r.left;
        if (grfFlags & BF_TOP)
            ++r.top;
        if (grfFlags & BF_RIGHT)
            --r.right;
        if (grfFlags & BF_BOTTOM)
            --r.bottom;
    };
    if (drawRing(outer, true))
        shrink();
    if (drawRing(inner, false))
        shrink();
    if (grfFlags & BF_MIDDLE)
        fillDeviceRect(*dc, r, mono ? c[COLOR_WINDOW] : c[COLOR_BTNFACE]);
    if (grfFlags & BF_ADJUST) {
        const DcState& s = dc->state;
        int dx = s.windowOrg.x - s.viewportOrg.x, dy = s.windowOrg.y - s.viewportOrg.y;
        *qrc = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    }
    return TRUE;
}

BOOL WINAPI DrawFrameControl(HDC hdc, LPRECT lprc, UINT uType, UINT uState) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc || !lprc)
        return FALSE;
    if (uType != DFC_BUTTON || (uState & 0xFF) != DFCS_BUTTONCHECK) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& c = sysColors();
    RECT r = dc->toDevice(*lprc);
    // A square box of the smaller side, centred in the rectangle.
    int side = std::min(r.right - r.left, r.bottom - r.top);
    if (side <= 0)
        return TRUE;
    int x0 = r.left + (r.right - r.left - side) / 2, y0 = r.top + (r.bottom - r.top - side) / 2;
    RECT box{x0, y0, x0 + side, y0 + side};
    bool inactive = uState & DFCS_INACTIVE;
    ring(*dc, box, BF_RECT, c[COLOR_BTNSHADOW], c[COLOR_BTNHIGHLIGHT]);
    RECT in{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
    ring(*dc, in, BF_RECT, c[COLOR_3DDKSHADOW], c[COLOR_3DLIGHT]);
    RECT face{in.left + 1, in.top + 1, in.right - 1, in.bottom - 1};
    bool pushed = uState & DFCS_PUSHED;
    fillDeviceRect(*dc, face, inactive || pushed ? c[COLOR_BTNFACE] : c[COLOR_WINDOW]);
    if (uState & DFCS_CHECKED) {
        // The check mark: a 7 x 7 tick, three pixels thick, centred in the face.
        COLORREF mark = inactive ? c[COLOR_GRAYTEXT] : c[COLOR_WINDOWTEXT];
        int fw = face.right - face.left, fh = face.bottom - face.top;
        int mx = face.left + (fw - 7) / 2, my = face.top + (fh - 7) / 2;
        static const int top[7] = {2, 3, 4, 3, 2, 1, 0};
        for (int i = 0; i < 7; ++i)
            fillDeviceRect(*dc, {mx + i, my + top[i], mx + i + 1, my + top[i] + 3}, mark);
    }
    return TRUE;
}
