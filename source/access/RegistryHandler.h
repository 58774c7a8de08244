// Per-device marker keys in the registry: root + vendor\product\serial\device type, under
// "SOFTWARE\" of the machine, or "Software\" of the user when the machine's key cannot be
// used. They mark drives seen before across reconnections.
#pragma once

#include <string>

namespace zyk {

class CDeviceParams;

class CRegistryHandler {
public:
    // False (nothing touched) when the descriptor's vendor or serial is empty, or when one of
    // the texts cannot be a single key name (a backslash, a control character, "." or "..").
    static bool exists(const CDeviceParams& params);
    static bool create(const CDeviceParams& params);
    // Deletes only the device-type key; vendor, product and serial keys stay.
    static bool remove(const CDeviceParams& params);
    // Empty when the descriptor's texts cannot form the key.
    static std::string keyPath(const CDeviceParams& params, const char* root);
};

// The USB storage instance id of the drive whose letter is the text's first character, from
// "SYSTEM\MountedDevices" and the USB storage enumeration; empty on any failure, for a fixed
// disk, and on platforms 3 and 4.
std::string getUSBInstanceIdOfDrive(const char* driveText);

} // namespace zyk
