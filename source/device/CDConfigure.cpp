// CCDImpl: the CD area's size limits and rounding, its configuration (mode and size, ended by a
// transparent reconnection), the CD-ROM volume's root path and the secure CD area's commands.
#include "CDImpl.h"
#include "LocalHandle.h"

#include "CDCommands.h"
#include "CallbackInvoker.h"
#include "DeviceHandle.h"
#include "DiskUtils.h"
#include "DriveHelper.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "PrivateCommand0BB8.h"
#include "PrivateCommands.h"
#include "SDKUtils.h"
#include "SecureSession.h"
#include "ThreadFunctor.h"
#include "TransparentReconnect.h"
#include "TransparentReconnectionsManager.h"
#include "ZYKImpl.h"
#include "ZYKProtocol.h"

#include <cstdint>

namespace zyk {

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Room the CD area needs beyond the requested size, in bytes.
const uint64_t kCDOverheadBytes = 6144;
// Time the drive has to come back after a configuration change.
const DWORD kReconnectSeconds = 60;

const char kRemovableOnlyRefused[] = "Removable only configuration is not allowed for this device";
const char kCDRefused[] = "CD configuration is not allowed for this device";
const char kConfigureFailed[] = "CD configuration failed";

// A handle on the device's own descriptor (a clone of it can outlive the call), opened on the
// mode-0 path.
class CDeviceLocalHandle {
public:
    explicit CDeviceLocalHandle(CZYKImpl* device) : m_handle(device, true, kAccess, kShare) {}
    bool open() { return m_handle.open(0, -1) != INVALID_HANDLE_VALUE; }
    CDeviceHandle& handle() { return m_handle; }

private:
    CDeviceHandle m_handle;
};

// Calls the callback's onDone on a short-lived thread; true when the thread runs.
bool reportDone(CStatusCallback* callback) {
    auto* job = new (std::nothrow) CDoneCallbackInvoker(callback);
    if (job == nullptr || !startCallbackThread(job)) {
        delete job;
        ZYK_LOG_ERROR("CCDImpl - no thread for the status callback");
        return false;
    }
    return true;
}

// Calls the callback's onError on a short-lived thread; true when the thread runs.
bool reportError(CStatusCallback* callback, ZYKStatus code, const char* text) {
    auto* job = new (std::nothrow) CErrorCallbackInvoker(callback, code, text);
    if (job == nullptr || !startCallbackThread(job)) {
        delete job;
        ZYK_LOG_ERROR("CCDImpl - no thread for the status callback");
        return false;
    }
    return true;
}

void setHandedOn(bool* handedOn, bool value) {
    if (handedOn != nullptr)
        *handedOn = value;
}

// 0x0360 on the given handle: whether the CD area is secure (word 4 is 0).
bool isSecureCD(CDeviceHandle& handle, bool& secure) {
    CPrivateCommand0360 answer;
    if (!runPrivateCommand(handle, answer))
        return false;
    secure = answer.isWord4Zero();
    return true;
}

// The split of `fitCDSize`: a non-zero result 100 leaves all ones as the value when a public
// unit was counted, else 0.
ZYKStatus splitResult(ZYKStatus result, unsigned publicUnits, uint64_t& value) {
    if (result == ZYK_WRONG_PARAMETERS)
        value = publicUnits != 0 ? UINT64_MAX : 0;
    return result;
}

// The CD area size in sectors that the drive's geometry gives for `size` bytes, by the
// toolkit's own rounding (firmware before generation 5).
ZYKStatus fitCDSize(CDeviceHandle& handle, const CPrivateCommand0360& configuration, uint64_t size,
                    uint64_t& value) {
    value = 0;
    if (size == 0)
        return ZYK_OK;
    uint64_t total = 0;
    if (!CSDKUtils::getDeviceSize(handle, total))
        return ZYK_COMM_FAILURE;
    if (configuration.getDword(0) != protocol::CONFIG_REMOVABLE_ONLY)
        total += uint64_t(configuration.getDword(3)) * protocol::SECTOR_SIZE;
    const DWORD shift = configuration.getDword(7);
    if (shift >= 32) {
        ZYK_LOG_ERROR("CCDImpl::fitCDSize - the device reports a rounding shift of %u", unsigned(shift));
        return ZYK_COMM_FAILURE;
    }
    // A request the device cannot hold, or a device too large for the zone split's counts.
    if (size > UINT64_MAX - kCDOverheadBytes)
        return ZYK_WRONG_PARAMETERS;
    const uint64_t request = size + kCDOverheadBytes;
    const uint64_t totalSectors = total >> 9;
    if (request > total || totalSectors > UINT32_MAX)
        return ZYK_WRONG_PARAMETERS;
    const uint64_t step = uint64_t(1) << shift;
    const uint64_t publicBytes = ((total - request) >> 9) / step * step * protocol::SECTOR_SIZE;

    unsigned publicUnits = 0, cdUnits = 0, unit = 0;
    ZYKStatus result =
        CDiskUtils::splitZones(handle, publicBytes, unsigned(totalSectors), publicUnits, cdUnits, unit, 1);
    if (result != ZYK_OK)
        return splitResult(result, publicUnits, value);
    if (unit == 0)
        return ZYK_WRONG_PARAMETERS;
    if (uint64_t(cdUnits) * unit * protocol::SECTOR_SIZE >= request) {
        value = uint64_t(cdUnits) * unit;
        return ZYK_OK;
    }
    // The units neither zone took go to the CD area.
    const int64_t spareUnits = int64_t(totalSectors / unit) - int64_t(cdUnits) - int64_t(publicUnits);
    const uint64_t spare = spareUnits > 0 ? uint64_t(spareUnits) * unit * protocol::SECTOR_SIZE : 0;
    if (spare > publicBytes)
        return ZYK_WRONG_PARAMETERS;
    result = CDiskUtils::splitZones(handle, publicBytes - spare, unsigned(totalSectors), publicUnits, cdUnits,
                                    unit, 1);
    if (result != ZYK_OK)
        return splitResult(result, publicUnits, value);
    value = uint64_t(cdUnits) * unit;
    return ZYK_OK;
}

// The drive's own rounding (generation 5): 0x0415 with the sector count and flag 1.
ZYKStatus findRoundCDSizeByFW(CDeviceHandle& handle, uint64_t size, uint64_t& rounded) {
    rounded = 0;
    const uint64_t sectors = size >> 9;
    // The request travels in 32 bits: a larger one would wrap to a size the drive takes.
    if (sectors > UINT32_MAX)
        return ZYK_WRONG_PARAMETERS;
    CPrivateCommand0415 command(DWORD(sectors), 1);
    if (!runPrivateCommand(handle, command))
        return ZYK_COMM_FAILURE;
    const uint64_t accepted = command.resultB();
    const uint64_t geometry = command.resultA();
    if (sectors <= accepted && accepted <= geometry) {
        rounded = geometry * protocol::SECTOR_SIZE;
        return ZYK_OK;
    }
    ZYK_LOG_ERROR(
        "CCDImpl::findRoundCDSizeByFW - The requested rounded CD size is not fit to the CD geometry");
    return ZYK_WRONG_PARAMETERS;
}

// 0x0413 word `word` × 512 on firmware generation 5.
ZYKStatus cdLimit(CZYKImpl* device, DWORD word, uint64_t& size) {
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    if (device->snapshot().m_firmwareVersion.getGeneration() < 5)
        return ZYK_NOT_SUPPORTED;
    CDeviceLocalHandle local(device);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    CPrivateCommand0413 limits;
    if (!runPrivateCommand(local.handle(), limits))
        return ZYK_COMM_FAILURE;
    size = uint64_t(limits.getDword(word)) * protocol::SECTOR_SIZE;
    return ZYK_OK;
}

// The configuration commands: 0x0361, then for modes 2 and 3 no Privacy Zone (0x0041, 0 units).
bool sendConfiguration(CDeviceHandle& handle, DWORD mode, DWORD sectors) {
    CPrivateCommand0361 configuration(mode, sectors);
    if (!runPrivateCommand(handle, configuration))
        return false;
    if (mode == protocol::CONFIG_SECURE_CD)
        return true;
    CPrivateCommand0041 noZone(0);
    if (handle.params() != nullptr)
        noZone.adjustLength(handle.params()->m_firmwareVersion);
    return runPrivateCommand(handle, noZone);
}

// Sets mode and size on the drive and starts the reconnection that ends the change.
ZYKStatus configure(CZYKImpl* device, CDeviceHandle& handle, uint64_t sectors, bool secure, bool cdAreaSecure,
                    const unsigned char* modulus, const unsigned char* exponent, CStatusCallback* callback,
                    bool* handedOn) {
    if (sectors > UINT32_MAX)
        return ZYK_WRONG_PARAMETERS;
    CPrivateCommand004A protection;
    if (!runPrivateCommand(handle, protection))
        return ZYK_COMM_FAILURE;
    if (protection.isProtected())
        return ZYK_WRITE_PROTECTED;
    const DWORD mode = sectors == 0 ? protocol::CONFIG_REMOVABLE_ONLY
                                    : (secure ? protocol::CONFIG_SECURE_CD : protocol::CONFIG_CD);

    CPrivateCommand0360 current;
    const bool queried = runPrivateCommand(handle, current);
    if (queried && current.getDword(0) == mode && current.getDword(3) == sectors) {
        if (callback != nullptr) {
            ZYK_LOG_DEBUG("CCDImpl::configure - nothing to do, calling &CStatusCallback::onDone");
            setHandedOn(handedOn, reportDone(callback));
        }
        return ZYK_OK_ALREADY;
    }
    // A failed query counts as an all-zero answer, which every mode fails.
    const bool removableAllowed = queried && (current.getDword1Shift8() & 0xFF) != 0;
    const bool cdAllowed = queried && (removableAllowed || (current.getDword1Shift16() & 0xFF) != 0);
    const char* refusal = nullptr;
    if (mode == protocol::CONFIG_REMOVABLE_ONLY && !removableAllowed)
        refusal = kRemovableOnlyRefused;
    else if (mode != protocol::CONFIG_REMOVABLE_ONLY && !cdAllowed)
        refusal = kCDRefused;
    if (refusal != nullptr) {
        ZYK_LOG_ERROR("CCDImpl::configure - %s", refusal);
        if (callback != nullptr)
            setHandedOn(handedOn, reportError(callback, ZYK_CONFIG_ERROR, refusal));
        return ZYK_CONFIG_ERROR;
    }

    bool changed = false;
    if (cdAreaSecure) {
        CSecureSession session(device, modulus, exponent);
        CPrivateCommand0BB8 start;
        CSecureSessionGuard guard(&session, handle, start);
        changed = guard.isOpen() && sendConfiguration(handle, mode, DWORD(sectors));
    } else {
        changed = sendConfiguration(handle, mode, DWORD(sectors));
    }
    if (!changed) {
        if (callback != nullptr) {
            ZYK_LOG_DEBUG("CCDImpl::configure - configure failed, calling &CStatusCallback::onError");
            setHandedOn(handedOn, reportError(callback, ZYK_COMM_FAILURE, kConfigureFailed));
        }
        return ZYK_COMM_FAILURE;
    }

    ZYK_LOG_DEBUG("CCDImpl::configure - configure ok, registering a transparent reconnection");
    CDeviceHandle* clone = handle.clone();
    auto* reconnection = clone != nullptr ? new (std::nothrow) CTransparentReconnectDetachAttachAfterSetCD(
                                                clone, device, kReconnectSeconds, 1, 1, callback)
                                          : nullptr;
    if (reconnection == nullptr)
        delete clone;
    // Synchronous without a callback: the drive came back, or it did not (300). With one, the
    // reconnection reports; a registration it refused reports nothing, so the failure is told here.
    const bool registered =
        reconnection != nullptr && CTransparentReconnectionsManager::Instance()->Register(
                                       reconnection, device->serialNumber(), callback == nullptr);
    if (callback == nullptr)
        return registered ? ZYK_OK : ZYK_NOT_CONNECTED;
    if (!registered) {
        ZYK_LOG_ERROR("CCDImpl::configure - the transparent reconnection was not registered");
        setHandedOn(handedOn, reportError(callback, ZYK_COMM_FAILURE, kConfigureFailed));
        return ZYK_COMM_FAILURE;
    }
    setHandedOn(handedOn, true);
    return ZYK_OK;
}

} // namespace

