// Device events as posted window messages, for clients that have a window but no listener
// object of their own. Each device reported this way gets a small id (from 1, never reused,
// kept for the life of the process); the client turns an id back into a handle.
//
// Messages are posted (never sent), wParam the id, lParam 0, only while the window exists:
//   WM_USER+292 connected, WM_USER+293 disconnected, WM_USER+294 reconnected.
#pragma once

#include "DeviceListener.h"
#include "Singleton.h"
#include "WinCriticalSection.h"
#include "ZYK.h"

#include "win32.h"

#include <cstdint>
#include <list>
#include <map>

namespace zyk {

enum : UINT {
    WM_ZYK_DEVICE_CONNECTED = WM_USER + 292,
    WM_ZYK_DEVICE_DISCONNECTED = WM_USER + 293,
    WM_ZYK_DEVICE_RECONNECTED = WM_USER + 294,
};

// Registers the window: it then receives the device messages, first WM_USER+292 for every
// device already connected. A window is registered once however often it is added.
void ZYKSDKAddHWNDListener(HWND window);
// Unregisters the window; nothing when it was not registered.
void ZYKSDKRemoveHWNDListener(HWND window);
// The handle of an id from a device message, or null for an id never issued. The pointer
// stays valid until the process ends; after ZYKSDKFini the handle is detached (status 300).
CZYK* ZYKSDKGetCZYK(uint32_t id);

// Posts the device events of one window. Its callbacks run on the device-poll thread.
class CHWNDListener : public CDeviceListener {
public:
    // Starts listening at once.
    explicit CHWNDListener(HWND window);
    ~CHWNDListener() override;

    void deviceConnected(const CZYK& device) override;
    void deviceDisconnected(const CZYK& device) override;
    void deviceReconnected(const CZYK& device) override;

    HWND window() const { return m_hWnd; }

private:
    void post(UINT message, const CZYK& device);

    HWND m_hWnd;
};

class CWMListeningMgr {
public:
    static CWMListeningMgr* Instance() { return CSingleton<CWMListeningMgr, 1>::Instance(); }
    static bool exists() { return CSingleton<CWMListeningMgr, 1>::exists(); }

    CWMListeningMgr() = default;
    // Deletes every remaining listener (each stops listening).
    ~CWMListeningMgr();
    CWMListeningMgr(const CWMListeningMgr&) = delete;
    CWMListeningMgr& operator=(const CWMListeningMgr&) = delete;

    void addHWNDListener(HWND window);
    void removeHWNDListener(HWND window);
    CZYK* getCZYK(uint32_t id);
    // The id of the device, issued on first sight. Called on the device-poll thread.
    uint32_t getCZYKId(const CZYK& device);
    // Detaches every stored handle (the toolkit stopped and deleted the device objects); the
    // ids stay issued.
    void detachAll();

private:
    // Only lookups and links happen under the lock: building a listener queues its
    // registration and deleting one takes the core's and the registration's locks, which the
    // poll thread holds while it asks for an id here.
    CWinCriticalSection m_lock;
    std::map<uint32_t, CZYK> m_ids;
    std::list<CHWNDListener*> m_listeners;
};

} // namespace zyk
