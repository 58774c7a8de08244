#include "FastUserSwitchNotify.h"

#include "AppLog.h"

#include <exception>

CFastUserSwitchNotify::CFastUserSwitchNotify()
    : m_hModule(nullptr), m_pfnRegister(nullptr), m_pfnUnregister(nullptr) {
    try {
        m_hModule = LoadLibraryA("wtsapi32.dll");
        if (m_hModule != nullptr) {
            m_pfnRegister =
                reinterpret_cast<RegisterFn>(GetProcAddress(m_hModule, "WTSRegisterSessionNotification"));
            m_pfnUnregister =
                reinterpret_cast<UnregisterFn>(GetProcAddress(m_hModule, "WTSUnRegisterSessionNotification"));
        }
    } catch (const std::exception& e) {
        APP_LOG_EXCEPTION("Exception %s", e.what());
    } catch (...) {
        APP_LOG_EXCEPTION("Exception ...");
    }
}

CFastUserSwitchNotify::~CFastUserSwitchNotify() {
    Free();
}

void CFastUserSwitchNotify::Free() {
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
    } catch (const std::exception& e) {
        APP_LOG_EXCEPTION("Exception %s", e.what());
    } catch (...) {
        APP_LOG_EXCEPTION("Exception ...");
    }
    return 0;
}

BOOL CFastUserSwitchNotify::Unregister(HWND window) {
    try {
        if (m_pfnUnregister == nullptr)
            return 0;
        return m_pfnUnregister(window);
    } catch (const std::exception& e) {
        APP_LOG_EXCEPTION("Exception %s", e.what());
    } catch (...) {
        APP_LOG_EXCEPTION("Exception ...");
    }
    return 0;
}
