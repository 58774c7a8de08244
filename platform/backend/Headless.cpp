// The headless backend: windows composed from their surfaces on request, written as PNG.
#include "qmplatform/screen.h"

#include "gdi/GdiObjects.h"
#include "kernel/KernelObject.h"
#include "user/Paint.h"
#include "user/WindowTable.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qmplat {

namespace {

// A window picked for drawing, with the place it had when it was picked. The shared pointer keeps
// the surface alive if the window is destroyed before its pixels are copied.
struct Placed {
    RECT rect;
    std::shared_ptr<Surface> surface;
};

// Clips the surface against the image row by row. With left = -10, a surface 100 wide and an image
// 80 wide, x0 is 10 and x1 is 90, so 80 pixels land at column 0. Both callers hold the GDI lock,
// so the pixels stay still meanwhile.
void copyInto(ScreenImage& out, const Surface& s, int left, int top) {
    for (int y = 0; y < s.height(); ++y) {
        int dy = top + y;
        if (dy < 0 || dy >= out.height)
            continue;
        int x0 = std::max(0, -left), x1 = std::min(s.width(), out.width - left);
        if (x1 <= x0)
            continue;
        const uint32_t* in = const_cast<Surface&>(s).row(y);
        uint32_t* row = &out.pixels[static_cast<size_t>(dy) * out.width];
        std::memcpy(row + left + x0, in + x0, sizeof(uint32_t) * static_cast<size_t>(x1 - x0));
    }
}

} // namespace

ScreenImage composeScreen() {
    ScreenImage out;
    composeScreen(&out);
    return out;
}

// Reuses the target's pixel buffer. Each lock is released before the next is taken, so a window
// may go away in between; the visibility, rectangle and surface checks then drop it.
void composeScreen(ScreenImage* target) {
    ScreenImage& out = *target;
    SIZE size;
    {
        std::lock_guard<std::recursive_mutex> g(gdiMutex());
        size = screenSize();
    }
    out.width = size.cx;
    out.height = size.cy;
    // The desktop colour (a COLORREF is BGR, a pixel RGB).
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    uint32_t desk = pixelOf(GetSysColor(COLOR_BACKGROUND));
    std::vector<HWND> order;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        order = localTopLevel(); // front to back
    }
    std::vector<Placed> placed;
    // Walked from back to front, so that windows nearer the front are copied later and overwrite
    // those behind.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        RECT r{};
        if (!IsWindowVisible(*it) || !GetWindowRect(*it, &r))
            continue;
        if (auto s = topLevelSurface(*it))
            placed.push_back({r, s});
    }
    // The desktop only where no window covers it whole.
    bool covered = false;
    // Measured by the surface's size, not the rectangle's, because the surface is what gets
    // copied. A reused buffer still holds the previous picture, so skipping the fill is right only
    // when one surface reaches all four edges.
    for (const Placed& p : placed)
        covered = covered ||
                  (p.rect.left <= 0 && p.rect.top <= 0 && p.rect.left + p.surface->width() >= out.width &&
                   p.rect.top + p.surface->height() >= out.height);
    if (!covered)
        std::fill(out.pixels.begin(), out.pixels.end(), desk);
    std::lock_guard<std::recursive_mutex> g(gdiMutex());
    for (const Placed& p : placed)
        copyInto(out, *p.surface, p.rect.left, p.rect.top);
}

ScreenImage captureWindow(HWND hwnd) {
    ScreenImage out;
    auto s = topLevelSurface(hwnd);
    if (!s)
        return out;
    std::lock_guard<std::recursive_mutex> g(gdiMutex());
    out.width = s->width();
    out.height = s->height();
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
    copyInto(out, *s, 0, 0);
    return out;
}

bool writePng(const ScreenImage& image, const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height)
        return fail("empty image");
    // Opened only after the size check, so a refused image leaves an existing file as it was.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return fail("cannot create " + path + ": " + std::strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return fail("out of memory");
    }
    std::vector<png_byte> row(static_cast<size_t>(image.width) * 3);
    // libpng reports errors by jumping back here. The row buffer is built before this point, so
    // the jump does not skip its construction and the return still destroys it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return fail("cannot write " + path);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        const uint32_t* in = &image.pixels[static_cast<size_t>(y) * image.width];
        for (int x = 0; x < image.width; ++x) {
            // The top byte is dropped: 0x00336699 becomes the bytes 33 66 99.
            row[static_cast<size_t>(x) * 3] = static_cast<png_byte>(in[x] >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(in[x] >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(in[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still buffers, so a full disk may show up only here.
    bool ok = std::fclose(f) == 0;
    return ok ? true : fail("cannot write " + path);
}

} // namespace qmplat
