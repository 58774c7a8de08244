/*
 * Keeps one marker key per device in the registry and finds the USB storage instance id behind a
 * drive letter. The marker calls check the descriptor's texts, build the path with keyPath, then
 * try the machine root and, if that fails, the user root. The id lookup is separate: it cuts a
 * prefix out of the drive's mount record and searches the USB storage keys for the instance that
 * holds the same prefix.
 */
#include "RegistryHandler.h"

#include "DeviceEjectWin.h"

#include "DeviceParams.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "win32.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace zyk {

namespace {

constexpr const char* kMachineRoot = "SOFTWARE\\";
constexpr const char* kUserRoot = "Software\\";

// A text the drive supplies must stay one key name: otherwise a drive could make the marker
// land on (or delete) another key.
bool validKeyName(const char* text) {
    if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0)
        return false;
    // Bytes are compared unsigned; as signed chars, those from 0x80 up would be negative and be
    // refused as control characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p == '\\' || *p < 0x20 || *p == 0x7F)
            return false;
    return true;
}

bool usable(const CDeviceParams& params) {
    // The assert covers vendor and serial only; an empty product is refused without it.
    bool present = params.vendorString()[0] != '\0' && params.serialNumber()[0] != '\0';
    ZYK_ASSERT_TEXT(present, "params.vendorString() && params.serialNumber()");
    // An empty product would leave an empty key name between vendor and serial.
    return present && params.productString()[0] != '\0' && validKeyName(params.vendorString()) &&
           validKeyName(params.productString()) && validKeyName(params.serialNumber());
}

bool openMarker(HKEY root, const std::string& path) {
    CRegKeyCloser key;
    // MAXIMUM_ALLOWED asks for whatever rights the user has, so a key that is merely readable
    // still counts as present.
    return RegOpenKeyExA(root, path.c_str(), 0, MAXIMUM_ALLOWED, key.receive()) == ERROR_SUCCESS;
}

bool createMarker(HKEY root, const std::string& path) {
    HKEY key;
    DWORD disposition = 0;
    // The call also creates missing parent keys, so vendor, product and serial need no steps of
    // their own.
    if (RegCreateKeyExA(root, path.c_str(), 0, const_cast<char*>(""), REG_OPTION_NON_VOLATILE,
                        MAXIMUM_ALLOWED, nullptr, &key, &disposition) != ERROR_SUCCESS)
        return false;
    bool known = disposition == REG_CREATED_NEW_KEY || disposition == REG_OPENED_EXISTING_KEY;
    ZYK_ASSERT_TEXT(known, "false");
    return RegCloseKey(key) == ERROR_SUCCESS && known;
}

bool removeMarker(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, MAXIMUM_ALLOWED, &key) != ERROR_SUCCESS)
        return false;
    // The deletion takes effect once the last open handle is closed, and it fails if the key has
    // subkeys.
    bool deleted = RegDeleteKeyA(root, path.c_str()) == ERROR_SUCCESS;
    return RegCloseKey(key) == ERROR_SUCCESS && deleted;
}

// A registry value as bytes, at most `limit` of them; false when it cannot be read.
bool readValue(HKEY root, const char* path, const char* name, DWORD limit, std::vector<BYTE>* data) {
    CRegKeyCloser key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, key.receive()) != ERROR_SUCCESS)
        return false;
    data->assign(limit, 0);
    DWORD size = limit;
    LONG e = RegQueryValueExA(key.get(), name, nullptr, nullptr, data->data(), &size);
    // A value longer than the limit ends here too, with ERROR_MORE_DATA; it is not cut to fit.
    if (e != ERROR_SUCCESS)
        return false;
    data->resize(std::min(size, limit));
    return true;
}

} // namespace

std::string CRegistryHandler::keyPath(const CDeviceParams& params, const char* root) {
    if (!usable(params))
        return {};
    char type[16];
    std::snprintf(type, sizeof(type), "%d", params.m_nDeviceType);
    // Device type 2 under the machine root gives SOFTWARE\vendor\product\serial\2.
    return std::string(root) + params.vendorString() + "\\" + params.productString() + "\\" +
           params.serialNumber() + "\\" + type;
}

