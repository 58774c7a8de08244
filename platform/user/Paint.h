// Painting: update regions, WM_PAINT, window contexts and the top-level surfaces children draw
// into. The paint state is guarded by the kernel lock; drawing takes the GDI lock after it.
#pragma once

#include "win32/gdi.h"
#include "win32/user.h"

#include <memory>

namespace qmplat {

class Surface;

// Kernel lock held: the next window of `thread` (passing the window filter) that needs
// painting, as a WM_PAINT message; parents before their children, siblings bottom to top and
// transparent ones after their siblings.
bool nextPaintMessage(DWORD thread, HWND filter, MSG* out);

// Without the kernel lock: a window was shown, moved or resized; it needs painting whole.
void windowGeometryChanged(HWND hwnd, bool shown);

// Kernel lock held: forgets a destroyed window's paint state and surface.
void forgetWindowPaint(HWND hwnd);

// The surface of a top-level window (made at its size on first use); null for other windows.
std::shared_ptr<Surface> topLevelSurface(HWND hwnd);

// Kernel lock held: the window's background brush from its class, null when it has none.
HBRUSH classBrush(HWND hwnd);

} // namespace qmplat
