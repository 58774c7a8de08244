#include "SCSIExec.h"

#include "DeviceHandle.h"
#include "SCSICommand.h"

namespace zyk {

bool CSCSIExec::run(HANDLE handle, CSCSICommand& command) {
    if (!Exec(handle, command.getCdb(), command.getCdbSize(), command.getBuffer(), command.TransferSize(),
              command.getDirection(), command.getLun())) {
        return false;
    }
    return command.onCompleted();
}

bool CSCSIExec::execute(CDeviceHandle& device, CSCSICommand& command) {
    bool opened = false;
    if (!device.isOpen()) {
        if (device.open(0, -1) == INVALID_HANDLE_VALUE)
            return false;
        opened = true;
    }
    bool ok = run(device.handle(), command);
    if (opened)
        device.close();
    return ok;
}

} // namespace zyk
