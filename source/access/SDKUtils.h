// The toolkit's stateless device utilities: raw device access, the device's volume state and
// size, waiting for its volume or its readiness, drive masks as drive paths, validating a
// device, and making Windows see it again after a configuration change.
#pragma once

#include "ZYKStatus.h"

#include <cstdint>
#include <memory>

namespace zyk {

class CDeviceHandle;
class CDeviceParams;
class CStatusCallback;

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

    // Volume state mask from private command 0x0360 on firmware "4.3" and later: bit 0 the
    // configuration mode is 1, bit 1 it is 1 or 2, bit 2 byte 2 of reply word 1 is non-zero,
    // bit 3 byte 1 of it. Older firmware: true with 0. False when the command fails.
    static bool getVolumeState(const CDeviceHandle& handle, int& mask);
    // Waits until the device's removable volume can be opened for reading and writing:
    // 20 tries 200 ms apart (machine time); false after them.
    static bool WaitForAccess(const CDeviceParams& params);
    // Waits until the device answers as ready. True at once without raw access. The REQUEST
    // SENSE loop is bounded: false after READY_WAIT_MS of machine time without a ready answer.
    static bool WaitForReady(const CDeviceHandle& handle);
    enum : unsigned { READY_WAIT_MS = 30000 };
    // The device's size in bytes (64-bit: drives above 4 GiB keep their size).
    static bool getDeviceSize(const CDeviceHandle& handle, uint64_t& bytes);
    // 0 identified, 1 not, 2 handle not open.
    static int validateDevice(const CDeviceParams& params);
    static int runValidator(CDeviceHandle& handle, const CDeviceParams& params);
    // After a configuration change: true when the platform re-reads the device in place or
    // it is already of the wanted type (the callback, if any, is told on a new thread).
    // enableRemovableDisk leaves the caller's open handle in its holder then; only the
    // reconnection of the other platforms takes it (the holder is empty afterwards). That
    // transparent reconnection runs on the registry's object of the descriptor's drive (false
    // when the registry has none); it runs before the call returns when no callback is given.
    static bool enableRemovableDisk(std::unique_ptr<CDeviceHandle>& handle, const CDeviceParams& params,
                                    CStatusCallback* callback);
    static bool enableCD(const CDeviceParams& params, CStatusCallback* callback);
};

} // namespace zyk
