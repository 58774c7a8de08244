// Registrations for broadcasts that reach only the windows that asked for them: device
// interface arrivals and removals (RegisterDeviceNotificationA) and session changes
// (wtsapi32.dll's WTSRegisterSessionNotification). The machine's window directory keeps them.
#include "kernel/KernelObject.h"
#include "kernel/MachineContext.h"
#include "kernel/Modules.h"
#include "kernel/ServiceClient.h"
#include "user/Inbox.h"
#include "user/WindowTable.h"

#include <cstring>
#include <map>

using namespace qmplat;

namespace {

using namespace qmsim;

// Passes registrations on to the directory service and keeps, for device interfaces alone, a table
// from handle to window and class. Both kinds of request go through setNotification, which checks
// the window and then calls the service. A device registration gets its handle only after the
// service has accepted it, and unregistering looks that handle up to learn which window and class
// to withdraw. The table and the handle counter are touched under kernelMutex(). Session
// registrations need no table, since the window itself identifies them.
struct DeviceNotification {
    HWND hwnd;
    std::string classGuid; // empty: every class
};

// Allocated once and never freed, so the table stays usable while other statics are being torn
// down.
std::map<uintptr_t, DeviceNotification>& notifications() {
    static auto* m = new std::map<uintptr_t, DeviceNotification>;
    return *m;
}

// Handles count upwards, so a handle already unregistered is not found again under a newer
// registration.
uintptr_t g_nextNotification = 0x4E00;

// Takes kernelMutex() itself, a plain std::mutex, so a caller must not hold it. The status is
// returned and SetLastError is left to the caller.
uint32_t setNotification(HWND hwnd, uint8_t kind, bool on, const std::string& guid) {
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = findWindow(hwnd);
        if (!w)
            return ERROR_INVALID_WINDOW_HANDLE;
        // Without w->shared nothing is sent: switching on fails, while switching off counts as
        // done.
        if (!w->shared)
            return on ? ERROR_SERVICE_NOT_ACTIVE : ERROR_SUCCESS;
    }
    // The block above has released the lock, so it is not held during the service call.
    proto::Writer body;
    body.u64(reinterpret_cast<uintptr_t>(hwnd)).u8(kind).u8(on ? 1 : 0).str(guid);
    return callService(proto::Family::Windows, proto::kWinNotify, body, nullptr);
}

BOOL WINAPI WTSRegisterSessionNotification(HWND hWnd, DWORD dwFlags) {
    if (dwFlags != NOTIFY_FOR_THIS_SESSION && dwFlags != NOTIFY_FOR_ALL_SESSIONS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint32_t status = setNotification(hWnd, proto::kNotifySession, true, {});
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI WTSUnRegisterSessionNotification(HWND hWnd) {
    uint32_t status = setNotification(hWnd, proto::kNotifySession, false, {});
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

} // namespace

namespace qmplat {

// Terminal services (and so wtsapi32.dll) come with Windows XP.
SystemModule wtsapi32Module() {
    SystemModule m;
    m.fileName = "wtsapi32.dll";
    m.exports = {{"WTSRegisterSessionNotification", exportOf(&WTSRegisterSessionNotification)},
                 {"WTSUnRegisterSessionNotification", exportOf(&WTSUnRegisterSessionNotification)}};
    // Version 5.0 is refused, while 5.1 and 6.0 pass.
    m.available = [](const qmsim::Profile& p) {
        return !p.isWindows9x() && (p.major > 5 || (p.major == 5 && p.minor >= 1));
    };
    return m;
}

} // namespace qmplat

HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
    auto hwnd = static_cast<HWND>(hRecipient);
    auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
    if ((Flags & DEVICE_NOTIFY_SERVICE_HANDLE) || !header || !IsWindow(hwnd)) {
        SetLastError(header ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Windows 9x and NT 4 have no device interface notifications.
    qmsim::Profile profile = currentProfile();
    if (profile.isWindows9x() || profile.major < 5) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    // The size must reach at least to dbcc_name, which puts the class GUID read below inside the
    // caller's structure. The name itself is not read.
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::string guid;
    if (!(Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) {
        auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(NotificationFilter);
        // The GUID is kept as its raw bytes. The explicit length matters because those bytes may
        // include zeros.
        guid.assign(reinterpret_cast<const char*>(&filter->dbcc_classguid), sizeof(GUID));
    }
    uint32_t status = setNotification(hwnd, proto::kNotifyDeviceInterface, true, guid);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(kernelMutex());
    uintptr_t handle = g_nextNotification++;
    notifications()[handle] = DeviceNotification{hwnd, guid};
    return reinterpret_cast<HDEVNOTIFY>(handle);
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle) {
    DeviceNotification n;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto it = notifications().find(reinterpret_cast<uintptr_t>(Handle));
        if (it == notifications().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Copied before the erase, which invalidates the iterator. With the entry gone, a second
        // call with the same handle fails.
        n = it->second;
        notifications().erase(it);
    }
    // The window may be gone already; its registrations went with it.
    setNotification(n.hwnd, proto::kNotifyDeviceInterface, false, n.classGuid);
    return TRUE;
}
