/*
 * Wraps registry, shell and window calls in static functions that mostly report failure as FALSE,
 * an empty string or a zero code. The desktop and quick-launch functions build a path from a
 * registry folder and pass it to a shared helper, which stops at an empty path before touching a
 * file. Closing and refreshing Explorer windows share one walk over the top-level windows, where a
 * local object carries the mode and drive text through the callback to VisitWindow. The version
 * and resolution queries keep reading apart from classifying, so the mappings also work on plain
 * values.
 */
#include "SystemUtils.h"

#include <cstring>

namespace {

const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kShortcutDescription[] = "Quillmark+ Security Application";
const char kShortcutName[] = "\\Quillmark+.lnk";
const char kQuickLaunch[] = "\\Microsoft\\Internet Explorer\\Quick Launch\\Quillmark+.lnk";
const char kLogoutShortcut[] = "Logout Privacy Zone.lnk";

const char kDesktopIni[] = "[{BE098140-A513-11D0-A3A4-00C04FD706EC}]\r\n"
                           "IconArea_TextBackground=0x004080FF\r\n"
                           "Attributes=1\r\n"
                           "[ExtShellFolderViews]\r\n"
                           "{BE098140-A513-11D0-A3A4-00C04FD706EC}={BE098140-A513-11D0-A3A4-00C04FD706EC}";
static_assert(sizeof(kDesktopIni) - 1 == 192, "folder-view file is 192 characters");

// Pause after each closed Explorer window, so that it is gone before the drive changes.
const DWORD kCloseWindowPause = 1500;
const LPARAM kF5KeyData = 0xE0001;

// "C:\Tools\app.exe" gives "C:\Tools"; a name without a backslash gives an empty string, which
// ShellOpen turns into a null folder.
CString folderOf(const CString& path)
{
    int slash = path.ReverseFind('\\');
    return slash >= 0 ? path.Left(slash) : CString();
}

BOOL shellAnswerOk(HINSTANCE answer)
{
    // ShellExecute returns a number in the guise of a handle, and values up to 32 are errors.
    return reinterpret_cast<INT_PTR>(answer) > 32;
}

} // namespace

CSystemUtils::CSystemUtils()
    : m_mode(MODE_NONE)
{
}

CSystemUtils::~CSystemUtils() = default;

CString CSystemUtils::ReadRegistryText(HKEY root, LPCTSTR subKey, LPCTSTR valueName, BOOL acceptExpand)
{
    CString text;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return text;
    char value[MAX_PATH + 1] = {0};
    DWORD type = 0;
    // The call is told one byte less than the buffer has, so there is room for a terminator even
    // after a full read. A longer value makes the query fail, and the result stays empty rather
    // than cut.
    DWORD size = MAX_PATH;
    if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || (acceptExpand && type == REG_EXPAND_SZ))) {
        // Registry text need not be stored with its terminator, so one is put after the bytes
        // read: a size of 5 sets value[5].
        value[size < MAX_PATH ? size : MAX_PATH] = '\0';
        text = value;
    }
    RegCloseKey(key);
    return text;
}

CString CSystemUtils::GetShellFolder(LPCTSTR name)
{
    return ReadRegistryText(HKEY_CURRENT_USER, kShellFolders, name, TRUE);
}

CString CSystemUtils::GetAppDataFolder()
{
    CString folder = GetShellFolder("AppData");
    if (!folder.IsEmpty())
        return folder;
    char temp[MAX_PATH + 1] = {0};
    DWORD length = GetTempPathA(MAX_PATH, temp);
    // When the buffer is too small, GetTempPath returns the length it needs, so a large result is
    // a failure too.
    if (length == 0 || length >= MAX_PATH)
        return CString();
    // The length test below leaves a bare root such as "C:\" whole, while "C:\Temp\" becomes
    // "C:\Temp".
    folder = temp;
    // The temporary folder comes with a final backslash; callers append "\name".
    if (folder.GetLength() > 3 && folder[folder.GetLength() - 1] == '\\')
        folder = folder.Left(folder.GetLength() - 1);
    return folder;
}

BOOL CSystemUtils::CreateShortcut(LPCTSTR linkPath, LPCTSTR target, LPCTSTR description,
                                  LPCTSTR arguments)
{
    if (!linkPath || !*linkPath || !target)
        return FALSE;
    // The link object needs COM on this thread; a thread that has it already keeps it as it is.
    const HRESULT com = CoInitialize(nullptr);
    // S_FALSE means COM was already running on this thread, but it still counts as an
    // initialisation to be undone. A failure, such as a different threading mode, must not be
    // balanced, or another caller's COM would be closed.
    const bool balanceCom = com == S_OK || com == S_FALSE;
    IShellLinkA* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr) || !link) {
        if (balanceCom)
            CoUninitialize();
        return FALSE;
    }
    link->SetPath(target);
    link->SetDescription(description ? description : "");
    link->SetWorkingDirectory(folderOf(target));
    link->SetArguments(arguments ? arguments : "");

    BOOL saved = FALSE;
    IPersistFile* file = nullptr;
    // The link object writes itself to disk through its IPersistFile interface, which wants a wide
    // path. A path that does not fit MAX_PATH with its terminator converts to 0, and the result
    // stays FALSE.
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) && file) {
        WCHAR wide[MAX_PATH] = {0};
        if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, wide, MAX_PATH) > 0)
            saved = SUCCEEDED(file->Save(wide, TRUE));
        file->Release();
    }
    // Both interfaces are released before COM is left, since CoUninitialize may unload the code
    // behind them.
    link->Release();
    if (balanceCom)
        CoUninitialize();
    return saved;
}

