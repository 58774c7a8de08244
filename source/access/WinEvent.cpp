/*
 * Owns a Win32 event through a small heap block. A null m_pHandle marks the object unusable:
 * construction leaves it so on failure, close returns to it, and the operations check it first.
 */
#include "WinEvent.h"

#include "win32.h"

#include <new>

namespace zyk {

struct CWinEvent::Handle {
    HANDLE event;
};

CWinEvent::CWinEvent(bool manualReset, bool initialState, const char* name) : m_pHandle(nullptr) {
    HANDLE event = CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, name);
    if (event == nullptr)
        return;
    m_pHandle = new (std::nothrow) Handle{event};
    // Without the block nothing would remember the event, so it is closed here.
    if (m_pHandle == nullptr)
        CloseHandle(event);
}

CWinEvent::~CWinEvent() {
    close();
}

void CWinEvent::close() {
    if (m_pHandle == nullptr)
        return;
    CloseHandle(m_pHandle->event);
    delete m_pHandle;
    // Lets the destructor call close again after an explicit close.
    m_pHandle = nullptr;
}

bool CWinEvent::wait() {
    return m_pHandle != nullptr && WaitForSingleObject(m_pHandle->event, INFINITE) == WAIT_OBJECT_0;
}

bool CWinEvent::wait(int ms) {
    if (m_pHandle == nullptr)
        return false;
    // Any negative ms waits forever; 0 tests the state and returns at once.
    DWORD timeout = ms < 0 ? INFINITE : static_cast<DWORD>(ms);
    return WaitForSingleObject(m_pHandle->event, timeout) == WAIT_OBJECT_0;
}

bool CWinEvent::set() {
    return m_pHandle != nullptr && SetEvent(m_pHandle->event) != FALSE;
}

bool CWinEvent::reset() {
    return m_pHandle != nullptr && ResetEvent(m_pHandle->event) != FALSE;
}

} // namespace zyk
