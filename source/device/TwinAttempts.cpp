// The drive's counters of wrong password attempts.
#include "TwinImpl.h"

#include "DeviceHandle.h"
#include "PrivateCommands.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

namespace zyk {

// Both outputs are assigned only after the command has succeeded, so on ZYK_COMM_FAILURE the
// caller's values stay as they were.
ZYKStatus CTwinImpl::getPasswordAttempts(uint32_t& maximum, uint32_t& used) {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    // The handle is given a pointer to this local copy, so the copy is declared first and outlives
    // it.
    CDeviceParams params = device->snapshot();
    CDeviceHandle handle(&params, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    CPrivateCommand0360 configuration;
    CZYKCommandSet* executor = CVersionFactory::Instance()->getCommandExecutor(handle);
    if (executor == nullptr || !executor->execute(handle, configuration))
        return ZYK_COMM_FAILURE;
    maximum = configuration.getDword(5);
    used = configuration.getDword(6);
    return ZYK_OK;
}

} // namespace zyk
