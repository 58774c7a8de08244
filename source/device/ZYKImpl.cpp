/*
 * Carries out the operations on one drive whose descriptor may change under another thread. An
 * operation usually copies the descriptor with snapshot(), opens a CLocalHandle on the copy and
 * sends its commands through that, so m_lock is not held during this traffic.
 * configureWriteProtection ties the parts together: it reads the drive's state, writes the new
 * setting, then either passes the callback to reconnect or waits, pulses and reports itself.
 * m_lock is not recursive, so code that runs under it, feature object constructors and destructors
 * included, must not call a method that takes it.
 */
#include "ZYKImpl.h"
#include "LocalHandle.h"

#include "CallbackInvoker.h"
#include "DeviceHandle.h"
#include "DeviceIdentifier.h"
#include "DiskUtils.h"
#include "DriveHelper.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "PrivateCommands.h"
#include "SDKUtils.h"
#include "TransparentReconnect.h"
#include "TransparentReconnectionsManager.h"
#include "VersionFactory.h"
#include "ZYKAPIFactory.h"
#include "ZYKCommandSet.h"
#include "ZYKProtocol.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace zyk {

namespace {

const DWORD kHandleAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kHandleShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
const DWORD kSectorSize = 512;

// Atomic because reconnect reads it without a lock shared with setReconnectRegistrar; the object's
// own lock would not do, as the pointer is common to all drives.
std::atomic<CZYKImpl::ReconnectRegistrar> g_reconnectRegistrar{nullptr};

bool runCommand(CDeviceHandle& handle, CPrivateCommand& command) { return runPrivateCommand(handle, command); }

// Copies `text` with its terminator when it fits; the length always becomes what it needs.
ZYKStatus copyText(const char* text, char* buffer, unsigned int& length) {
    if (buffer == nullptr || length == 0)
        return ZYK_WRONG_PARAMETERS;
    // The terminator counts: a text of five characters needs 6, so a length of 5 gives
    // ZYK_BUFFER_TOO_SMALL and comes back as 6.
    unsigned int needed = static_cast<unsigned int>(std::strlen(text)) + 1;
    ZYKStatus status = ZYK_BUFFER_TOO_SMALL;
    if (length >= needed) {
        std::memcpy(buffer, text, needed);
        status = ZYK_OK;
    }
    length = needed;
    return status;
}

} // namespace

CZYKImpl::CZYKImpl(const CDeviceParams& params) : CDeviceParams(params), m_ready(true, false) {
    rebuildAPIs();
    m_ready.set();
}

CZYKImpl::~CZYKImpl() {
    m_ready.close();
    std::lock_guard<std::mutex> guard(m_lock);
    m_apis.deleteAll();
}

void CZYKImpl::update(const CDeviceParams& params) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Letters are only added here: a mask of 0x08 joined with 0x10 becomes 0x18. Dropping them
        // is left to markRemoved.
        if (m_nDriveMask != params.m_nDriveMask)
            m_nDriveMask |= params.m_nDriveMask;
        m_nState = params.m_nState;
        // A negative slot means the device type has no path of its own, and indexing m_szPath with
        // it would read outside the array.
        int slot = CDevicePaths::slotOf(params.m_nDeviceType);
        if (slot >= 0)
            setPath(params.m_paths.m_szPath[slot], params.m_nDeviceType, -1);
        if (m_paths.m_szPath[0][0] == '\0')
            setPath(params.m_paths.m_szPath[0], DEVICE_TYPE_ANY, -1);
    }
    m_ready.set();
}

bool CZYKImpl::isSameDevice(const CDeviceParams& params) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (std::strcmp(CDeviceParams::serialNumber(), params.serialNumber()) == 0)
        return true;
    if ((m_nDriveMask & params.m_nDriveMask) != 0)
        return true;
    // A descriptor that has a serial and gets this far carries a different one and shares no
    // letter, so its path is not consulted.
    if (params.serialNumber()[0] != '\0')
        return false;
    // Two descriptors without a path are not the same drive: a removal that carries neither
    // serial nor letter nor path must not match a pooled drive or one whose paths were cleared.
    const char* mine = m_paths.m_szPath[0];
    const char* theirs = params.m_paths.m_szPath[0];
    return mine[0] != '\0' && std::strcmp(mine, theirs) == 0;
}

