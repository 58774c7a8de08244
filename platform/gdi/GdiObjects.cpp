// The GDI handle table, surfaces, regions, stock objects and object-level functions.
#include "gdi/GdiObjects.h"

#include "kernel/MachineContext.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qmplat {

namespace {

// Keeps GDI objects in one process-wide table keyed by handle value, and supplies the surfaces,
// regions and stock objects that drawing rests on. insertGdi gives an object its handle and stores
// it, lookups return a shared reference, and removeGdi drops only the table's own, so a selected
// brush or font can outlive its handle. A fill runs from a context to its surface, is cut to the
// drawable region and reaches pixman as boxes. The table and the stock caches have no lock of
// their own: entry points take gdiMutex(), and the internal functions rely on their caller holding
// it. Serials only grow, so a deleted handle is not handed out again.
struct Table {
    std::map<uintptr_t, std::shared_ptr<GdiObject>> objects;
    uint64_t next = 1;
    size_t stock = 0;
};

Table& table() {
    static Table* t = new Table; // lives to the end of the process, past static destructors
    return *t;
}

uintptr_t keyOf(HGDIOBJ h) {
    return reinterpret_cast<uintptr_t>(h);
}

// Handle values carry their kind in the low nibble and a serial above it, inside 32 bits, in a
// range of their own so kernel handles never look like GDI handles.
HGDIOBJ makeHandle(uint64_t serial, GdiKind kind) {
    // Serial 3 gives 0x40000030 plus the kind. A kind above 15 would spill into the serial.
    uintptr_t v = 0x40000000u + (static_cast<uintptr_t>(serial) << 4) + static_cast<uintptr_t>(kind);
    return reinterpret_cast<HGDIOBJ>(v);
}

// Registers the object under its base type and returns the typed pointer for the caller's cache.
template <class T> std::shared_ptr<T> makeStock(std::shared_ptr<T> o) {
    insertStockGdi(o);
    return o;
}

} // namespace

std::recursive_mutex& gdiMutex() {
    // Allocated and not freed, so the mutex can still be locked while static objects are
    // destroyed.
    static auto* m = new std::recursive_mutex;
    return *m;
}

// Sizes below 1 become 1, so there is at least one pixel. The pixel count uses m_width and
// m_height, so the class must declare those before m_pixels.
Surface::Surface(int width, int height)
    : m_width(std::max(width, 1)), m_height(std::max(height, 1)),
      m_pixels(static_cast<size_t>(m_width) * m_height, 0xFF000000u) {
    // pixman uses this buffer directly without copying it, so m_pixels must not reallocate while
    // m_image exists. The last argument is the row length in bytes.
    m_image = pixman_image_create_bits(PIXMAN_x8r8g8b8, m_width, m_height, m_pixels.data(), m_width * 4);
}

Surface::~Surface() {
    if (m_image)
        pixman_image_unref(m_image);
}

void Surface::resize(int width, int height, uint32_t fill) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    // An unchanged size returns early: the contents stay and fill is not applied.
    if (width == m_width && height == m_height)
        return;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, fill);
    // Keeps the top-left part common to both sizes. row() still reads the old buffer because the
    // swap comes later.
    for (int y = 0; y < std::min(height, m_height); ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * width], row(y),
                    sizeof(uint32_t) * std::min(width, m_width));
    if (m_image)
        pixman_image_unref(m_image);
    // The old image is released first because it points into the old pixels, which are freed when
    // this function returns. An image pointer obtained before a resize must not be used after it.
    m_pixels.swap(pixels);
    m_width = width;
    m_height = height;
    m_image = pixman_image_create_bits(PIXMAN_x8r8g8b8, m_width, m_height, m_pixels.data(), m_width * 4);
}

Region::Region(const RECT& rc) {
    // An empty or inverted rectangle gives an empty region; a negative width cast to unsigned
    // would become huge.
    if (rc.right > rc.left && rc.bottom > rc.top)
        pixman_region32_init_rect(&m_r, rc.left, rc.top, static_cast<unsigned>(rc.right - rc.left),
                                  static_cast<unsigned>(rc.bottom - rc.top));
    else
        pixman_region32_init(&m_r);
}

