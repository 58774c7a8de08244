// Icons inside the platform layer: their size and scaled drawing (the caption's small icon).
#pragma once

#include "qmplatform/icons.h"
#include "win32/types.h"

#include <cstdint>

namespace qmplat {

// The icon's size; false for a handle that is no icon.
bool iconSize(HICON icon, int* width, int* height);

// Draws the icon into the rectangle (logical units) at `size` x `size`, sampling the nearest
// pixel when the sizes differ (the caption's small icon from a big one).
bool drawIconScaled(HDC hdc, int x, int y, int size, HICON icon);

} // namespace qmplat
