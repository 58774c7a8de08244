// Input as a user gives it, to this process's windows: the road shared by injected input and
// the display backends. Messages are posted to the window's thread like a user's would be.
#pragma once

#include "win32/types.h"

#include <string>

namespace qmplat {

enum class MouseAction { Move, LeftDown, LeftUp };

// Mouse input at a screen point: to the window holding the capture (or the one the button
// went down on while it is held), else to the window at the point. False when no window of
// this process takes it.
bool injectMouse(MouseAction action, POINT screen);
// Move, down and up at the point.
bool injectClick(POINT screen);
// A key going down or up; with `alt` held it is a system key. To the focus window, else the
// foreground window.
bool injectKey(UINT vk, bool down, bool alt = false);
// Each code point of the text as a VK_PACKET press and release.
bool injectText(const std::string& utf8);

} // namespace qmplat