CString CSystemUtils::GetDesktopShortcutPath()
{
    CString folder = GetShellFolder("Desktop");
    return folder.IsEmpty() ? folder : folder + kShortcutName;
}

CString CSystemUtils::GetQuickLaunchShortcutPath()
{
    CString folder = GetShellFolder("AppData");
    return folder.IsEmpty() ? folder : folder + kQuickLaunch;
}

namespace {

// The program's shortcut at `link` (desktop or quick launch); FALSE without a folder.
BOOL createProgramShortcut(const CString& link, LPCTSTR target)
{
    if (link.IsEmpty())
        return FALSE;
    return CSystemUtils::CreateShortcut(link, target, kShortcutDescription, "");
}

BOOL deleteShortcut(const CString& link)
{
    // Deleting a shortcut that is not there also gives FALSE, as DeleteFile then fails.
    return !link.IsEmpty() && DeleteFileA(link);
}

BOOL shortcutExists(const CString& link)
{
    // Mode 0 asks only whether the file exists, not whether it can be read or written.
    return !link.IsEmpty() && _access(link, 0) == 0;
}

} // namespace

BOOL CSystemUtils::CreateDesktopShortcut(LPCTSTR target)
{
    return createProgramShortcut(GetDesktopShortcutPath(), target);
}

BOOL CSystemUtils::CreateQuickLaunchShortcut(LPCTSTR target)
{
    return createProgramShortcut(GetQuickLaunchShortcutPath(), target);
}

BOOL CSystemUtils::DeleteDesktopShortcut()
{
    return deleteShortcut(GetDesktopShortcutPath());
}

BOOL CSystemUtils::DeleteQuickLaunchShortcut()
{
    return deleteShortcut(GetQuickLaunchShortcutPath());
}

BOOL CSystemUtils::HasDesktopShortcut()
{
    return shortcutExists(GetDesktopShortcutPath());
}

BOOL CSystemUtils::HasQuickLaunchShortcut()
{
    return shortcutExists(GetQuickLaunchShortcutPath());
}

BOOL CSystemUtils::CreateLogoutShortcut(TCHAR letter, LPCTSTR target)
{
    CString link = CString(letter) + ":\\" + kLogoutShortcut;
    return CreateShortcut(link, target, kShortcutDescription, CString(letter));
}

BOOL CSystemUtils::ShellOpen(LPCTSTR file, LPCTSTR parameters)
{
    if (!file || !*file)
        return FALSE;
    CString folder = folderOf(file);
    return shellAnswerOk(ShellExecuteA(nullptr, "open", file, parameters,
                                       folder.IsEmpty() ? nullptr : (LPCTSTR)folder, SW_SHOW));
}

BOOL CSystemUtils::OpenDrive(TCHAR letter)
{
    CString root = CString(letter) + ":\\";
    return shellAnswerOk(ShellExecuteA(nullptr, "open", root, nullptr, root, SW_RESTORE));
}

BOOL CSystemUtils::OpenSupportPage()
{
    CString page;
    // A missing or empty string resource ends here, before the shell is asked.
    if (!page.LoadString(10) || page.IsEmpty())
        return FALSE;
    return shellAnswerOk(ShellExecuteA(nullptr, "open", page, nullptr, nullptr, SW_RESTORE));
}

void CSystemUtils::CloseDriveWindows(TCHAR letter)
{
    // Each call has its own object, so calls on different threads share no mode or drive text.
    CSystemUtils utils;
    utils.EnumerateExplorerWindows(MODE_CLOSE, CString(letter) + ":");
}

void CSystemUtils::RefreshExplorerWindows()
{
    CSystemUtils utils;
    utils.EnumerateExplorerWindows(MODE_REFRESH, "");
}

void CSystemUtils::EnumerateExplorerWindows(int mode, LPCTSTR driveText)
{
    m_mode = mode;
    m_driveText = driveText ? driveText : "";
    // The title is put in upper case as well in VisitWindow, so "d:\work" matches the drive text
    // "D:".
    m_driveText.MakeUpper();
    // EnumWindows returns only after the last callback, so a pointer to the caller's local object
    // stays valid throughout.
    EnumWindows(&CSystemUtils::EnumProc, reinterpret_cast<LPARAM>(this));
}

BOOL CALLBACK CSystemUtils::EnumProc(HWND hwnd, LPARAM param)
{
    reinterpret_cast<CSystemUtils*>(param)->VisitWindow(hwnd);
    // TRUE keeps the walk going; FALSE would end it at this window.
    return TRUE;
}

