#include "ZYKCommandSet.h"

#include "DeviceHandle.h"
#include "HIDExec.h"
#include "HIDPacket.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "SCSICommand.h"

namespace zyk {

bool CZYKCommandSet::execute(CDeviceHandle& device, CPrivateCommand& command) {
    if (device.isOpen()) {
        return exec(device, command);
    }
    // A handle that cannot be opened still reaches exec, which fails on it without a call
    // reaching a device (and the none set answers false as it always does).
    device.open(0, -1);
    bool result = exec(device, command);
    device.close();
    return result;
}

bool CZYKCommandSetSCSI::send(CSCSIExec& executor, HANDLE handle, CPrivateCommand& command) {
    CSCSIVendorCommand block(command.buffer(), command.dataLength(), command.code(), command.direction(),
                             command.lun());
    block.setParams(command.params(), CPrivateCommand::PARAMS_SIZE);
    bool ok = executor.run(handle, block);
    command.setTransferredLength(block.TransferredSize());
    return ok;
}

bool CZYKCommandSetSCSI::exec(CDeviceHandle& device, CPrivateCommand& command) {
    command.setTransferredLength(0);
    CSCSIExec* executor = CPlatformFactory::Instance()->getSCSIExec();
    if (executor == nullptr) {
        ZYK_ASSERT_TEXT(false, "false");
        return false;
    }
    if (!device.isOpen()) {
        return false;
    }
    return send(*executor, device.handle(), command);
}

bool CZYKCommandSetHID::exec(CDeviceHandle& device, CPrivateCommand& command) {
    command.setTransferredLength(0);
    CHIDExec* executor = CPlatformFactory::Instance()->getHIDExec();
    if (executor == nullptr) {
        ZYK_ASSERT_TEXT(false, "false");
        return false;
    }
    CHIDPacket packet(command, CHIDPacket::REPORT_PAYLOAD);
    // An exchange moves every data report or fails: the whole data or nothing.
    bool ok = executor->exec(device, packet);
    command.setTransferredLength(ok ? command.dataLength() : 0);
    return ok;
}

bool CZYKCommandSetNone::exec(CDeviceHandle& /*device*/, CPrivateCommand& command) {
    command.setTransferredLength(0);
    return false;
}

} // namespace zyk
