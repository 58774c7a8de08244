// Regions over pixman, the clip region of a context, and rectangle helpers.
#include "gdi/GdiObjects.h"

#include <algorithm>

using namespace qmplat;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Null for an unknown handle or one of another kind, with ERROR_INVALID_HANDLE already set by
// lookupGdiAs, so callers just return their failure value.
std::shared_ptr<RegionObject> regionOf(HRGN h) {
    return lookupGdiAs<RegionObject>(h, GdiKind::Region);
}

// Sorts the corners, so they may come in either order: (10, 20, 0, 5) becomes {0, 5, 10, 20}.
RECT ordered(int x1, int y1, int x2, int y2) {
    return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// The clip of a context in device coordinates: its own region, or everything it shows.
Region clipOrVisible(const DcObject& dc) {
    // The context's own clip is returned as it is, without cutting it to the visible part;
    // GetClipBox does that itself for window contexts.
    if (dc.state.clip)
        return *dc.state.clip;
    // A memory context shows its whole bitmap, and without a surface the region is 0 x 0, that is,
    // empty.
    if (dc.type == DcType::Memory) {
        auto s = dc.surface();
        return Region(RECT{0, 0, s ? s->width() : 0, s ? s->height() : 0});
    }
    if (dc.type == DcType::Window)
        return dc.target.visible;
    // An information context has no surface to measure, so the screen size stands for its extent.
    SIZE screen = screenSize();
    return Region(RECT{0, 0, screen.cx, screen.cy});
}

} // namespace

HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
    Lock g(gdiMutex());
    auto r = std::make_shared<RegionObject>();
    r->region = Region(ordered(x1, y1, x2, y2));
    return static_cast<HRGN>(insertGdi(r));
}

HRGN WINAPI CreateRectRgnIndirect(const RECT* lprect) {
    if (!lprect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // No lock is needed before this, since only the caller's rectangle is read; CreateRectRgn
    // takes it.
    return CreateRectRgn(lprect->left, lprect->top, lprect->right, lprect->bottom);
}

BOOL WINAPI SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) {
    Lock g(gdiMutex());
    auto r = regionOf(hrgn);
    if (!r)
        return FALSE;
    r->region = Region(ordered(left, top, right, bottom));
    return TRUE;
}

int WINAPI CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
    Lock g(gdiMutex());
    auto dst = regionOf(hrgnDst);
    auto a = regionOf(hrgnSrc1);
    if (!dst || !a)
        return ERROR;
    // Relies on the five modes being consecutive, from RGN_AND up to RGN_COPY, so the switch below
    // meets only values it handles.
    if (iMode < RGN_AND || iMode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    // A copy is settled before the second source is looked up, so hrgnSrc2 may be null in this
    // mode.
    if (iMode == RGN_COPY) {
        dst->region = a->region;
        return dst->region.complexity();
    }
    auto b = regionOf(hrgnSrc2);
    if (!b)
        return ERROR;
    // The operands may be the destination itself: work on copies.
    Region x = a->region, y = b->region, out;
    switch (iMode) {
    case RGN_AND:
        pixman_region32_intersect(out.get(), x.get(), y.get());
        break;
    case RGN_OR:
        pixman_region32_union(out.get(), x.get(), y.get());
        break;
    case RGN_DIFF:
        pixman_region32_subtract(out.get(), x.get(), y.get());
        break;
    // The union of both differences: spans 0..10 and 5..15 leave 0..5 and 10..15.
    case RGN_XOR: {
        Region left, right;
        pixman_region32_subtract(left.get(), x.get(), y.get());
        pixman_region32_subtract(right.get(), y.get(), x.get());
        pixman_region32_union(out.get(), left.get(), right.get());
        break;
    }
    }
    dst->region = out;
    return dst->region.complexity();
}

int WINAPI OffsetRgn(HRGN hrgn, int x, int y) {
    Lock g(gdiMutex());
    auto r = regionOf(hrgn);
    if (!r)
        return ERROR;
    r->region.translate(x, y);
    return r->region.complexity();
}

BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y) {
    Lock g(gdiMutex());
    auto r = regionOf(hrgn);
    // A bad handle gives FALSE just like a point outside, but with the last error set.
    return r && r->region.contains(x, y);
}

int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc) {
    Lock g(gdiMutex());
    auto r = regionOf(hrgn);
    if (!r || !lprc)
        return ERROR;
    *lprc = r->region.box();
    return r->region.complexity();
}

BOOL WINAPI EqualRgn(HRGN hrgn1, HRGN hrgn2) {
    Lock g(gdiMutex());
    auto a = regionOf(hrgn1), b = regionOf(hrgn2);
    if (!a || !b)
        return FALSE;
    // Compares what the regions cover, so two different handles can be equal.
    return pixman_region32_equal(a->region.get(), b->region.get());
}

