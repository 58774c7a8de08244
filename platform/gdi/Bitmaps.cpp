// 32-bit bitmaps, pixels and block transfers. SRCCOPY goes through pixman; the bitwise
// operations pixman lacks are a loop of our own over the clipped rectangles.
#include "gdi/GdiObjects.h"

#include <cstring>

using namespace qmplat;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Bounds each side, and with it the memory: the largest bitmap takes 16384 x 16384 x 4 bytes,
// which is 1 GiB.
constexpr int kMaxSide = 16384;

HBITMAP newBitmap(int cx, int cy) {
    if (cx < 0 || cy < 0 || cx > kMaxSide || cy > kMaxSide) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = std::make_shared<BitmapObject>();
    // If either side is zero the result is a 1 x 1 bitmap, as in GDI, so 0 x 50 also becomes 1 x 1
    // and a surface is never made without pixels.
    b->surface = std::make_shared<Surface>(cx == 0 || cy == 0 ? 1 : cx, cx == 0 || cy == 0 ? 1 : cy);
    return static_cast<HBITMAP>(insertGdi(b));
}

// Pixels keep 0xFF in the top byte. AND and OR of two such pixels preserve it, but XOR clears it,
// so SRCINVERT sets it again: white over white gives 0xFF000000, opaque black. SRCCOPY takes the
// default branch.
uint32_t combine(DWORD rop, uint32_t dst, uint32_t src) {
    switch (rop) {
    case SRCAND:
        return dst & src;
    case SRCPAINT:
        return dst | src;
    case SRCINVERT:
        return (dst ^ src) | 0xFF000000u;
    case BLACKNESS:
        return 0xFF000000u;
    case WHITENESS:
        return 0xFFFFFFFFu;
    default:
        return src;
    }
}

} // namespace

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    Lock g(gdiMutex());
    // The device context is only checked for validity. The bitmap has 32 bits per pixel whatever
    // the context is.
    if (!lookupDc(hdc))
        return nullptr;
    return newBitmap(cx, cy);
}

HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
    if (nPlanes != 1 || (nBitCount != 1 && nBitCount != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Lock g(gdiMutex());
    HBITMAP h = newBitmap(nWidth, nHeight);
    // Without initial bits the new bitmap is returned as created. A failed creation has already
    // set the last error in newBitmap.
    if (!h || !lpBits)
        return h;
    auto b = lookupGdiAs<BitmapObject>(h, GdiKind::Bitmap);
    Surface& s = *b->surface;
    const auto* in = static_cast<const uint8_t*>(lpBits);
    if (nBitCount == 32) {
        // The input rows run from top to bottom without padding. The top byte of each pixel is
        // forced to 0xFF, whatever the caller had there, to keep the surface opaque.
        for (int y = 0; y < nHeight; ++y)
            for (int x = 0; x < nWidth; ++x) {
                uint32_t v;
                std::memcpy(&v, in + (static_cast<size_t>(y) * nWidth + x) * 4, 4);
                s.row(y)[x] = v | 0xFF000000u;
            }
    } else {
        // Rows padded to 16 bits; a set bit is white.
        size_t stride = ((static_cast<size_t>(nWidth) + 15) / 16) * 2;
        // A width of 17 needs two 16-bit words, so each input row takes 4 bytes.
        for (int y = 0; y < nHeight; ++y)
            for (int x = 0; x < nWidth; ++x) {
                // The leftmost pixel is the highest bit of its byte: x = 10 tests byte 1 with mask
                // 0x20.
                bool set = in[y * stride + x / 8] & (0x80 >> (x % 8));
                s.row(y)[x] = set ? 0xFFFFFFFFu : 0xFF000000u;
            }
    }
    return h;
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return CLR_INVALID;
    auto s = dc->surface();
    if (!s)
        return CLR_INVALID;
    // Two steps lead to the pixel: the logical point becomes a device point, and the origin then
    // shifts it to surface coordinates, which drawable and row use.
    POINT d = dc->toDevice(x, y);
    POINT o = dc->origin();
    int sx = d.x + o.x, sy = d.y + o.y;
    // Only pixels inside the clip and the surface answer.
    if (!dc->drawable().contains(sx, sy))
        return CLR_INVALID;
    return colorOf(s->row(sy)[sx]);
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
    Lock g(gdiMutex());
    auto dc = lookupDc(hdc);
    if (!dc)
        return CLR_INVALID;
    auto s = dc->surface();
    POINT d = dc->toDevice(x, y);
    POINT o = dc->origin();
    // The test must come before the write, since row is indexed directly with these coordinates.
    if (!s || !dc->drawable().contains(d.x + o.x, d.y + o.y))
        return CLR_INVALID;
    s->row(d.y + o.y)[d.x + o.x] = pixelOf(color);
    return color;
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    Lock g(gdiMutex());
    auto dst = lookupDc(hdc);
    if (!dst)
        return FALSE;
    // BLACKNESS and WHITENESS take nothing from a source, so hdcSrc is not looked up for them and
    // may be null.
    bool needsSource = rop != BLACKNESS && rop != WHITENESS;
    if (rop != SRCCOPY && rop != SRCAND && rop != SRCINVERT && rop != SRCPAINT && needsSource) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<DcObject> src;
    if (needsSource) {
        src = lookupDc(hdcSrc);
        if (!src)
            return FALSE;
    }
    if (cx < 0 || cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto ds = dst->surface();
    if (!ds)
        return TRUE; // an information context draws nothing
    POINT dd = dst->toDevice(x, y), dor = dst->origin();
    int dx = dd.x + dor.x, dy = dd.y + dor.y;
    Region area = dst->drawable();
    // The destination rectangle is cut to what may be drawn, in surface coordinates. Everything
    // after this works on the rectangles that remain.
    area.intersectRect({dx, dy, dx + cx, dy + cy});

    std::shared_ptr<Surface> ss;
    int sx = 0, sy = 0;
    if (src) {
        ss = src->surface();
        if (!ss)
            return FALSE;
        // Say the source starts at sx = 10, the destination at dx = 100, and the source surface is
        // 50 wide. Seen from the destination it then spans 90 to 140, and clipping to that range
        // keeps every source read inside the surface.
        POINT sd = src->toDevice(x1, y1), sor = src->origin();
        sx = sd.x + sor.x;
        sy = sd.y + sor.y;
        // Only what the source has: its surface, seen from the destination.
        area.intersectRect({dx - sx, dy - sy, dx - sx + ss->width(), dy - sy + ss->height()});
    }
    if (area.empty())
        return TRUE;
    int offX = sx - dx, offY = sy - dy; // destination point + offset = source point

    // A transfer within one surface reads a copy so overlapping rectangles stay right.
    std::vector<uint32_t> copy;
    const uint32_t* srcPixels = ss ? ss->pixels() : nullptr;
    int srcStride = ss ? ss->width() : 0;
    // The stride still holds for the copy, which has the same width and layout as the surface.
    if (ss && ss == ds) {
        copy.assign(ss->pixels(), ss->pixels() + static_cast<size_t>(ss->width()) * ss->height());
        srcPixels = copy.data();
    }
    for (const RECT& r : area.rects()) {
        // Only a plain copy between two different surfaces goes to pixman. A copy within one
        // surface uses the loop below, which reads from the saved pixels.
        if (rop == SRCCOPY && ss != ds) {
            pixman_image_composite32(PIXMAN_OP_SRC, ss->image(), nullptr, ds->image(), r.left + offX,
                                     r.top + offY, 0, 0, r.left, r.top, r.right - r.left, r.bottom - r.top);
            continue;
        }
        // The source pointer is shifted by the offset, so the same column index serves both sides.
        // Without a source it is null, and the zero passed instead has no effect on BLACKNESS or
        // WHITENESS.
        for (int row = r.top; row < r.bottom; ++row) {
            uint32_t* out = ds->row(row);
            const uint32_t* in =
                srcPixels ? srcPixels + static_cast<size_t>(row + offY) * srcStride + offX : nullptr;
            for (int col = r.left; col < r.right; ++col)
                out[col] = combine(rop, out[col], in ? in[col] : 0);
        }
    }
    return TRUE;
}
