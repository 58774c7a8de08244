// Drawing helpers for tests: a memory context with a selected 32-bit bitmap that is cleaned up
// with the test, and pixel reading.
#pragma once

#include "win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qmtest {

// Gives a test an off-screen drawing surface whose pixels can be read back. The constructor
// creates a memory DC, selects a bitmap into it and fills it. Tests draw through dc(), then check
// single pixels with at() or the bounds of everything drawn with inkBox(). The DC and bitmap live
// as long as the object, and hex() formats colours for failure messages.
class MemoryCanvas {
public:
    MemoryCanvas(int width, int height, COLORREF fill = RGB(255, 255, 255))
        : m_width(width), m_height(height) {
        m_dc = CreateCompatibleDC(nullptr);
        m_bitmap = CreateCompatibleBitmap(m_dc, width, height);
        m_old = SelectObject(m_dc, m_bitmap);
        RECT all{0, 0, width, height};
        HBRUSH b = CreateSolidBrush(fill);
        FillRect(m_dc, &all, b);
        DeleteObject(b);
    }
    ~MemoryCanvas() {
        // A bitmap cannot be deleted while a DC has it selected, so the original object goes back
        // first.
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    MemoryCanvas(const MemoryCanvas&) = delete;
    MemoryCanvas& operator=(const MemoryCanvas&) = delete;

    HDC dc() const { return m_dc; }
    HBITMAP bitmap() const { return m_bitmap; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    COLORREF at(int x, int y) const { return GetPixel(m_dc, x, y); }
    void fill(const RECT& r, COLORREF c) const {
        HBRUSH b = CreateSolidBrush(c);
        FillRect(m_dc, &r, b);
        DeleteObject(b);
    }
    // Pixels that are not `background`, as a bounding rectangle (empty when none).
    RECT inkBox(COLORREF background) const {
        // Starts inside out, so the first ink pixel sets all four edges: a lone pixel at (3, 4)
        // gives {3, 4, 4, 5}.
        RECT box{m_width, m_height, 0, 0};
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
                if (at(x, y) != background) {
                    box.left = std::min<LONG>(box.left, x);
                    box.top = std::min<LONG>(box.top, y);
                    box.right = std::max<LONG>(box.right, x + 1);
                    box.bottom = std::max<LONG>(box.bottom, y + 1);
                }
        // The right edge is exclusive and so at least 1 once any pixel was found; 0 means none.
        if (box.right == 0)
            return {0, 0, 0, 0};
        return box;
    }

private:
    int m_width, m_height;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
};

inline std::string hex(COLORREF c) {
    char b[16];
    // COLORREF holds blue in the high byte, so RGB(255, 0, 0) prints as 0000FF.
    std::snprintf(b, sizeof b, "%06X", static_cast<unsigned>(c));
    return b;
}

} // namespace qmtest