int Region::complexity() const {
    // pixman's function takes a non-const pointer though it only reads, hence the cast.
    int n = pixman_region32_n_rects(const_cast<pixman_region32_t*>(&m_r));
    return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RECT Region::box() const {
    // All empty regions answer the same zero rectangle, wherever their extents lie.
    if (empty())
        return {0, 0, 0, 0};
    const pixman_box32_t* b = pixman_region32_extents(const_cast<pixman_region32_t*>(&m_r));
    return {b->x1, b->y1, b->x2, b->y2};
}

void Region::intersectRect(const RECT& rc) {
    if (rc.right <= rc.left || rc.bottom <= rc.top) {
        pixman_region32_clear(&m_r);
        return;
    }
    pixman_region32_intersect_rect(&m_r, &m_r, rc.left, rc.top, static_cast<unsigned>(rc.right - rc.left),
                                   static_cast<unsigned>(rc.bottom - rc.top));
}

std::vector<RECT> Region::rects() const {
    int n = 0;
    // The array belongs to the region and is valid only until the region changes, so the boxes are
    // copied out.
    const pixman_box32_t* b = pixman_region32_rectangles(const_cast<pixman_region32_t*>(&m_r), &n);
    std::vector<RECT> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back({b[i].x1, b[i].y1, b[i].x2, b[i].y2});
    return out;
}

// A memory context draws on whichever bitmap is selected at the moment, a window context on its
// target. The result can be null, which callers must check.
std::shared_ptr<Surface> DcObject::surface() const {
    if (type == DcType::Memory)
        return state.bitmap ? state.bitmap->surface : nullptr;
    return target.surface;
}

POINT DcObject::origin() const {
    return type == DcType::Memory ? POINT{0, 0} : target.origin;
}

Region DcObject::drawable() const {
    auto s = surface();
    if (!s)
        return Region();
    Region r;
    if (type == DcType::Memory)
        r = Region(RECT{0, 0, s->width(), s->height()});
    else
        r = target.visible;
    // The clip is relative to the context's origin, so it is applied before the translation.
    if (state.clip)
        r.intersect(*state.clip);
    POINT o = origin();
    // Moves to surface coordinates: with origin (100, 50), a visible area of 0, 0, 20, 10 becomes
    // 100, 50, 120, 60. The intersection after it keeps drawing inside the pixel buffer.
    r.translate(o.x, o.y);
    r.intersectRect({0, 0, s->width(), s->height()});
    return r;
}

HGDIOBJ insertGdi(std::shared_ptr<GdiObject> object) {
    Table& t = table();
    // The kind is read and the handle stored in the object before the pointer is moved into the
    // table.
    HGDIOBJ h = makeHandle(t.next++, object->kind());
    object->handle = h;
    t.objects[keyOf(h)] = std::move(object);
    return h;
}

HGDIOBJ insertStockGdi(std::shared_ptr<GdiObject> object) {
    object->stock = true;
    // The count is never lowered, which holds because DeleteObject leaves stock objects in the
    // table.
    ++table().stock;
    return insertGdi(std::move(object));
}

std::shared_ptr<GdiObject> lookupGdi(HGDIOBJ h) {
    auto& objects = table().objects;
    auto it = objects.find(keyOf(h));
    // An unknown handle gives null without setting the last error; that is left to callers. The
    // returned reference keeps the object alive even if its handle is removed meanwhile.
    return it == objects.end() ? nullptr : it->second;
}

std::shared_ptr<DcObject> lookupDc(HDC hdc) {
    return lookupGdiAs<DcObject>(hdc, GdiKind::Dc);
}

bool removeGdi(HGDIOBJ h) {
    return table().objects.erase(keyOf(h)) > 0;
}

size_t liveGdiObjects() {
    size_t icons = 0;
    // Stock icons are already part of the stock count, so only the others are counted here. Ten
    // objects with four stock, one of those an icon, and two other icons leave 10 - 4 - 2 = 4.
    for (const auto& [key, o] : table().objects)
        icons += o->kind() == GdiKind::Icon && !o->stock;
    return table().objects.size() - table().stock - icons;
}

std::shared_ptr<BrushObject> stockBrush(int index) {
    static std::map<int, std::shared_ptr<BrushObject>> brushes;
    auto it = brushes.find(index);
    if (it != brushes.end())
        return it->second;
    static const COLORREF colors[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                      RGB(64, 64, 64),    RGB(0, 0, 0),       0};
    // The index goes straight into colors, so this range check must precede its use. Refused
    // indexes are not cached.
    if (index < WHITE_BRUSH || index > NULL_BRUSH)
        return nullptr;
    auto b = std::make_shared<BrushObject>();
    b->color = colors[index];
    // A hollow brush fills nothing: FillRect succeeds without painting, so its colour does not
    // matter.
    b->hollow = index == NULL_BRUSH;
    brushes[index] = makeStock(b);
    return b;
}

std::shared_ptr<FontObject> stockFont(int index) {
    static std::map<int, std::shared_ptr<FontObject>> fonts;
    if (index != ANSI_VAR_FONT && index != SYSTEM_FONT && index != DEVICE_DEFAULT_FONT &&
        index != DEFAULT_GUI_FONT)
        return nullptr;
    // The dialog font: 8 points at the display's vertical resolution; the system font is larger.
    int points = index == DEFAULT_GUI_FONT || index == ANSI_VAR_FONT ? 8 : 10;
    // Negative means em size to emPixels. At 96 dpi, 8 points give 768 / 72 = 10.67, so -11; 10
    // points give -13.
    LONG height = -MulDiv(points, displayDpi().y, 72);
    auto it = fonts.find(index);
    if (it != fonts.end()) {
        // The cached object is changed in place, so contexts that already have this font selected
        // see the new height too.
        it->second->logFont.lfHeight = height; // follows the machine's display
        return it->second;
    }
    auto f = std::make_shared<FontObject>();
    f->logFont.lfHeight = height;
    f->logFont.lfWeight = index == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
    f->logFont.lfCharSet = DEFAULT_CHARSET;
    std::strcpy(f->logFont.lfFaceName, index == DEFAULT_GUI_FONT ? "MS Shell Dlg" : "System");
    fonts[index] = makeStock(f);
    return f;
}

std::shared_ptr<BitmapObject> stockBitmap() {
    static std::shared_ptr<BitmapObject> b;
    if (!b) {
        b = std::make_shared<BitmapObject>();
        // One pixel gives a new memory context something valid to draw on. The bitmap is shared by
        // all contexts that have not selected another.
        b->surface = std::make_shared<Surface>(1, 1);
        makeStock(b);
    }
    return b;
}

void fillDeviceRect(DcObject& dc, const RECT& rc, COLORREF color) {
    auto s = dc.surface();
    if (!s)
        return;
    POINT o = dc.origin();
    Region area = dc.drawable();
    // rc is relative to the context's origin while the drawable area is in surface coordinates,
    // hence the offset. An inverted rc leaves the area empty.
    area.intersectRect({rc.left + o.x, rc.top + o.y, rc.right + o.x, rc.bottom + o.y});
    if (area.empty())
        return;
    uint32_t p = pixelOf(color);
    // Multiplying by 0x101 spreads 8 bits over 16, so 0xFF becomes 0xFFFF and 0x80 becomes 0x8080.
    pixman_color_t c{static_cast<uint16_t>(((p >> 16) & 0xFF) * 0x101),
                     static_cast<uint16_t>(((p >> 8) & 0xFF) * 0x101),
                     static_cast<uint16_t>((p & 0xFF) * 0x101), 0xFFFF};
    std::vector<RECT> rects = area.rects();
    std::vector<pixman_box32_t> boxes;
    boxes.reserve(rects.size());
    for (const RECT& r : rects)
        boxes.push_back({r.left, r.top, r.right, r.bottom});
    pixman_image_fill_boxes(PIXMAN_OP_SRC, s->image(), &c, static_cast<int>(boxes.size()), boxes.data());
}

POINT displayDpi() {
    qmsim::Profile p = currentProfile();
    // A zero in the profile means unset and falls back to 96. The profile is read on each call, so
    // a change takes effect at once.
    return {static_cast<LONG>(p.dpi ? p.dpi : 96), static_cast<LONG>(p.dpiY ? p.dpiY : 96)};
}

SIZE screenSize() {
    qmsim::Profile p = currentProfile();
    return {static_cast<LONG>(p.screenWidth ? p.screenWidth : 1024),
            static_cast<LONG>(p.screenHeight ? p.screenHeight : 768)};
}

} // namespace qmplat

