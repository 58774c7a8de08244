/*
 * Decides how far the process can reach the device, queries its state and size, and makes Windows
 * see it again after a change. The raw-access answer steers much of the rest: it is cached in one
 * atomic shared by all threads, and WaitForReady, validateDevice and both enable methods branch on
 * it. Device queries send a private command through the executor chosen for the handle, and
 * getDeviceSize falls back to plain sector I/O. The enable methods either finish at once or hand a
 * handle to a reconnection object registered under the drive's serial number.
 */
#include "SDKUtils.h"

#include "AccessHelperIds.h"
#include "CallbackInvoker.h"
#include "DriveHelper.h"
#include "PrivateCommands.h"
#include "SCSICommands.h"
#include "SCSIExec.h"
#include "SCSIExecWin98.h"
#include "SectorIO.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "DeviceIdentifier.h"
#include "DeviceParams.h"
#include "DeviceHandle.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "SDKInitFlags.h"
#include "TransparentReconnect.h"
#include "TransparentReconnectionsManager.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "ZYKSDK.h"
#include "win32.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace zyk {

namespace {
// 0 unknown, 1 yes, 2 no. Every writer stores the same answer, so no lock.
std::atomic<int> g_privileged{0};

// Caches the answer and passes it through, so each deciding branch can record and return in one
// statement.
bool store(bool yes) {
    g_privileged.store(yes ? 1 : 2);
    return yes;
}
} // namespace

// The checks run from cheapest to dearest, and the first that settles the question is cached.
// Platform 12 is tested before the cache, so a stored "no" cannot affect it.
bool CSDKUtils::isPrivilegedAccess() {
    int platform = CPlatformFactory::Instance()->platform();
    if (platform == 12)
        return store(true);
    int known = g_privileged.load();
    if (known != 0)
        return known == 1;
    // The flag is read only while the answer is unknown. Setting it after the first decision
    // changes nothing until resetPrivilegedAccess is called.
    if (sdkInitFlags() & INIT_FLAG_NO_RAW_ACCESS)
        return store(false);
    if (platform == 4 || platform == 3)
        return store(true);
    // Only whether the open succeeds matters; nothing is read or written. Sharing both read and
    // write lets the probe succeed while others have the volume open.
    HANDLE h = CreateFileA("\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return store(true);
    }
    // COM has to be initialised on the calling thread before CoCreateInstance can succeed.
    CDeviceHandle::ComInitForThread();
    IUnknown* helper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ZYKAccessHelper, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                  IID_IZYKAccessHelper, reinterpret_cast<void**>(&helper));
    // The helper is created only as a test, so its reference is dropped at once.
    if (helper != nullptr)
        helper->Release();
    return store(SUCCEEDED(hr) && helper != nullptr);
}

void CSDKUtils::resetPrivilegedAccess() {
    g_privileged.store(0);
}

// The buffer may be null to ask for the size alone: the answer is then ZYK_BUFFER_TOO_SMALL with
// size filled in. On success size keeps the caller's value, not the length used.
ZYKStatus CSDKUtils::driveMaskToPaths(unsigned int mask, char* buffer, unsigned int& size) {
    if (buffer != nullptr)
        std::memset(buffer, 0, size);
    mask &= (1u << 26) - 1; // bits above Z name no drive
    if (mask == 0)
        return ZYK_PATH_ERROR;
    // Starts at 1 for the list's final zero, then grows by 4 per drive. Mask 0x0C (C and D) needs
    // 1 + 4 + 4 = 9 bytes.
    unsigned int needed = 1;
    unsigned int used = 0;
    for (int i = 0; i < 26; ++i) {
        if (!(mask & (1u << i)))
            continue;
        needed += 4;
        // Tests room for the entry but not for the final zero. With 8 bytes and mask 0x0C both
        // entries are written, yet 9 > 8 still reports the buffer as too small.
        if (buffer != nullptr && used + 4 <= size) {
            buffer[used] = static_cast<char>('A' + i);
            buffer[used + 1] = ':';
            buffer[used + 2] = '\\';
            buffer[used + 3] = '\0';
            used += 4;
        }
    }
    if (buffer == nullptr || needed > size) {
        size = needed;
        return ZYK_BUFFER_TOO_SMALL;
    }
    // No final zero is written here: the memset at the start already put it after the last entry.
    return ZYK_OK;
}

