// Drive letters and drive types from the machine's drive bus; they change as drives come and go.
#include "devices/BusClient.h"
#include "win32/devices.h"

#include <cctype>
#include <cstring>

DWORD WINAPI GetLogicalDrives(void) {
    std::map<char, qmplat::BusVolume> volumes;
    if (!qmplat::queryBusVolumes(&volumes))
        return 0;
    DWORD mask = 0;
    for (const auto& [letter, v] : volumes)
        mask |= 1u << (letter - 'A');
    SetLastError(ERROR_SUCCESS);
    return mask;
}

DWORD WINAPI GetLogicalDriveStringsA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::map<char, qmplat::BusVolume> volumes;
    if (!qmplat::queryBusVolumes(&volumes))
        return 0;
    std::string list;
    for (const auto& [letter, v] : volumes) {
        list += letter;
        list += ":\\";
        list += '\0';
    }
    DWORD needed = static_cast<DWORD>(list.size() + 1);
    if (!lpBuffer || nBufferLength < needed)
        return needed;
    std::memcpy(lpBuffer, list.data(), list.size());
    lpBuffer[list.size()] = '\0';
    return static_cast<DWORD>(list.size());
}

UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName) {
    if (!lpRootPathName)
        return DRIVE_NO_ROOT_DIR; // FIXME: the current directory's drive, once there is one
    std::string root(lpRootPathName);
    bool shape = (root.size() == 2 || (root.size() == 3 && (root[2] == '\\' || root[2] == '/'))) &&
                 std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':';
    if (!shape)
        return root.empty() ? DRIVE_NO_ROOT_DIR : DRIVE_UNKNOWN;
    // One letter is asked for, not the whole table: the answer is short enough for the
    // mailbox, and every device handle opened on a drive letter asks this.
    qmplat::BusVolume volume;
    DWORD e =
        qmplat::queryBusVolume(static_cast<char>(std::toupper(static_cast<unsigned char>(root[0]))), &volume);
    if (e == ERROR_FILE_NOT_FOUND)
        return DRIVE_NO_ROOT_DIR;
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return DRIVE_UNKNOWN;
    }
    return qmsim::windowsDriveType(volume.kind);
}