using namespace qmplat;

HGDIOBJ WINAPI GetStockObject(int i) {
    std::lock_guard<std::recursive_mutex> g(gdiMutex());
    // Brush and font indexes do not overlap, so the order of the two attempts does not matter.
    // Other stock indexes, such as pens, give null.
    std::shared_ptr<GdiObject> o = stockBrush(i);
    if (!o)
        o = stockFont(i);
    return o ? o->handle : nullptr;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    std::lock_guard<std::recursive_mutex> g(gdiMutex());
    auto o = lookupGdi(ho);
    // Contexts are removed through DeleteDC; icons are refused here as well.
    if (!o || o->kind() == GdiKind::Dc || o->kind() == GdiKind::Icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (o->stock)
        return TRUE; // stock objects stay; deleting one is harmless
    if (o->kind() == GdiKind::Bitmap) {
        // A bitmap still selected into a context (now or in a saved state) cannot go.
        for (const auto& [k, other] : table().objects) {
            if (other->kind() != GdiKind::Dc)
                continue;
            auto& dc = static_cast<DcObject&>(*other);
            // Compares object identity, not handles. Saved states count because RestoreDC could
            // bring the bitmap back. This refusal does not set the last error.
            if (dc.state.bitmap == o)
                return FALSE;
            for (const auto& s : dc.saved)
                if (s.bitmap == o)
                    return FALSE;
        }
    }
    // Fonts and brushes still selected stay usable by that context until it drops them.
    removeGdi(ho);
    return TRUE;
}

DWORD WINAPI GetObjectType(HGDIOBJ h) {
    std::lock_guard<std::recursive_mutex> g(gdiMutex());
    auto o = lookupGdi(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (o->kind()) {
    case GdiKind::Dc:
        // Info contexts report the same type as window contexts.
        return static_cast<DcObject&>(*o).type == DcType::Memory ? OBJ_MEMDC : OBJ_DC;
    case GdiKind::Bitmap:
        return OBJ_BITMAP;
    case GdiKind::Brush:
        return OBJ_BRUSH;
    case GdiKind::Font:
        return OBJ_FONT;
    case GdiKind::Region:
        return OBJ_REGION;
    case GdiKind::Icon:
        return 0; // not an object GetObjectType names
    }
    return 0;
}

int WINAPI GetObjectA(HGDIOBJ h, int c, LPVOID pv) {
    std::lock_guard<std::recursive_mutex> g(gdiMutex());
    auto o = lookupGdi(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A null buffer asks for the size needed. A buffer that is too small fails with nothing
    // copied, and a larger one gets just the structure.
    auto copyOut = [&](const void* data, int size) {
        if (!pv)
            return size;
        if (c < size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(pv, data, static_cast<size_t>(size));
        return size;
    };
    switch (o->kind()) {
    case GdiKind::Bitmap: {
        auto& b = static_cast<BitmapObject&>(*o);
        BITMAP bm{};
        bm.bmWidth = b.surface->width();
        bm.bmHeight = b.surface->height();
        // Rows have no padding beyond 4 bytes per pixel, as in Surface: width 5 gives 20. The bits
        // pointer stays null.
        bm.bmWidthBytes = bm.bmWidth * 4;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = 32;
        return copyOut(&bm, sizeof bm);
    }
    case GdiKind::Font:
        return copyOut(&static_cast<FontObject&>(*o).logFont, sizeof(LOGFONTA));
    case GdiKind::Brush: {
        // LOGBRUSH: style (0 solid, 1 hollow), colour, hatch.
        auto& b = static_cast<BrushObject&>(*o);
        // The fields must keep the order and types of LOGBRUSH, because the bytes are copied out
        // as they are.
        struct {
            UINT style;
            COLORREF color;
            ULONG_PTR hatch;
        } lb{b.hollow ? 1u : 0u, b.color, 0};
        return copyOut(&lb, sizeof lb);
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

DWORD WINAPI GetGuiResources(HANDLE hProcess, DWORD uiFlags) {
    // Zero is also a possible count, so a caller tells failure apart by the last error.
    if (hProcess != GetCurrentProcess() || uiFlags != GR_GDIOBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> g(gdiMutex());
    return static_cast<DWORD>(liveGdiObjects());
}

int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0)
        return -1;
    // The product of two 32-bit numbers fits in 64 bits, so it cannot overflow.
    int64_t p = static_cast<int64_t>(nNumber) * nNumerator;
    // Rounds half away from zero, as Windows does.
    bool negative = (p < 0) != (nDenominator < 0);
    // The denominator is widened before it is negated, because the smallest int has no positive
    // counterpart.
    int64_t a = p < 0 ? -p : p, d = nDenominator < 0 ? -static_cast<int64_t>(nDenominator) : nDenominator;
    // Adding half the divisor to the magnitude does the rounding: -5 * 1 / 2 gives (5 + 1) / 2 =
    // 3, returned as -3.
    int64_t q = (a + d / 2) / d;
    // Overflow answers -1, which a caller cannot tell from a true result of -1. A result of
    // exactly INT32_MIN is refused too, since its magnitude is over the limit.
    if (q > INT32_MAX)
        return -1;
    return static_cast<int>(negative ? -q : q);
}