// With the mask at 0 and the paths empty, isSameDevice can match this drive by its serial only.
// Otherwise a different drive that later gets the old letter would be taken for this one.
void CZYKImpl::markRemoved() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nState = ZYK_NOT_CONNECTED;
    m_nDriveMask = 0;
    clearPaths();
}

void CZYKImpl::setStatus(int status) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nState = status;
}

int CZYKImpl::getStatus() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nState;
}

CDeviceParams CZYKImpl::snapshot() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return CDeviceParams(*this);
}

unsigned int CZYKImpl::driveMask() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nDriveMask;
}

// The lock covers the lookup, not the use of the result. The pointer stays good until rebuildAPIs
// or the destructor deletes the object; buildAPIs leaves it in place.
CZYKAPIBase* CZYKImpl::getAPI(const char* name) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_apis.find(name);
}

std::vector<std::string> CZYKImpl::apiNames() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_apis.names();
}

void CZYKImpl::rebuildAPIs() {
    CZYKAPIFactory* factory = CZYKAPIFactory::Instance();
    std::lock_guard<std::mutex> guard(m_lock);
    m_apis.deleteAll();
    if (factory != nullptr)
        factory->buildAPISet(m_firmwareVersion, m_nKind, m_apis, this);
}

// Takes the version from the given descriptor but the kind from this object, and does not change
// the stored version. The map refuses names it already has, so pointers handed out by getAPI stay
// valid.
void CZYKImpl::buildAPIs(const CDeviceParams& params) {
    CZYKAPIFactory* factory = CZYKAPIFactory::Instance();
    std::lock_guard<std::mutex> guard(m_lock);
    if (factory != nullptr)
        factory->buildAPISet(params.m_firmwareVersion, m_nKind, m_apis, this);
}

ZYKStatus CZYKImpl::getSerialNumber(char* buffer, unsigned int& length) const {
    if (buffer == nullptr || length == 0)
        return ZYK_WRONG_PARAMETERS;
    // Room for the longest serial is demanded whatever the actual text needs, and the length
    // reported is that fixed size too.
    if (length <= SERIAL_LEN) {
        length = SERIAL_LEN + 1;
        return ZYK_BUFFER_TOO_SMALL;
    }
    // The serial is fixed for the object's life: no lock needed.
    const char* serial = serialNumber();
    std::memcpy(buffer, serial, std::strlen(serial) + 1);
    length = SERIAL_LEN + 1;
    return ZYK_OK;
}

ZYKStatus CZYKImpl::getFirmwareVersion(char* buffer, unsigned int& length) const {
    CVersion version = snapshot().m_firmwareVersion;
    // Tested before the buffer, so a drive with this version answers ZYK_NOT_SUPPORTED even to a
    // call with a null buffer.
    if (version == CVersion("1.11"))
        return ZYK_NOT_SUPPORTED;
    if (buffer == nullptr || length == 0)
        return ZYK_WRONG_PARAMETERS;
    // A version never read (no number, no letter) has no text.
    if (version.getNumber() == 0.0 && version.getLetter() == 0)
        return ZYK_INTERNAL_ERROR;
    std::string text = version.toString();
    unsigned int needed = static_cast<unsigned int>(text.size()) + 1;
    if (length < needed) {
        length = needed;
        return ZYK_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, text.c_str(), needed);
    return ZYK_OK;
}

ZYKStatus CZYKImpl::getVersion(CVersion& version) const {
    CVersion mine = snapshot().m_firmwareVersion;
    if (mine == CVersion("1.11"))
        return ZYK_NOT_SUPPORTED;
    version = mine;
    return ZYK_OK;
}

ZYKStatus CZYKImpl::getVendorName(char* buffer, unsigned int& length) const {
    return copyText(vendorString(), buffer, length);
}

ZYKStatus CZYKImpl::getProductName(char* buffer, unsigned int& length) const {
    return copyText(productString(), buffer, length);
}

ZYKStatus CZYKImpl::getMountPoints(char* buffer, unsigned int& length) const {
    if (buffer == nullptr || length == 0)
        return ZYK_WRONG_PARAMETERS;
    // Zeroed first, so that the caller finds an empty list rather than old bytes if the helper is
    // missing.
    std::memset(buffer, 0, length);
    unsigned int mask = driveMask();
    CDriveHelper* helper = CPlatformFactory::Instance()->getDriveHelper();
    ZYK_ASSERT(helper);
    if (helper == nullptr)
        return ZYK_INTERNAL_ERROR;
    return helper->driveList(mask, buffer, length);
}