ZYKStatus CCDImpl::roundCDSize(uint64_t size, uint64_t& rounded) {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CDeviceLocalHandle local(device);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    if (device->snapshot().m_firmwareVersion.getGeneration() == 5)
        return findRoundCDSizeByFW(local.handle(), size, rounded);
    CPrivateCommand0360 configuration;
    if (!runPrivateCommand(local.handle(), configuration))
        return ZYK_COMM_FAILURE;
    uint64_t value = 0;
    ZYKStatus result = fitCDSize(local.handle(), configuration, size, value);
    if (result == ZYK_WRONG_PARAMETERS)
        rounded = value;
    else if (result == ZYK_OK)
        rounded = value * protocol::SECTOR_SIZE;
    return result;
}

ZYKStatus CCDImpl::configureCD(uint64_t size, bool secure, const unsigned char* modulus,
                               const unsigned char* exponent, CStatusCallback* callback, bool* handedOn) {
    setHandedOn(handedOn, false);
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CDeviceLocalHandle local(device);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    CPrivateCommand0360 configuration;
    if (!runPrivateCommand(local.handle(), configuration))
        return ZYK_COMM_FAILURE;
    const bool cdAreaSecure = configuration.isWord4Zero();
    if (cdAreaSecure && (modulus == nullptr || exponent == nullptr))
        return ZYK_WRONG_PARAMETERS;
    return configure(device, local.handle(), size >> 9, secure, cdAreaSecure, modulus, exponent, callback,
                     handedOn);
}

