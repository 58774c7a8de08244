// The platform's answer to kControlStateMessage (qmplatform/controlstate.h).
#pragma once

#include "win32.h"

namespace qmplat {

// Writes the state of `hwnd` (a window of the calling thread) for the tool that sent `nonce`;
// 1 when written, 0 when not.
LRESULT answerControlState(HWND hwnd, WPARAM nonce);

} // namespace qmplat
