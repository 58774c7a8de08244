// The dialog manager's own state, shared with the controls.
#pragma once

#include "win32/dialogs.h"

#include <cstddef>
#include <cstdint>

namespace qmplat {

// Makes a dialog from template bytes of a known size (the reader never passes `size`).
HWND createDialogFromBytes(HINSTANCE instance, const uint8_t* bytes, size_t size, HWND parent, DLGPROC proc,
                           LPARAM param, bool modal);
// Runs a modal dialog from template bytes; -1 when it cannot be made.
INT_PTR runModalDialog(HINSTANCE instance, const uint8_t* bytes, size_t size, HWND owner, DLGPROC proc,
                       LPARAM param);

// Whether the window is a dialog made by the dialog manager.
bool isDialogWindow(HWND hwnd);

// A control of a dialog took the focus: the default-button look follows it (a push button
// taking the focus looks default; else the dialog's default button does).
void dialogFocusChanged(HWND control);

// Registers the control classes once per process.
void registerControlClasses();

} // namespace qmplat
