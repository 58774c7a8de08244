// What window creation asks of the thread's hooks.
#pragma once

#include "win32.h"

namespace qmplat {

// Tells the thread's CBT hooks that `hwnd` is being created; false when a hook refuses it.
bool runCreateHooks(HWND hwnd, CREATESTRUCTA* cs);

} // namespace qmplat
