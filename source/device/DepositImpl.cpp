/*
 * Splits the drive into a public and a secure zone, removes the split, and moves the drive between
 * the two sides. Login and logout share switchTo, which checks the zone's state and sends one
 * switch command. Configuration sets the split, formats the secure side, then the public one, and
 * stores the hint; a removal is the same run with size 0. A named lock and event per drive keep
 * the two apart: the event is set while a configuration runs, and switchTo refuses to act when it
 * finds it set. The asynchronous forms run the same code on another thread with a copy of the
 * record.
 */
#include "DepositImpl.h"
#include "LocalHandle.h"

#include "CookieImpl.h"
#include "DepositConfig.h"
#include "DeviceHandle.h"
#include "DiskUtils.h"
#include "FatServices.h"
#include "FormatParams.h"
#include "Logger.h"
#include "NamedMutex.h"
#include "PlatformFactory.h"
#include "PrivateCommands.h"
#include "SDKUtils.h"
#include "SecureSession.h"
#include "SecureWipe.h"
#include "ProgressRange.h"
#include "ThreadFunctor.h"
#include "VersionFactory.h"
#include "WinEvent.h"
#include "ZYKCommandSet.h"
#include "ZYKImpl.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace zyk {

namespace {

const DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool runCommand(CDeviceHandle& handle, CPrivateCommand& command) {
    return runPrivateCommand(handle, command);
}

// Reads the whole block without stopping at the first non-zero byte. A length of 0 counts as all
// zero.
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

// The block is cleared before the password is looked at, so a caller finds zeros in it after a
// refused password. A short one is padded: "abc" becomes 3 characters and 13 zeros. One of 16
// characters fills the block and has no terminator.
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

// A block asks for the secure side with that password, null for the public side. A null device
// stands for the one this object belongs to.
ZYKStatus CDepositImpl::switchSides(CDeviceHandle& handle, const BYTE* block16, CZYKImpl* device) {
    CPrivateCommand0042 command(block16);
    return executeOnSecurePath(command, handle, device != nullptr ? device : getDevice());
}

// Reads one word of the drive's zone status: hasPrivacyZone asks for word 2, isLoggedIn for word
// 3, and a value other than 0 counts as set. The flag is also false after a failure, so the result
// must be checked before the flag is used.
ZYKStatus CDepositImpl::zoneStatus(DWORD word, bool& set) {
    set = false;
    std::optional<CLocalHandle> local;
    if (!openLocalHandle(getDevice(), local))
        return ZYK_COMM_FAILURE;
    CPrivateCommand0040 status;
    if (!runCommand(local->handle(), status))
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
    // A configuration of this drive (in any process) is between its formats: a switch now
    // would send one of them into the wrong zone.
    if (configurationRunning(*device)) {
        ZYK_LOG_ERROR("CDepositImpl - the drive is being configured");
        return ZYK_WRONG_STATE;
    }
    const int platform = CPlatformFactory::Instance()->platform();
    // Locking the volumes needs administrator rights and a platform above 4. Otherwise lockVolumes
    // has no effect and the switch goes on without it.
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
    // The flag now holds the login state. If the drive is already on the wanted side nothing is
    // sent and the call succeeds, so a second login returns 0 without the drive having checked its
    // password.
    if (flag == login)
        return ZYK_OK;
    result = switchSides(local.handle(), login ? block16 : nullptr, nullptr);
    if (result == ZYK_OK && platform <= 4)
        CSDKUtils::WaitForReady(local.handle());
    // After a logout, bit 0 of the volume state makes the wait for access unnecessary. If the
    // state cannot be read, or after a login, the wait takes place.
    if (platform == 3) {
        int state = 0;
        bool secureCd = !login && CSDKUtils::getVolumeState(local.handle(), state) && (state & 1) != 0;
        if (!secureCd)
            CSDKUtils::WaitForAccess(local.params());
    }
    // Runs after login and logout alike, whatever the switch returned. The second handle is only
    // opened, in the mode the first one ended up with, and closed; a failure to open it does not
    // change the result.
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

namespace {

// The serial number is appended to both names, so different drives do not block each other. Each
// process has to build the same names, or it would miss a configuration running in another one.
const char* const kConfigureLock = "__ZYK_SDK_DEPOSIT_CONFIGURE_LOCK__";
const char* const kConfigureEvent = "__ZYK_SDK_DEPOSIT_CONFIGURE_RUNNING__";

// If the serial number cannot be read the text is empty and the names are left without a suffix,
// so such drives share one lock and one event.
std::string serialOf(const CZYKImpl& device) {
    char serial[64] = {};
    unsigned int length = sizeof serial;
    return device.getSerialNumber(serial, length) == ZYK_OK ? std::string(serial) : std::string();
}

// The drive's configuration lock (try-lock, all processes) and the event that tells login and
// logout a configuration is running; both released when it goes.
class CConfigureGuard {
public:
    explicit CConfigureGuard(const CZYKImpl& device)
        : m_mutex((kConfigureLock + serialOf(device)).c_str()),
          m_event(true, false, (kConfigureEvent + serialOf(device)).c_str()) {
        // tryLock gives 0 when the lock was obtained. It does not wait: a second configuration of
        // the same drive is turned away at once.
        m_bLocked = m_mutex.isValid() && m_event.isValid() && m_mutex.tryLock() == 0;
        // Without the event, login and logout would not notice the configuration. If it cannot be
        // set, the lock is given back and the guard counts as not locked.
        if (m_bLocked && !m_event.set()) {
            m_mutex.unlock();
            m_bLocked = false;
        }
    }
    ~CConfigureGuard() {
        if (m_bLocked) {
            // The event is reset while the lock is still held. The other way round, another
            // process could take the lock and set the event in between, and this reset would hide
            // its configuration from login and logout.
            m_event.reset();
            m_mutex.unlock();
        }
    }
    // A copy would reset the event and release the lock a second time.
    CConfigureGuard(const CConfigureGuard&) = delete;
    CConfigureGuard& operator=(const CConfigureGuard&) = delete;
    bool locked() const { return m_bLocked; }

private:
    CNamedMutex m_mutex;
    CWinEvent m_event;
    bool m_bLocked = false;
};

// The one report of a configuration, held back and then passed on.
class CDeferredReport : public CStatusCallback {
public:
    void onDone() override { m_bDone = true; }
    void onError(ZYKStatus code, const char* message) override {
        m_nCode = code;
        // The text is copied because it is passed on only after the function that reported it has
        // returned.
        m_text = message != nullptr ? message : "";
    }
    // Passes on at most one report, and success takes precedence over an error. If nothing was
    // reported, or an error came with ZYK_OK as its code, the target hears nothing.
    void forward(CStatusCallback& target) const {
        if (m_bDone)
            target.onDone();
        else if (m_nCode != ZYK_OK)
            target.onError(m_nCode, m_text.c_str());
    }

private:
    bool m_bDone = false;
    ZYKStatus m_nCode = ZYK_OK;
    std::string m_text;
};

// configure's working handle: owned by the holder, or a volume of the volume utilities.
struct CWorkingHandle {
    std::unique_ptr<CDeviceHandle> owned;
    // Points either at the owned handle or at a volume that belongs to the volume utilities, so it
    // must not be deleted through this pointer.
    CDeviceHandle* current = nullptr;
};

// An open handle is kept in whatever mode it was opened; reopenIn is the one to use when the mode
// has to change.
bool openIn(CDeviceHandle& handle, int mode) {
    return handle.isOpen() || handle.open(mode, -1) != INVALID_HANDLE_VALUE;
}

bool reopenIn(CDeviceHandle& handle, int mode) {
    handle.close();
    return handle.open(mode, -1) != INVALID_HANDLE_VALUE;
}

// Windows Me waits for the drive after a change unless it is a mode-1 drive of "4.30" on.
bool meWaitNeeded(CDeviceHandle& handle, const CVersion& firmware) {
    // Older firmware is not asked at all. From "4.30" on the drive is asked, and a failed query
    // means no wait.
    if (firmware < CVersion("4.30"))
        return true;
    CPrivateCommand0360 configuration;
    return runCommand(handle, configuration) && configuration.getDword(0) != 1;
}

// The asynchronous configure's own copy of the record, cleared when the job ends.
class CConfigureJob : public CThreadFunctor {
public:
    // The feature object and the record are copied, so the caller's own may go once the job
    // exists. The two callbacks are kept as plain pointers and must live until the outcome is
    // reported.
    CConfigureJob(const CDepositImpl& api, const CDepositConfig& config, CProgressCallback* progress,
                  CStatusCallback* status, bool lockVolumes)
        : m_api(api), m_config(config), m_pProgress(progress), m_pStatus(status),
          m_bLockVolumes(lockVolumes) {}
    ~CConfigureJob() override { m_config.clear(); }
    void run() override { m_api.configure(m_config, m_pProgress, m_pStatus, m_bLockVolumes); }

private:
    CDepositImpl m_api;
    CDepositConfig m_config;
    CProgressCallback* m_pProgress;
    CStatusCallback* m_pStatus;
    bool m_bLockVolumes;
};

} // namespace

bool CDepositImpl::configurationRunning(const CZYKImpl& device) {
    // The arguments match those in CConfigureGuard, so it does not matter which side creates the
    // event first. A wait of 0 looks at the event and returns at once. An event that cannot be
    // opened counts as no configuration running.
    CWinEvent running(true, false, (kConfigureEvent + serialOf(device)).c_str());
    return running.isValid() && running.wait(0);
}

ZYKStatus CDepositImpl::configureDeposit(CDeviceHandle& handle, const CDepositConfig& config,
                                         CZYKImpl* device) {
    CPrivateCommand0040 status;
    if (!runCommand(handle, status))
        return ZYK_COMM_FAILURE;
    const DWORD unit = status.getZoneUnit();
    if (unit == 0)
        return ZYK_COMM_FAILURE; // no split can be made of a unit of 0 sectors
    // Bytes become sectors, then units, and both divisions round down. With a unit of 2048
    // sectors, 1500000 bytes are 2929 sectors and so 1 unit; 1000000 bytes are 1953 sectors and so
    // 0 units, which is refused below.
    const DWORD units = config.getSize() / 512 / unit;
    // A size that gives no unit would remove the zone and its data; it is a wrong request.
    if (config.getSize() != 0 && units == 0)
        return ZYK_WRONG_PARAMETERS;
    // For a removal the block stays all zero, and no password is asked for.
    BYTE block[PASSWORD_BLOCK] = {};
    if (units != 0 && makePasswordBlock(config.getPassword(), block) != ZYK_OK)
        return ZYK_WRONG_PARAMETERS;
    CPrivateCommand0041 command(units, block);
    secureWipe(block, sizeof block);
    if (handle.params() != nullptr)
        command.adjustLength(handle.params()->m_firmwareVersion);
    return executeOnSecurePath(command, handle, device != nullptr ? device : getDevice());
}

namespace {

// The formatter's shares add up to less than 100: a completed format ends its range at the top.
ZYKStatus formatInRange(CFatServices& fat, CFormatParams& params, CProgressRange& range) {
    const ZYKStatus rc = fat.format(params, &range, 0);
    if (rc == ZYK_OK)
        range.finish();
    return rc;
}

} // namespace

ZYKStatus CDepositImpl::formatSafeArea(int mask, CDeviceHandle& handle, CFormatParams& params,
                                       CProgressCallback* progress) {
    std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(handle, params.m_nFsType, 0));
    if (!fat)
        return ZYK_COMM_FAILURE;
    // Bit 0 of the mask means that no public area will be formatted, so this format takes the
    // whole range. Otherwise it stops at 49 and formatPublicArea goes on from 50.
    CProgressRange range(progress, 0, (mask & 1) != 0 ? 100 : 49);
    return formatInRange(*fat, params, range);
}

ZYKStatus CDepositImpl::formatPublicArea(int mask, CDeviceHandle& handle, CFormatParams& params,
                                         CProgressCallback* progress) {
    // There is nothing to format in this case, which counts as success.
    if ((mask & 1) != 0)
        return ZYK_OK;
    std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(handle, params.m_nFsType, 0));
    if (!fat)
        return ZYK_COMM_FAILURE;
    CProgressRange range(progress, 50, 100);
    return formatInRange(*fat, params, range);
}