void CSystemUtils::VisitWindow(HWND hwnd)
{
    char className[MAX_PATH + 1] = {0};
    if (GetClassNameA(hwnd, className, MAX_PATH) <= 0)
        return;
    // Class names are compared whole and with case. IEFrame is the main window of Internet
    // Explorer, so browser windows are visited as well.
    if (std::strcmp(className, "ExploreWClass") != 0 && std::strcmp(className, "CabinetWClass") != 0 &&
        std::strcmp(className, "IEFrame") != 0)
        return;
    if (m_mode == MODE_REFRESH) {
        // The keys are posted, not sent, so a window that does not respond cannot hold up the
        // walk.
        PostMessageA(hwnd, WM_KEYDOWN, VK_F5, kF5KeyData);
        PostMessageA(hwnd, WM_KEYUP, VK_F5, kF5KeyData);
        return;
    }
    // An empty drive text names no drive, so nothing is closed for it.
    if (m_mode != MODE_CLOSE || m_driveText.IsEmpty())
        return;
    char title[MAX_PATH + 1] = {0};
    GetWindowTextA(hwnd, title, MAX_PATH);
    CString upper = title;
    upper.MakeUpper();
    // The title is the only clue to the drive: a window that shows just a folder's name there
    // stays open.
    if (upper.Find(m_driveText) < 0)
        return;
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
    PostMessageA(hwnd, WM_QUIT, 0, 0);
    PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    // The pause runs inside the callback and so blocks the caller: three matching windows take at
    // least 4.5 seconds.
    Sleep(kCloseWindowPause);
}

const char* CSystemUtils::DesktopIniContent()
{
    return kDesktopIni;
}

BOOL CSystemUtils::WriteDesktopIni(TCHAR letter)
{
    CString path = CString(letter) + ":\\desktop.ini";
    // The attributes apply only when the file is created. Read-only does not hinder the handle
    // that creates it, so the write below still works on a new file.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr)
        return FALSE;
    DWORD written = 0;
    const DWORD length = DWORD(sizeof(kDesktopIni) - 1);
    // The terminator is not written, and a short write counts as a failure.
    BOOL ok = WriteFile(file, kDesktopIni, length, &written, nullptr) && written == length;
    CloseHandle(file);
    return ok;
}

int CSystemUtils::OsVersionCodeOf(DWORD platformId, DWORD major, DWORD minor, LPCSTR csdVersion)
{
    switch (platformId) {
    case VER_PLATFORM_WIN32s:
        return OS_WIN32S;
    case VER_PLATFORM_WIN32_WINDOWS:
        if (major != 4)
            return OS_UNKNOWN;
        if (minor == 0)
            return OS_WIN95;
        // The second character of the service-pack text tells the editions apart: " A " gives
        // OS_WIN98SE, an empty or null text OS_WIN98. The first character is tested before the
        // second is read, so an empty text is not overrun.
        if (minor == 10)
            return (csdVersion && csdVersion[0] && csdVersion[1] == 'A') ? OS_WIN98SE : OS_WIN98;
        if (minor == 90)
            return OS_WINME;
        return OS_UNKNOWN;
    case VER_PLATFORM_WIN32_NT:
        // Earlier NT versions, such as 3.51, share the code of NT 4.
        if (major <= 4)
            return OS_NT4;
        if (major == 5) {
            if (minor == 0)
                return OS_WIN2000;
            if (minor == 1)
                return OS_WINXP;
            if (minor == 2)
                return OS_WIN2003;
            return OS_UNKNOWN;
        }
        // Only 6.0 has a code here; 6.1 and later versions give OS_UNKNOWN.
        if (major == 6 && minor == 0)
            return OS_VISTA;
        return OS_UNKNOWN;
    default:
        return OS_UNKNOWN;
    }
}

int CSystemUtils::GetOsVersionCode()
{
    OSVERSIONINFOEXA info;
    std::memset(&info, 0, sizeof info);
    // Windows recognises the structure by this size. A system that refuses the extended form is
    // asked again with the basic one, whose fields are the leading part of the same layout.
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) {
        std::memset(&info, 0, sizeof info);
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)))
            return OS_UNKNOWN;
    }
    info.szCSDVersion[sizeof(info.szCSDVersion) - 1] = '\0';
    return OsVersionCodeOf(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion,
                           info.szCSDVersion);
}

int CSystemUtils::DpiCodeOf(int horizontal, int vertical)
{
    // Equal values are not enough: 144 by 144 gives 0, and so does 96 by 120.
    if ((horizontal == 96 || horizontal == 120) && horizontal == vertical)
        return horizontal;
    return 0;
}

int CSystemUtils::GetScreenDpi()
{
    // An information context is enough for reading device values and cannot be drawn on. Without
    // one the result is 0, the same as for an unlisted resolution.
    HDC dc = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
    if (!dc)
        return 0;
    int horizontal = GetDeviceCaps(dc, LOGPIXELSX);
    int vertical = GetDeviceCaps(dc, LOGPIXELSY);
    DeleteDC(dc);
    return DpiCodeOf(horizontal, vertical);
}
