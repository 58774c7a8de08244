#include "Singleton.h"

#include <cstdlib>

namespace zyk {

namespace {

// Plain pointers and counts with no destructor of their own, so that the list stays valid
// while the at-exit handlers run, whatever the order of static destruction. The list is
// exactly as long as the count and sorted by descending longevity.
CAtExitDeleter** s_pDeleters = nullptr;
unsigned int s_nDeleters = 0;
unsigned int s_nSlots = 0; // equals s_nDeleters except between reserve and insert

CWinCriticalSection* s_pCreationLock = nullptr;

void destroyCreationLock() {
    delete s_pCreationLock;
    s_pCreationLock = nullptr;
}

CWinCriticalSection* makeCreationLock() {
    s_pCreationLock = new CWinCriticalSection;
    // Registered before any deleter's handler (every registration takes this lock first),
    // so it runs after all of them.
    std::atexit(destroyCreationLock);
    return s_pCreationLock;
}

} // namespace

CWinCriticalSection& creationLock() {
    static CWinCriticalSection* const lock = makeCreationLock();
    (void)lock;
    // Only a static destructor running after the lock's at-exit destruction gets here
    // with no lock: give it one that lives until the process ends.
    if (s_pCreationLock == nullptr)
        s_pCreationLock = new CWinCriticalSection;
    return *s_pCreationLock;
}

void reserveAtExitSlot() {
    if (s_nSlots > s_nDeleters)
        return; // a slot is left over from a registration whose record could not be made
    void* grown = std::realloc(s_pDeleters, sizeof(CAtExitDeleter*) * (s_nDeleters + 1));
    if (grown == nullptr)
        throw CBadAllocation();
    s_pDeleters = static_cast<CAtExitDeleter**>(grown);
    s_nSlots = s_nDeleters + 1;
}

void insertAtExitDeleter(CAtExitDeleter* deleter) {
    if (s_nSlots <= s_nDeleters)
        reserveAtExitSlot();

    // First element whose longevity is smaller than the new one: equal longevities keep
    // their registration order.
    unsigned int low = 0;
    unsigned int high = s_nDeleters;
    while (low < high) {
        unsigned int mid = low + (high - low) / 2;
        if (s_pDeleters[mid]->longevity() < deleter->longevity())
            high = mid;
        else
            low = mid + 1;
    }
    for (unsigned int i = s_nDeleters; i > low; --i)
        s_pDeleters[i] = s_pDeleters[i - 1];
    s_pDeleters[low] = deleter;
    ++s_nDeleters;

    // One handler call per record; each call takes whatever is last in the list.
    std::atexit(runNextAtExitDeleter);
}

void runNextAtExitDeleter() {
    CAtExitDeleter* deleter = nullptr;
    {
        CWinCriticalSectionLock guard(creationLock());
        if (s_nDeleters == 0)
            return;
        deleter = s_pDeleters[--s_nDeleters];
        if (s_nDeleters == 0) {
            std::free(s_pDeleters);
            s_pDeleters = nullptr;
        } else if (void* shrunk = std::realloc(s_pDeleters, sizeof(CAtExitDeleter*) * s_nDeleters)) {
            s_pDeleters = static_cast<CAtExitDeleter**>(shrunk);
        }
        s_nSlots = s_nDeleters;
    }
    // Outside the lock: a destructor may wait for threads that create or log.
    delete deleter;
}

unsigned int atExitDeleterCount() {
    CWinCriticalSectionLock guard(creationLock());
    return s_nDeleters;
}

} // namespace zyk