// Looks at the first character only and accepts capitals only: "C:\" gives index 2 and so bit
// value 4, while "c:\" gives 0. An empty text also gives 0.
unsigned int CSDKUtils::driveLetterToBit(const char* text) {
    if (text == nullptr)
        return 0;
    int index = text[0] - 'A';
    // Outside A..Z the shift would be undefined.
    return index >= 0 && index < 26 ? 1u << index : 0;
}

namespace {
int deviceTypeOfText(const char* text) {
    if (std::strcmp(text, "REMOVABLE") == 0)
        return DEVICE_TYPE_REMOVABLE;
    if (std::strcmp(text, "CDROM") == 0)
        return DEVICE_TYPE_CDROM;
    return DEVICE_TYPE_ANY;
}
} // namespace

int CSDKUtils::deviceTypeOfDrive(int driveIndex) {
    if (driveIndex < 0 || driveIndex >= 26)
        return DEVICE_TYPE_ANY;
    return deviceTypeOfText(CDeviceHandle::driveTypeTextOfLetter(driveIndex));
}

int CSDKUtils::deviceTypeOfMountPoint(const char* mountPoint) {
    ZYK_ASSERT_TEXT(mountPoint != nullptr, "szMountPoint");
    if (mountPoint == nullptr)
        return DEVICE_TYPE_ANY;
    return deviceTypeOfText(CDeviceHandle::driveTypeText(mountPoint));
}

namespace {

// The const_cast lets const callers use executors that take a mutable handle. False covers both a
// missing executor and a failed command.
bool runPrivate(const CDeviceHandle& handle, CPrivateCommand& command) {
    CDeviceHandle& device = const_cast<CDeviceHandle&>(handle);
    CZYKCommandSet* executor = CVersionFactory::Instance()->getCommandExecutor(device);
    return executor != nullptr && executor->execute(device, command);
}

} // namespace

bool CSDKUtils::getVolumeState(const CDeviceHandle& handle, int& mask) {
    mask = 0;
    if (handle.params() == nullptr)
        return false;
    // The command is not sent to older firmware; its mask of 0 therefore means "nothing reported",
    // and the call still succeeds.
    if (handle.params()->m_firmwareVersion < CVersion("4.3"))
        return true;
    CPrivateCommand0360 command;
    if (!runPrivate(handle, command))
        return false;
    // Example: mode 2 with word1 0x00010200 sets bit 1 from the mode, bit 2 from byte 2 (0x01) and
    // bit 3 from byte 1 (0x02), so mask is 14.
    DWORD mode = command.getDword(0);
    DWORD word1 = command.getDword(1);
    if (mode == 1)
        mask |= 1;
    if (mode == 1 || mode == 2)
        mask |= 2;
    if ((word1 >> 16) & 0xFF)
        mask |= 4;
    if ((word1 >> 8) & 0xFF)
        mask |= 8;
    return true;
}

bool CSDKUtils::WaitForAccess(const CDeviceParams& params) {
    CDriveHelper* helper = CPlatformFactory::Instance()->getDriveHelper();
    if (helper == nullptr)
        return false;
    unsigned int size = 256;
    std::vector<char> list(size, '\0');
    ZYKStatus status = helper->driveList(params.m_nDriveMask, list.data(), size);
    // The first call passes 256 bytes; if that is too small, the second uses the size left by the
    // first, with one spare zero byte behind it.
    if (status == ZYK_BUFFER_TOO_SMALL) {
        list.assign(size + 1, '\0');
        status = helper->driveList(params.m_nDriveMask, list.data(), size);
    }
    if (status != ZYK_OK)
        return false;
    // Guarantees an empty entry at the end, which is what stops the walk below. The list must not
    // change after this, because path points into it.
    list.push_back('\0');
    const char* path = nullptr;
    for (const char* p = list.data(); *p != '\0'; p += std::strlen(p) + 1)
        if (GetDriveTypeA(p) == DRIVE_REMOVABLE) {
            path = p;
            break;
        }
    if (path == nullptr)
        path = list.data() + std::strlen(list.data()); // the empty text at the end of the list
    // The tries add up to about 4 seconds (20 x 200 ms), as the pause also follows the last
    // failure. Mode 6 asks for both read and write permission.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (_access(path, 6) == 0)
            return true;
        if (errno == ENOENT)
            ZYK_LOG_DEBUG("CSDKUtils::WaitForAccess - Path not found, no device is mounted at %s", path);
        else if (errno == EACCES)
            ZYK_LOG_DEBUG("CSDKUtils::WaitForAccess - Access denied, device mounted at %s is not ready",
                          path);
        else
            ZYK_LOG_ERROR("CSDKUtils::WaitForAccess - Error testing device mounted at %s", path);
        Sleep(200);
    }
    return false;
}

