/*
 * Each operation passes the handle to one Win32 call and reports the outcome as 0, or as -1 with
 * the error code in errno. The constructor either leaves both a handle and its wrapper or neither,
 * so a null m_pHandle is the single mark of failure that the other methods test first.
 */
#include "NamedMutex.h"

#include "win32.h"

#include <cerrno>
#include <new>

namespace zyk {

struct CNamedMutex::Handle {
    HANDLE mutex;
};

namespace {

int failWith(DWORD error) {
    errno = static_cast<int>(error);
    return -1;
}

} // namespace

CNamedMutex::CNamedMutex(const char* name) : m_pHandle(nullptr) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name != nullptr ? name : DEFAULT_NAME);
    if (mutex == nullptr)
        return;
    m_pHandle = new (std::nothrow) Handle{mutex};
    if (m_pHandle == nullptr)
        CloseHandle(mutex);
}

CNamedMutex::~CNamedMutex() {
    if (m_pHandle == nullptr)
        return;
    CloseHandle(m_pHandle->mutex);
    delete m_pHandle;
}

int CNamedMutex::lock() {
    if (m_pHandle == nullptr)
        return failWith(ERROR_INVALID_HANDLE);
    DWORD result = WaitForSingleObject(m_pHandle->mutex, INFINITE);
    // WAIT_ABANDONED also hands ownership to this thread, so reporting it as a failure would leave
    // the mutex held with no caller to unlock it.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
        return 0;
    return failWith(GetLastError());
}

int CNamedMutex::tryLock() {
    if (m_pHandle == nullptr)
        return failWith(ERROR_INVALID_HANDLE);
    DWORD result = WaitForSingleObject(m_pHandle->mutex, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
        return 0;
    if (result == WAIT_TIMEOUT)
        return failWith(16);
    return failWith(GetLastError());
}

int CNamedMutex::unlock() {
    if (m_pHandle == nullptr)
        return failWith(ERROR_INVALID_HANDLE);
    // Windows lets just the owning thread release a mutex, so unlock has to run on the thread that
    // locked it, once for each successful lock.
    if (ReleaseMutex(m_pHandle->mutex) == FALSE)
        return failWith(GetLastError());
    return 0;
}

} // namespace zyk