ZYKStatus CDepositImpl::configure(const CDepositConfig& config, CProgressCallback* progress,
                                  CStatusCallback* status, bool lockVolumes, bool* handedOn) {
    // Set before the work starts, because configureLocked reports on each of its paths, failures
    // included.
    if (handedOn != nullptr)
        *handedOn = true;
    return configureLocked(config, progress, status, lockVolumes);
}

ZYKStatus CDepositImpl::configureLocked(const CDepositConfig& config, CProgressCallback* progress,
                                        CStatusCallback* status, bool lockVolumes) {
    CStatusCallbackCaller caller(status);
    CZYKImpl* device = getDevice();
    if (device == nullptr) {
        caller.onError(ZYK_ERROR_OCCURED, "");
        return ZYK_ERROR_OCCURED;
    }
    // The report waits until the drive's lock is released: a caller woken by it may log in
    // or configure again at once.
    CDeferredReport report;
    // This value stands when the lock is not obtained and runConfigure is not reached.
    ZYKStatus result = ZYK_WRONG_STATE;
    {
        CConfigureGuard guard(*device);
        if (!guard.locked()) {
            ZYK_LOG_ERROR("CDepositImpl::configure - the drive is being configured");
            report.onError(ZYK_WRONG_STATE, "");
        } else {
            CProgressCallbackCaller progressCaller(progress);
            result =
                runConfigure(config, progress != nullptr ? &progressCaller : nullptr, report, lockVolumes);
        }
    }
    report.forward(caller);
    return result;
}

