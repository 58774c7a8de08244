// The process's GDI objects: one handle table for bitmaps, brushes, fonts, regions and device
// contexts. Handle values are never reused, so a stale handle fails instead of reaching a newer
// object. Every structure here is guarded by gdiMutex(); drawing runs with it held.
#pragma once

#include "win32/gdi.h"
#include "win32/kernel.h"

#include <pixman.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qmplat {

std::recursive_mutex& gdiMutex();

enum class GdiKind : uint8_t { Dc = 1, Bitmap = 2, Brush = 3, Font = 4, Region = 5, Icon = 6 };

// A 32-bit pixel store (x8r8g8b8, rows top down) with its pixman image.
class Surface {
public:
    Surface(int width, int height);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    uint32_t* row(int y) { return m_pixels.data() + static_cast<size_t>(y) * m_width; }
    uint32_t* pixels() { return m_pixels.data(); }
    pixman_image_t* image() const { return m_image; }
    // Keeps the top-left content that still fits and fills the rest with `fill`.
    void resize(int width, int height, uint32_t fill);

private:
    int m_width;
    int m_height;
    std::vector<uint32_t> m_pixels;
    pixman_image_t* m_image = nullptr;
};

// An owned pixman region.
class Region {
public:
    Region() { pixman_region32_init(&m_r); }
    explicit Region(const RECT& rc);
    Region(const Region& o) {
        pixman_region32_init(&m_r);
        pixman_region32_copy(&m_r, const_cast<pixman_region32_t*>(&o.m_r));
    }
    Region& operator=(const Region& o) {
        if (this != &o)
            pixman_region32_copy(&m_r, const_cast<pixman_region32_t*>(&o.m_r));
        return *this;
    }
    ~Region() { pixman_region32_fini(&m_r); }

    pixman_region32_t* get() { return &m_r; }
    const pixman_region32_t* get() const { return &m_r; }
    bool empty() const { return !pixman_region32_not_empty(const_cast<pixman_region32_t*>(&m_r)); }
    // NULLREGION, SIMPLEREGION or COMPLEXREGION.
    int complexity() const;
    RECT box() const;
    void translate(int dx, int dy) { pixman_region32_translate(&m_r, dx, dy); }
    void intersect(const Region& o) {
        pixman_region32_intersect(&m_r, &m_r, const_cast<pixman_region32_t*>(&o.m_r));
    }
    void intersectRect(const RECT& rc);
    void unite(const Region& o) { pixman_region32_union(&m_r, &m_r, const_cast<pixman_region32_t*>(&o.m_r)); }
    void subtract(const Region& o) {
        pixman_region32_subtract(&m_r, &m_r, const_cast<pixman_region32_t*>(&o.m_r));
    }
    bool contains(int x, int y) const {
        return pixman_region32_contains_point(const_cast<pixman_region32_t*>(&m_r), x, y, nullptr);
    }
    std::vector<RECT> rects() const;

private:
    pixman_region32_t m_r;
};

struct GdiObject {
    virtual ~GdiObject() = default;
    virtual GdiKind kind() const = 0;
    HGDIOBJ handle = nullptr;
    bool stock = false;
};

struct BitmapObject : GdiObject {
    GdiKind kind() const override { return GdiKind::Bitmap; }
    std::shared_ptr<Surface> surface;
    int selectedIn = 0; // contexts that hold it
};

struct BrushObject : GdiObject {
    GdiKind kind() const override { return GdiKind::Brush; }
    COLORREF color = 0;
    bool hollow = false;
};

struct FontObject : GdiObject {
    GdiKind kind() const override { return GdiKind::Font; }
    LOGFONTA logFont{};
};

// An icon: its pixels with their transparency (alpha 0 shows what is under it, anything else
// the pixel). Icons live in the same table but are window-system objects: GetGuiResources
// (GR_GDIOBJECTS) does not count them and DeleteObject refuses them.
struct IconObject : GdiObject {
    GdiKind kind() const override { return GdiKind::Icon; }
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, rows top down
    bool shared = false;          // a resource icon: DestroyIcon leaves it
};

