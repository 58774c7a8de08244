#include "WinCriticalSection.h"

#include <new>

namespace zyk {

CWinCriticalSection::CWinCriticalSection() : m_pSection(new (std::nothrow) CRITICAL_SECTION) {
    if (m_pSection != nullptr)
        InitializeCriticalSection(m_pSection);
}

CWinCriticalSection::~CWinCriticalSection() {
    if (m_pSection == nullptr)
        return;
    DeleteCriticalSection(m_pSection);
    delete m_pSection;
}

int CWinCriticalSection::lock() {
    // Without a section there is no handle to enter: report it the way an invalid handle is.
    if (m_pSection == nullptr)
        return -1;
    EnterCriticalSection(m_pSection);
    return 0;
}

int CWinCriticalSection::unlock() {
    if (m_pSection != nullptr)
        LeaveCriticalSection(m_pSection);
    return 0;
}

} // namespace zyk