// Expects the drive's lock to be held by configureLocked. Each way out makes exactly one report
// through the caller, either in fail or at the end. The checks at the start leave the drive as it
// was, but once configureDeposit has succeeded a later failure does not bring the old split back.
ZYKStatus CDepositImpl::runConfigure(const CDepositConfig& config, CProgressCallback* progress,
                                     CStatusCallback& caller, bool lockVolumes) {
    auto fail = [&caller](ZYKStatus code) {
        caller.onError(code, "");
        return code;
    };
    ZYK_LOG_TRACE("CDepositImpl::configure - enter");
    CZYKImpl* device = getDevice();
    if (std::strcmp(config.getType(), CRemovableDepositConfig::TYPE) != 0)
        return fail(ZYK_WRONG_PARAMETERS);
    const bool secure = config.getSize() != 0;
    // An empty password with a size would make the zone's password the all-zero block, the
    // command back to the Public Zone: that zone would never open.
    BYTE block[PASSWORD_BLOCK] = {};
    if (secure && makePasswordBlock(config.getPassword(), block) != ZYK_OK)
        return fail(ZYK_WRONG_PARAMETERS);
    bool isProtected = false;
    ZYKStatus result = device->getWriteProtection(isProtected);
    // A drive that cannot tell its write protection is treated as writable; any other failure ends
    // the run.
    if (result != ZYK_OK && result != ZYK_NOT_SUPPORTED) {
        ZYK_LOG_ERROR("CDepositImpl::configure - unable to execute command");
        // The two exits here wipe the block by hand, since the object that does it on return is
        // created only after them.
        secureWipe(block, sizeof block);
        return fail(ZYK_COMM_FAILURE);
    }
    if (result == ZYK_OK && isProtected) {
        secureWipe(block, sizeof block);
        return fail(ZYK_WRITE_PROTECTED);
    }
    // From here the block is wiped when this function returns.
    struct CWipe {
        BYTE* p;
        ~CWipe() { secureWipe(p, PASSWORD_BLOCK); }
    } wipe{block};

    // Declared ahead of the handles that are given its address, so that it outlives them.
    CDeviceParams params = device->snapshot();
    const CVersion firmware = params.m_firmwareVersion;
    const int platform = CPlatformFactory::Instance()->platform();
    const bool privileged = CSDKUtils::isPrivilegedAccess();
    // The volumes it locks are closed when it goes (none of them is handed on).
    CDiskUtils volumes(true);
    CWorkingHandle work;
    // Replacing the holder's content destroys the handle it had. If memory runs out the current
    // handle is null, which the code after each use tests.
    auto newHandle = [&work, &params]() {
        work.owned.reset(new (std::nothrow) CDeviceHandle(&params, true, kAccess, kShare));
        work.current = work.owned.get();
    };
    const bool lockAll = lockVolumes && privileged && platform > 4;
    if (lockAll) {
        if (!volumes.dismountAll(params, false)) {
            ZYK_LOG_ERROR("CDepositImpl::configure - unable to umount device");
            return fail(ZYK_LOCK_FAILURE);
        }
        // A volume that is already open and locked serves as the working handle if there is one.
        // It belongs to the volume utilities, so the holder stays empty.
        work.current = volumes.findOpenVolume(0);
    }
    if (work.current == nullptr)
        newHandle();
    if (work.current == nullptr || !openIn(*work.current, DEVICE_TYPE_ANY))
        return fail(ZYK_COMM_FAILURE);
    ZYK_LOG_DEBUG("CDepositImpl::configure - open ok");
    CPrivateCommand0040 zone;
    if (!runCommand(*work.current, zone)) {
        ZYK_LOG_ERROR("CDepositImpl::configure - read deposit configuration failed");
        return fail(ZYK_COMM_FAILURE);
    }
    // A drive on its secure side is refused before the split is touched; the caller has to log out
    // first.
    if (zone.getLoggedIn() != 0) {
        ZYK_LOG_ERROR("CDepositImpl::configure - device is logged to the safe partition");
        return fail(ZYK_WRONG_STATE);
    }
    result = configureDeposit(*work.current, config, device);
    if (result != ZYK_OK) {
        ZYK_LOG_ERROR("CDepositImpl::configure - configure deposit failed");
        return fail(result);
    }
    ZYK_LOG_DEBUG("CDepositImpl::configure - configure deposit ok");

    int mask = 0;
    // The mask steers the later steps: with bit 0 set the public area is not formatted, with bit 1
    // set the CD is enabled again. It starts at 0, which means format the public area and leave
    // the CD alone.
    CSDKUtils::getVolumeState(*work.current, mask);
    ZYK_LOG_DEBUG("CDepositImpl::configure - mask retrieval ok");
    if (firmware < CVersion("4.3")) {
        if (!reopenIn(*work.current, DEVICE_TYPE_ANY))
            return fail(ZYK_COMM_FAILURE);
        ZYK_LOG_DEBUG("CDepositImpl::configure - old device, reopen ok");
    }
    // The conditions are tested from left to right, so on other platforms the drive is neither
    // queried nor waited for.
    if (platform == 4 && meWaitNeeded(*work.current, firmware) && !CSDKUtils::WaitForReady(*work.current)) {
        ZYK_LOG_ERROR("CDepositImpl::configure - waiting failed");
        return fail(ZYK_FORMAT_FAILURE);
    }
    if (secure) {
        // Uses the password that configureDeposit has just set. The format that follows acts on
        // the side the drive is on, so this switch must come before it. A removal leaves no secure
        // side and skips both.
        result = switchSides(*work.current, block, device);
        if (result != ZYK_OK) {
            ZYK_LOG_ERROR("CDepositImpl::configure - switch sides failed");
            return fail(result);
        }
    }
    ZYK_LOG_DEBUG("CDepositImpl::configure - switch to secure area ok");
    if (firmware <= CVersion("2.72")) {
        if (!reopenIn(*work.current, DEVICE_TYPE_ANY))
            return fail(ZYK_COMM_FAILURE);
        ZYK_LOG_DEBUG("CDepositImpl::configure - old device, reopen ok");
    }

    // The holder is given up only to a transparent reconnection; a volume handle stays with
    // the volume utilities, and the holder then carries a fresh handle on the device.
    if (!work.owned) {
        work.owned.reset(new (std::nothrow) CDeviceHandle(&params, true, kAccess, kShare));
        if (!work.owned)
            return fail(ZYK_FORMAT_FAILURE);
    }
    // Kept only for comparison. The handle may be gone after the next call, so this pointer must
    // not be followed.
    CDeviceHandle* before = work.owned.get();
    if (!CSDKUtils::enableRemovableDisk(work.owned, params, nullptr)) {
        ZYK_LOG_ERROR("CDepositImpl::configure - enable removable disk failed");
        return fail(ZYK_FORMAT_FAILURE);
    }
    // An empty holder or a different object in it means the old handle was given away. The current
    // pointer may then be stale and must not be used until reestablish has set it again.
    const bool handedOver = !work.owned || work.owned.get() != before;
    // The working handle after a change of the device: a new one when the old one went to a
    // reconnection, else a locked volume of the wanted kind, else the one held.
    auto reestablish = [&](int kind) {
        if (handedOver || !work.owned) {
            newHandle();
            return;
        }
        CDeviceHandle* volume = lockAll ? volumes.findOpenVolume(kind) : nullptr;
        work.current = volume != nullptr ? volume : work.owned.get();
    };
    reestablish(DEVICE_TYPE_REMOVABLE);
    // With administrator rights a handle that is already open is kept as it is; without them it is
    // closed and opened again as removable.
    if (work.current == nullptr || !(privileged ? openIn(*work.current, DEVICE_TYPE_REMOVABLE)
                                                : reopenIn(*work.current, DEVICE_TYPE_REMOVABLE))) {
        ZYK_LOG_ERROR("CDepositImpl::configure - open device failed");
        return fail(privileged ? ZYK_PATH_ERROR : ZYK_FORMAT_FAILURE);
    }
    ZYK_LOG_DEBUG("CDepositImpl::configure - reopen as removable ok");
    if (!CSDKUtils::WaitForReady(*work.current)) {
        ZYK_LOG_ERROR("CDepositImpl::configure - waiting failed");
        return fail(ZYK_FORMAT_FAILURE);
    }
    ZYK_LOG_DEBUG("CDepositImpl::configure - WaitForReady ok");

    // One record serves both formats; only the label changes between them.
    CFormatParams format;
    format.setLabel(config.getSecureLabel());
    format.setKeep(false);
    format.setActive(false);
    if (secure) {
        result = formatSafeArea(mask, *work.current, format, progress);
        if (result != ZYK_OK) {
            ZYK_LOG_ERROR("CDepositImpl::configure - format safe area failed");
            // The attempt to return to the public side is only logged, because the format failure
            // is what the caller has to learn.
            if (privileged) {
                ZYKStatus back = switchSides(*work.current, nullptr, device);
                if (back == ZYK_OK)
                    ZYK_LOG_DEBUG("CDepositImpl::configure - switch device back to public area %s", "ok");
                else
                    ZYK_LOG_ERROR("CDepositImpl::configure - switch device back to public area %s", "failed");
            }
            return fail(result);
        }
    }
    ZYK_LOG_DEBUG("CDepositImpl::configure - format safe area ok");
    if (secure && privileged) {
        // The public format below writes to whichever side is active, so the switch back has to
        // come first and its failure ends the run.
        result = switchSides(*work.current, nullptr, device);
        if (result != ZYK_OK) {
            ZYK_LOG_ERROR("CDepositImpl::configure - switch to public area failed");
            return fail(result);
        }
        ZYK_LOG_DEBUG("CDepositImpl::configure - switch to public area ok");
    }
    const bool publicToo = (mask & 1) == 0;
    if (publicToo) {
        if (!CSDKUtils::WaitForReady(*work.current)) {
            ZYK_LOG_ERROR("CDepositImpl::configure - waiting failed");
            return fail(ZYK_FORMAT_FAILURE);
        }
        ZYK_LOG_DEBUG("CDepositImpl::configure - WaitForReady ok");
    }
    format.setLabel(config.getPublicLabel());
    // The result is kept, not acted on at once, so that the CD step, the reopening and the hint
    // still take place. If one of the steps before the hint fails, its code is reported instead of
    // this one.
    const ZYKStatus formatResult = formatPublicArea(mask, *work.current, format, progress);
    ZYK_LOG_DEBUG("CDepositImpl::configure - format public area ok");
    if (publicToo) {
        if (!CSDKUtils::WaitForReady(*work.current) || (platform == 3 && !CSDKUtils::WaitForAccess(params))) {
            ZYK_LOG_ERROR("CDepositImpl::configure - waiting failed");
            return fail(ZYK_FORMAT_FAILURE);
        }
        ZYK_LOG_DEBUG("CDepositImpl::configure - WaitForAccess ok");
    }
    // Bit 1 comes from the volume state read before the removable disk was enabled, so the
    // decision rests on the drive's earlier state.
    if ((mask & 2) != 0 && privileged && !CSDKUtils::enableCD(params, nullptr)) {
        ZYK_LOG_ERROR("CDepositImpl::configure - enable CD failed");
        return fail(ZYK_ERROR_OCCURED);
    }
    // After a handover the fresh handle made by reestablish stays in use. Otherwise a locked
    // volume of any kind is looked for again, as the earlier search was for a removable one.
    if (lockAll && !handedOver)
        reestablish(DEVICE_TYPE_ANY);
    if (work.current == nullptr || !openIn(*work.current, DEVICE_TYPE_ANY)) {
        ZYK_LOG_DEBUG("CDepositImpl::configure - device reopen failed");
        return fail(ZYK_COMM_FAILURE);
    }
    if (platform != 3 && platform != 4 && privileged) {
        // The refresh is an extra; if it fails the run goes on.
        if (device->pulse(*work.current))
            ZYK_LOG_DEBUG("CDepositImpl::configure - refresh file system ok");
    }
    if (platform == 4 && meWaitNeeded(*work.current, firmware) && !CSDKUtils::WaitForReady(*work.current)) {
        ZYK_LOG_ERROR("CDepositImpl::configure - waiting failed");
        return fail(ZYK_FORMAT_FAILURE);
    }
    work.current->close();
    ZYK_LOG_DEBUG("CDepositImpl::configure - close device ok");
    // The hint is stored even when the public format has failed. A removal stores an empty one,
    // which replaces the hint of the zone that is gone.
    const bool hintStored = setHint(config.getHint()) == ZYK_OK;
    ZYK_LOG_DEBUG("CDepositImpl::configure - hint %s", hintStored ? "ok" : "failed");
    ZYK_LOG_TRACE("CDepositImpl::configure - leave");
    // If both the format and the hint failed, only the format's code is reported.
    if (formatResult != ZYK_OK) {
        ZYK_LOG_ERROR("CDepositImpl::configure - failed");
        caller.onError(formatResult, "");
        return formatResult;
    }
    if (!hintStored) {
        ZYK_LOG_ERROR("CDepositImpl::configure - failed");
        caller.onError(ZYK_HINT_FAILURE, "failed to set hint");
        return ZYK_HINT_FAILURE;
    }
    caller.onDone();
    ZYK_LOG_DEBUG("CDepositImpl::configure - call opDone ok");
    return ZYK_OK;
}

