// The frame of captioned windows: where the client area lies, what a point is over, and the
// drawing the default window procedure does on WM_NCPAINT.
#pragma once

#include "user/WindowTable.h"
#include "win32/frame.h"
#include "win32/user.h"

#include <memory>

namespace qmplat {

// Where the caption's parts are, in window coordinates.
struct FrameLayout {
    int border = 0;
    RECT caption{};  // the caption band (empty without a caption)
    RECT icon{};     // the small icon (empty without WS_SYSMENU)
    RECT closeBox{}; // the close box (empty without WS_SYSMENU)
};
FrameLayout frameLayout(DWORD style, SIZE window);

// Kernel lock held for the four below.
// Where the window's (0, 0) lies on the screen.
POINT windowScreenOrigin(const std::shared_ptr<Window>& w);
// Where the window's client (0, 0) lies on the screen.
POINT clientScreenOrigin(const std::shared_ptr<Window>& w);
// The client area's size.
SIZE clientSize(const Window& w);
// The client area's top-left in window coordinates.
POINT clientOffset(const Window& w);

// Without locks: draws the frame of a captioned window (caption, small icon, caption text,
// close box, border) through a window context. False when the window is gone.
bool drawWindowFrame(HWND hwnd);

} // namespace qmplat
