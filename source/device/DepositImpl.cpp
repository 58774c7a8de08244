#include "DepositImpl.h"

#include "DeviceHandle.h"
#include "DiskUtils.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "PrivateCommands.h"
#include "SDKUtils.h"
#include "SecureSession.h"
#include "SecureWipe.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

#include <cstring>
#include <new>

namespace zyk {

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A handle on a private copy of the device's descriptor, closed when it goes.
class CLocalHandle {
public:
    explicit CLocalHandle(const CZYKImpl& device)
        : m_params(device.snapshot()), m_handle(&m_params, true, kAccess, kShare) {}
    bool open() { return m_handle.open(DEVICE_TYPE_ANY, -1) != INVALID_HANDLE_VALUE; }
    CDeviceHandle& handle() { return m_handle; }
    const CDeviceParams& params() const { return m_params; }
    CDeviceParams* mutableParams() { return &m_params; }

private:
    CDeviceParams m_params;
    CDeviceHandle m_handle;
};

bool runCommand(CDeviceHandle& handle, CPrivateCommand& command) {
    CZYKCommandSet* executor = CVersionFactory::Instance()->getCommandExecutor(handle);
    return executor != nullptr && executor->execute(handle, command);
}

bool allZero(const BYTE* p, size_t n) {
    BYTE any = 0;
    for (size_t i = 0; i < n; ++i)
        any |= p[i];
    return any == 0;
}

} // namespace

CDepositImpl::~CDepositImpl() = default;

CZYKAPIBase* CDepositImpl::clone() const {
    return new (std::nothrow) CDepositImpl(*this);
}

ZYKStatus CDepositImpl::makePasswordBlock(const char* password, BYTE* block16) {
    if (block16 == nullptr)
        return ZYK_WRONG_PARAMETERS;
    secureWipe(block16, PASSWORD_BLOCK);
    if (password == nullptr)
        return ZYK_WRONG_PARAMETERS;
    size_t n = strnlen(password, PASSWORD_BLOCK + 1);
    if (n == 0 || n > PASSWORD_BLOCK)
        return ZYK_WRONG_PARAMETERS;
    std::memcpy(block16, password, n);
    return ZYK_OK;
}

ZYKStatus CDepositImpl::switchSides(CDeviceHandle& handle, const BYTE* block16, CZYKImpl* device) {
    CPrivateCommand0042 command(block16);
    return executeOnSecurePath(command, handle, device != nullptr ? device : getDevice());
}

ZYKStatus CDepositImpl::zoneStatus(DWORD word, bool& set) {
    set = false;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CLocalHandle local(*device);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    CPrivateCommand0040 status;
    if (!runCommand(local.handle(), status))
        return ZYK_COMM_FAILURE;
    set = status.getDword(word) != 0;
    return ZYK_OK;
}

ZYKStatus CDepositImpl::hasPrivacyZone(bool& present) {
    return zoneStatus(2, present);
}

ZYKStatus CDepositImpl::isLoggedIn(bool& loggedIn) {
    return zoneStatus(3, loggedIn);
}

ZYKStatus CDepositImpl::switchTo(const BYTE* block16, bool login, bool lockVolumes) {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    const int platform = CPlatformFactory::Instance()->platform();
    if (lockVolumes && CSDKUtils::isPrivilegedAccess() && platform > 4) {
        // Every volume locked and dismounted, then released at once: the switch must find
        // no file of the old zone open.
        CDiskUtils volumes(true);
        if (!volumes.dismountAll(device->snapshot(), false)) {
            ZYK_LOG_ERROR("CDepositImpl - the volumes cannot be locked");
            return ZYK_LOCK_FAILURE;
        }
    }
    CLocalHandle local(*device);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    bool flag = false;
    ZYKStatus result = hasPrivacyZone(flag);
    if (result != ZYK_OK)
        return result;
    if (!flag)
        return ZYK_WRONG_STATE;
    result = isLoggedIn(flag);
    if (result != ZYK_OK)
        return result;
    if (flag == login)
        return ZYK_OK;
    result = switchSides(local.handle(), login ? block16 : nullptr, nullptr);
    if (result == ZYK_OK && platform <= 4)
        CSDKUtils::WaitForReady(local.handle());
    if (platform == 3) {
        int state = 0;
        bool secureCd = !login && CSDKUtils::getVolumeState(local.handle(), state) && (state & 1) != 0;
        if (!secureCd)
            CSDKUtils::WaitForAccess(local.params());
    }
    if (platform > 10) {
        ZYK_LOG_TRACE("CDepositImpl::exitSafePartition - WIN_XP_SP2 fix");
        Sleep(0);
        CDeviceHandle second(local.mutableParams(), true, kAccess, kShare);
        second.open(local.handle().openedMode(), -1);
        second.close();
    }
    local.handle().close();
    return result;
}

ZYKStatus CDepositImpl::enterSafePartition(const BYTE* block16, bool lockVolumes) {
    // An all-zero block is the command back to the Public Zone: it is no password.
    if (block16 == nullptr || allZero(block16, PASSWORD_BLOCK))
        return ZYK_WRONG_PARAMETERS;
    return switchTo(block16, true, lockVolumes);
}

ZYKStatus CDepositImpl::exitSafePartition(bool lockVolumes) {
    return switchTo(nullptr, false, lockVolumes);
}

} // namespace zyk
