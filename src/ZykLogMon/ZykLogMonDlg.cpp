/*
 * Watches the login state of one drive from a window that stays hidden, and reacts to session and
 * power messages. WindowProc sorts these into LogoutForEvent, which logs the drive out, and
 * Relaunch or OnResume, which open the program again. The proxy is looked up by serial at each use
 * instead of being kept, so a drive that has left the container shows up as null. While
 * m_bRelaunched or m_bLastLogout is set, SetSerial and OnTimer do not quit merely because the
 * drive is logged out.
 */
#include "ZykLogMonDlg.h"

#include "AppLog.h"
#include "CloseFilesMsgDlg.h"
#include "ZYKContainer.h"
#include "ZYKProxy.h"

#include "SHShellUtils.h"
#include "SHWinExplorer.h"

#include <cstdio>

BEGIN_MESSAGE_MAP(CZykLogMonDlg, CDialog)
ON_WM_WINDOWPOSCHANGING()
ON_WM_DESTROY()
ON_WM_TIMER()
END_MESSAGE_MAP()

CZykLogMonDlg::CZykLogMonDlg(LPCSTR hostPath)
    : CDialog(kTemplateId, nullptr), m_strHostPath(hostPath != nullptr ? hostPath : ""), m_bRelaunched(FALSE),
      m_bLastLogout(FALSE) {}

CZykLogMonDlg::~CZykLogMonDlg() {
    // Destroyed here, while this class's handlers still run: WM_DESTROY unregisters it.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        DestroyWindow();
}

void CZykLogMonDlg::Create() {
    if (m_hWnd == nullptr && !CDialog::Create(kTemplateId, nullptr))
        APP_LOG_ERROR("CZykLogMonDlg::Create- the dialog cannot be made, error %u", unsigned(GetLastError()));
}

BOOL CZykLogMonDlg::OnInitDialog() {
    m_notify.Register(m_hWnd, NOTIFY_FOR_THIS_SESSION);
    return CDialog::OnInitDialog();
}

void CZykLogMonDlg::OnWindowPosChanging(WINDOWPOS* pos) {
    // The monitor is never seen.
    if (pos != nullptr)
        pos->flags &= ~SWP_SHOWWINDOW;
    CDialog::OnWindowPosChanging(pos);
}

void CZykLogMonDlg::OnDestroy() {
    // Unregistering needs the entry point and the window handle, so it comes before Free forgets
    // the one and before the window is gone.
    m_notify.Unregister(m_hWnd);
    m_notify.Free();
    CDialog::OnDestroy();
}

CZYKProxy* CZykLogMonDlg::GetProxy() const {
    return CZYKContainer::Instance()->Get(m_szSerial);
}

void CZykLogMonDlg::SetSerial(LPCSTR serial) {
    // The base stores the serial first, because GetProxy searches the container by m_szSerial.
    IZYKMonitor::SetSerial(serial);
    CZYKProxy* proxy = GetProxy();
    if ((proxy != nullptr && proxy->IsLoggedIn()) || m_bRelaunched || m_bLastLogout) {
        if (m_hWnd != nullptr)
            SetTimer(kCheckTimer, kCheckMs);
    } else {
        // Nothing to watch: the zone is closed.
        ::PostQuitMessage(0);
    }
}

// Unlike the base version this keeps the serial, so GetProxy still searches for the last drive.
void CZykLogMonDlg::Stop() {
    if (m_hWnd != nullptr)
        KillTimer(kCheckTimer);
}

void CZykLogMonDlg::OnTimer(UINT_PTR id) {
    if (id != kCheckTimer)
        return;
    CZYKProxy* proxy = GetProxy();
    // Logged out elsewhere ends the monitor; a logout of its own keeps it for resume or
    // reconnection.
    if (proxy == nullptr || (!proxy->IsLoggedIn() && !m_bRelaunched && !m_bLastLogout)) {
        KillTimer(kCheckTimer);
        ::PostQuitMessage(0);
    }
}

