// CDepositImpl's small services: firmware support, zone sizes and limits, size rounding and
// the password hint in the cookie store.
#include "CookieImpl.h"
#include "DepositImpl.h"
#include "DeviceHandle.h"
#include "DiskUtils.h"
#include "PrivateCommands.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

#include <cstring>

namespace zyk {

namespace {

const char* const kHintSection = "ZYK_SDK_DEPOSIT_API_HINT_SECTION";
const char* const kHintEntry = "ZYK_SDK_DEPOSIT_API_HINT_ENTRY";
// Counts characters without the closing zero, so a buffer for a hint needs 33 bytes.
const size_t kHintChars = 32;
const uint64_t kSector = 512;
const uint64_t kRecordLimit = uint64_t(1) << 32; // the configuration record holds 32 bits

// A query's own handle on a copy of the device's descriptor.
class CQueryHandle {
public:
    explicit CQueryHandle(const CZYKImpl& device)
        : m_params(device.snapshot()),
          m_handle(&m_params, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE) {}
    bool open() { return m_handle.open(DEVICE_TYPE_ANY, -1) != INVALID_HANDLE_VALUE; }
    CDeviceHandle& handle() { return m_handle; }
    const CVersion& firmware() const { return m_params.m_firmwareVersion; }

private:
    // Must stay declared before m_handle: members are built in this order, and the handle is
    // constructed with the address of m_params, which has to hold the snapshot by then. The
    // reverse order on destruction lets the handle go first.
    CDeviceParams m_params;
    CDeviceHandle m_handle;
};

// The executor is chosen for the handle, so the handle has to be open first, as query does. No
// executor counts as a failed command.
bool run(CDeviceHandle& handle, CPrivateCommand& command) {
    CZYKCommandSet* executor = CVersionFactory::Instance()->getCommandExecutor(handle);
    return executor != nullptr && executor->execute(handle, command);
}

// Runs one command on a handle of its own: 0, or 200 when it cannot open or the command fails.
ZYKStatus query(CZYKImpl* device, CPrivateCommand& command) {
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    CQueryHandle local(*device);
    if (!local.open() || !run(local.handle(), command))
        return ZYK_COMM_FAILURE;
    return ZYK_OK;
}

// A missing device or a failed read is not reported: callers go on with a default-constructed
// version, and isSupported25 and isSupported30 still return ZYK_OK.
CVersion firmwareOf(const CZYKImpl* device) {
    CVersion version;
    if (device == nullptr || device->getVersion(version) != ZYK_OK)
        return CVersion();
    return version;
}

CCookieImpl* cookiesOf(const CZYKImpl* device) {
    return device == nullptr ? nullptr : dynamic_cast<CCookieImpl*>(device->getAPI(CCookieImpl::API_NAME));
}

} // namespace

ZYKStatus CDepositImpl::isSupported25(bool& supported) {
    supported = firmwareOf(getDevice()) >= CVersion("2.5");
    return ZYK_OK;
}

ZYKStatus CDepositImpl::isSupported30(bool& supported) {
    supported = firmwareOf(getDevice()) >= CVersion("3.0");
    return ZYK_OK;
}

// Both results are written only on success. With 1000 sectors in total and 200 secure ones,
// secureBytes is 102400 and publicBytes is 409600.
ZYKStatus CDepositImpl::getZoneSizes(uint64_t& publicBytes, uint64_t& secureBytes) {
    CPrivateCommand0040 status;
    ZYKStatus result = query(getDevice(), status);
    if (result != ZYK_OK)
        return result;
    const uint64_t total = status.getTotalSectors();
    const uint64_t secure = status.getSecureSectors();
    // Without this test the unsigned subtraction below would wrap to a huge public size.
    if (secure > total)
        return ZYK_COMM_FAILURE; // an answer no drive gives
    secureBytes = secure * kSector;
    publicBytes = (total - secure) * kSector;
    return ZYK_OK;
}

ZYKStatus CDepositImpl::getMaxSecureSize(uint64_t& bytes) {
    if (firmwareOf(getDevice()).getGeneration() < 5)
        return ZYK_NOT_SUPPORTED;
    CPrivateCommand0413 limits;
    ZYKStatus result = query(getDevice(), limits);
    if (result != ZYK_OK)
        return result;
    bytes = uint64_t(limits.getDword(6)) * kSector;
    return ZYK_OK;
}

// Generation 5 reads the minimum from the drive. The others pass a small starting size through
// roundSecureSize: four zone units for generation 4, or else 921600 bytes. A unit of 64 sectors
// starts at 64 * 4 * 512 = 131072 bytes.
ZYKStatus CDepositImpl::getMinSecureSize(uint64_t& bytes) {
    const int generation = firmwareOf(getDevice()).getGeneration();
    if (generation == 5) {
        CPrivateCommand0413 limits;
        ZYKStatus result = query(getDevice(), limits);
        if (result != ZYK_OK)
            return result;
        bytes = uint64_t(limits.getDword(5)) * kSector;
        return ZYK_OK;
    }
    uint64_t smallest = 921600;
    if (generation == 4) {
        CPrivateCommand0040 status;
        ZYKStatus result = query(getDevice(), status);
        if (result != ZYK_OK)
            return result;
        smallest = uint64_t(status.getZoneUnit()) * 4 * kSector;
    }
    uint64_t rounded = 0;
    ZYKStatus result = roundSecureSize(smallest, rounded);
    // The caller's value changes only on success, although roundSecureSize zeroes its own output
    // first.
    if (result == ZYK_OK)
        bytes = rounded;
    return result;
}

// The output is zeroed before any test, so each failure leaves 0 there. The limit test must also
// stay ahead of the split, which takes the size as a 32-bit value.
ZYKStatus CDepositImpl::roundSecureSize(uint64_t bytes, uint64_t& rounded) {
    rounded = 0;
    if (bytes >= kRecordLimit)
        return ZYK_WRONG_PARAMETERS;
    if (bytes == 0)
        return ZYK_OK;
    CZYKImpl* device = getDevice();
    if (device == nullptr)
        return ZYK_COMM_FAILURE;
    if (firmwareOf(device).getGeneration() < 5) {
        CQueryHandle local(*device);
        if (!local.open())
            return ZYK_COMM_FAILURE;
        unsigned units = 0;
        unsigned unit = 0;
        ZYKStatus result = CDiskUtils::splitZonesForSize(local.handle(), unsigned(bytes), units, unit, 0);
        if (result != ZYK_OK)
            return result;
        // The first factor is widened so that the whole product is computed in 64 bits. Zero units
        // or a zero unit size is refused rather than returned as a rounded size of 0.
        const uint64_t product = uint64_t(units) * unit * kSector;
        if (product == 0)
            return ZYK_WRONG_PARAMETERS;
        rounded = product;
        return ZYK_OK;
    }
    // Asked first, so that a size above the drive's maximum is refused before the rounding command
    // is sent. A failure of this query is reported as ZYK_COMM_FAILURE, whatever its own status
    // was.
    uint64_t largest = 0;
    if (getMaxSecureSize(largest) != ZYK_OK)
        return ZYK_COMM_FAILURE;
    if (bytes > largest)
        return ZYK_WRONG_PARAMETERS;
    // The command takes whole sectors and the division drops the rest: 1000000 bytes are sent as
    // 1953 sectors.
    CPrivateCommand0414 round(DWORD(bytes / kSector), 1);
    if (query(device, round) != ZYK_OK)
        return ZYK_COMM_FAILURE;
    rounded = uint64_t(round.getDword(0)) * kSector;
    return ZYK_OK;
}

ZYKStatus CDepositImpl::getHint(char* buffer) {
    if (buffer == nullptr)
        return ZYK_WRONG_PARAMETERS;
    CCookieImpl* cookies = cookiesOf(getDevice());
    if (cookies == nullptr)
        return ZYK_ERROR_OCCURED;
    // The extra place is for the closing zero. The buffer's real size cannot be checked here, so
    // the caller must provide all 33 bytes.
    DWORD size = kHintChars + 1;
    return cookies->getString(kHintSection, kHintEntry, buffer, size);
}

ZYKStatus CDepositImpl::setHint(const char* hint) {
    // At most 33 characters are examined: a hint of 32 passes, one of 33 or more is refused, and
    // an empty one is accepted.
    if (hint == nullptr || strnlen(hint, kHintChars + 1) > kHintChars)
        return ZYK_WRONG_PARAMETERS;
    CCookieImpl* cookies = cookiesOf(getDevice());
    if (cookies == nullptr)
        return ZYK_ERROR_OCCURED;
    return cookies->setString(kHintSection, kHintEntry, hint);
}

} // namespace zyk
