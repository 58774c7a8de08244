// What the framework's own files share and the program does not see.
#pragma once

class CWnd;

// The thread's next created window is given to `wnd` before it sees WM_NCCREATE; false when
// the creation hook cannot be installed.
bool afxHookNextCreation(CWnd* wnd);
// Forgets a pending attachment that no creation took.
void afxCancelCreationHook();