struct RegionObject : GdiObject {
    GdiKind kind() const override { return GdiKind::Region; }
    Region region;
};

// What a context draws on: a surface, where its device (0, 0) lies on that surface, and the
// part of the surface it may touch (device coordinates). Window contexts get theirs from the
// window layer; a memory context's is its selected bitmap.
struct DcTarget {
    std::shared_ptr<Surface> surface;
    POINT origin{};
    Region visible;
};

struct DcState {
    std::shared_ptr<BitmapObject> bitmap;
    std::shared_ptr<BrushObject> brush;
    std::shared_ptr<FontObject> font;
    COLORREF textColor = 0x000000;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    UINT textAlign = 0;
    int mapMode = MM_TEXT;
    POINT windowOrg{};
    POINT viewportOrg{};
    std::optional<Region> clip; // device coordinates
};

enum class DcType { Memory, Window, Info };

struct DcObject : GdiObject {
    GdiKind kind() const override { return GdiKind::Dc; }
    DcType type = DcType::Memory;
    DcState state;
    std::vector<DcState> saved;
    DcTarget target; // window contexts
    HWND window = nullptr;

    POINT toDevice(int x, int y) const {
        return {x - state.windowOrg.x + state.viewportOrg.x, y - state.windowOrg.y + state.viewportOrg.y};
    }
    RECT toDevice(const RECT& rc) const {
        POINT a = toDevice(rc.left, rc.top), b = toDevice(rc.right, rc.bottom);
        return {a.x, a.y, b.x, b.y};
    }
    // The surface this context draws on (null for an information context).
    std::shared_ptr<Surface> surface() const;
    // Where device (0, 0) is on that surface.
    POINT origin() const;
    // The pixels drawing may touch, in surface coordinates: visible part and clip region.
    Region drawable() const;
};

// Handle table; gdiMutex() held.
HGDIOBJ insertGdi(std::shared_ptr<GdiObject> object);
// A stock object: never deleted, not counted by GetGuiResources.
HGDIOBJ insertStockGdi(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> lookupGdi(HGDIOBJ h);
template <class T> std::shared_ptr<T> lookupGdiAs(HGDIOBJ h, GdiKind kind) {
    auto o = lookupGdi(h);
    if (!o || o->kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(o);
}
std::shared_ptr<DcObject> lookupDc(HDC hdc);
bool removeGdi(HGDIOBJ h);
size_t liveGdiObjects();

// Stock objects (created on first use).
std::shared_ptr<BrushObject> stockBrush(int index);
std::shared_ptr<FontObject> stockFont(int index);
std::shared_ptr<BitmapObject> stockBitmap();

// Makes a window context over `target`; the window layer updates the target on each use.
HDC createWindowDc(HWND hwnd, DcTarget target);

// COLORREF <-> surface pixel.
inline uint32_t pixelOf(COLORREF c) {
    return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}
inline COLORREF colorOf(uint32_t p) {
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// Fills the rectangle (device coordinates) of a context with one colour, clipped.
void fillDeviceRect(DcObject& dc, const RECT& rc, COLORREF color);
// XORs the pixels of the rectangle (device coordinates) where `pattern(x, y)` holds, clipped.
template <class F> void invertDevicePixels(DcObject& dc, const RECT& rc, F pattern);

// The display's pixels per inch (x, y) and size, from the machine profile.
POINT displayDpi();
SIZE screenSize();

} // namespace qmplat

template <class F> void qmplat::invertDevicePixels(DcObject& dc, const RECT& rc, F pattern) {
    auto s = dc.surface();
    if (!s)
        return;
    POINT o = dc.origin();
    Region area = dc.drawable();
    area.intersectRect({rc.left + o.x, rc.top + o.y, rc.right + o.x, rc.bottom + o.y});
    for (const RECT& r : area.rects())
        for (int y = r.top; y < r.bottom; ++y) {
            uint32_t* row = s->row(y);
            for (int x = r.left; x < r.right; ++x)
                if (pattern(x - o.x, y - o.y))
                    row[x] ^= 0x00FFFFFFu;
        }
}
