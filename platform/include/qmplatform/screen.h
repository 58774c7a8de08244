// The headless screen of this process: its shown top-level windows composed in z-order, and
// PNG files of that or of one window. Used by tests, benchmarks and the screenshot tools.
#pragma once

#include "win32/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qmplat {

// Pixels 0x..RRGGBB (the top byte means nothing), rows top down.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// The screen (the profile's size, desktop colour) with this process's shown top-level windows
// drawn bottom to top at their rectangles.
ScreenImage composeScreen();
// The same into an image whose storage is reused.
void composeScreen(ScreenImage* out);
// One top-level window's surface; empty when it is no top-level window of this process.
ScreenImage captureWindow(HWND hwnd);
// Writes an 8-bit RGB PNG; false with a reason in *error.
bool writePng(const ScreenImage& image, const std::string& path, std::string* error);

} // namespace qmplat

namespace qmplat {

// The frame the default window procedure draws around a captioned window's client area
// (WS_CAPTION): left, top (caption included), right and bottom widths; all 0 for other styles.
RECT frameInsets(DWORD style);
// What a point (window coordinates) of a window with this style and size is over: HTCLIENT,
// HTCAPTION, HTSYSMENU (the small icon), HTCLOSE (WS_SYSMENU's close box), HTBORDER, or
// HTNOWHERE outside the window.
int frameHitTest(DWORD style, SIZE window, POINT point);

} // namespace qmplat
