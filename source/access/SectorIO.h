// Sector access to a drive: 512-byte sectors, at most 255 per call, and the drive's capacity
// and geometry. CVersionFactory hands out the implementation that fits the process's access
// mode; callers never name a transport. Implementations are stateless and shared by all
// threads; none of the operations opens or closes a device handle: it must be open.
#pragma once

#include "ZYKStatus.h"
#include "win32.h"

namespace zyk {

class CDeviceHandle;

class CSectorIO {
public:
    virtual ~CSectorIO() = default;

    // Writes count (1..255) sectors from data (count x 512 bytes) at firstSector.
    // 0, 200 when the drive refused or could not be reached, 501 without raw access.
    virtual ZYKStatus write(HANDLE handle, const BYTE* data, DWORD firstSector, BYTE count) = 0;
    // Reads count sectors into data (room for count x 512 bytes). Results as write.
    virtual ZYKStatus read(HANDLE handle, BYTE* data, DWORD firstSector, BYTE count) = 0;
    // The drive's geometry from its flexible-disk page: 0, or 200 with the outputs untouched,
    // or 501 without raw access.
    virtual ZYKStatus geometry(CDeviceHandle& device, BYTE& sectorsPerTrack, WORD& cylinders,
                               BYTE& heads) = 0;
    // Capacity in KiB and in sectors; 0 when the drive cannot tell (never an error code).
    virtual DWORD capacityKB(CDeviceHandle& device) = 0;
    virtual DWORD sectorCount(CDeviceHandle& device) = 0;

    // write and read on the device handle's HANDLE.
    ZYKStatus writeSectors(CDeviceHandle& device, const BYTE* data, DWORD firstSector, BYTE count);
    ZYKStatus readSectors(CDeviceHandle& device, BYTE* data, DWORD firstSector, BYTE count);
};

// Raw device access: standard SCSI commands through the platform's SCSI executor.
class CSectorIOSCSI : public CSectorIO {
public:
    ZYKStatus write(HANDLE handle, const BYTE* data, DWORD firstSector, BYTE count) override;
    ZYKStatus read(HANDLE handle, BYTE* data, DWORD firstSector, BYTE count) override;
    ZYKStatus geometry(CDeviceHandle& device, BYTE& sectorsPerTrack, WORD& cylinders,
                       BYTE& heads) override;
    DWORD capacityKB(CDeviceHandle& device) override;
    DWORD sectorCount(CDeviceHandle& device) override;
};

// No raw device access: sector operations answer 501, capacity queries 0.
class CSectorIONone : public CSectorIO {
public:
    ZYKStatus write(HANDLE handle, const BYTE* data, DWORD firstSector, BYTE count) override;
    ZYKStatus read(HANDLE handle, BYTE* data, DWORD firstSector, BYTE count) override;
    ZYKStatus geometry(CDeviceHandle& device, BYTE& sectorsPerTrack, WORD& cylinders,
                       BYTE& heads) override;
    DWORD capacityKB(CDeviceHandle& device) override;
    DWORD sectorCount(CDeviceHandle& device) override;
};

} // namespace zyk
