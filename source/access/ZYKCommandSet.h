// Executes a private command on a device over the transport that fits the process's access
// mode: inside the vendor block over SCSI, as HID reports, or not at all. CVersionFactory
// hands out the set for a handle; the implementations are stateless and shared.
#pragma once

#include "PrivateCommand.h"
#include "SCSIExec.h"
#include "win32.h"

namespace zyk {

class CDeviceHandle;

class CZYKCommandSet {
public:
    virtual ~CZYKCommandSet() = default;

    // Runs the command on an open device handle; answer data lands in the command's buffer.
    // False when the command could not be carried or the drive refused it.
    virtual bool exec(CDeviceHandle& device, CPrivateCommand& command) = 0;

    // exec, opening a closed handle with mode 0 for the call and closing it again; an open
    // handle stays open.
    bool execute(CDeviceHandle& device, CPrivateCommand& command);
};

// Raw device access: the vendor block through the platform's SCSI executor.
class CZYKCommandSetSCSI : public CZYKCommandSet {
public:
    bool exec(CDeviceHandle& device, CPrivateCommand& command) override;

    // The vendor block of the command (its code, data, direction, LUN and the seven parameter
    // bytes in block bytes 3..9) sent with `executor` on `handle`.
    static bool send(CSCSIExec& executor, HANDLE handle, CPrivateCommand& command);
};

// No raw device access, HID interface: the command as HID reports.
class CZYKCommandSetHID : public CZYKCommandSet {
public:
    bool exec(CDeviceHandle& device, CPrivateCommand& command) override;
};

// No raw device access and no HID interface: every command fails, the handle untouched.
class CZYKCommandSetNone : public CZYKCommandSet {
public:
    bool exec(CDeviceHandle& device, CPrivateCommand& command) override;
};

} // namespace zyk
