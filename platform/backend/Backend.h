// The display backend of this process: headless (windows composed on request) or X11 (one X
// window per shown top-level window). QMSIM_BACKEND ("headless" or "x11") chooses; without it
// X11 is used when DISPLAY is set. A display that cannot be opened or is lost leaves the
// process headless. The hooks below are cheap and never wait for the display.
#pragma once

#include "win32/types.h"

namespace qmplat {

class Surface;

enum class BackendKind { Headless, X11 };

// The backend chosen for this process (read once).
BackendKind chosenBackend();
// Whether an X display serves this process's windows now.
bool x11Active();

// Any lock: the process's top-level windows were shown, hidden, moved, resized, renamed,
// restacked or destroyed.
void backendWindowsChanged();
// Kernel and GDI locks held: the window's surface is published as it is now (a whole frame).
void backendFramePublished(HWND hwnd, const Surface& surface);

} // namespace qmplat
