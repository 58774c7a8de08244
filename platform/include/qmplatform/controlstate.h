// A control's state as its own process tells it to a tool of the machine (qmsim control).
//
// The tool sends kControlStateMessage to the control from another process with a random number
// in wParam; the platform answers it on the control's thread, before any window procedure sees
// it: it writes the state to run/controls/ under controlStateFileName and answers 1 (0 when the
// state could not be written). A password edit's text is never written. Sent from within the
// control's own process the message is an ordinary unknown message.
//
// The file holds "key=value" lines, values escaped (\\, \n, \r, \t, \xHH for other control
// bytes): class, id, style, exstyle, enabled, visible, rect (left,top,right,bottom in the
// parent's client area), then text or password=1, and per class: check and state (Button); sel
// and limit (Edit); count, one item= per item in order, and cursel (ComboBox); range and pos
// (trackbar, progress).
#pragma once

#include "win32.h"

#include <cstdint>
#include <string>

namespace qmplat {

constexpr UINT kControlStateMessage = 0x03E7;

// "HWND-NONCE.state", both in hexadecimal.
std::string controlStateFileName(uint64_t hwnd, uint64_t nonce);

// Escapes a value for one line of the file, and reads one back (false when malformed).
std::string escapeStateValue(const std::string& value);
bool unescapeStateValue(const std::string& text, std::string* value);

} // namespace qmplat
