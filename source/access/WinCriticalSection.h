// Recursive lock over a Win32 critical section, and its scope guard.
#pragma once

#include "win32.h"

namespace zyk {

class CWinCriticalSection {
public:
    CWinCriticalSection();
    ~CWinCriticalSection();
    CWinCriticalSection(const CWinCriticalSection&) = delete;
    CWinCriticalSection& operator=(const CWinCriticalSection&) = delete;

    // 0 once entered (recursively for the owner thread); -1 when the section is unusable
    // (its allocation failed). C++ exceptions pass through.
    int lock();
    // 0; leaving a section the caller does not hold is the caller's fault.
    int unlock();

private:
    CRITICAL_SECTION* m_pSection;
};

class CWinCriticalSectionLock {
public:
    explicit CWinCriticalSectionLock(CWinCriticalSection& section) : m_section(section) { m_section.lock(); }
    ~CWinCriticalSectionLock() { m_section.unlock(); }
    CWinCriticalSectionLock(const CWinCriticalSectionLock&) = delete;
    CWinCriticalSectionLock& operator=(const CWinCriticalSectionLock&) = delete;

private:
    CWinCriticalSection& m_section;
};

} // namespace zyk