ZYKStatus CZYKImpl::getVolumeState(int& flags) const {
    CDeviceParams params = snapshot();
    // A state other than 0 is itself the answer: after markRemoved the caller gets
    // ZYK_NOT_CONNECTED and no handle is opened.
    if (params.m_nState != 0)
        return static_cast<ZYKStatus>(params.m_nState);
    CLocalHandle local(params);
    if (!local.open())
        return ZYK_COMM_FAILURE;
    int mask = 0;
    if (!CSDKUtils::getVolumeState(local.handle(), mask))
        return ZYK_COMM_FAILURE;
    flags = mask;
    return ZYK_OK;
}

ZYKStatus CZYKImpl::getDeviceSize(uint64_t& bytes) const {
    CLocalHandle local(snapshot());
    if (!local.open())
        return ZYK_COMM_FAILURE;
    bytes = 0;
    return CSDKUtils::getDeviceSize(local.handle(), bytes) ? ZYK_OK : ZYK_COMM_FAILURE;
}

ZYKStatus CZYKImpl::getKind(int& kind) const {
    kind = snapshot().m_nKind; // fixed, but read like every other field
    return ZYK_OK;
}

ZYKStatus CZYKImpl::getWriteProtection(bool& enabled) const {
    CDeviceParams params = snapshot();
    CLocalHandle local(params);
    // Opening comes before the version and kind test, so a drive that cannot be opened answers
    // ZYK_COMM_FAILURE even if it would not support the query.
    if (!local.open())
        return ZYK_COMM_FAILURE;
    if (params.m_firmwareVersion < CVersion("3.0") || params.m_nKind != 0)
        return ZYK_NOT_SUPPORTED;
    CPrivateCommand004A state;
    if (!runCommand(local.handle(), state))
        return ZYK_COMM_FAILURE;
    enabled = state.isProtected();
    return ZYK_OK;
}

void CZYKImpl::report(CStatusCallback* callback, ZYKStatus result, const char* message, bool sync) {
    if (callback == nullptr)
        return;
    if (!sync) {
        CThreadFunctor* job = result == ZYK_OK
                                  ? static_cast<CThreadFunctor*>(new CDoneCallbackInvoker(callback))
                                  : new CErrorCallbackInvoker(callback, result, message);
        // A started thread takes over the job. When none starts, the job is still owned here and
        // is deleted before the direct call below.
        if (startCallbackThread(job))
            return;
        // No thread: the report is made here rather than lost.
        ZYK_LOG_ERROR("CZYKImpl::configureWriteProtection - cannot start the callback thread");
        delete job;
    }
    CStatusCallbackCaller caller(callback);
    if (result == ZYK_OK)
        caller.onDone();
    else
        caller.onError(result, message);
}

