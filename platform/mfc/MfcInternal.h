// What the framework's own files share and the program does not see.
#pragma once

class CWnd;
class CDialog;

// The thread's next created window is given to `wnd` before it sees WM_NCCREATE; false when
// the creation hook cannot be installed.
bool afxHookNextCreation(CWnd* wnd);
// Forgets a pending attachment that no creation took.
void afxCancelCreationHook();

// The dialog whose command the application's map is taking on this thread (CWinApp::OnHelp
// asks for its help id), else null.
CDialog* afxRoutingDialog();
