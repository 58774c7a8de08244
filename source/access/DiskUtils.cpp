/*
 * Locks, dismounts and releases the volumes of a drive, and works out how its capacity is split
 * into two zones. CDiskUtils walks the drive mask and hands each letter to CDiskUtilsImpl, which
 * keeps one volume handle and one saved directory per letter. openVolume moves the process off the
 * drive before it opens and locks, and unlockVolume undoes these steps. For the split, the unit
 * size comes from the drive or the descriptor, and zoneSplit shifts the border between the zones
 * until geometryFits accepts both.
 */
#include "DiskUtils.h"

#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "DiskUtilsImpl.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "PrivateCommands.h"
#include "SCSICommands.h"
#include "SCSIExec.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "win32.h"

#include <cstdint>
#include <new>

namespace zyk {

namespace {

bool isNTFamily() {
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    // A failed GetVersionExA counts as not NT, and the lock, unlock and dismount requests are then
    // left out.
    return GetVersionExA(&info) && info.dwPlatformId == 2; // VER_PLATFORM_WIN32_NT
}

bool volumeRequest(HANDLE handle, DWORD code) {
    // DeviceIoControl needs this variable because no OVERLAPPED structure is passed.
    DWORD returned = 0;
    return DeviceIoControl(handle, code, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
}

// The drive's sizes by private command 0x0040.
bool queryDeviceSizes(const CDeviceHandle& handle, CPrivateCommand0040& command) {
    // The cast is needed because the executor takes a handle it may change, while the callers hold
    // a const one.
    CDeviceHandle& device = const_cast<CDeviceHandle&>(handle);
    CZYKCommandSet* executor = CVersionFactory::Instance()->getCommandExecutor(device);
    return executor != nullptr && executor->execute(device, command);
}

} // namespace

CDiskUtilsImpl::CDiskUtilsImpl(bool closeVolumes) : m_bCloseVolumes(closeVolumes) {
    for (auto& v : m_pVolumes)
        v = nullptr;
}

CDiskUtilsImpl::~CDiskUtilsImpl() {
    bool nt = isNTFamily();
    for (auto& v : m_pVolumes) {
        if (v == nullptr)
            continue;
        // The unlock needs the open handle, so it has to come before close.
        if (nt && v->isOpen())
            volumeRequest(v->handle(), FSCTL_UNLOCK_VOLUME);
        if (m_bCloseVolumes) {
            // Volumes are created with closeOnDestroy off, so delete alone would leave the handle
            // open.
            v->close();
            delete v;
        }
        v = nullptr;
    }
}

void CDiskUtilsImpl::restoreDirectory(int index) {
    // An empty entry means nothing was saved, and clearing it makes a second call do nothing.
    if (!m_savedDirectories[index].empty()) {
        SetCurrentDirectoryA(m_savedDirectories[index].c_str());
        m_savedDirectories[index].clear();
    }
}

// Index 0 is A:, so 4 is E:. The returned volume stays owned by this object and comes with err
// ZYK_OK; a null result comes with the reason in err.
CDeviceHandle* CDiskUtilsImpl::openVolume(ZYKStatus& err, int index, const CDeviceParams& params,
                                          int openMode) {
    ZYK_ASSERT_TEXT(index < LENGTH, "nIndex < CDiskUtilsImpl::LENGTH");
    if (index < 0 || index >= LENGTH) {
        err = ZYK_WRONG_PARAMETERS;
        return nullptr;
    }
    err = ZYK_OK;
    char current[256] = {};
    DWORD length = GetCurrentDirectoryA(sizeof current, current);
    // When the buffer is too small the call returns the needed size, so a length of 256 or more
    // means that nothing was read. The comparison below clears bit 0x20 so that 'e' (0x65) matches
    // 'E' (0x45).
    bool readCurrent = length > 0 && length < sizeof current;
    // A volume whose drive holds the current directory cannot be locked.
    if (readCurrent && (current[0] & ~0x20) == 'A' + index) {
        char windows[MAX_PATH] = {};
        UINT n = GetWindowsDirectoryA(windows, sizeof windows);
        // The directory is saved only after the move succeeded, so a filled entry stands for a
        // move that has to be undone.
        if (n > 0 && n < sizeof windows && SetCurrentDirectoryA(windows))
            m_savedDirectories[index] = current;
    }
    if (m_pVolumes[index] == nullptr) {
        // The volume keeps the pointer to params, so the descriptor must outlive it.
        m_pVolumes[index] = new (std::nothrow)
            CDeviceHandle(const_cast<CDeviceParams*>(&params), false, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (m_pVolumes[index] == nullptr) {
            err = ZYK_ERROR_OCCURED;
            return nullptr;
        }
    }
    CDeviceHandle* volume = m_pVolumes[index];
    if (volume->isOpen())
        return volume;
    // Outside the NT family no lock is requested and a successful open is enough.
    if (volume->open(openMode, index) != INVALID_HANDLE_VALUE &&
        (!isNTFamily() || volumeRequest(volume->handle(), FSCTL_LOCK_VOLUME)))
        return volume;
    ZYK_LOG_ERROR("CDiskUtilsImpl::openVolume - cannot open or lock the volume %c:", 'A' + index);
    err = ZYK_LOCK_FAILURE;
    if (!m_savedDirectories[index].empty()) {
        SetCurrentDirectoryA(m_savedDirectories[index].c_str());
        m_savedDirectories[index].clear();
    } else if (readCurrent) {
        SetCurrentDirectoryA(current);
    }
    volume->close();
    delete volume;
    // Clearing the entry lets the next call for this letter start with a new object.
    m_pVolumes[index] = nullptr;
    return nullptr;
}

// The volume is deleted whatever the result, so pointers obtained from openVolume or
// findOpenVolume are invalid afterwards. False also means that there was no volume or that it was
// not open.
bool CDiskUtilsImpl::unlockVolume(int index) {
    ZYK_ASSERT_TEXT(index < LENGTH, "nIndex<CDiskUtilsImpl::LENGTH");
    if (index < 0 || index >= LENGTH || m_pVolumes[index] == nullptr)
        return false;
    CDeviceHandle* volume = m_pVolumes[index];
    bool result = false;
    if (volume->isOpen()) {
        result = isNTFamily() ? volumeRequest(volume->handle(), FSCTL_UNLOCK_VOLUME) : true;
        // Comes after the unlock, since a locked volume refuses to have its directories opened.
        restoreDirectory(index);
        volume->close();
    } else {
        restoreDirectory(index);
    }
    delete volume;
    m_pVolumes[index] = nullptr;
    return result;
}

bool CDiskUtilsImpl::dismountVolume(int index, const CDeviceParams& params, bool closeAfter) {
    if (index < 0 || index >= LENGTH)
        return false;
    CDeviceHandle* volume = m_pVolumes[index];
    bool openedHere = false;
    if (volume == nullptr) {
        ZYKStatus err = ZYK_OK;
        // Mode 0 makes CDeviceHandle::open derive the type from the path, and the test for a
        // removable disk below reads that type.
        volume = openVolume(err, index, params, 0);
        openedHere = true;
        if (volume == nullptr)
            return false;
    }
    bool result = true;
    bool mediumPresent = true;
    if (volume->openedMode() == DEVICE_TYPE_REMOVABLE) {
        // A removable disk that cannot answer REQUEST SENSE, or answers with any sense
        // (no medium, not ready), has no file system mounted to dismount.
        CSCSIRequestSense sense;
        CSCSIExec* executor = CPlatformFactory::Instance()->getSCSIExec();
        if (executor == nullptr || !executor->execute(*volume, sense) || sense.getBuffer()[2] != 0)
            mediumPresent = false;
    }
    // With no medium, or outside the NT family, no request is sent and result stays true, so
    // dismountAll goes on to the next letter.
    if (mediumPresent && isNTFamily())
        result = volumeRequest(volume->handle(), FSCTL_DISMOUNT_VOLUME);
    // A volume that was open before this call stays open and locked, even with closeAfter.
    if (closeAfter && openedHere && result)
        unlockVolume(index);
    return result;
}

// If the allocation fails m_pImpl stays null, and the methods that use it answer false, null or
// ZYK_INTERNAL_ERROR.
CDiskUtils::CDiskUtils(bool closeVolumes) : m_pImpl(new (std::nothrow) CDiskUtilsImpl(closeVolumes)) {
    ZYK_ASSERT_TEXT(m_pImpl != nullptr, "m_pImpl");
}

CDiskUtils::~CDiskUtils() {
    delete m_pImpl;
}

bool CDiskUtils::dismountAll(const CDeviceParams& params, bool closeAfter) {
    if (m_pImpl == nullptr)
        return false;
    // Stops at the first failure: later letters are not tried, and earlier ones stay dismounted.
    // An empty mask gives true.
    for (int i = 0; i < CDiskUtilsImpl::LENGTH; ++i)
        if ((params.m_nDriveMask & (1u << i)) && !m_pImpl->dismountVolume(i, params, closeAfter))
            return false;
    return true;
}

ZYKStatus CDiskUtils::openAll(const CDeviceParams& params, int openMode) {
    if (m_pImpl == nullptr)
        return ZYK_INTERNAL_ERROR;
    // This is the answer when the mask is empty and no volume is tried.
    ZYKStatus status = ZYK_PATH_ERROR;
    for (int i = 0; i < CDiskUtilsImpl::LENGTH; ++i)
        if (params.m_nDriveMask & (1u << i))
            m_pImpl->openVolume(status, i, params, openMode);
    return status;
}

bool CDiskUtils::unlockAll(const CDeviceParams& params) {
    if (m_pImpl == nullptr)
        return false;
    // Unlike dismountAll this goes on after a failure, so the remaining volumes are still
    // released. A letter in the mask without a volume also makes the result false.
    bool all = true;
    for (int i = 0; i < CDiskUtilsImpl::LENGTH; ++i)
        if ((params.m_nDriveMask & (1u << i)) && !m_pImpl->unlockVolume(i))
            all = false;
    return all;
}

// The lowest matching letter wins and kind 0 accepts any open volume. The result stays owned by
// the table.
CDeviceHandle* CDiskUtils::findOpenVolume(int kind) {
    if (m_pImpl == nullptr)
        return nullptr;
    for (CDeviceHandle* v : m_pImpl->m_pVolumes)
        if (v != nullptr && v->isOpen() && (kind == 0 || v->openedMode() == kind))
            return v;
    return nullptr;
}

ZYKStatus CDiskUtils::readDeviceSizes(const CDeviceHandle& handle) {
    CPrivateCommand0040 command;
    if (!queryDeviceSizes(handle, command) || handle.params() == nullptr)
        return ZYK_COMM_FAILURE;
    // The handle is const but its descriptor is updated, and splitZonesForSize later reads the
    // sizes from there.
    handle.params()->setZoneGeometry(command.getTotalSectors(), command.getZoneUnit());
    return ZYK_OK;
}

ZYKStatus CDiskUtils::splitZones(const CDeviceHandle& handle, uint64_t sizeBytes, unsigned totalSectors,
                                 unsigned& firstUnits, unsigned& secondUnits, unsigned& unit, int direction) {
    CPrivateCommand0040 command;
    if (!queryDeviceSizes(handle, command) || handle.params() == nullptr)
        return ZYK_COMM_FAILURE;
    unit = command.getZoneUnit();
    // The unit comes from the drive but the total from the caller, and unit is already written
    // even when the split is refused.
    return zoneSplit(handle.params()->m_firmwareVersion, sizeBytes, totalSectors, unit, firstUnits,
                     secondUnits, direction);
}

ZYKStatus CDiskUtils::splitZonesForSize(const CDeviceHandle& handle, unsigned sizeBytes, unsigned& firstUnits,
                                        unsigned& unit, int direction) {
    CDeviceParams* params = handle.params();
    if (params == nullptr)
        return ZYK_WRONG_PARAMETERS;
    unsigned total = 0;
    params->zoneGeometry(total, unit);
    // Zero in either value means the sizes are not known yet, as after CDeviceParams::reset, so
    // the drive is asked once and the values are read again.
    if (total == 0 || unit == 0) {
        if (readDeviceSizes(handle) != ZYK_OK)
            return ZYK_COMM_FAILURE;
        params->zoneGeometry(total, unit);
    }
    unsigned second = 0;
    return zoneSplit(params->m_firmwareVersion, sizeBytes, total, unit, firstUnits, second, direction);
}

// Looks for a divisor d up to 63 that leaves a quotient below 1023. With unit 512, count 1030
// gives 4124, whose only divisors in range are 1, 2 and 4, and 1031 is too large, so it fails.
// Count 1031 gives 4128, and 4128 / 6 = 688 fits.
bool CDiskUtils::geometryFits(unsigned count, unsigned unit) {
    uint32_t c = unit == 512 ? (uint32_t(count) + 1) * 4u : (uint32_t(count) + 1) * 2u;
    for (uint32_t d = 1; d <= 63; ++d)
        if (c % d == 0 && c / d < 1023)
            return true;
    return false;
}

ZYKStatus CDiskUtils::zoneSplit(const CVersion& firmware, uint64_t sizeBytes, unsigned totalSectors,
                                unsigned unit, unsigned& firstUnits, unsigned& secondUnits, int direction) {
    if (unit == 0)
        return ZYK_WRONG_PARAMETERS;
    // Signed 64-bit counts: a split that leaves a zone below nothing must be refused, not
    // wrapped around into a huge count that happens to fit.
    const int64_t totalUnits = totalSectors / unit;
    // Parts of a unit are dropped: with unit 512 one unit is 262144 bytes, so 268435456 bytes make
    // 1024 units and one byte less makes 1023.
    const int64_t requested = (sizeBytes / 512u) / unit;
    int64_t first, second, extra = 0, limit = totalUnits;
    const bool below430 = firmware < CVersion("4.30");
    const bool exact = (firmware >= CVersion("4.50") && firmware < CVersion("4.51")) ||
                       (firmware >= CVersion("4.60") && firmware < CVersion("4.61")) ||
                       firmware == CVersion("4.70E");
    if (below430) {
        // These firmware count one unit more in the first zone than they are given.
        first = requested - 1;
        second = totalUnits - requested - 1;
    } else if (firmware < CVersion("4.40")) {
        first = requested;
        second = totalUnits - requested - 7;
        // A nonzero extra makes the search below also require that first + 7 fits.
        extra = 7;
        limit = totalUnits - 7;
    } else if (exact) {
        first = requested;
        second = totalUnits - requested;
        limit = totalUnits + 1;
        if (second <= 0)
            return ZYK_WRONG_PARAMETERS;
    } else {
        first = requested;
        second = totalUnits - requested - 1;
        if (second <= 0)
            return ZYK_WRONG_PARAMETERS;
    }
    if (second == 0)
        return ZYK_WRONG_PARAMETERS;
    // Only firmware below 4.40 can get here with too large a request, since the other branches
    // have returned by then. The call is refused, but both outputs carry the limit: with 4000
    // units on firmware 4.30, a request of 5000 yields 3993. The other refusals before the search
    // leave the outputs unwritten.
    if (requested > limit) {
        firstUnits = secondUnits = unsigned(limit < 0 ? 0 : limit);
        return ZYK_WRONG_PARAMETERS;
    }
    // Results below nothing: an empty request on firmware that subtracts a unit, or a
    // request of the whole device.
    if (first < 0 || second < 0)
        return ZYK_WRONG_PARAMETERS;
    // The counts reported for a candidate; none may fall below nothing.
    const int64_t reportedShift = below430 ? 1 : 0;
    bool found = false;
    // Tries the starting split and up to 18 shifts of one unit, keeping the sum constant. On
    // firmware 4.40 with 4096 units, a request of 1030 and direction 0, the pair 1030 and 3065 is
    // refused because 1030 does not fit, and 1031 with 3064 is taken.
    for (int candidate = 1; candidate < 20; ++candidate) {
        // The sign tests come first so that no negative count is converted to unsigned.
        if (first >= 0 && second - reportedShift >= 0 && geometryFits(unsigned(first), unit) &&
            geometryFits(unsigned(second), unit) &&
            (extra == 0 || geometryFits(unsigned(first + extra), unit))) {
            found = true;
            break;
        }
        if (direction == 0) {
            ++first;
            --second;
        } else if (direction == 1) {
            --first;
            ++second;
        } else {
            ZYK_ASSERT_TEXT(false, "false");
        }
    }
    if (!found) {
        firstUnits = secondUnits = 0;
        return ZYK_WRONG_PARAMETERS;
    }
    // Below 4.30 the shift undoes the unit taken off the first zone: 1024 of 4000 units is tested
    // as 1023 and 2975 and reported as 1024 and 2974.
    firstUnits = unsigned(first + reportedShift);
    secondUnits = unsigned(second - reportedShift);
    // On this firmware a second zone of fewer than 4 units sets the first count to 0 while the
    // status is still ZYK_OK, so callers have to look at firstUnits too.
    if (firmware >= CVersion("4.51") && firmware < CVersion("4.52") && secondUnits < 4)
        firstUnits = 0;
    return ZYK_OK;
}

} // namespace zyk
