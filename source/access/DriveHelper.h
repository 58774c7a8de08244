// Drive letters of a device: the drive path list of a mask, and the first letter of a device.
#pragma once

#include "ZYKStatus.h"

namespace zyk {

class CDeviceParams;

class CDriveHelper {
public:
    virtual ~CDriveHelper() = default;
    // The "%c:\" entries of the mask's letters and a final zero: 0, 103 for an empty mask,
    // 500 with size set to the size needed.
    virtual ZYKStatus driveList(const unsigned int mask, char* buffer, unsigned int& size);
};

class CDeviceDriveLetter {
public:
    explicit CDeviceDriveLetter(const CDeviceParams& params);
    // The first drive letter of the device; 0 when it has none.
    char letter() const { return m_cLetter; }
    operator char() const { return m_cLetter; }

private:
    char m_cLetter;
};

} // namespace zyk
