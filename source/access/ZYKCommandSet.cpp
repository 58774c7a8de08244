#include "ZYKCommandSet.h"

#include "DeviceHandle.h"
#include "PlatformFactory.h"
#include "SCSICommand.h"
#include "SCSIExec.h"

namespace zyk {

bool CZYKCommandSetSCSI::send(CSCSIExec& executor, HANDLE handle, CPrivateCommand& command) {
    CSCSIVendorCommand block(command.buffer(), command.dataLength(), command.code(), command.direction(),
                             command.lun());
    block.setParams(command.params(), CPrivateCommand::PARAMS_SIZE);
    return executor.run(handle, block);
}

bool CZYKCommandSet::execute(CDeviceHandle& device, CPrivateCommand& command) {
    bool opened = false;
    if (!device.isOpen()) {
        if (device.open(0, -1) == INVALID_HANDLE_VALUE)
            return false;
        opened = true;
    }
    bool ok = exec(device, command);
    if (opened)
        device.close();
    return ok;
}

bool CZYKCommandSetSCSI::exec(CDeviceHandle& device, CPrivateCommand& command) {
    CSCSIExec* executor = CPlatformFactory::Instance()->getSCSIExec();
    return executor != nullptr && device.isOpen() && send(*executor, device.handle(), command);
}

bool CZYKCommandSetNone::exec(CDeviceHandle& /*device*/, CPrivateCommand& /*command*/) {
    return false;
}

} // namespace zyk