ZYKStatus CZYKImpl::configureWriteProtection(bool enable, CStatusCallback* callback, bool sync, bool lock,
                                             bool* handedOn) {
    if (handedOn != nullptr)
        *handedOn = false;
    CDeviceParams params = snapshot();
    // 1. Drives that cannot be protected.
    if (params.m_nKind == 2 || params.m_firmwareVersion < CVersion("3.0"))
        return ZYK_NOT_SUPPORTED;
    // A reconnection of this drive is running (the drive is away or coming back): a second
    // change is refused at once rather than failing on the absent drive.
    if (CTransparentReconnectionsManager* manager = CTransparentReconnectionsManager::Instance();
        manager != nullptr && manager->isRegistered(params.serialNumber()))
        return ZYK_ERROR_OCCURED;
    // 2, 3. The current state.
    CLocalHandle local(params);
    // A reference to the handle inside `local`: closing it and calling local.open() again reuses
    // the same object, so `handle` is valid through all the steps.
    CDeviceHandle& handle = local.handle();
    if (!local.open())
        return ZYK_COMM_FAILURE;
    CPrivateCommand004A state;
    if (!runCommand(handle, state))
        return ZYK_COMM_FAILURE;
    // 4. Already as asked.
    if (state.isProtected() == enable) {
        // The callback hears a plain success, while the return value ZYK_OK_ALREADY tells the
        // caller that nothing was changed.
        if (callback != nullptr) {
            ZYK_LOG_DEBUG(
                "CZYKImpl::configureWriteProtection - nothing to do, calling &CStatusCallback::onDone");
            report(callback, ZYK_OK, nullptr, sync);
            if (handedOn != nullptr)
                *handedOn = true;
        }
        return ZYK_OK_ALREADY;
    }
    // 5. Volumes dismounted and released again, so that Windows drops what it cached.
    handle.close();
    if (lock) {
        // The block ends the life of `volumes` before the drive is opened again for the new
        // setting.
        CDiskUtils volumes(true);
        if (!volumes.dismountAll(params, false))
            return ZYK_LOCK_FAILURE;
    }
    // 6, 7. The new setting, from the state read.
    if (!local.open())
        return ZYK_COMM_FAILURE;
    CPrivateCommand0049 setting(state);
    DWORD word = setting.getWord(0);
    // Only the protection bit changes; the other bits of the word go back as they were. The cast
    // makes the complement a full DWORD mask whatever the constant's type.
    setting.setWord(0, enable ? (word | protocol::WRITE_PROTECT_BIT)
                              : (word & ~DWORD(protocol::WRITE_PROTECT_BIT)));
    if (!runCommand(handle, setting))
        return ZYK_COMM_FAILURE;
    // 8. Older firmware and the Windows 9x family need a reconnection, which reports itself.
    const int platform = CPlatformFactory::Instance()->platform();
    const bool below43 = params.m_firmwareVersion < CVersion("4.3");
    // below43 also becomes the command flag of the reconnection. Version 4.1 reconnects on every
    // platform with the flag true; version 4.3 does so only on platforms 3 and 4, with the flag
    // false.
    if (below43 || platform == 3 || platform == 4) {
        handle.close();
        bool accepted = reconnect(sync, below43, callback);
        // The callback now belongs to the reconnection, so report() is not called on this path;
        // doing so would notify the caller twice.
        if (accepted && callback != nullptr && handedOn != nullptr)
            *handedOn = true;
        return accepted ? ZYK_OK : ZYK_ERROR_OCCURED;
    }
    // 9. The drive takes the setting in place.
    ZYKStatus result = ZYK_OK;
    if (!CSDKUtils::WaitForReady(handle)) {
        result = ZYK_NOT_READY;
    } else if (CSDKUtils::isPrivilegedAccess()) {
        // openAndPulse opens a handle of its own, so this one is closed first and opened again
        // afterwards. The outcome of the pulse is not looked at: the second wait decides the
        // result.
        handle.close();
        openAndPulse();
        local.open();
        if (!CSDKUtils::WaitForReady(handle))
            result = ZYK_NOT_READY;
    }
    // Closed before the report, because the callback may run on this thread and start another
    // operation on the drive.
    handle.close();
    // 10. The report.
    if (callback != nullptr) {
        ZYK_LOG_DEBUG("CZYKImpl::configureWriteProtection - %s, calling callback",
                      result == ZYK_OK ? "ok" : "failed");
        report(callback, result, "error setting device write protection status", sync);
        if (handedOn != nullptr)
            *handedOn = true;
    }
    return result;
}

ZYKStatus CZYKImpl::eject(bool& ejected) {
    std::unique_ptr<CDeviceEject> ejector(CPlatformFactory::Instance()->createDeviceEject());
    ZYK_ASSERT_TEXT(ejector, "ptr");
    if (!ejector)
        return ZYK_ERROR_OCCURED;
    ZYKStatus result = ejector->ejectDevice(*this, ejected);
    // ZYK_OK with `ejected` false means the request was made but not accepted, and the status then
    // stays as it was. Letters and paths are not cleared here; markRemoved does that.
    if (result == ZYK_OK && ejected)
        setStatus(ZYK_NOT_CONNECTED);
    return result;
}

ZYKStatus CZYKImpl::waitReady(bool& ready, int ms) {
    ready = m_ready.wait(ms);
    return ready ? ZYK_OK : ZYK_ERROR_OCCURED;
}

void CZYKImpl::setReconnectRegistrar(ReconnectRegistrar registrar) {
    g_reconnectRegistrar = registrar;
}

