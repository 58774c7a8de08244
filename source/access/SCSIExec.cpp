/*
 * Runs a command on a device: execute supplies an open handle, and run hands the command's parts
 * to the platform's Exec, records the bytes moved and lets the command finish its answer. A device
 * found open is left open.
 */
#include "SCSIExec.h"

#include "DeviceHandle.h"

namespace zyk {

bool CSCSIExec::execute(CDeviceHandle& device, CSCSICommand& command) {
    if (device.isOpen()) {
        return run(device.handle(), command);
    }
    if (device.open(0, -1) == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool result = run(device.handle(), command);
    device.close();
    return result;
}

bool CSCSIExec::run(HANDLE handle, CSCSICommand& command) {
    DWORD moved = 0;
    bool ok = Exec(handle, command.getCdb(), command.getCdbSize(), command.getBuffer(),
                   command.TransferSize(), command.getDirection(), command.getLun(), &moved);
    command.setTransferred(ok ? moved : 0);
    if (!ok) {
        return false;
    }
    return command.onCompleted();
}

} // namespace zyk
