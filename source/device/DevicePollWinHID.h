// The Windows poll implementation: a hidden window on the poll thread that turns device-change
// and power broadcasts into pending device events.
#pragma once

#include "DevicePollImpl.h"

#include "win32.h"

#include <string>

namespace zyk {

class CDeviceParams;

class CDevicePollWin : public CDevicePollImpl {
public:
    static constexpr const char* CLASS_NAME = "CDevicePollWinHID";

    CDevicePollWin();
    ~CDevicePollWin() override;

    // On the poll thread: scan the drives present, then create the window.
    void start() override;
    // On the poll thread: unregister the notification, destroy the window, unregister the class.
    void stop() override;
    // One PeekMessageA with removal (sent broadcasts are delivered inside it).
    void pump() override;

    void createWindow();
    void destroyWindow();
    HWND window() const { return m_hWnd; }

    // Arrivals and removals by unit mask, from Z down to A.
    void deviceArrivel(DWORD unitMask);
    void deviceRemoval(DWORD unitMask);
    // HID interface arrivals and removals; the name is cut at its broadcast's size.
    void deviceArrivel(const char* interfaceName);
    void interfaceRemoval(const char* interfaceName);
    // Opens the HID interface of the descriptor's mode-0 path and fills in its identity.
    bool readHIDParams(CDeviceParams& params);
    void scanDrives();

    LRESULT handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd;
    HDEVNOTIFY m_hNotify;
    bool m_bClassRegistered;
};

// The interface name of a device-interface broadcast, read within the broadcast's size.
std::string interfaceNameOf(const DEV_BROADCAST_DEVICEINTERFACE_A& broadcast);

} // namespace zyk