// The flag turns true only when the thread has started. While it is false no callback will come,
// and the return value is the only answer. A status callback is required because the outcome has
// no other way back.
ZYKStatus CDepositImpl::startConfigure(const CDepositConfig& config, CProgressCallback* progress,
                                       CStatusCallback* status, bool lockVolumes, bool* handedOn) {
    if (handedOn != nullptr)
        *handedOn = false;
    if (status == nullptr)
        return ZYK_WRONG_PARAMETERS;
    CConfigureJob* job = new (std::nothrow) CConfigureJob(*this, config, progress, status, lockVolumes);
    if (job == nullptr)
        return ZYK_INTERNAL_ERROR;
    // A started job belongs to its thread and must not be touched here again. One that could not
    // be started is still owned here and is deleted.
    if (!startCallbackThread(job)) {
        delete job;
        return ZYK_INTERNAL_ERROR;
    }
    // The job may already have finished and reported by now, so the flag means that the report is
    // coming or has come.
    if (handedOn != nullptr)
        *handedOn = true;
    return ZYK_OK;
}

ZYKStatus CDepositImpl::configureAsync(const CDepositConfig& config, CProgressCallback* progress,
                                       CStatusCallback* status, bool lockVolumes, bool* handedOn) {
    return startConfigure(config, progress, status, lockVolumes, handedOn);
}

ZYKStatus CDepositImpl::remove(CProgressCallback* progress, CStatusCallback* status, bool lockVolumes,
                               bool* handedOn) {
    // With size 0 the run needs no password and skips the secure switch and format. It still
    // formats the public area unless bit 0 of the volume state is set, so the files there are lost
    // as well.
    CRemovableDepositConfig removal;
    removal.setSize(0);
    removal.setHint("");
    return configure(removal, progress, status, lockVolumes, handedOn);
}

ZYKStatus CDepositImpl::removeAsync(CProgressCallback* progress, CStatusCallback* status, bool lockVolumes,
                                    bool* handedOn) {
    // A local record is enough, as the job takes its own copy before this function returns.
    CRemovableDepositConfig removal;
    removal.setSize(0);
    removal.setHint("");
    return startConfigure(removal, progress, status, lockVolumes, handedOn);
}

} // namespace zyk