bool CSDKUtils::WaitForReady(const CDeviceHandle& handle) {
    if (!isPrivilegedAccess())
        return true;
    CDeviceHandle& device = const_cast<CDeviceHandle&>(handle);
    int mask = 0;
    CPrivateCommand0040 sizes;
    // The order saves commands: the login query goes out only when bit 0 is set. If either query
    // fails, the normal readiness test below decides instead.
    if (getVolumeState(handle, mask) && (mask & 1) && runPrivate(handle, sizes) && sizes.getLoggedIn() == 0) {
        ZYK_LOG_DEBUG(
            "CSDKUtils::WaitForReady - SECURE flag is on, device is not logged in. Assuming ready.");
        return true;
    }
    int platform = CPlatformFactory::Instance()->platform();
    bool ready = false;
    CSCSIExec* executor = CPlatformFactory::Instance()->getSCSIExec();
    // Platform 3 gets a single test with no waiting loop. A handle opened here is closed again,
    // while one the caller had open stays open.
    if (platform == 3) {
        auto* win98 = dynamic_cast<CSCSIExecWin98*>(executor);
        bool opened = false;
        if (win98 != nullptr && !device.isOpen()) {
            opened = device.open(0, -1) != INVALID_HANDLE_VALUE;
        }
        ready = win98 != nullptr && device.isOpen() && win98->testReady(device.handle());
        if (opened)
            device.close();
    } else if (executor != nullptr) {
        // A drive that keeps answering "not ready" (no medium, a zone that never comes) must
        // not hold the caller forever: the wait ends after READY_WAIT_MS of machine time.
        const DWORD pause = platform == 4 ? 1000 : 100;
        const DWORD start = GetTickCount();
        for (;;) {
            CSCSIRequestSense sense;
            if (!executor->execute(device, sense))
                break;
            // Byte 2 of the sense data holds the sense key and its flag bits; zero means the drive
            // has nothing to report. A failed command, by contrast, ends the wait at once as not
            // ready.
            if (sense.getBuffer()[2] == 0) {
                ready = true;
                break;
            }
            // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
            // 0x00000100 it is 512 ms. Checking after the command guarantees at least one attempt.
            if (GetTickCount() - start >= READY_WAIT_MS)
                break;
            Sleep(pause);
        }
    }
    if (ready)
        ZYK_LOG_DEBUG("CSDKUtils::WaitForReady - WaitForReady %s", "ok");
    else
        ZYK_LOG_ERROR("CSDKUtils::WaitForReady - WaitForReady %s", "failed");
    return ready;
}

bool CSDKUtils::getDeviceSize(const CDeviceHandle& handle, uint64_t& bytes) {
    const CDeviceParams* params = handle.params();
    if (params == nullptr)
        return false;
    // Firmware before 2.5 and devices of a non-zero kind are measured by sector I/O, the rest by
    // private command 0x0040. On failure bytes is left untouched.
    if (params->m_firmwareVersion < CVersion("2.5") || params->m_nKind != 0) {
        CSectorIO* io = CVersionFactory::Instance()->getSectorIO();
        DWORD kb = io != nullptr ? io->capacityKB(const_cast<CDeviceHandle&>(handle)) : 0;
        if (kb == 0)
            return false;
        // Widened before multiplying: 4194304 KB x 1024 is 2^32, which would wrap to 0 in 32 bits.
        bytes = uint64_t(kb) * 1024u;
        return true;
    }
    CPrivateCommand0040 command;
    if (!runPrivate(handle, command))
        return false;
    bytes = uint64_t(command.getTotalSectors()) * 512u;
    return true;
}

int CSDKUtils::runValidator(CDeviceHandle& handle, const CDeviceParams& params) {
    CDeviceIdentifier* validator = CVersionFactory::Instance()->getValidator(params);
    if (validator == nullptr)
        return CDeviceIdentifier::NOT_THIS_DEVICE;
    return validator->identify(handle, const_cast<CDeviceParams&>(params));
}