int WINAPI SelectClipRgn(HDC hdc, HRGN hrgn) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return ERROR;
    // A null region removes the clip, while a bad handle returns before the old clip is touched.
    if (!hrgn) {
        dc->state.clip.reset();
    } else {
        auto r = regionOf(hrgn);
        if (!r)
            return ERROR;
        // The region is copied, in device coordinates.
        dc->state.clip = r->region;
    }
    return clipOrVisible(*dc).complexity();
}

int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return ERROR;
    Region clip = clipOrVisible(*dc);
    clip.intersectRect(dc->toDevice(RECT{left, top, right, bottom}));
    // The result is stored as the context's own clip even if it had none, starting then from a
    // copy of what it shows at this moment. Later calls narrow that stored region further.
    dc->state.clip = clip;
    return clip.complexity();
}

int WINAPI GetClipBox(HDC hdc, LPRECT lprect) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc || !lprect)
        return ERROR;
    Region clip = clipOrVisible(*dc);
    // A selected clip may reach past the part of the window that shows, so it is cut to it here.
    // The local copy changes, not the context's clip.
    if (dc->type == DcType::Window)
        clip.intersect(dc->target.visible);
    RECT b = clip.box();
    const DcState& s = dc->state;
    // Reverses toDevice to hand back logical units: with windowOrg.x 10 and viewportOrg.x 0,
    // device 5 becomes 15, which toDevice maps to 5 again.
    int dx = s.windowOrg.x - s.viewportOrg.x, dy = s.windowOrg.y - s.viewportOrg.y;
    *lprect = {b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
    return clip.complexity();
}

// Returns -1 for a bad handle, 0 when no clip is set (hrgn is left as it was) and 1 when the clip
// was copied into hrgn, in device coordinates.
int WINAPI GetClipRgn(HDC hdc, HRGN hrgn) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    auto r = regionOf(hrgn);
    if (!dc || !r)
        return -1;
    if (!dc->state.clip)
        return 0;
    r->region = *dc->state.clip;
    return 1;
}

BOOL WINAPI SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
    if (!lprc)
        return FALSE;
    *lprc = {xLeft, yTop, xRight, yBottom};
    return TRUE;
}

BOOL WINAPI SetRectEmpty(LPRECT lprc) {
    return SetRect(lprc, 0, 0, 0, 0);
}

BOOL WINAPI CopyRect(LPRECT lprcDst, const RECT* lprcSrc) {
    if (!lprcDst || !lprcSrc)
        return FALSE;
    *lprcDst = *lprcSrc;
    return TRUE;
}

// Negative amounts shrink: {0, 0, 10, 10} by -2 gives {2, 2, 8, 8}. Shrinking by more than half
// crosses the edges, and IsRectEmpty then treats the result as empty.
BOOL WINAPI InflateRect(LPRECT lprc, int dx, int dy) {
    if (!lprc)
        return FALSE;
    lprc->left -= dx;
    lprc->right += dx;
    lprc->top -= dy;
    lprc->bottom += dy;
    return TRUE;
}

BOOL WINAPI OffsetRect(LPRECT lprc, int dx, int dy) {
    if (!lprc)
        return FALSE;
    lprc->left += dx;
    lprc->right += dx;
    lprc->top += dy;
    lprc->bottom += dy;
    return TRUE;
}

BOOL WINAPI IsRectEmpty(const RECT* lprc) {
    // Null counts as empty, and so does a rectangle whose edges are equal or crossed.
    return !lprc || lprc->right <= lprc->left || lprc->bottom <= lprc->top;
}

BOOL WINAPI PtInRect(const RECT* lprc, POINT pt) {
    // The left and top edges are inside, the right and bottom ones outside, so adjoining
    // rectangles share no point.
    return lprc && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}

BOOL WINAPI IntersectRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (!lprcDst || !a || !b)
        return FALSE;
    // Built in a local first, so the destination may be one of the sources. {0, 0, 10, 10} and {5,
    // 5, 20, 20} give {5, 5, 10, 10}; rectangles that merely touch give an empty result and FALSE.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        *lprcDst = {0, 0, 0, 0};
        return FALSE;
    }
    *lprcDst = r;
    return TRUE;
}

BOOL WINAPI UnionRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (!lprcDst || !a || !b)
        return FALSE;
    // An empty operand is ignored rather than merged, because its coordinates would stretch the
    // result: {0, 0, 0, 0} with {5, 5, 10, 10} stays {5, 5, 10, 10}.
    if (IsRectEmpty(a)) {
        *lprcDst = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
    } else if (IsRectEmpty(b)) {
        *lprcDst = *a;
    } else {
        *lprcDst = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    }
    return !IsRectEmpty(lprcDst);
}

BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
    // A null pointer equals nothing, not even another null.
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
