// A Win32 mutex by name, shared by the threads and processes of the machine; per-device
// names serialise access to one drive. An abandoned mutex counts as obtained.
#pragma once

namespace zyk {

class CNamedMutex {
public:
    static constexpr const char* DEFAULT_NAME = "___ZYK_MUTEX_DEFAULT_NAME";

    // Null gives the default name. The mutex is created (or opened) not owned; when that
    // fails every later operation fails.
    explicit CNamedMutex(const char* name = nullptr);
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    bool isValid() const { return m_pHandle != nullptr; }
    // Waits without time limit: 0 once obtained (also when its previous owner died);
    // otherwise errno is set to the system error and -1.
    int lock();
    // 0 when obtained at once; on time-out errno is 16 (busy) and -1.
    int tryLock();
    // 0, or errno set to the system error and -1.
    int unlock();

private:
    struct Handle;
    Handle* m_pHandle;
};

class CNamedMutexGuard {
public:
    explicit CNamedMutexGuard(CNamedMutex& mutex) : m_mutex(mutex) { m_bLocked = m_mutex.lock() == 0; }
    ~CNamedMutexGuard() {
        if (m_bLocked)
            m_mutex.unlock();
    }
    CNamedMutexGuard(const CNamedMutexGuard&) = delete;
    CNamedMutexGuard& operator=(const CNamedMutexGuard&) = delete;

    bool isLocked() const { return m_bLocked; }

private:
    CNamedMutex& m_mutex;
    bool m_bLocked;
};

} // namespace zyk
