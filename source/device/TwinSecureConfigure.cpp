// CTwinImpl: the drive's configuration mode (secure CD configuration or plain CD
// configuration) and making the drive reappear as a removable disk.
#include "TwinImpl.h"
#include "LocalHandle.h"

#include "AdvancedImpl.h"
#include "DeviceHandle.h"
#include "DiskUtils.h"
#include "FormatParams.h"
#include "Logger.h"
#include "PrivateCommands.h"
#include "SDKUtils.h"
#include "ThreadFunctor.h"
#include "ZYKImpl.h"

#include <memory>
#include <new>

namespace zyk {

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Configuration modes of 0x0360 word 0 and 0x0361.
const DWORD kModeSecureCD = 1;
const DWORD kModeCD = 2;
const DWORD kModeRemovableOnly = 3;

// The zone geometry read on the handle, kept in the device's own descriptor too.
ZYKStatus refreshZoneGeometry(CZYKImpl& device, CLocalHandle& local) {
    if (CDiskUtils::readDeviceSizes(local.handle()) != ZYK_OK)
        return ZYK_COMM_FAILURE;
    unsigned total = 0, unit = 0;
    local.params().zoneGeometry(total, unit);
    device.changeParams([total, unit](CDeviceParams& params) { params.setZoneGeometry(total, unit); });
    return ZYK_OK;
}

// The asynchronous configureSecure: its own copy of the feature object, run once.
class CConfigureSecureJob : public CThreadFunctor {
public:
    CConfigureSecureJob(const CTwinImpl& api, bool secure, bool format, CStatusCallback* callback)
        : m_api(api), m_bSecure(secure), m_bFormat(format), m_pCallback(callback) {}
    void run() override { m_api.configureSecure(m_bSecure, m_bFormat, m_pCallback); }

private:
    CTwinImpl m_api;
    bool m_bSecure;
    bool m_bFormat;
    CStatusCallback* m_pCallback;
};

} // namespace

ZYKStatus CTwinImpl::reopenDevice(CStatusCallback* callback, bool* handedOn) {
    if (handedOn != nullptr)
        *handedOn = false;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    // A reconnection may keep the handle beyond this call: it is bound to the device object,
    // not to a copy of its descriptor.
    std::unique_ptr<CDeviceHandle> holder(new (std::nothrow) CDeviceHandle(device, true, kAccess, kShare));
    if (!holder)
        return ZYK_INTERNAL_ERROR;
    if (!CSDKUtils::enableRemovableDisk(holder, device->snapshot(), callback)) {
        ZYK_LOG_ERROR("CTwinImpl::reopenDevice - enable removable disk failed");
        return ZYK_COMM_FAILURE;
    }
    if (handedOn != nullptr)
        *handedOn = callback != nullptr;
    return ZYK_OK;
}

ZYKStatus CTwinImpl::configureSecure(bool secure, bool format, CStatusCallback* callback, bool* handedOn) {
    // Every outcome below is reported to the callback, exactly once.
    if (handedOn != nullptr)
        *handedOn = callback != nullptr;
    CStatusCallbackCaller caller(callback);
    auto fail = [&caller](ZYKStatus code) {
        caller.onError(code, "");
        return code;
    };
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return fail(ZYK_COMM_FAILURE);

    bool isProtected = false;
    if (device->getWriteProtection(isProtected) != ZYK_OK) {
        ZYK_LOG_ERROR("CTwinImpl::configureSecure - unable to execute command");
        return fail(ZYK_COMM_FAILURE);
    }
    if (isProtected) {
        ZYK_LOG_ERROR("CTwinImpl::configureSecure - the device is write-protected");
        return fail(ZYK_WRITE_PROTECTED);
    }

    ZYKStatus status = ZYK_OK;
    {
        CLocalHandle local(*device);
        CPrivateCommand0360 configuration;
        if (local.open() && runPrivateCommand(local.handle(), configuration) &&
            configuration.getDword(0) != kModeRemovableOnly) {
            const DWORD target = secure ? kModeSecureCD : kModeCD;
            if (configuration.getDword(0) == target) {
                ZYK_LOG_DEBUG("CTwinImpl::configureSecure - the device is in mode %u already",
                              unsigned(target));
                caller.onDone();
                return ZYK_OK_ALREADY;
            }
            CPrivateCommand0361 change(target, configuration.getDword(3));
            if (!runPrivateCommand(local.handle(), change)) {
                ZYK_LOG_ERROR("CTwinImpl::configureSecure - set configuration failed");
                status = ZYK_COMM_FAILURE;
            } else if (!secure) {
                // The plain configuration has no Privacy Zone: the split goes.
                CPrivateCommand0041 removal(0);
                if (!runPrivateCommand(local.handle(), removal)) {
                    ZYK_LOG_ERROR("CTwinImpl::configureSecure - remove privacy zone failed");
                    status = ZYK_COMM_FAILURE;
                }
            }
            if (status == ZYK_OK)
                status = refreshZoneGeometry(*device, local);
            if (status != ZYK_OK)
                return fail(status);
        }
    }

    // The reconnection runs to its end here and reports to no one: this operation makes the
    // one report.
    if (!device->reconnect(true, true, nullptr)) {
        ZYK_LOG_ERROR("CTwinImpl::configureSecure - reconnection failed");
        return fail(ZYK_COMM_FAILURE);
    }

    if (format) {
        if (callback != nullptr) {
            ZYK_LOG_ERROR("CTwinImpl::configureSecure - no format with a status callback");
            return fail(ZYK_FORMAT_FAILURE);
        }
        if (!secure) {
            // A fresh descriptor: the reconnection may have changed the drive's paths.
            CLocalHandle removable(*device);
            if (removable.handle().open(DEVICE_TYPE_REMOVABLE, -1) == INVALID_HANDLE_VALUE ||
                !CSDKUtils::WaitForReady(removable.handle())) {
                ZYK_LOG_ERROR("CTwinImpl::configureSecure - the removable disk is not ready");
                return fail(ZYK_FORMAT_FAILURE);
            }
            CAdvancedImpl advanced(device);
            CFormatParams params(CFormatParams::FS_DECIDE);
            status = advanced.formatVolume(removable.handle(), params, nullptr, true);
            removable.handle().close();
            if (status != ZYK_OK) {
                ZYK_LOG_ERROR("CTwinImpl::configureSecure - format failed (%d)", int(status));
                return fail(status);
            }
        }
    }
    caller.onDone();
    return status;
}

ZYKStatus CTwinImpl::configureSecureAsync(bool secure, bool format, CStatusCallback* callback,
                                          bool* handedOn) {
    if (handedOn != nullptr)
        *handedOn = false;
    if (callback == nullptr)
        return ZYK_WRONG_PARAMETERS;
    auto* job = new (std::nothrow) CConfigureSecureJob(*this, secure, format, callback);
    if (job == nullptr)
        return ZYK_INTERNAL_ERROR;
    if (!startCallbackThread(job)) {
        delete job;
        ZYK_LOG_ERROR("CTwinImpl::configureSecureAsync - cannot start the thread");
        return ZYK_INTERNAL_ERROR;
    }
    if (handedOn != nullptr)
        *handedOn = true;
    return ZYK_OK;
}

} // namespace zyk
