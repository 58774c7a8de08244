// The application object and the program's entry: InitInstance, the message loop, the exit code.
#include "MfcInternal.h"
#include "mfc/afxwin.h"

#include <string>
#include <vector>

namespace {

CWinApp* g_app = nullptr;
std::string* g_helpPath = nullptr;

// The program's file with its extension replaced by ".HLP", as the help file's place.
LPCTSTR helpFilePath() {
    if (!g_helpPath) {
        char path[MAX_PATH] = {};
        const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string p(path, n < MAX_PATH ? n : 0);
        const size_t slash = p.find_last_of("\\/");
        const size_t dot = p.find_last_of('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            p.erase(dot);
        g_helpPath = new std::string(p.empty() ? std::string() : p + ".HLP");
    }
    return g_helpPath->c_str();
}

// The text after the program's name, as WinMain receives it.
char* argumentsOf(char* line) {
    if (!line)
        return nullptr;
    char* p = line;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
        if (*p == '"')
            quoted = !quoted;
        ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

} // namespace

CWinApp::CWinApp(LPCTSTR appName) : m_pszAppName(appName) {
    if (!g_app)
        g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

HICON CWinApp::LoadIcon(UINT id) const {
    return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id));
}

void CWinApp::WinHelp(DWORD_PTR data, UINT command) {
    HWND main = m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr;
    // No help viewer exists on the machine: WinHelpA logs the request and fails, and the
    // program goes on.
    ::WinHelpA(main, m_pszHelpFilePath, command, data);
}

void CWinApp::OnHelp() {
    CDialog* dialog = afxRoutingDialog();
    const UINT id = dialog ? dialog->m_nIDHelp : 0;
    WinHelp(id ? HID_BASE_RESOURCE + id : 0, HELP_CONTEXT);
}

CWinApp* AfxGetApp() {
    return g_app;
}
CWnd* AfxGetMainWnd() {
    return g_app ? g_app->m_pMainWnd : nullptr;
}
HINSTANCE AfxGetInstanceHandle() {
    return reinterpret_cast<HINSTANCE>(::GetModuleHandleA(nullptr));
}
HINSTANCE AfxGetResourceHandle() {
    return AfxGetInstanceHandle();
}

BOOL CWinThread::WalkPreTranslateTree(HWND stop, MSG* msg) {
    for (HWND hWnd = msg->hwnd; hWnd; hWnd = ::GetParent(hWnd)) {
        if (CWnd* wnd = CWnd::FromHandlePermanent(hWnd))
            if (wnd->PreTranslateMessage(msg))
                return TRUE;
        if (hWnd == stop)
            break;
    }
    return FALSE;
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    HWND stop = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    return WalkPreTranslateTree(stop, msg);
}

int CWinThread::Run() {
    for (;;) {
        const BOOL got = ::GetMessageA(&m_msgCur, nullptr, 0, 0);
        if (got == 0)
            break;
        if (got < 0) {
            m_msgCur.wParam = WPARAM(-1);
            break;
        }
        if (!PreTranslateMessage(&m_msgCur)) {
            ::TranslateMessage(&m_msgCur);
            ::DispatchMessageA(&m_msgCur);
        }
    }
    return ExitInstance();
}

int AfxWinMain(int, char**) {
    // __argc and __argv already hold the Windows command line, split as the runtime does.
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    app->m_hInstance = AfxGetInstanceHandle();
    app->m_lpCmdLine = argumentsOf(::GetCommandLineA());
    app->m_pszHelpFilePath = helpFilePath();
    if (!app->InitInstance()) {
        // The application ended inside InitInstance (its dialogs' loops): the code of the
        // WM_QUIT that ended them, else 0.
        MSG quit{};
        if (::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && quit.message == WM_QUIT)
            return int(quit.wParam);
        return 0;
    }
    return app->Run();
}
