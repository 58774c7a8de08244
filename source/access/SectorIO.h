// Reading and writing 512-byte sectors of a drive and asking it for its capacity and
// geometry, without naming the transport. CVersionFactory::getSectorIO hands out the
// implementation that fits the process's access mode; implementations are stateless and
// shared by all threads.
#pragma once

#include "ZYKStatus.h"

#include "win32.h"

namespace zyk {

class CDeviceHandle;

class CSectorIO {
public:
    virtual ~CSectorIO() = default;

    // count sectors (1..255) from firstSector. 0, 200 when the drive refuses or the transfer
    // fails, 501 without raw device access.
    virtual ZYKStatus write(HANDLE handle, const BYTE* data, DWORD firstSector, BYTE count) = 0;
    virtual ZYKStatus read(HANDLE handle, BYTE* data, DWORD firstSector, BYTE count) = 0;
    // The drive's geometry; on failure the outputs are left untouched.
    virtual ZYKStatus geometry(const CDeviceHandle& device, BYTE& sectorsPerTrack, WORD& cylinders,
                               BYTE& heads) = 0;
    // (last LBA + 1) / 2, or 0 when the capacity cannot be read.
    virtual DWORD capacityKB(const CDeviceHandle& device) = 0;
    // Last LBA + 1, or 0 when the capacity cannot be read.
    virtual DWORD sectorCount(const CDeviceHandle& device) = 0;

    // Forwarding operations on a device handle. None of them opens or closes the handle: it
    // must be open.
    ZYKStatus writeSectors(const CDeviceHandle& device, const BYTE* data, DWORD firstSector, BYTE count);
    ZYKStatus readSectors(const CDeviceHandle& device, BYTE* data, DWORD firstSector, BYTE count);
    ZYKStatus getGeometry(const CDeviceHandle& device, BYTE& sectorsPerTrack, WORD& cylinders, BYTE& heads) {
        return geometry(device, sectorsPerTrack, cylinders, heads);
    }
    DWORD getCapacityKB(const CDeviceHandle& device) { return capacityKB(device); }
    DWORD getSectorCount(const CDeviceHandle& device) { return sectorCount(device); }
};

} // namespace zyk
