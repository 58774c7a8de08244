/*
 * Reads and writes integer switches in one section of a private INI file. The path is a
 * process-wide value shared by the instances and the static functions; reading, writing and asking
 * for the path first fill in a default if it is empty. SetIniPath replaces it for later calls.
 */
#include "IniSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

const char kSection[] = "Quillmark+";
const char kFileName[] = "Quillmark+.ini";

CString& iniPath()
{
    static CString path;
    return path;
}

// The leading ".\" matters: the profile functions look for a bare file name in the Windows
// directory.
void ensureDefaultPath()
{
    if (iniPath().IsEmpty())
        iniPath() = CString(".\\") + kFileName;
}

} // namespace

CIniSettings::CIniSettings()
{
    ensureDefaultPath();
}

CIniSettings::~CIniSettings() = default;

BOOL CIniSettings::SetIniPath(LPCTSTR programPath)
{
    CString path = programPath ? programPath : "";
    // "C:\Tools\app.exe" gives the folder "C:\Tools"; a name without a backslash gives ".".
    int slash = path.ReverseFind('\\');
    CString folder = slash >= 0 ? path.Left(slash) : CString(".");
    iniPath() = folder + "\\" + kFileName;
    return TRUE;
}

CString CIniSettings::GetIniPath()
{
    ensureDefaultPath();
    return iniPath();
}

int CIniSettings::ReadInt(LPCTSTR key)
{
    ensureDefaultPath();
    char text[1024] = {0};
    GetPrivateProfileStringA(kSection, key, "", text, sizeof text, iniPath());
    text[sizeof text - 1] = '\0';
    // As the C library's base-10 conversion: blanks and a sign first, stops at a non-digit;
    // a value beyond 32 bits saturates as a 32-bit long does.
    errno = 0;
    // Parsing in 64 bits lets 3000000000 be seen whole and clamped to 2147483647.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

BOOL CIniSettings::WriteInt(LPCTSTR key, LONG value)
{
    ensureDefaultPath();
    CString text;
    text.Format("%ld", long(value));
    return WritePrivateProfileStringA(kSection, key, text, iniPath());
}
