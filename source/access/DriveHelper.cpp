/*
 * Both entry points get their text from CSDKUtils::driveMaskToPaths; the constructor needs just
 * its first character, the first letter.
 */
#include "DriveHelper.h"

#include "DeviceParams.h"
#include "SDKUtils.h"

#include <vector>

namespace zyk {

// Bits above the 26 drive letters are dropped before the conversion.
ZYKStatus CDriveHelper::driveList(const unsigned int mask, char* buffer, unsigned int& size) {
    return CSDKUtils::driveMaskToPaths(mask & ((1u << 26) - 1), buffer, size);
}

CDeviceDriveLetter::CDeviceDriveLetter(const CDeviceParams& params) : m_cLetter(0) {
    std::vector<char> buffer(256);
    unsigned int size = static_cast<unsigned int>(buffer.size());
    ZYKStatus status = CSDKUtils::driveMaskToPaths(params.m_nDriveMask, buffer.data(), size);
    // The failed call has set size to the length needed, so one retry is enough.
    if (status == ZYK_BUFFER_TOO_SMALL) {
        buffer.assign(size, 0);
        status = CSDKUtils::driveMaskToPaths(params.m_nDriveMask, buffer.data(), size);
    }
    if (status == ZYK_OK)
        m_cLetter = buffer[0];
}

} // namespace zyk
