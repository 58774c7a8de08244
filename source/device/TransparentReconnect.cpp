/*
 * Follows a drive that is made to leave the system and come back, so that its device object stays
 * usable. exec runs the subclass's execImpl to start the change and then waits on an event.
 * Meanwhile status is told of removals and arrivals, counts them against the expected numbers,
 * updates the device's parameters and sets the event at the last arrival. The subclasses differ in
 * how they start the change, how many removals and arrivals they expect, and what they take over
 * from an arrival.
 */
#include "TransparentReconnect.h"
#include "LocalHandle.h"

#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "DevicePoll.h"
#include "DriveHelper.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "PrivateCommands.h"
#include "RegistryHandler.h"
#include "SDKUtils.h"
#include "SystemPopupSuppressor.h"
#include "TransparentReconnectionsManager.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace zyk {

namespace {

// Bits 0 to 25, one for each possible drive letter: 0x03FFFFFF.
const unsigned int kLetterBits = (1u << 26) - 1;
const DWORD kHandleAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kHandleShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool ntLike() {
    return CPlatformFactory::Instance()->isWin98SEor2000SP3Plus();
}

int platformNumber() {
    return CPlatformFactory::Instance()->platform();
}

// The drive's volume state, read through the given handle or a short-lived one.
bool readVolumeState(CZYKImpl* device, CDeviceHandle* handle, int& state) {
    // Cleared first, so that the early return leaves a defined value.
    state = 0;
    if (device == nullptr)
        return false;
    if (handle != nullptr)
        return CSDKUtils::getVolumeState(*handle, state);
    // Declared before the handle that is built on its address, so it is destroyed after it.
    CDeviceParams copy = device->snapshot();
    CDeviceHandle local(&copy, true, kHandleAccess, kHandleShare);
    return CSDKUtils::getVolumeState(local, state);
}

bool runCommand(CDeviceHandle& handle, CPrivateCommand& command) { return runPrivateCommand(handle, command); }

unsigned int letterCount(unsigned int mask) {
    unsigned int n = 0;
    // mask & (mask - 1) clears the lowest set bit, so the loop runs once per letter: 0x38 becomes
    // 0x30, 0x20 and 0, which gives 3.
    for (mask &= kLetterBits; mask != 0; mask &= mask - 1)
        ++n;
    return n;
}

// A C-string search for "FAT" from `from` that never reads past the sector's end.
bool findFatText(const BYTE* sector, size_t from) {
    const size_t end = 512;
    // The last possible start is 509, whose three characters end at byte 511. A zero byte ends the
    // search, as it would end a C string.
    for (size_t i = from; i + 3 <= end && sector[i] != 0; ++i)
        if (sector[i] == 'F' && sector[i + 1] == 'A' && sector[i + 2] == 'T')
            return true;
    return false;
}

// Lowest byte first, whatever the alignment: 78 56 34 12 gives 0x12345678.
DWORD le32(const BYTE* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

} // namespace

// ---------------------------------------------------------------------------------------

CTransparentReconnect::CTransparentReconnect(CDeviceHandle* handle, CZYKImpl* device, DWORD timeoutSeconds,
                                             BYTE commandFlag, BYTE reportFlag, CStatusCallback* callback)
    : m_pDevice(device), m_done(false, false), m_dwTimeout(timeoutSeconds), m_pHandle(handle),
      m_bOwnsHandle(handle != nullptr), m_bCommand(commandFlag), m_bReport(reportFlag), m_pCallback(callback),
      m_nExpectedRemovals(1), m_nExpectedArrivals(1), m_bPhase(false), m_nRemovals(0), m_nArrivals(0),
      m_bAborted(false) {}

// A handle passed to the constructor or to takeHandle belongs to this object and is deleted here,
// so the caller must not delete it.
CTransparentReconnect::~CTransparentReconnect() {
    if (m_bOwnsHandle)
        delete m_pHandle;
    m_done.close();
}

// The former handle is deleted before the new one is stored, so the two must not be the same
// object.
void CTransparentReconnect::takeHandle(CDeviceHandle* handle) {
    if (m_bOwnsHandle)
        delete m_pHandle;
    m_pHandle = handle;
    m_bOwnsHandle = handle != nullptr;
}

int CTransparentReconnect::exec() {
    ZYK_LOG_TRACE("CTransparentReconnect::exec - enter");
    int result = RESULT_OK;
    if (!execImpl()) {
        ZYK_LOG_DEBUG("CTransparentReconnect::exec - execImpl failed");
        result = RESULT_EXEC_FAILED;
    } else {
        ZYK_LOG_DEBUG("CTransparentReconnect::exec - execImpl did ok, waiting...");
        // Runs before the wait starts, so the time it sleeps comes on top of the timeout.
        CSystemPopupSuppressor::Instance()->closePopups();
        // abort sets the same event as a completed reconnection, so the flag is tested again after
        // the wait to tell them apart. The timeout is turned from seconds into milliseconds, 30
        // into 30000, and must fit an int: at most 2147483 seconds.
        bool signalled = !aborted() && m_done.wait(int(m_dwTimeout * 1000)) && !aborted();
        ZYK_LOG_DEBUG("CTransparentReconnect::exec - waiting done, status %s",
                      signalled ? "ok" : "not connected");
        result = signalled ? RESULT_OK : RESULT_TIMEOUT;
    }
    ZYK_LOG_TRACE("CTransparentReconnect::exec - leave");
    return result;
}

void CTransparentReconnect::abort() {
    // The flag is set before the event, so a waiter woken by it already sees the abort.
    m_bAborted = true;
    m_done.set();
}

// Works in two phases: removals are counted until the expected number is reached, then arrivals.
// With 1 removal and 2 arrivals expected, the first removal switches the phase, the first arrival
// updates the device and the second also ends the wait. An event that does not fit the phase, such
// as an arrival before the last expected removal, changes nothing and is logged as an error.
void CTransparentReconnect::status(int kind, CDeviceParams& descriptor) {
    if (m_pDevice == nullptr)
        return;
    if (kind == STATUS_REMOVAL && !m_bPhase) {
        ++m_nRemovals;
        ZYK_LOG_DEBUG("CTransparentReconnect::status - device disconnected (%d out of %d)", int(m_nRemovals),
                      int(m_nExpectedRemovals));
        const bool all = m_nRemovals >= m_nExpectedRemovals;
        const unsigned int gone = descriptor.m_nDriveMask;
        // Takes the departed letters out of the device's mask: 0x18 without 0x08 leaves 0x10. The
        // paths are kept until the last expected removal, since part of the drive may still be
        // there before it.
        m_pDevice->changeParams([&](CDeviceParams& d) {
            d.m_nDriveMask &= ~gone & kLetterBits;
            if (all)
                d.clearPaths();
        });
        if (all)
            m_bPhase = true;
        return;
    }
    if (kind == STATUS_ARRIVAL && m_bPhase) {
        ++m_nArrivals;
        const unsigned int come = descriptor.m_nDriveMask & kLetterBits;
        m_pDevice->changeParams([&](CDeviceParams& d) { d.m_nDriveMask |= come; });
        ZYK_LOG_DEBUG("CTransparentReconnect::status - device reconnected (%d out of %d)", int(m_nArrivals),
                      int(m_nExpectedArrivals));
        // Called before the event is set, so that exec returns with the device already updated
        // from the last arrival.
        reconnectedCallback(descriptor);
        if (m_nArrivals >= m_nExpectedArrivals)
            m_done.set();
        return;
    }
    ZYK_LOG_ERROR(
        "CTransparentReconnect::status - something went wrong with the transparent reconnection flow");
}

// The base class takes over nothing but the letters added in status; the subclasses override this
// to adopt paths and type.
void CTransparentReconnect::reconnectedCallback(CDeviceParams&) {}

// Success means that the command was carried out, not that the drive is back; that is what exec
// waits for.
bool CTransparentReconnect::sendDetachAttach() {
    if (m_pHandle == nullptr)
        return false;
    CPrivateCommand0048 command(40, 40000, m_bCommand);
    return runCommand(*m_pHandle, command);
}

// ---------------------------------------------------------------------------------------

CTransparentReconnectDetachAttach::CTransparentReconnectDetachAttach(CDeviceHandle* handle, CZYKImpl* device,
                                                                     DWORD timeoutSeconds, BYTE commandFlag,
                                                                     BYTE reportFlag,
                                                                     CStatusCallback* callback)
    : CTransparentReconnect(handle, device, timeoutSeconds, commandFlag, reportFlag, callback) {
    // The volume state has to be read now, before the drive is told to leave. If it cannot be
    // read, or bit 2 is clear, the base class's single removal and single arrival stand. With the
    // bit set, two arrivals are expected, after one removal for a HID device and two for others.
    if (ntLike() || platformNumber() == 4) {
        int state = 0;
        if (readVolumeState(device, handle, state) && (state & 2) != 0) {
            const bool hid = device != nullptr && device->snapshot().m_nDeviceType == DEVICE_TYPE_HID;
            setExpected(hid ? 1 : 2, 2);
        }
    }
}

bool CTransparentReconnectDetachAttach::execImpl() {
    return sendDetachAttach();
}

// Copies the arrival's general path, the path of its own type and the type itself into the device.
// The values are taken out first, and the device is then changed in a single changeParams call.
void CTransparentReconnectDetachAttach::takeOver(CDeviceParams& arrival, const char* className) {
    ZYK_LOG_DEBUG("%s::reconnectedCallback - serial number: %s", className, arrival.serialNumber());
    const int type = arrival.m_nDeviceType;
    const int slot = CDevicePaths::slotOf(type);
    std::string path = slot >= 0 ? arrival.m_paths.m_szPath[slot] : "";
    std::string any = arrival.m_paths.m_szPath[0];
    m_pDevice->changeParams([&](CDeviceParams& d) {
        // An empty general path leaves the device's former one in place. The path of the type is
        // written even when empty, provided the type has a slot.
        if (!any.empty())
            d.setPath(any.c_str(), DEVICE_TYPE_ANY, -1);
        if (slot >= 0)
            d.setPath(path.c_str(), type, -1);
        d.m_nDeviceType = type;
    });
    ZYK_LOG_DEBUG("%s::reconnectedCallback - device path: %s", className, path.c_str());
}

void CTransparentReconnectDetachAttach::reconnectedCallback(CDeviceParams& arrival) {
    takeOver(arrival, "CTransparentReconnectDetachAttach");
}

// ---------------------------------------------------------------------------------------

CTransparentReconnectDetachAttachAfterSetCD::CTransparentReconnectDetachAttachAfterSetCD(
    CDeviceHandle* handle, CZYKImpl* device, DWORD timeoutSeconds, BYTE commandFlag, BYTE reportFlag,
    CStatusCallback* callback)
    : CTransparentReconnectDetachAttach(handle, device, timeoutSeconds, commandFlag, reportFlag, callback) {
    // Runs after the parent's constructor and replaces its counts when the state can be read: 1
    // removal and 2 arrivals with bit 2 set, 2 and 1 with it clear. If the read fails, the
    // parent's counts stay.
    if (ntLike()) {
        int state = 0;
        if (readVolumeState(device, handle, state)) {
            if ((state & 2) != 0)
                setExpected(1, 2);
            else
                setExpected(2, 1);
        }
    }
    // The returning volumes are validated afresh.
    if (device != nullptr) {
        // The type is switched on a copy, to remove the registry entry of each kind of volume
        // without touching the device itself.
        CDeviceParams copy = device->snapshot();
        copy.m_nDeviceType = DEVICE_TYPE_CDROM;
        CRegistryHandler::remove(copy);
        copy.m_nDeviceType = DEVICE_TYPE_REMOVABLE;
        CRegistryHandler::remove(copy);
    }
}

bool CTransparentReconnectDetachAttachAfterSetCD::execImpl() {
    const CVersion version = m_pDevice != nullptr ? m_pDevice->snapshot().m_firmwareVersion : CVersion();
    // The range includes 4.7 and excludes 5.0, so 4.9 takes this branch. Polling is paused around
    // the command and for five seconds after it, and is resumed even if the command failed. These
    // seconds pass before exec begins its timed wait.
    if (CVersion("4.7") <= version && version < CVersion("5.0")) {
        CDevicePoll::Instance()->pause();
        bool ok = sendDetachAttach();
        Sleep(5000);
        CDevicePoll::Instance()->resume();
        return ok;
    }
    return sendDetachAttach();
}

void CTransparentReconnectDetachAttachAfterSetCD::reconnectedCallback(CDeviceParams& arrival) {
    takeOver(arrival, "CTransparentReconnectDetachAttachAfterSetCD");
}

// ---------------------------------------------------------------------------------------

CTransparentReconnectCDEject::CTransparentReconnectCDEject(CDeviceHandle* handle, CZYKImpl* device,
                                                           DWORD timeoutSeconds, BYTE commandFlag,
                                                           BYTE reportFlag, CStatusCallback* callback)
    : CTransparentReconnect(handle, device, timeoutSeconds, commandFlag, reportFlag, callback) {
    if (ntLike()) {
        // With privileged access two removals are expected, otherwise one for each drive letter: a
        // mask of 0x38 gives 3. A null device gives 0. One arrival is expected in either case.
        unsigned int removals = 2;
        if (!CSDKUtils::isPrivilegedAccess())
            removals = device != nullptr ? letterCount(device->driveMask()) : 0;
        setExpected(removals, 1);
    }
}

// Sends no private command: opening the CD door of the device's drives is what starts the
// reconnection. Without a drive list nothing is opened and exec reports a failed start.
bool CTransparentReconnectCDEject::execImpl() {
    if (m_pDevice == nullptr)
        return false;
    char drives[256] = {};
    unsigned int size = sizeof(drives);
    CDriveHelper* helper = CPlatformFactory::Instance()->getDriveHelper();
    if (helper == nullptr || helper->driveList(m_pDevice->driveMask(), drives, size) != ZYK_OK)
        return false;
    return CDeviceHandle::openCDDoor(drives);
}

void CTransparentReconnectCDEject::reconnectedCallback(CDeviceParams& arrival) {
    std::string any = arrival.m_paths.m_szPath[0];
    ZYK_LOG_DEBUG("CTransparentReconnectCDEject::reconnectedCallback - device path: %s", any.c_str());
    const int type = arrival.m_nDeviceType;
    const CVersion version = arrival.m_firmwareVersion;
    // The drive keeps the letters its arrival brought (counted in status), so that its mount
    // points stay known after the door was opened.
    m_pDevice->changeParams([&](CDeviceParams& d) {
        d.setPath(any.c_str(), DEVICE_TYPE_ANY, -1);
        d.m_nDeviceType = type;
        d.m_firmwareVersion = version;
    });
    // The feature objects are rebuilt from the arrival once the device holds its new path, type
    // and version.
    m_pDevice->buildAPIs(arrival);
}

// ---------------------------------------------------------------------------------------

CTransparentReconnectSwapToDisk::CTransparentReconnectSwapToDisk(CDeviceHandle* handle, CZYKImpl* device,
                                                                 DWORD timeoutSeconds, BYTE commandFlag,
                                                                 BYTE reportFlag, CStatusCallback* callback)
    : CTransparentReconnect(handle, device, timeoutSeconds, commandFlag, reportFlag, callback) {
    if (ntLike()) {
        int state = 0;
        if (readVolumeState(device, handle, state) && (state & 2) != 0)
            setExpected(1, 2);
    }
}

// Finds the FAT volume serial from sector 0, which may be a boot sector or a partition table.
// False means that the volume's own boot sector could not be read; a volume without a usable
// serial gives true and an empty text. The buffer must hold 512 bytes and may be overwritten.
bool CTransparentReconnectSwapToDisk::volumeSerialOf(BYTE* sector, SectorReader readSector, void* context,
                                                     std::string& serial) {
    serial.clear();
    int type = 0;
    // A FAT12 or FAT16 boot sector has its type text at byte 54, a FAT32 one at byte 82. The
    // numbers 1 and 11 are partition types from the same families, so that both routes meet in the
    // offset choice below.
    if (findFatText(sector, 54)) {
        type = 1;
    } else if (findFatText(sector, 82)) {
        type = 11;
    } else {
        const BYTE* entry = sector + 446;
        const bool signature = sector[510] == 0x55 && sector[511] == 0xAA;
        if (entry[5] != 0 && (entry[0] == 0x80 || entry[0] == 0) && signature) {
            // Type and start sector must be taken from the entry before the read, because the
            // reader fills the same buffer that entry points into.
            type = entry[4];
            if (readSector == nullptr || !readSector(context, le32(entry + 8), sector))
                return false;
        }
    }
    DWORD value = 0;
    // The serial is at byte 39 for FAT12 and FAT16 and at byte 67 for FAT32. Other types, such as
    // 7, leave the value 0 and the text empty.
    if (type == 1 || type == 4 || type == 6 || type == 14)
        value = le32(sector + 39);
    else if (type == 11 || type == 12)
        value = le32(sector + 67);
    if (value != 0) {
        char text[16];
        // Written as plain decimal: 0x12345678 becomes "305419896". The largest value has ten
        // digits, so it fits.
        std::snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(value));
        serial = text;
    }
    return true;
}

