// A handle opened on a device path: bound to one unit of one plug of a drive (or to C:).
// Requests on it (DeviceIoControl, ReadFile, WriteFile) first ask `checkPresent`; the
// binding's drive, unit and plug id name the firmware the service routes them to.
#pragma once

#include "kernel/HandleTable.h"
#include "sim/protocol/BusTypes.h"

#include <atomic>

namespace qmplat {

class DeviceObject : public KernelObject {
public:
    DeviceObject(qmsim::DeviceBinding binding, DWORD access, DWORD share)
        : m_binding(std::move(binding)), m_access(access), m_share(share) {}
    const char* typeName() const override { return "device"; }

    const qmsim::DeviceBinding& binding() const { return m_binding; }
    DWORD access() const { return m_access; }
    DWORD share() const { return m_share; }
    bool isFixedDisk() const { return m_binding.kind == qmsim::UnitKind::FixedDisk; }

    // ERROR_SUCCESS while the unit of this plug is there; ERROR_DEV_NOT_EXIST once it left
    // (even when the drive came back: that is another plug).
    DWORD checkPresent() const;

    // Names this handle's volume lock in the machine service (unique in the process).
    uint64_t volumeToken() const { return m_volumeToken; }
    std::atomic<bool> holdsVolumeLock{false};
    // Byte position of ReadFile and WriteFile on a volume handle (0 when opened).
    std::atomic<uint64_t> position{0};
    // A lock still held ends with the handle, as on Windows.
    void onLastHandleClosed() override;

private:
    static uint64_t nextVolumeToken();
    uint64_t m_volumeToken = nextVolumeToken();
    qmsim::DeviceBinding m_binding;
    DWORD m_access;
    DWORD m_share;
};

// FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME and FSCTL_DISMOUNT_VOLUME on a volume handle.
DWORD volumeControl(DeviceObject& device, DWORD code);
// ReadFile (write false) and WriteFile on a volume handle: whole 512-byte sectors of the
// volume from the handle's position, counted from the partition's first sector.
DWORD volumeSectors(DeviceObject& device, HANDLE handle, void* data, DWORD length, bool write, DWORD* done);
// FlushFileBuffers on a volume handle: the volume's cached file data goes to the drive.
DWORD flushVolume(DeviceObject& device);

inline std::shared_ptr<DeviceObject> lookupDevice(HANDLE handle) {
    return lookupHandleAs<DeviceObject>(handle);
}

// Opens "\\.\" + target as a handle of this process. The helper path (`viaHelper`) is the
// privileged device-access helper asking on behalf of process `pid`.
HANDLE openDevicePath(const std::string& target, DWORD access, DWORD share, bool viaHelper, DWORD pid);

} // namespace qmplat