// Builds a temporary handle for the check. Without raw access it is opened only for HID devices;
// otherwise the validator receives it unopened and its result is returned as is.
int CSDKUtils::validateDevice(const CDeviceParams& params) {
    CDeviceHandle handle(const_cast<CDeviceParams*>(&params), true, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (isPrivilegedAccess() || params.m_nDeviceType == DEVICE_TYPE_HID)
        handle.open(0, -1);
    int result = runValidator(handle, params);
    handle.close();
    return result;
}

namespace {

// The registry's object of the descriptor's drive: the reconnection works on it, not on the
// caller's copy.
CZYKImpl* registeredDevice(const CDeviceParams& params) {
    CZYK found;
    if (!CZYKSDK::Instance()->findDevice(found, params))
        return nullptr;
    return found.impl();
}

bool reReadInPlace(int platform) {
    return platform == 3 || platform == 4 || (platform >= 7 && platform <= 12);
}

} // namespace

// On success without a reconnection the handle stays with the caller. Once released, it must be
// deleted on each failing path until a reconnection object has taken it.
bool CSDKUtils::enableRemovableDisk(std::unique_ptr<CDeviceHandle>& handle, const CDeviceParams& params,
                                    CStatusCallback* callback) {
    int platform = CPlatformFactory::Instance()->platform();
    // Needs both raw access and a listed platform, or a device already of the wanted type.
    // Platform 4 therefore gets past this only when the init flag denied raw access.
    if ((isPrivilegedAccess() && reReadInPlace(platform)) || params.m_nDeviceType == DEVICE_TYPE_REMOVABLE) {
        if (callback != nullptr) {
            auto* job = new CDoneCallbackInvoker(callback);
            if (!startCallbackThread(job)) {
                // No thread: the report is made here rather than lost (a waiter would hang).
                delete job;
                CStatusCallbackCaller(callback).onDone();
            }
        }
        return true;
    }
    if (!handle)
        return false;
    // The reconnection owns the handle from here on.
    CDeviceHandle* taken = handle.release();
    CZYKImpl* device = registeredDevice(params);
    if (device == nullptr) {
        ZYK_LOG_ERROR("CSDKUtils::enableRemovableDisk - device %s is not known", params.serialNumber());
        delete taken;
        return false;
    }
    CTransparentReconnect* reconnection = nullptr;
    if (platform == 4)
        reconnection =
            new (std::nothrow) CTransparentReconnectDetachAttach(taken, device, 40, 0, 1, callback);
    else
        reconnection = new (std::nothrow) CTransparentReconnectSwapToDisk(taken, device, 40, 0, 1, callback);
    if (reconnection == nullptr) {
        delete taken;
        return false;
    }
    // The last argument is true without a callback, since the return value is then the caller's
    // only report.
    return CTransparentReconnectionsManager::Instance()->Register(reconnection, params.serialNumber(),
                                                                  callback == nullptr);
}

// Takes no handle from the caller: it creates one on the registry's object and uses detach and
// attach on every platform that needs a reconnection.
bool CSDKUtils::enableCD(const CDeviceParams& params, CStatusCallback* callback) {
    int platform = CPlatformFactory::Instance()->platform();
    if ((isPrivilegedAccess() && reReadInPlace(platform)) || params.m_nDeviceType == DEVICE_TYPE_CDROM) {
        if (callback != nullptr) {
            auto* job = new CDoneCallbackInvoker(callback);
            if (!startCallbackThread(job)) {
                // No thread: the report is made here rather than lost (a waiter would hang).
                delete job;
                CStatusCallbackCaller(callback).onDone();
            }
        }
        return true;
    }
    CZYKImpl* device = registeredDevice(params);
    if (device == nullptr) {
        ZYK_LOG_ERROR("CSDKUtils::enableCD - device %s is not known", params.serialNumber());
        return false;
    }
    auto* handle = new (std::nothrow)
        CDeviceHandle(device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == nullptr)
        return false;
    auto* reconnection =
        new (std::nothrow) CTransparentReconnectDetachAttach(handle, device, 20, 1, 1, callback);
    // Until the reconnection exists nobody else owns the new handle, so it is freed here.
    if (reconnection == nullptr) {
        delete handle;
        return false;
    }
    return CTransparentReconnectionsManager::Instance()->Register(reconnection, params.serialNumber(),
                                                                  callback == nullptr);
}

} // namespace zyk