namespace {

struct SectorContext {
    CDeviceHandle* handle;
    bool failed;
};

// Fits the drive's sector read to the SectorReader signature, so volumeSerialOf does not depend on
// a device handle.
bool readSectorBy0305(void* context, DWORD sector, BYTE* buffer) {
    auto* c = static_cast<SectorContext*>(context);
    CPrivateCommand0305 read(sector, buffer);
    return runCommand(*c->handle, read);
}

} // namespace

bool CTransparentReconnectSwapToDisk::execImpl() {
    if (m_pDevice == nullptr)
        return false;
    // 1. A handle of the reconnection's own, on the live object.
    if (handle() == nullptr) {
        auto* own = new (std::nothrow) CDeviceHandle(m_pDevice, true, kHandleAccess, kHandleShare);
        if (own == nullptr)
            return false;
        // Passes ownership on, so the destructor deletes the handle; the reference below stays
        // valid until then.
        takeHandle(own);
    }
    CDeviceHandle& h = *handle();
    // 2. Without raw access the returning volume is known only by its volume serial.
    if (!CSDKUtils::isPrivilegedAccess()) {
        BYTE sector[512] = {};
        SectorContext context{&h, false};
        // If sector 0 cannot be read, the swap goes on without a registration. If sector 0 was
        // read but the volume's boot sector was not, the whole operation stops before the swap.
        if (readSectorBy0305(&context, 0, sector)) {
            std::string serial;
            if (!volumeSerialOf(sector, &readSectorBy0305, &context, serial))
                return false;
            // Registered before the swap is sent, because the volume may return before the command
            // call is over.
            if (!serial.empty())
                CTransparentReconnectionsManager::Instance()->add(serial, this);
        }
    }
    // 3. The swap itself.
    CPrivateCommand0306 swap(40, 4000);
    bool ok = runCommand(h, swap);
    // The handle is closed whether or not the swap succeeded, and before exec starts to wait for
    // the drive.
    h.close();
    return ok;
}

