// CCDImpl: the CD area's configuration as the drive reports it, and its blocks of data.
#include "CDImpl.h"
#include "LocalHandle.h"

#include "CDCommands.h"
#include "DeviceHandle.h"
#include "PrivateCommands.h"
#include "VersionFactory.h"
#include "ZYKProtocol.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

namespace zyk {

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool runCommand(CDeviceHandle& handle, CPrivateCommand& command) { return runPrivateCommand(handle, command); }

// 0x0360 on a handle of its own; false when no handle opens or the command fails.
bool queryConfiguration(CZYKImpl* device, CPrivateCommand0360& answer) {
    if (device == nullptr)
        return false;
    CDeviceParams params = device->snapshot();
    CDeviceHandle handle(&params, true, kAccess, kShare);
    return handle.open(0, -1) != INVALID_HANDLE_VALUE && runCommand(handle, answer);
}

} // namespace

ZYKStatus CCDImpl::isCDEnabled(bool& enabled) {
    CPrivateCommand0360 answer;
    if (!queryConfiguration(getDevice(), answer))
        return ZYK_COMM_FAILURE;
    enabled = answer.getDword(0) != protocol::CONFIG_REMOVABLE_ONLY;
    return ZYK_OK;
}

ZYKStatus CCDImpl::getCDSize(uint64_t& size) {
    CPrivateCommand0360 answer;
    if (!queryConfiguration(getDevice(), answer))
        return ZYK_COMM_FAILURE;
    // 64 bits: an area of 8 Mi sectors or more would wrap in 32.
    size = uint64_t(answer.getDword(3)) * protocol::SECTOR_SIZE;
    return answer.getDword(0) == protocol::CONFIG_REMOVABLE_ONLY ? ZYK_WRONG_STATE : ZYK_OK;
}

ZYKStatus CCDImpl::sendCDBlock(const unsigned char* block) {
    if (block == nullptr)
        return ZYK_WRONG_PARAMETERS;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CDeviceParams params = device->snapshot();
    CDeviceHandle handle(&params, true, kAccess, kShare);
    if (handle.open(0, -1) == INVALID_HANDLE_VALUE)
        return ZYK_COMM_FAILURE;
    CPrivateCommand0360 answer;
    if (!runCommand(handle, answer))
        return ZYK_COMM_FAILURE;
    DWORD mode = answer.getDword(0);
    if (mode != protocol::CONFIG_SECURE_CD && mode != protocol::CONFIG_CD)
        return ZYK_WRONG_STATE;
    // A secure CD area (word 4 = 0) takes its commands only inside a session.
    if (answer.getDword(4) == 0)
        return ZYK_WRONG_STATE;
    CPrivateCommand0350 command(block);
    return runCommand(handle, command) ? ZYK_OK : ZYK_COMM_FAILURE;
}

} // namespace zyk
