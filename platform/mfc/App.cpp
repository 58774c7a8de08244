// The application object and the program's entry: InitInstance, the message loop, the exit code.
#include "mfc/afxwin.h"

#include <string>
#include <vector>

int __argc = 0;
char** __argv = nullptr;

namespace {

CWinApp* g_app = nullptr;

// Splits a Windows command line as the C runtime does: blanks separate arguments, quotes group
// them, 2n backslashes before a quote give n and a quote, 2n+1 give n and a literal quote.
std::vector<std::string> splitCommandLine(const char* line) {
    std::vector<std::string> args;
    if (!line) return args;
    const char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string arg;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            size_t slashes = 0;
            while (*p == '\\') {
                ++slashes;
                ++p;
            }
            if (*p == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg.push_back('"');
                } else if (quoted && p[1] == '"') {
                    arg.push_back('"'); // "" inside quotes is a quote
                    ++p;
                } else {
                    quoted = !quoted;
                }
                ++p;
            } else {
                arg.append(slashes, '\\');
                if (*p && (quoted || (*p != ' ' && *p != '\t'))) arg.push_back(*p++);
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// The text after the program's name, as WinMain receives it.
char* argumentsOf(char* line) {
    if (!line) return nullptr;
    char* p = line;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
        if (*p == '"') quoted = !quoted;
        ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

} // namespace

CWinApp::CWinApp(LPCTSTR appName) : m_pszAppName(appName) {
    if (!g_app) g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id)); }

void CWinApp::WinHelp(DWORD_PTR, UINT) {}

void CWinApp::OnHelp() { WinHelp(0, HELP_CONTEXT); }

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return reinterpret_cast<HINSTANCE>(::GetModuleHandleA(nullptr)); }
HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

BOOL CWinThread::WalkPreTranslateTree(HWND stop, MSG* msg) {
    for (HWND hWnd = msg->hwnd; hWnd; hWnd = ::GetParent(hWnd)) {
        if (CWnd* wnd = CWnd::FromHandlePermanent(hWnd))
            if (wnd->PreTranslateMessage(msg)) return TRUE;
        if (hWnd == stop) break;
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
        if (got == 0) break;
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
    static std::vector<std::string> args = splitCommandLine(::GetCommandLineA());
    static std::vector<char*> argv;
    argv.clear();
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    __argc = int(args.size());
    __argv = argv.data();

    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    app->m_hInstance = AfxGetInstanceHandle();
    app->m_lpCmdLine = argumentsOf(::GetCommandLineA());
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