void CTransparentReconnectSwapToDisk::reconnectedCallback(CDeviceParams& arrival) {
    std::string any = arrival.m_paths.m_szPath[0];
    ZYK_LOG_DEBUG("CTransparentReconnectSwapToDisk::reconnectedCallback - device path: %s", any.c_str());
    const int type = arrival.m_nDeviceType;
    const int slot = CDevicePaths::slotOf(type);
    std::string path = slot >= 0 ? arrival.m_paths.m_szPath[slot] : "";
    std::string mine;
    m_pDevice->changeParams([&](CDeviceParams& d) {
        d.setPath(any.c_str(), DEVICE_TYPE_ANY, -1);
        if (slot >= 0)
            d.setPath(path.c_str(), type, -1);
        // The type is replaced just for a HID device; a device of another type keeps its own.
        if (d.m_nDeviceType == DEVICE_TYPE_HID)
            d.m_nDeviceType = type;
        mine = d.serialNumber();
    });
    // Without privileged access the arrival can carry the volume serial it was registered under.
    // That registration is removed and the arrival gets the device's own serial number, so whoever
    // reads the descriptor afterwards sees the number the device had before.
    if (!CSDKUtils::isPrivilegedAccess() && mine != arrival.serialNumber()) {
        CTransparentReconnectionsManager::Instance()->remove(arrival.serialNumber());
        arrival.setSerialNumber(mine.c_str());
    }
}

} // namespace zyk
