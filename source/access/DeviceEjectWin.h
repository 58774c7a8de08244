// The Windows ejector: finds the drive's USB device node by its serial and asks the
// configuration manager to eject it, as the system's safe-removal function does. SetupAPI is
// loaded at run time, so systems without it still start (every eject then answers 104).
#pragma once

#include "DeviceIdentifier.h"
#include "win32.h"

#include <string>

namespace zyk {

// Closes an open registry key when it goes out of scope.
class CRegKeyCloser {
public:
    explicit CRegKeyCloser(HKEY key = nullptr) : m_hKey(key) {}
    ~CRegKeyCloser() {
        if (m_hKey != nullptr)
            RegCloseKey(m_hKey);
    }
    CRegKeyCloser(const CRegKeyCloser&) = delete;
    CRegKeyCloser& operator=(const CRegKeyCloser&) = delete;
    HKEY get() const { return m_hKey; }
    // The key's holder, for RegOpenKeyExA to fill (a key held before is closed first).
    HKEY* receive() {
        reset();
        return &m_hKey;
    }
    void reset() {
        if (m_hKey != nullptr)
            RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }

private:
    HKEY m_hKey;
};

class CDeviceEjectWin : public CDeviceEject {
public:
    CDeviceEjectWin();
    ~CDeviceEjectWin() override;
    CDeviceEjectWin(const CDeviceEjectWin&) = delete;
    CDeviceEjectWin& operator=(const CDeviceEjectWin&) = delete;

    // 0 request made (`ejected`: accepted), 104 no module, no node list or no node of the
    // drive, 202 a volume of the drive cannot be dismounted.
    ZYKStatus ejectDevice(CZYKImpl& device, bool& ejected) override;
    // The instance name of the maker's USB node whose "Driver" value is `driverKey`.
    static bool findUSBInstance(const char* driverKey, std::string& instance);
    bool loaded() const { return m_hModule != nullptr; }

private:
    typedef HDEVINFO(WINAPI* GetClassDevsFn)(const GUID*, LPCSTR, HWND, DWORD);
    typedef BOOL(WINAPI* EnumDeviceInfoFn)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
    typedef BOOL(WINAPI* GetPropertyFn)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD);
    typedef CONFIGRET(WINAPI* EjectFn)(DEVINST, PPNP_VETO_TYPE, LPSTR, ULONG, ULONG);

    HMODULE m_hModule;
    GetClassDevsFn m_pGetClassDevs;
    EnumDeviceInfoFn m_pEnumDeviceInfo;
    GetPropertyFn m_pGetProperty;
    EjectFn m_pEject;
};

} // namespace zyk
