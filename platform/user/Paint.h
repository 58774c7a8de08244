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

// Kernel lock held: whether the point (window coordinates) is inside the window's region; true
// for a window without one.
bool windowShapeContains(HWND hwnd, POINT windowPoint);

// Kernel lock held: the window's background brush from its class, null when it has none.
HBRUSH classBrush(HWND hwnd);

// Kernel lock held: the window's icon (ICON_SMALL or ICON_BIG) and setting it (answers the old
// one); a captioned window's frame is drawn again.
HICON windowIcon(HWND hwnd, int which);
HICON setWindowIcon(HWND hwnd, int which, HICON icon);
// Kernel lock held: the frame of a captioned window needs drawing (WM_NCPAINT before its next
// WM_PAINT's erase).
void markFrameDirty(HWND hwnd);

} // namespace qmplat