bool CZYKImpl::reconnect(bool sync, bool commandFlag, CStatusCallback* callback) {
    if (snapshot().m_nKind != 0)
        return false;
    // In milliseconds, as the registrar expects; the built-in reconnection is given seconds, so
    // 30000 becomes 30 and 60000 becomes 60.
    const DWORD timeoutMs = CPlatformFactory::Instance()->platform() == 4 ? 30000 : 60000;
    // The reconnection keeps the handle beyond this call, so it is bound to this object
    // rather than to a copy. Its mode-0 path is looked up on a copy first; the handle is
    // opened under the lock, so it reads the descriptor while nothing updates it.
    CDeviceParams params = snapshot();
    const char* found = params.path(DEVICE_TYPE_ANY, -1);
    std::string path = found != nullptr ? found : "";
    if (path.empty())
        return false;
    auto* handle = new (std::nothrow) CDeviceHandle(this, true, kHandleAccess, kHandleShare);
    ZYK_ASSERT_TEXT(handle, "pHandle.get()");
    if (handle == nullptr)
        return false;
    bool opened = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An update may have filled the slot since the snapshot was taken; such a path is newer
        // and is kept.
        if (m_paths.m_szPath[0][0] == '\0')
            setPath(path.c_str(), DEVICE_TYPE_ANY, -1);
        opened = handle->open(DEVICE_TYPE_ANY, -1) != INVALID_HANDLE_VALUE;
    }
    // The result is carried out of the locked block so that the handle is deleted without holding
    // the lock.
    if (!opened) {
        delete handle;
        return false;
    }
    ReconnectRegistrar registrar = g_reconnectRegistrar.load();
    // The registrar owns the handle from here on, even when it answers false, so it must not be
    // deleted after this call.
    if (registrar != nullptr)
        return registrar(*this, handle, timeoutMs, commandFlag, callback, sync);
    // 4. The reconnection owns the handle and reports to the callback.
    auto* reconnection = new (std::nothrow)
        CTransparentReconnectDetachAttach(handle, this, timeoutMs / 1000, commandFlag ? 1 : 0, 1, callback);
    // Without a reconnection object nobody has taken the handle, so it is still to be freed here.
    if (reconnection == nullptr) {
        delete handle;
        return false;
    }
    // Registered under the serial, the same key configureWriteProtection passes to isRegistered to
    // refuse a second change while this one runs.
    return CTransparentReconnectionsManager::Instance()->Register(reconnection, serialNumber(), sync);
}

bool CZYKImpl::openAndPulse() {
    if (CPlatformFactory::Instance()->platform() == 3)
        return false;
    CLocalHandle local(snapshot());
    if (!local.open())
        return false;
    bool ok = pulse(local.handle());
    // For kinds 1 and 2 pulse may have closed the handle and opened it anew; this closes whichever
    // one it left.
    local.handle().close();
    return ok;
}

bool CZYKImpl::pulse(CDeviceHandle& handle) {
    const int kind = snapshot().m_nKind;
    if (kind == 1 || kind == 2) {
        BYTE sector[kSectorSize] = {};
        DWORD done = 0;
        // Written back only after a whole sector was read: a short read would write a
        // damaged boot sector.
        if (!ReadFile(handle.handle(), sector, kSectorSize, &done, nullptr) || done != kSectorSize) {
            ZYK_LOG_ERROR("CZYKImpl::pulse - failed to read from partition boot sector");
            return false;
        }
        // After the read the file position is 512. A fresh handle starts at 0 again, so the sector
        // goes back to where it came from and not over the next one.
        handle.close();
        if (handle.open(DEVICE_TYPE_REMOVABLE, -1) == INVALID_HANDLE_VALUE) {
            ZYK_LOG_ERROR("CZYKImpl::pulse - failed to write to partition boot sector");
            return false;
        }
        done = 0;
        bool written = WriteFile(handle.handle(), sector, kSectorSize, &done, nullptr) && done == kSectorSize;
        if (!written)
            ZYK_LOG_ERROR("CZYKImpl::pulse - failed to write to partition boot sector");
        return written;
    }
    if (kind == 0) {
        CPrivateCommand0043 pulseCommand;
        return runCommand(handle, pulseCommand);
    }
    // Any other kind has no way to be pulsed, and the drive is not touched.
    return false;
}

} // namespace zyk
