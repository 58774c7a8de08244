/*
 * Turns the drive mask and open mode of a descriptor into the text of a device path.
 * matchingLetter walks the mask and picks a letter with the help of matchesDriveKind, which asks
 * Windows for the drive type. CDevicePathNT formats that letter directly, while CDevicePathWin9x
 * uses it to find a symbolic name in the registry. Both write the buffer only on success.
 */
#include "DevicePath.h"

#include "DeviceEjectWin.h"

#include "DeviceParams.h"
#include "win32.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace zyk {

namespace {

// A registry text value of at most `limit` bytes; empty when it cannot be read. The value
// need not be terminated: only the bytes read count.
std::string readText(HKEY root, const std::string& path, const char* name, DWORD limit) {
    CRegKeyCloser key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.receive()) != ERROR_SUCCESS)
        return {};
    std::string data(limit, '\0');
    DWORD size = limit;
    DWORD type = 0;
    LONG e = RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    // A value longer than limit fails with ERROR_MORE_DATA and so comes back empty rather than
    // cut.
    if (e != ERROR_SUCCESS)
        return {};
    data.resize(std::min<DWORD>(size, limit));
    // Rebuilding from c_str ends the text at the first zero byte: the two bytes 'E' and 0 become a
    // string of length 1.
    return std::string(data.c_str());
}

} // namespace

int deviceTypeOfPath(const char* text) {
    if (text == nullptr || text[0] == '\0')
        return DEVICE_TYPE_ANY;
    // matchesDriveKind passes a lone letter such as "E" and CDeviceHandle::open a path such as
    // "\\.\E:"; both lead to the root "E:\".
    char letter = std::strlen(text) == 6 ? text[4] : text[0];
    char root[4] = {letter, ':', '\\', '\0'};
    switch (GetDriveTypeA(root)) {
    case DRIVE_REMOVABLE:
        return DEVICE_TYPE_REMOVABLE;
    case DRIVE_CDROM:
        return DEVICE_TYPE_CDROM;
    default:
        return DEVICE_TYPE_ANY;
    }
}

bool CDevicePath::matchesDriveKind(const char* letterText, bool fallback) {
    if (m_nMode == DEVICE_TYPE_ANY)
        return fallback;
    return deviceTypeOfPath(letterText) == m_nMode;
}

char CDevicePath::matchingLetter(const CDeviceParams& params, int letterIndex) {
    for (int i = 0; i < 26; ++i) {
        if (!(params.m_nDriveMask & (1u << i)))
            continue;
        char text[2] = {static_cast<char>('A' + i), '\0'};
        // This value decides only in mode 0; the other modes go by drive type. With mask 0x30 (E
        // and F), E a CD drive and F removable, mode 0 with index 4 gives 'E' and mode 6 with -1
        // gives 'F'.
        bool fallback = letterIndex == -1 || letterIndex == i;
        if (matchesDriveKind(text, fallback))
            return text[0];
    }
    return 0;
}

ZYKStatus CDevicePathNT::getPath(const CDeviceParams& params, char* buffer, unsigned size, int letterIndex) {
    if (params.m_nDriveMask == 0)
        return ZYK_PATH_ERROR;
    // Seven bytes hold the six characters of "\\.\E:" and the terminator.
    if (buffer == nullptr || size < 7)
        return ZYK_BUFFER_TOO_SMALL;
    char letter = matchingLetter(params, letterIndex);
    if (letter == 0)
        return ZYK_PATH_ERROR;
    std::snprintf(buffer, size, "\\\\.\\%c:", letter);
    return ZYK_OK;
}

ZYKStatus CDevicePathNone::getPath(const CDeviceParams&, char*, unsigned, int) {
    // The buffer stays untouched, so CDeviceParams::path answers its empty slot as empty text.
    return ZYK_OK;
}

ZYKStatus CDevicePathWin9x::getPath(const CDeviceParams& params, char* buffer, unsigned size,
                                    int letterIndex) {
    if (params.m_nDriveMask == 0)
        return ZYK_PATH_ERROR;
    if (buffer == nullptr || size < 128)
        return ZYK_BUFFER_TOO_SMALL;
    char letter = matchingLetter(params, letterIndex);
    if (letter == 0)
        return ZYK_PATH_ERROR;

    CRegKeyCloser enumKey;
    if (RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_READ, enumKey.receive()) != ERROR_SUCCESS)
        return ZYK_PATH_ERROR;
    std::string first, second;
    bool found = false;
    char name[256];
    for (DWORD index = 0; !found && RegEnumKeyA(enumKey.get(), index, name, sizeof(name)) == ERROR_SUCCESS;
         ++index) {
        std::string hardwareKey = readText(enumKey.get(), name, "HardWareKey", 256);
        if (hardwareKey.find("ESDI\\") == std::string::npos &&
            hardwareKey.find("SCSI\\") == std::string::npos)
            continue;
        std::string assignment =
            readText(HKEY_LOCAL_MACHINE, "Enum\\" + hardwareKey, "CurrentDriveLetterAssignment", 128);
        char assigned = assignment.empty() ? 0 : assignment[0];
        // A key too short for both parts cannot name the device (its parts would be cut).
        if (assigned == letter && hardwareKey.size() >= 75 + 16) {
            // Positions 57 to 73 and 75 to 90 are taken and position 74 between them is skipped.
            // The minimum of 91 characters keeps both calls within the key.
            first = hardwareKey.substr(57, 17);
            second = hardwareKey.substr(75, 16);
            found = true;
        }
    }
    enumKey.reset();
    if (!found)
        return ZYK_PATH_ERROR;
    std::string symbolic =
        readText(HKEY_LOCAL_MACHINE, "Enum\\USB\\" + first + "\\" + second, "SymbolicName", 256);
    // The second place is read only when the first gave no text.
    if (symbolic.empty())
        symbolic =
            readText(HKEY_LOCAL_MACHINE, "Software\\QTronics\\" + first + "\\" + second, "SymbolicName", 256);
    // The 4 stands for the prefix "\\.\", and equality is refused to leave room for the
    // terminator: a buffer of 256 takes a name of at most 251 characters.
    if (symbolic.empty() || symbolic.size() + 4 >= size)
        return ZYK_PATH_ERROR;
    std::snprintf(buffer, size, "\\\\.\\%s", symbolic.c_str());
    return ZYK_OK;
}

} // namespace zyk
