/*
 * Registers a window for session change notifications through wtsapi32.dll, which is loaded at run
 * time so that the program also starts where the library or its functions are absent. The
 * constructor looks up both functions, and the two calls go through the stored pointers. An absent
 * function and a failed call both answer 0.
 */
#include "FastUserSwitchNotify.h"

#include "AppLog.h"

#include <exception>

// Closes a call's try block: an exception is logged as one line and the call goes on to its
// failure answer.
#define SWITCH_NOTIFY_CATCH                                                                        \
    catch (const std::exception& e) {                                                              \
        APP_LOG_EXCEPTION("Exception %s", e.what());                                               \
    }                                                                                              \
    catch (...) {                                                                                  \
        APP_LOG_EXCEPTION("Exception ...");                                                        \
    }

CFastUserSwitchNotify::CFastUserSwitchNotify()
    : m_hModule(nullptr), m_pfnRegister(nullptr), m_pfnUnregister(nullptr) {
    try {
        m_hModule = LoadLibraryA("wtsapi32.dll");
        if (m_hModule != nullptr) {
            // The two lookups are independent: either pointer may be null, and the method that
            // uses it checks it.
            m_pfnRegister =
                reinterpret_cast<RegisterFn>(GetProcAddress(m_hModule, "WTSRegisterSessionNotification"));
            m_pfnUnregister =
                reinterpret_cast<UnregisterFn>(GetProcAddress(m_hModule, "WTSUnRegisterSessionNotification"));
        }
    }
    SWITCH_NOTIFY_CATCH
}

CFastUserSwitchNotify::~CFastUserSwitchNotify() {
    Free();
}

void CFastUserSwitchNotify::Free() {
    // The pointers lead into the library and must not outlive it. After Free both calls answer 0,
    // and a second Free does nothing.
    m_pfnRegister = nullptr;
    m_pfnUnregister = nullptr;
    if (m_hModule != nullptr) {
        FreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
}

BOOL CFastUserSwitchNotify::Register(HWND window, DWORD flags) {
    try {
        if (m_pfnRegister == nullptr)
            return 0;
        return m_pfnRegister(window, flags);
    }
    SWITCH_NOTIFY_CATCH
    return 0;
}

BOOL CFastUserSwitchNotify::Unregister(HWND window) {
    try {
        if (m_pfnUnregister == nullptr)
            return 0;
        return m_pfnUnregister(window);
    }
    SWITCH_NOTIFY_CATCH
    return 0;
}
