// Process-wide singletons: created on first use, destroyed at process exit in ascending
// order of their longevity (equal longevities in reverse order of creation).
#pragma once

#include "NoLock.h"
#include "WinCriticalSection.h"

#include <atomic>
#include <new>

namespace zyk {

// The allocation failure raised when the deleter list cannot grow.
class CBadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

// One registered singleton; destroying the record destroys the object.
class CAtExitDeleter {
public:
    CAtExitDeleter(unsigned int longevity, void* object) : m_nLongevity(longevity), m_pObject(object) {}
    virtual ~CAtExitDeleter() = default;
    CAtExitDeleter(const CAtExitDeleter&) = delete;
    CAtExitDeleter& operator=(const CAtExitDeleter&) = delete;

    unsigned int longevity() const { return m_nLongevity; }
    void* object() const { return m_pObject; }

private:
    unsigned int m_nLongevity;
    void* m_pObject;
};

template <class T> class CAtExitDeleterOf : public CAtExitDeleter {
public:
    CAtExitDeleterOf(T* object, unsigned int longevity) : CAtExitDeleter(longevity, object) {}
    ~CAtExitDeleterOf() override { delete static_cast<T*>(object()); }
};

// The lock that serialises the logger's creation and the deleter list. It exists from the
// first call on and is destroyed after every deleter has run.
CWinCriticalSection& creationLock();

// Grows the deleter list by one slot; throws CBadAllocation when it cannot. Caller holds
// creationLock() and fills the slot with insertAtExitDeleter.
void reserveAtExitSlot();

// Takes ownership of the record, stores it in the reserved slot and queues one at-exit run
// for it. Caller holds creationLock().
void insertAtExitDeleter(CAtExitDeleter* deleter);

// Records the object for destruction at exit. On CBadAllocation the object stays alive
// and is never destroyed.
template <class T> void registerAtExitDeleter(T* object, unsigned int longevity) {
    CWinCriticalSectionLock guard(creationLock());
    reserveAtExitSlot();
    CAtExitDeleter* deleter = new (std::nothrow) CAtExitDeleterOf<T>(object, longevity);
    if (deleter == nullptr)
        throw CBadAllocation();
    insertAtExitDeleter(deleter);
}

// The at-exit handler: destroys the last record of the list (the smallest longevity, the
// latest registered among equals). Does nothing when the list is empty.
void runNextAtExitDeleter();

// Number of records still waiting for their at-exit run.
unsigned int atExitDeleterCount();

// Accessor of a singleton created without a lock: every such singleton is first made on
// the thread that starts the toolkit, before any toolkit thread runs. T's constructor may
// use other singletons' accessors (the pointer is stored before registration).
template <class T, unsigned int Longevity = 1> class CSingleton {
public:
    static T* Instance() {
        T* instance = s_pInstance.load(std::memory_order_acquire);
        if (instance != nullptr)
            return instance;
        CNoLock guard(&s_tag);
        instance = new T;
        s_pInstance.store(instance, std::memory_order_release);
        registerAtExitDeleter(instance, Longevity);
        return instance;
    }

    static bool exists() { return s_pInstance.load(std::memory_order_acquire) != nullptr; }

private:
    static inline std::atomic<T*> s_pInstance{nullptr};
    static inline const char s_tag = 0;
};

} // namespace zyk