ZYKStatus CCDImpl::configureRemovableOnly(const unsigned char* modulus, const unsigned char* exponent,
                                          CStatusCallback* callback, bool* handedOn) {
    return configureCD(0, false, modulus, exponent, callback, handedOn);
}

ZYKStatus CCDImpl::getCDDrive(char* buffer, unsigned int& size) {
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    const unsigned int mask = device->driveMask();
    for (int letter = 0; letter < 26; ++letter) {
        const unsigned int bit = 1u << letter;
        if ((mask & bit) == 0 || CSDKUtils::deviceTypeOfDrive(letter) != DEVICE_TYPE_CDROM)
            continue;
        CDriveHelper* helper = CPlatformFactory::Instance()->getDriveHelper();
        if (helper == nullptr)
            return ZYK_INTERNAL_ERROR;
        return helper->driveList(bit, buffer, size);
    }
    return ZYK_PATH_ERROR;
}

ZYKStatus CCDImpl::getMinCDSize(uint64_t& size) {
    return cdLimit(getDevice(), 3, size);
}

ZYKStatus CCDImpl::getMaxCDSize(uint64_t& size) {
    return cdLimit(getDevice(), 4, size);
}

ZYKStatus CCDImpl::sendSecureCDCommands(const unsigned char* modulus, const unsigned char* exponent) {
    if (modulus == nullptr || exponent == nullptr)
        return ZYK_WRONG_PARAMETERS;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CDeviceLocalHandle local(device);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    bool secure = false;
    if (!isSecureCD(local.handle(), secure))
        return ZYK_COMM_FAILURE;
    if (!secure)
        return ZYK_WRONG_STATE;
    CSecureSession session(device, modulus, exponent);
    CSecureSessionGuard guard(&session, local.handle());
    if (!guard.isOpen())
        return ZYK_WRONG_PARAMETERS;
    CPrivateCommand0BB8 start;
    CPrivateCommand0351 command;
    return runPrivateCommand(local.handle(), start) && runPrivateCommand(local.handle(), command)
               ? ZYK_OK
               : ZYK_COMM_FAILURE;
}

} // namespace zyk
