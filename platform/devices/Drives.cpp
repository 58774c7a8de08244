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
    std::map<char, qmplat::BusVolume> volumes;
    if (!qmplat::queryBusVolumes(&volumes))
        return DRIVE_UNKNOWN;
    auto it = volumes.find(static_cast<char>(std::toupper(static_cast<unsigned char>(root[0]))));
    if (it == volumes.end())
        return DRIVE_NO_ROOT_DIR;
    return qmsim::windowsDriveType(it->second.kind);
}