bool CRegistryHandler::exists(const CDeviceParams& params) {
    // The test matters although keyPath repeats it: an empty path would open the root itself and
    // look like a marker.
    if (!usable(params))
        return false;
    return openMarker(HKEY_LOCAL_MACHINE, keyPath(params, kMachineRoot)) ||
           openMarker(HKEY_CURRENT_USER, keyPath(params, kUserRoot));
}

bool CRegistryHandler::create(const CDeviceParams& params) {
    if (!usable(params))
        return false;
    // A marker under either root is enough, so one held by the user is not doubled under the
    // machine.
    if (exists(params))
        return true;
    return createMarker(HKEY_LOCAL_MACHINE, keyPath(params, kMachineRoot)) ||
           createMarker(HKEY_CURRENT_USER, keyPath(params, kUserRoot));
}

bool CRegistryHandler::remove(const CDeviceParams& params) {
    if (!usable(params))
        return false;
    // The user's key is tried only when the machine's could not be removed, so one call deletes at
    // most one marker.
    return removeMarker(HKEY_LOCAL_MACHINE, keyPath(params, kMachineRoot)) ||
           removeMarker(HKEY_CURRENT_USER, keyPath(params, kUserRoot));
}

std::string getUSBInstanceIdOfDrive(const char* driveText) {
    int platform = CPlatformFactory::Instance()->platform();
    if (platform == 3 || platform == 4 || driveText == nullptr || driveText[0] == '\0')
        return {};
    char name[32];
    // Only the letter counts: "E:\" leads to the value \DosDevices\E:.
    std::snprintf(name, sizeof(name), "\\DosDevices\\%c:", driveText[0]);
    std::vector<BYTE> raw;
    if (!readValue(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices", name, 1024, &raw))
        return {};
    // UTF-16 text of the value's own length (an odd last byte is dropped).
    std::vector<WCHAR> wide(raw.size() / 2 + 1, 0);
    std::memcpy(wide.data(), raw.data(), raw.size() / 2 * 2);
    size_t chars = 0;
    while (chars < raw.size() / 2 && wide[chars] != 0)
        ++chars;
    if (chars == 0)
        return {};
    // The first call only measures. As the character count is passed explicitly, n includes no
    // terminator.
    int n =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(chars), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(chars), text.data(), n, nullptr, nullptr);

    // A record without "&RM" is not removable media, which is how a fixed disk ends with an empty
    // result. From "...RemovableMedia#7&1a2b&0&RM#..." the two cuts leave "7&1a2b&0".
    size_t rm = text.find("&RM");
    if (rm == std::string::npos)
        return {};
    text.resize(rm);
    const std::string marker = "RemovableMedia#";
    size_t at = text.find(marker);
    if (at == std::string::npos)
        return {};
    const std::string prefix = text.substr(at + marker.size());

    CRegKeyCloser usbstor;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USBSTOR", 0, KEY_READ,
                      usbstor.receive()) != ERROR_SUCCESS)
        return {};
    std::string result;
    char device[257];
    for (DWORD d = 0; result.empty(); ++d) {
        // Reset in each round, because the enumeration overwrites it with the length of the name
        // found.
        DWORD deviceSize = sizeof(device) - 1;
        if (RegEnumKeyExA(usbstor.get(), d, device, &deviceSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        CRegKeyCloser deviceKey;
        if (RegOpenKeyExA(usbstor.get(), device, 0, KEY_READ, deviceKey.receive()) != ERROR_SUCCESS)
            continue;
        char instance[257];
        for (DWORD i = 0; result.empty(); ++i) {
            DWORD instanceSize = sizeof(instance) - 1;
            if (RegEnumKeyExA(deviceKey.get(), i, instance, &instanceSize, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS)
                break;
            std::vector<BYTE> parent;
            if (readValue(deviceKey.get(), instance, "ParentIdPrefix", 256, &parent)) {
                std::string value(reinterpret_cast<const char*>(parent.data()), parent.size());
                // Cuts at the first zero: the stored text normally includes its terminator, which
                // would make the comparison fail.
                value = value.c_str();
                if (value == prefix)
                    result = instance;
            }
        }
    }
    return result;
}

} // namespace zyk
