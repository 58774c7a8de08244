// Session-change notifications (console connect and disconnect) for a window, through
// "wtsapi32.dll" when the system has it. Without the library or one of its entry points,
// registering and unregistering do nothing and answer 0.
#pragma once

#include "win32.h"

class CFastUserSwitchNotify {
public:
    // Loads the library and looks up its two entry points.
    CFastUserSwitchNotify();
    // Frees the library.
    ~CFastUserSwitchNotify();
    CFastUserSwitchNotify(const CFastUserSwitchNotify&) = delete;
    CFastUserSwitchNotify& operator=(const CFastUserSwitchNotify&) = delete;

    // The entry point's answer (non-zero on success); 0 without it or on an exception.
    BOOL Register(HWND window, DWORD flags);
    BOOL Unregister(HWND window);
    // Frees the library (the entry points are forgotten); done by the destructor too.
    void Free();

    bool IsAvailable() const { return m_pfnRegister != nullptr && m_pfnUnregister != nullptr; }

private:
    typedef BOOL(WINAPI* RegisterFn)(HWND, DWORD);
    typedef BOOL(WINAPI* UnregisterFn)(HWND);

    HMODULE m_hModule;
    RegisterFn m_pfnRegister;
    UnregisterFn m_pfnUnregister;
};
