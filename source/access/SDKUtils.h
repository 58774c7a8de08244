// The toolkit's stateless device utilities (the members the access layer needs so far).
#pragma once

#include "ZYKStatus.h"

namespace zyk {

class CSDKUtils {
public:
    // Whether this process has raw device access: always on Vista; else decided once (init
    // flag 0x800 says no; Windows 98 SE and Me say yes; opening "\\.\C:" or creating the
    // privileged device-access helper says yes) and kept.
    static bool isPrivilegedAccess();
    // Forgets the kept answer (for tests that change the machine under one process).
    static void resetPrivilegedAccess();

    // The drive path list ("%c:\" entries and a final zero) of the mask, after clearing
    // `size` bytes of the buffer. 103 for an empty mask; 500 with the fitting entries written
    // and size set to the size needed; else 0.
    static ZYKStatus driveMaskToPaths(unsigned int mask, char* buffer, unsigned int& size);
    static unsigned int driveLetterToBit(const char* text);
    // 6 removable, 2 CD-ROM, 0 anything else, by the Windows drive type of the letter's root.
    static int deviceTypeOfDrive(int driveIndex);
    static int deviceTypeOfMountPoint(const char* mountPoint);
};

} // namespace zyk
