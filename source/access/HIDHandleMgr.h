// Per serial number: the named mutex that serialises one device's HID exchanges across the
// processes of the family's software ("ZYK_SDK_HID_MUTEX_" + serial). The maps are guarded by
// one lock: HID commands run on several threads while device removal runs on the poll thread.
#pragma once

#include "NamedMutex.h"
#include "Singleton.h"
#include "WinCriticalSection.h"

#include <map>
#include <memory>
#include <string>

namespace zyk {

class CHIDHandleMgr {
public:
    static CHIDHandleMgr* Instance() { return CSingleton<CHIDHandleMgr, 1>::Instance(); }

    CHIDHandleMgr();
    ~CHIDHandleMgr();
    CHIDHandleMgr(const CHIDHandleMgr&) = delete;
    CHIDHandleMgr& operator=(const CHIDHandleMgr&) = delete;

    // The device's HID mutex, made on first use; null (logged) for a null serial or when the
    // mutex cannot be made. Valid until closeAll.
    CNamedMutex* getMutexOf(const char* szSerialNumber);
    // Destroys every mutex (and shared handle).
    void closeAll();

private:
    CWinCriticalSection m_lock;
    std::map<std::string, std::unique_ptr<CNamedMutex>> m_mutexes;
};

} // namespace zyk
