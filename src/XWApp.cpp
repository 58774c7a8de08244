/*
 * Runs the life of the process from InitInstance. COM comes up first, then the arguments choose
 * the role: the monitor runs and returns, while the user interface starts the toolkit, takes the
 * mutex and enters RunUserInterface. A start from the drive copies the program to the computer and
 * launches that copy with the same arguments plus the drive letter; the copy finds itself in place
 * and shows the main dialog. Cleanup ends the user-interface role, and its flag lets several exits
 * call it.
 */
#include "XWApp.h"

#include "AppLog.h"
#include "AppOperations.h"
#include "IniSettings.h"
#include "LangStrings.h"
#include "SystemUtils.h"
#include "XWMainDlg.h"
#include "XWOp.h"
#include "ZykLogMon.h"

#include "SDK.h"

#include <cstring>

namespace {

// The single-instance mutex and how long start-up waits for it.
const char* const kMutexName = "Brantile";
constexpr DWORD kMutexWaitMs = 500;

// String ids the start-up uses.
constexpr UINT IDS_WARNING = 34;
constexpr UINT IDS_ERROR = 35;
constexpr UINT IDS_FIRST_CAPTION = 34;
constexpr UINT IDS_LAST_CAPTION = 42;
constexpr UINT IDS_TERMINATE = 44;
constexpr UINT IDS_NO_ACCESS = 46;
constexpr UINT IDS_ALREADY_RUNNING = 49;
constexpr UINT IDS_SMALL_FONTS = 67;

const char* const kLargeFontsKey = "LrrgeFontsMessage";

} // namespace

BEGIN_MESSAGE_MAP(CXWApp, CWinApp)
ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CXWApp::CXWApp() = default;

CXWApp::~CXWApp() {
    if (m_hMutex) {
        ::CloseHandle(m_hMutex);
        m_hMutex = nullptr;
    }
}

void CXWApp::SetArguments(const std::vector<CString>& args) {
    m_args = args;
    m_bArgsSet = TRUE;
}

// Fills the vector on first use. The flag, not emptiness, tells whether it was set, so an empty
// vector given to SetArguments is kept.
const std::vector<CString>& CXWApp::GetArguments() const {
    if (!m_bArgsSet) {
        auto* self = const_cast<CXWApp*>(this);
        self->m_args.clear();
        for (int i = 0; i < __argc && __argv; ++i)
            self->m_args.push_back(CString(__argv[i] ? __argv[i] : ""));
        self->m_bArgsSet = TRUE;
    }
    return m_args;
}

// The arguments E:\a.exe, x, y give "x y E"; the program path alone gives just "E".
CString CXWApp::BuildRelaunchParameters(const std::vector<CString>& args) {
    CString params;
    for (size_t i = 1; i < args.size(); ++i) {
        params += args[i];
        params += " ";
    }
    if (!args.empty() && !args[0].IsEmpty())
        params += args[0].GetAt(0);
    return params;
}

// The arguments a.exe, monitor, S1, C:\My, App.exe give "C:\My App.exe " with the last blank kept.
CString CXWApp::BuildMonitorHostPath(const std::vector<CString>& args) {
    CString path;
    for (size_t i = 3; i < args.size(); ++i) {
        path += args[i];
        path += " ";
    }
    return path;
}

BOOL CXWApp::IsMonitorMode() const {
    const std::vector<CString>& args = GetArguments();
    return args.size() >= 2 && args[1] == "monitor";
}

void CXWApp::InitCom() {
    HRESULT hr = ::CoInitialize(nullptr);
    if (FAILED(hr)) {
        SystemMessageBox("CoInitialize", "error", MB_ICONERROR);
        return;
    }
    // Set only after success, because CoUninitialize must pair with a successful CoInitialize;
    // S_FALSE counts as success here.
    m_bComInitialised = TRUE;
}

void CXWApp::Cleanup() {
    // The relaunch path cleans up before it starts the copy, and InitInstance calls this again
    // afterwards; a second pass would shut down the toolkit and release the mutex twice.
    if (m_bCleanedUp)
        return;
    m_bCleanedUp = TRUE;
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    // 148 bytes is the size of OSVERSIONINFOA: five 4-byte fields and 128 characters.
    version.dwOSVersionInfoSize = 148;
    if (::GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT)
        zyk::ZYKSDKFini();
    // After a timed-out wait this thread does not own the mutex; the release then fails and leaves
    // the other instance's ownership alone. The handle stays open until the destructor.
    if (m_hMutex)
        ::ReleaseMutex(m_hMutex);
    if (m_bComInitialised) {
        ::CoUninitialize();
        m_bComInitialised = FALSE;
    }
}

void CXWApp::ErrorBox(UINT textId, UINT captionId) {
    SystemMessageBox(CLangStrings::Text(textId), CLangStrings::Text(captionId), MB_ICONERROR);
}

