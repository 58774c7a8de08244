// CAdvancedImpl: formatting the zone the drive shows (the removable-disk volume).
#include "AdvancedImpl.h"
#include "LocalHandle.h"

#include "DeviceHandle.h"
#include "DiskUtils.h"
#include "FatServices.h"
#include "FormatParams.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "SCSICommands.h"
#include "SCSIExec.h"
#include "SDKUtils.h"
#include "StatusCallback.h"
#include "ZYKImpl.h"

#include <memory>

namespace zyk {

namespace {

// Sense keys in which the drive takes a new file system.
const BYTE kSenseNone = 0;
const BYTE kSenseUnitAttention = 6;

} // namespace

ZYKStatus CAdvancedImpl::formatEntry(const CFormatParams& params, CProgressCallback* progress, bool lock) {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CLocalHandle local(*device);
    if (lock && CSDKUtils::isPrivilegedAccess() && CPlatformFactory::Instance()->platform() > 4) {
        // Windows must forget the old file system before its sectors are written anew.
        CDiskUtils volumes(true);
        if (!volumes.dismountAll(local.params(), true)) {
            volumes.unlockAll(local.params());
            ZYK_LOG_ERROR("CAdvancedImpl::formatEntry - the volumes cannot be dismounted");
            return ZYK_LOCK_FAILURE;
        }
        volumes.unlockAll(local.params());
    }
    if (!local.open()) {
        ZYK_LOG_ERROR("CAdvancedImpl::formatEntry - the device cannot be opened");
        return ZYK_COMM_FAILURE;
    }
    ZYKStatus result = formatVolume(local.handle(), params, progress, true);
    local.handle().close();
    return result;
}

ZYKStatus CAdvancedImpl::formatVolume(CDeviceHandle& handle, const CFormatParams& params,
                                      CProgressCallback* progress, bool pulse) {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CSCSIExec* executor = CPlatformFactory::Instance()->getSCSIExec();
    CSCSIRequestSense sense;
    if (executor == nullptr || !executor->execute(handle, sense)) {
        ZYK_LOG_ERROR("CAdvancedImpl::formatVolume - REQUEST SENSE failed");
        return ZYK_COMM_FAILURE;
    }
    const BYTE key = sense.getBuffer()[2];
    if (key != kSenseNone && key != kSenseUnitAttention) {
        ZYK_LOG_ERROR("CAdvancedImpl::formatVolume - the device is not ready (sense key %u)", unsigned(key));
        return ZYK_WRONG_STATE;
    }
    ZYKStatus result = ZYK_OK;
    {
        std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(handle, params.m_nFsType, 0));
        if (!fat) {
            ZYK_LOG_ERROR("CAdvancedImpl::formatVolume - no file system of type %d fits the device",
                          params.m_nFsType);
            return ZYK_FORMAT_FAILURE;
        }
        CProgressCallbackCaller caller(progress);
        result = fat->format(params, progress != nullptr ? &caller : nullptr, 0);
    }
    if (result != ZYK_OK) {
        ZYK_LOG_ERROR("CAdvancedImpl::formatVolume - format failed (%d)", int(result));
        return result;
    }
    const int platform = CPlatformFactory::Instance()->platform();
    if (platform != 4)
        CSDKUtils::WaitForReady(handle);
    if (pulse && platform != 3) {
        // Windows reads the new file system once the drive is pulsed through its removable disk.
        handle.close();
        if (handle.open(DEVICE_TYPE_REMOVABLE, -1) == INVALID_HANDLE_VALUE) {
            ZYK_LOG_ERROR("CAdvancedImpl::formatVolume - the removable disk cannot be opened");
            return ZYK_COMM_FAILURE;
        }
        if (!device->pulse(handle)) {
            ZYK_LOG_ERROR("CAdvancedImpl::formatVolume - refresh file system failed");
            return ZYK_COMM_FAILURE;
        }
    }
    return ZYK_OK;
}

} // namespace zyk
