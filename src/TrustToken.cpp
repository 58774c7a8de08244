/*
 * Keeps a token of fixed length in a file named after a serial number, in a folder named after the
 * application under the user's application data or, failing that, the temporary folder.
 * SetSerialNumber has to come first: the file name is built from m_serial, and without it Exists,
 * Read, Write and Delete return FALSE. Paths are worked out again at each call, so a changed
 * serial leads at once to another file.
 */
#include "TrustToken.h"

#include "AppLog.h"
#include "FileOperations.h"
#include "SystemUtils.h"
#include "mfc/afxwin.h"

#include <cstring>

namespace {

// Silent, no confirmation, no error dialog.
const WORD kDeleteFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;

CString baseNameWithoutExtension(const CString& path)
{
    // Either kind of slash may come last. "C:\Apps\My.Tool.exe" gives "My.Tool", and a name that
    // only begins with a dot, such as ".profile", stays whole.
    int slash = path.ReverseFind('\\');
    int forward = path.ReverseFind('/');
    if (forward > slash)
        slash = forward;
    CString name = path.Mid(slash + 1);
    int dot = name.ReverseFind('.');
    if (dot > 0)
        name = name.Left(dot);
    return name;
}

} // namespace

CTrustToken::CTrustToken() = default;

CTrustToken::~CTrustToken() = default;

BOOL CTrustToken::IsSafeSerial(LPCTSTR serial)
{
    if (!serial || !*serial)
        return FALSE;
    for (const char* p = serial; *p; ++p) {
        // As a signed char, a byte such as 0xE4 would be -28 and be refused as a control
        // character; unsigned, it passes.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c))
            return FALSE;
    }
    // Two dots in a row are refused anywhere, so "12..34" fails while "12.34" passes.
    return std::strstr(serial, "..") == nullptr;
}

BOOL CTrustToken::SetSerialNumber(LPCTSTR serial)
{
    if (!serial || !*serial) {
        APP_LOG_ERROR("Serial number set is empty");
        // An empty serial is accepted as a way to clear the old one. A refused serial clears it
        // too, but returns FALSE, so the former file is not used by mistake.
        m_serial.Empty();
        return TRUE;
    }
    if (!IsSafeSerial(serial)) {
        // The serial names the trust file: one that could lead the path elsewhere is not used.
        APP_LOG_ERROR("Serial number refused as a file name");
        m_serial.Empty();
        return FALSE;
    }
    m_serial = serial;
    return TRUE;
}

CString CTrustToken::GetApplicationName()
{
    CWinApp* app = AfxGetApp();
    if (app && app->m_pszAppName && *app->m_pszAppName)
        return app->m_pszAppName;
    char module[MAX_PATH + 1] = {0};
    DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    // A path cut to the buffer's size returns that size, so it counts as a failure rather than
    // giving a wrong name.
    if (length == 0 || length >= MAX_PATH)
        return CString();
    return baseNameWithoutExtension(module);
}

CString CTrustToken::GetTrustFileDirectory() const
{
    CString folder = CSystemUtils::GetAppDataFolder();
    if (folder.IsEmpty())
        APP_LOG_ERROR("GetTrustFileDirectory - unknown directory");
    return folder + "\\" + GetApplicationName();
}

CString CTrustToken::GetTrustFileName() const
{
    if (m_serial.IsEmpty()) {
        APP_LOG_ERROR("GetTrustFileName - no serial number");
        return CString();
    }
    return m_serial + ".trd";
}

CString CTrustToken::GetTrustFilePath() const
{
    CString name = GetTrustFileName();
    if (name.IsEmpty())
        return name;
    return GetTrustFileDirectory() + "\\" + name;
}

BOOL CTrustToken::Exists() const
{
    CString path = GetTrustFilePath();
    return !path.IsEmpty() && CFileOperations::Exists(path);
}

BOOL CTrustToken::Write(const BYTE* token)
{
    if (!token) {
        APP_LOG_ERROR("no output bufeer");
        return FALSE;
    }
    CString folder = GetTrustFileDirectory();
    if (!CFileOperations::Exists(folder) && !CFileOperations::CreateDirectoryChain(folder)) {
        APP_LOG_ERROR("Trust no  directory");
        return FALSE;
    }
    CString name = GetTrustFileName();
    if (name.IsEmpty()) {
        APP_LOG_ERROR("Trust empty file name");
        return FALSE;
    }
    // CREATE_ALWAYS replaces a token already stored for this serial.
    HANDLE file = CreateFileA(folder + "\\" + name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        APP_LOG_ERROR("fail to write");
        return FALSE;
    }
    DWORD written = 0;
    // The caller must supply TOKEN_LENGTH readable bytes; a short write counts as a failure.
    BOOL ok = WriteFile(file, token, TOKEN_LENGTH, &written, nullptr) && written == TOKEN_LENGTH;
    CloseHandle(file);
    return ok;
}

BOOL CTrustToken::Read(BYTE* buffer)
{
    if (!buffer) {
        APP_LOG_ERROR("no input bufeer");
        return FALSE;
    }
    CString name = GetTrustFileName();
    if (name.IsEmpty()) {
        APP_LOG_ERROR("Trust empty file name");
        return FALSE;
    }
    HANDLE file = CreateFileA(GetTrustFileDirectory() + "\\" + name, GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        APP_LOG_ERROR("fail to read");
        return FALSE;
    }
    DWORD read = 0;
    // The buffer needs room for TOKEN_LENGTH bytes, whatever the file's size.
    BOOL ok = ReadFile(file, buffer, TOKEN_LENGTH, &read, nullptr);
    CloseHandle(file);
    return ok;
}

BOOL CTrustToken::Delete()
{
    CString path = GetTrustFilePath();
    if (path.IsEmpty())
        return FALSE;
    return CFileOperations::Delete(path, kDeleteFlags);
}