int CXWApp::SystemMessageBox(const CString& text, const CString& caption, UINT type) {
    return ::MessageBoxA(nullptr, text, caption, type);
}

BOOL CXWApp::ActivateRunningInstance() {
    // A title must match in full. Strings 34 and 35 also caption the message boxes and 41 the
    // login dialog, so an instance showing one of those is found too. Empty strings are skipped
    // because they could match an untitled window.
    for (UINT id = IDS_FIRST_CAPTION; id <= IDS_LAST_CAPTION; ++id) {
        CString caption = CLangStrings::Text(id);
        if (caption.IsEmpty())
            continue;
        HWND found = ::FindWindowA(nullptr, caption);
        if (found) {
            ::SetWindowPos(found, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            ::SetForegroundWindow(found);
            return TRUE;
        }
    }
    return FALSE;
}

void CXWApp::WinHelp(DWORD_PTR, UINT) {
    CSystemUtils::OpenSupportPage();
}

INT_PTR CXWApp::RunMainDialog() {
    CXWMainDlg dlg;
    m_pMainWnd = &dlg;
    INT_PTR result = dlg.DoModal();
    // The dialog lives on this stack, so the pointer must not outlast it.
    m_pMainWnd = nullptr;
    return result;
}

BOOL CXWApp::StartProgram(const CString& path, const CString& parameters) {
    return CSystemUtils::ShellOpen(path, parameters);
}

int CXWApp::RunMonitor() {
    const std::vector<CString>& args = GetArguments();
    // IsMonitorMode is content with two arguments, but the serial is the third; without it the
    // process simply ends.
    if (args.size() < 3)
        return 0;
    m_strMonitorSerial = args[2];
    m_strMonitorHostPath = BuildMonitorHostPath(args);
    // The monitor installs its factory, starts the toolkit and runs its window's loop.
    ZykLogMonRun(m_strMonitorSerial, m_strMonitorHostPath);
    return 0;
}

BOOL CXWApp::InitInstance() {
    InitCom();
    // Decided before the mutex is touched, so a monitor can run beside a user-interface instance.
    if (IsMonitorMode()) {
        RunMonitor();
        return FALSE;
    }

    Enable3dControlsStatic();
    const unsigned int flags = 0;
    zyk::ZYKSDKInit(&flags);
    CString line = "SDK version = ";
    line += zyk::ZYKSDKGetVersion();
    line += "\n";
    ::OutputDebugStringA(line);

    // Created without an owner; the wait below is what takes ownership.
    m_hMutex = ::CreateMutexA(nullptr, FALSE, kMutexName);
    // Anything but the signalled state (time-out, abandoned, no mutex) means another instance.
    if (::WaitForSingleObject(m_hMutex, kMutexWaitMs) != WAIT_OBJECT_0) {
        if (!ActivateRunningInstance())
            ErrorBox(IDS_ALREADY_RUNNING, IDS_ERROR);
        Cleanup();
        return FALSE;
    }

    try {
        RunUserInterface();
    } catch (...) {
        APP_LOG_EXCEPTION("Exception ...");
        ErrorBox(IDS_TERMINATE, IDS_ERROR);
    }
    Cleanup();
    return FALSE;
}

// The user-interface role from the device-operations object to the end of the main dialog.
// Every way out returns to InitInstance, which cleans up once.
void CXWApp::RunUserInterface() {
    CXWOp* op = CXWOp::Instance();
    if (!op) {
        ErrorBox(IDS_TERMINATE, IDS_ERROR);
        return;
    }
    const std::vector<CString>& args = GetArguments();
    const CString self = args.empty() ? CString() : args[0];
    const int copied = CAppOperations::CopyToHost(self);
    if (copied == CAppOperations::COPY_DONE) {
        // The mutex is released first so that the copy acquires it at once.
        const CString params = BuildRelaunchParameters(args);
        Cleanup();
        StartProgram(CAppOperations::GetAppPath(), params);
        return;
    }
    // Only a program already running from the computer goes on to the dialog; other answers end
    // the start here.
    if (copied != CAppOperations::COPY_ALREADY_ON_HOST) {
        ErrorBox(IDS_TERMINATE, IDS_ERROR);
        return;
    }

    CIniSettings::SetIniPath(CAppOperations::GetAppPath());
    if (CSystemUtils::GetScreenDpi() != 96 && CIniSettings::ReadInt(kLargeFontsKey) != 0) {
        SystemMessageBox(CLangStrings::Text(IDS_SMALL_FONTS), CLangStrings::Text(IDS_WARNING), MB_ICONINFORMATION);
        CIniSettings::WriteInt(kLargeFontsKey, 1);
    }
    if (!op->HasDeviceAccess()) {
        ErrorBox(IDS_NO_ACCESS, IDS_ERROR);
        return;
    }
    RunMainDialog();
}
