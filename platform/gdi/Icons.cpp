// Icons: pixels with a transparency mask, drawn over what is there.
#include "gdi/Icons.h"

#include "gdi/GdiObjects.h"

#include <algorithm>

namespace qmplat {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Largest width or height createIconFromBits accepts: 256 passes, 257 is refused.
constexpr int kMaxIconSide = 256;

// Draws `icon` scaled to w x h at the device point, clipped; GDI lock held.
void blendIcon(DcObject& dc, const IconObject& icon, POINT device, int w, int h) {
    auto s = dc.surface();
    if (!s || w <= 0 || h <= 0)
        return;
    POINT o = dc.origin();
    Region area = dc.drawable();
    // drawable() is in surface coordinates, so the origin is added to the device point before
    // intersecting.
    area.intersectRect({device.x + o.x, device.y + o.y, device.x + o.x + w, device.y + o.y + h});
    for (const RECT& r : area.rects())
        for (int y = r.top; y < r.bottom; ++y) {
            // Picks the nearest source row: a 32-row icon drawn 16 high reads source row 10 for
            // target row 5. The intersection above keeps the offset within 0..h-1, so sy stays
            // below icon.height, and the 64-bit product cannot overflow.
            int sy = static_cast<int>(static_cast<long long>(y - device.y - o.y) * icon.height / h);
            const uint32_t* in = &icon.pixels[static_cast<size_t>(sy) * icon.width];
            uint32_t* out = s->row(y);
            for (int x = r.left; x < r.right; ++x) {
                int sx = static_cast<int>(static_cast<long long>(x - device.x - o.x) * icon.width / w);
                uint32_t p = in[sx];
                // Alpha acts as a switch here, so a pixel with alpha 1 is written as opaque as one
                // with 255.
                if (p >> 24)
                    out[x] = 0xFF000000u | (p & 0x00FFFFFFu);
            }
        }
}

} // namespace

HICON createIconFromBits(int width, int height, const uint32_t* pixels, bool shared) {
    if (!pixels || width < 1 || height < 1 || width > kMaxIconSide || height > kMaxIconSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Lock g(gdiMutex());
    auto icon = std::make_shared<IconObject>();
    icon->width = width;
    icon->height = height;
    // The pixels are copied, so the caller's buffer need not outlive this call.
    icon->pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
    icon->shared = shared;
    return reinterpret_cast<HICON>(insertGdi(icon));
}

bool iconSize(HICON icon, int* width, int* height) {
    Lock g(gdiMutex());
    auto i = lookupGdiAs<IconObject>(icon, GdiKind::Icon);
    if (!i)
        return false;
    *width = i->width;
    *height = i->height;
    return true;
}

bool drawIconScaled(HDC hdc, int x, int y, int size, HICON icon) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    // A failed context lookup leaves this null too, so the one test below covers both handles.
    auto i = dc ? lookupGdiAs<IconObject>(icon, GdiKind::Icon) : nullptr;
    if (!i)
        return false;
    // Only the position is converted: toDevice just shifts by the two origins, so a logical size
    // equals a device size.
    blendIcon(*dc, *i, dc->toDevice(x, y), size, size);
    return true;
}

} // namespace qmplat

using namespace qmplat;

BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hDC);
    auto i = dc ? lookupGdiAs<IconObject>(hIcon, GdiKind::Icon) : nullptr;
    if (!i)
        return FALSE;
    blendIcon(*dc, *i, dc->toDevice(X, Y), i->width, i->height);
    return TRUE;
}

BOOL WINAPI DestroyIcon(HICON hIcon) {
    Lock g(gdiMutex());
    auto i = lookupGdiAs<IconObject>(hIcon, GdiKind::Icon);
    if (!i)
        return FALSE;
    // A shared icon stays in the table and its handle stays valid, yet the call still reports
    // success.
    if (!i->shared)
        removeGdi(hIcon);
    return TRUE;
}
