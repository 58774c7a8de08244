// What the application asks of the shell and the system: shell folders, shortcuts, starting
// programs and opening a drive, closing and refreshing Explorer windows, the folder-view file on
// a drive, the system version code and the screen resolution.
#pragma once

#include "mfc/afx.h"

class CSystemUtils {
public:
    // Window-enumeration modes.
    enum { MODE_NONE = 0, MODE_REFRESH = 1, MODE_CLOSE = 2 };

    // System version codes (GetOsVersionCode).
    enum {
        OS_UNKNOWN = 0,
        OS_WIN32S = 1,
        OS_WIN95 = 2,
        OS_WIN98 = 3,
        OS_WIN98SE = 4,
        OS_WINME = 5,
        OS_NT4 = 6,
        OS_WIN2000 = 7,
        OS_WINXP = 8,
        OS_WIN2003 = 9,
        OS_VISTA = 10
    };

    CSystemUtils();
    virtual ~CSystemUtils();

    // The text value `valueName` of the key `root`\`subKey` (REG_SZ, and REG_EXPAND_SZ
    // unexpanded when `acceptExpand`), at most MAX_PATH characters; empty when missing.
    static CString ReadRegistryText(HKEY root, LPCTSTR subKey, LPCTSTR valueName, BOOL acceptExpand);
    // The value `name` under the user's "...\Explorer\Shell Folders" key; empty when missing.
    static CString GetShellFolder(LPCTSTR name);
    // Shell folder "AppData", else the temporary folder.
    static CString GetAppDataFolder();

    // Saves a shell link at `linkPath` to `target` with the description, the target's folder as
    // working folder and the arguments. COM is initialised for the call where the thread has
    // none.
    static BOOL CreateShortcut(LPCTSTR linkPath, LPCTSTR target, LPCTSTR description,
                               LPCTSTR arguments);
    static BOOL CreateDesktopShortcut(LPCTSTR target);
    static BOOL CreateQuickLaunchShortcut(LPCTSTR target);
    static BOOL DeleteDesktopShortcut();
    static BOOL DeleteQuickLaunchShortcut();
    static BOOL HasDesktopShortcut();
    static BOOL HasQuickLaunchShortcut();
    // "X:\Logout Privacy Zone.lnk" to `target` with the letter as its argument.
    static BOOL CreateLogoutShortcut(TCHAR letter, LPCTSTR target);
    // Paths of the shortcuts (empty when the shell folder is unknown).
    static CString GetDesktopShortcutPath();
    static CString GetQuickLaunchShortcutPath();

    // Starts `file` with the verb "open" in its own folder, SW_SHOW; true when the shell's
    // answer is above 32.
    static BOOL ShellOpen(LPCTSTR file, LPCTSTR parameters);
    // Opens "X:\" in an Explorer window (SW_RESTORE).
    static BOOL OpenDrive(TCHAR letter);
    // Opens the maker's support page (string 10).
    static BOOL OpenSupportPage();

    // Closes every Explorer window whose title contains "X:" (case-insensitive), pausing
    // 1500 ms after each one. Safe on any thread.
    static void CloseDriveWindows(TCHAR letter);
    // Makes every Explorer window reload (F5).
    static void RefreshExplorerWindows();

    // Writes "desktop.ini" (system, hidden, read-only) in the drive's root; false when it
    // cannot be opened (a read-only one already there is left unchanged).
    static BOOL WriteDesktopIni(TCHAR letter);
    // The 192 characters of the folder-view file.
    static const char* DesktopIniContent();

    static int GetOsVersionCode();
    // The code of one set of version facts.
    static int OsVersionCodeOf(DWORD platformId, DWORD major, DWORD minor, LPCSTR csdVersion);

    // 96 or 120 when both logical resolutions are that value, else 0.
    static int GetScreenDpi();
    static int DpiCodeOf(int horizontal, int vertical);

private:
    void EnumerateExplorerWindows(int mode, LPCTSTR driveText);
    static BOOL CALLBACK EnumProc(HWND hwnd, LPARAM param);
    void VisitWindow(HWND hwnd);

    int m_mode;
    CString m_driveText;
};
