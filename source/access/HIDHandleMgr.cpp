#include "HIDHandleMgr.h"

#include "Logger.h"

namespace zyk {

CHIDHandleMgr::CHIDHandleMgr() = default;

CHIDHandleMgr::~CHIDHandleMgr() {
    closeAll();
}

CNamedMutex* CHIDHandleMgr::getMutexOf(const char* szSerialNumber) {
    ZYK_ASSERT(szSerialNumber);
    if (!szSerialNumber) {
        return nullptr;
    }
    CWinCriticalSectionLock guard(m_lock);
    auto it = m_mutexes.find(szSerialNumber);
    if (it != m_mutexes.end()) {
        return it->second.get();
    }
    std::string name = std::string("ZYK_SDK_HID_MUTEX_") + szSerialNumber;
    auto mutex = std::make_unique<CNamedMutex>(name.c_str());
    if (!mutex->isValid()) {
        ZYK_LOG_ERROR("CHIDHandleMgr::getMutexOf - mutex allocation failed");
        ZYK_ASSERT_TEXT(false, "false");
        return nullptr;
    }
    ZYK_LOG_ERROR("CHIDHandleMgr::getMutexOf - mutex allocation ok [%s]", name.c_str());
    CNamedMutex* result = mutex.get();
    m_mutexes.emplace(szSerialNumber, std::move(mutex));
    return result;
}

void CHIDHandleMgr::closeAll() {
    CWinCriticalSectionLock guard(m_lock);
    m_mutexes.clear();
}

} // namespace zyk
