// A handle opened on a device path: bound to one unit of one plug of a drive (or to C:).
// Requests on it (DeviceIoControl, ReadFile, WriteFile) first ask `checkPresent`; the
// binding's drive, unit and plug id name the firmware the service routes them to.
#pragma once

#include "kernel/HandleTable.h"
#include "sim/machine/DriveBus.h"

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

private:
    qmsim::DeviceBinding m_binding;
    DWORD m_access;
    DWORD m_share;
};

inline std::shared_ptr<DeviceObject> lookupDevice(HANDLE handle) { return lookupHandleAs<DeviceObject>(handle); }

// Opens "\\.\" + target as a handle of this process. The helper path (`viaHelper`) is the
// privileged device-access helper asking on behalf of process `pid`.
HANDLE openDevicePath(const std::string& target, DWORD access, DWORD share, bool viaHelper, DWORD pid);

} // namespace qmplat
