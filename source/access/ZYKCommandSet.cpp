#include "ZYKCommandSet.h"

#include "SCSICommand.h"

namespace zyk {

bool CZYKCommandSetSCSI::send(CSCSIExec& executor, HANDLE handle, CPrivateCommand& command) {
    CSCSIVendorCommand block(command.buffer(), command.dataLength(), command.code(), command.direction(),
                             command.lun());
    block.setParams(command.params(), CPrivateCommand::PARAMS_SIZE);
    return executor.run(handle, block);
}

bool CZYKCommandSetNone::exec(CDeviceHandle& /*device*/, CPrivateCommand& /*command*/) {
    return false;
}

} // namespace zyk