LRESULT CZykLogMonDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        if (lParam & ENDSESSION_LOGOFF)
            OutputDebugStringA("ZykLogMon - Query LOGOFF\n");
        else
            OutputDebugStringA("ZykLogMon - Query SHUTDOWN\n");
        // Windows takes this answer as the vote on ending the session: 0 refuses, 1 agrees.
        return LogoutForEvent(false, true);
    case WM_ENDSESSION:
        if (lParam & ENDSESSION_LOGOFF)
            OutputDebugStringA("ZykLogMon - LOGOFF\n");
        else
            OutputDebugStringA("ZykLogMon - SHUTDOWN\n");
        return 0;
    case WM_POWERBROADCAST:
        switch (wParam) {
        case PBT_APMQUERYSUSPEND:
            OutputDebugStringA("ZykLogMon - Query SUSPEND\n");
            LogoutForEvent(true, false);
            return TRUE; // the suspend is granted whatever the logout did
        case PBT_APMQUERYSUSPENDFAILED:
            OutputDebugStringA("ZykLogMon - Query SUSPEND Failed\n");
            // The query before it may have logged the drive out. Relaunch does nothing if the
            // drive is still logged in.
            Relaunch();
            break;
        case PBT_APMSUSPEND:
            OutputDebugStringA("ZykLogMon - SUSPEND\n");
            LogoutForEvent(true, false);
            break;
        case PBT_APMRESUMESUSPEND:
            OutputDebugStringA("ZykLogMon - Resume SUSPEND\n");
            OnResume();
            break;
        case PBT_APMRESUMEAUTOMATIC:
            OutputDebugStringA("ZykLogMon - Auto Resume SUSPEND\n");
            OnResume();
            break;
        default:
            break;
        }
        break;
    case WM_WTSSESSION_CHANGE:
        if (wParam == WTS_CONSOLE_DISCONNECT) {
            OutputDebugStringA("ZykLogMon - Switch User DISCONNECT\n");
            LogoutForEvent(true, false);
        } else if (wParam == WTS_CONSOLE_CONNECT) {
            OutputDebugStringA("ZykLogMon - Switch User CONNECT\n");
            Relaunch();
            ::PostQuitMessage(0);
        }
        break;
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void CZykLogMonDlg::OnResume() {
    ReleaseDriveWindows();
    if (m_bRelaunched)
        return;
    // Windows can send both the automatic and the user resume message for one wake-up; setting the
    // flag first lets only one of them open the program.
    m_bRelaunched = TRUE;
    Relaunch();
    ::PostQuitMessage(0);
}

BOOL CZykLogMonDlg::LogoutForEvent(bool force, bool ask) {
    CZYKProxy* proxy = GetProxy();
    if (proxy == nullptr || !proxy->IsLoggedIn())
        return TRUE;
    // Comes before the lock test, so that whatever is released here no longer counts as use of the
    // volume.
    ReleaseDriveWindows();
    bool forced = force;
    // Only the session-end query passes force = false and ask = true. With no open files the
    // logout goes on unforced; with open files the user either refuses the session end or turns
    // the logout into a forced one.
    if (ask && !force && IsVolumeInUse()) {
        // OK: the user closes the files and tries again, so the session end is refused.
        if (AskCloseFiles() == IDOK)
            return FALSE;
        forced = true; // "Ignore"
    }
    if (!forced) {
        m_bLastLogout = proxy->Logout(false) ? TRUE : FALSE;
        return m_bLastLogout;
    }
    // A forced logout may cut off files that are still open, so buffered data is written first. If
    // that fails, no logout is tried and m_bLastLogout keeps its old value.
    if (!FlushVolume())
        return FALSE;
    m_bLastLogout = proxy->Logout(true) ? TRUE : FALSE;
    return m_bLastLogout;
}

INT_PTR CZykLogMonDlg::AskCloseFiles() {
    CCloseFilesMsgDlg box(this);
    return box.DoModal();
}

void CZykLogMonDlg::Relaunch() {
    CZYKProxy* proxy = GetProxy();
    // Only a logged-in drive stops the launch; with no proxy at all the program is opened too.
    if (proxy != nullptr && proxy->IsLoggedIn())
        return;
    if (!CSHShellUtils::ShellOpen(m_strHostPath, nullptr))
        APP_LOG_ERROR("CZykLogMonDlg::Relaunch- cannot open the program, error %u", unsigned(GetLastError()));
}

void CZykLogMonDlg::ReleaseDriveWindows() {
    CZYKProxy* proxy = GetProxy();
    char letter = proxy != nullptr ? proxy->GetDriveLetter() : 0;
    if (letter != 0)
        CSHWinExplorer(letter).ReleaseDrive();
}

HANDLE CZykLogMonDlg::OpenVolume() const {
    CZYKProxy* proxy = GetProxy();
    char letter = proxy != nullptr ? proxy->GetDriveLetter() : 0;
    if (letter == 0)
        return INVALID_HANDLE_VALUE;
    char path[8];
    // Drive E gives "\\.\E:", six characters and a terminator, which fit in the 8 bytes. Without a
    // trailing backslash the name means the volume itself and not its root folder, as flushing and
    // locking need.
    std::snprintf(path, sizeof(path), "\\\\.\\%c:", letter);
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

bool CZykLogMonDlg::FlushVolume() {
    HANDLE volume = OpenVolume();
    if (volume == INVALID_HANDLE_VALUE)
        return false;
    BOOL flushed = FlushFileBuffers(volume);
    CloseHandle(volume);
    return flushed != FALSE;
}

bool CZykLogMonDlg::IsVolumeInUse() {
    HANDLE volume = OpenVolume();
    if (volume == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    // The lock is refused while files on the volume are open, so trying it serves as the test, and
    // it is given back at once. A volume that cannot be opened counts as not in use; one that
    // locks but does not unlock counts as in use.
    BOOL locked = DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    BOOL unlocked = FALSE;
    if (locked)
        unlocked = DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    CloseHandle(volume);
    return !(locked && unlocked);
}
