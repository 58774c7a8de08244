// Critical sections: recursive locks owned by a thread.
#include "kernel/ThreadState.h"

#include <mutex>

using qmplat::currentThreadId;

namespace {
std::recursive_mutex* implOf(LPCRITICAL_SECTION cs) { return static_cast<std::recursive_mutex*>(cs->Impl); }

// Call only with the lock held, which is what protects these fields. Only the first of nested
// entries records the owner.
void noteEntered(LPCRITICAL_SECTION cs) {
    if (++cs->RecursionCount == 1)
        cs->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(currentThreadId()));
}
} // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection)
        return;
    // Allocates the lock that DeleteCriticalSection frees, so the two calls must be paired.
    lpCriticalSection->Impl = new std::recursive_mutex;
    lpCriticalSection->LockCount = -1;
    lpCriticalSection->RecursionCount = 0;
    lpCriticalSection->OwningThread = nullptr;
    lpCriticalSection->LockSemaphore = nullptr;
    lpCriticalSection->SpinCount = 0;
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection)
        return;
    delete implOf(lpCriticalSection);
    // The null marks the section as deleted; the enter, try and leave functions test it before
    // using the lock. Delete only a section that no thread holds or waits for.
    lpCriticalSection->Impl = nullptr;
}

// A section that was never initialised (or was deleted) has no lock: entering it does nothing,
// where Windows would fault.
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection || !lpCriticalSection->Impl)
        return;
    implOf(lpCriticalSection)->lock();
    noteEntered(lpCriticalSection);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    // Without a lock the answer is FALSE, so the caller does not believe it has entered.
    if (!lpCriticalSection || !lpCriticalSection->Impl)
        return FALSE;
    if (!implOf(lpCriticalSection)->try_lock())
        return FALSE;
    noteEntered(lpCriticalSection);
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection || !lpCriticalSection->Impl || lpCriticalSection->RecursionCount <= 0)
        return;
    if (lpCriticalSection->OwningThread != reinterpret_cast<HANDLE>(static_cast<uintptr_t>(currentThreadId())))
        return; // not the owner: leaving would corrupt another thread's lock
    // The fields are updated before unlock, because another thread may own them right after it.
    // Entered twice, the first leave takes the count from 2 to 1 and keeps the owner; the second
    // clears it.
    if (--lpCriticalSection->RecursionCount == 0)
        lpCriticalSection->OwningThread = nullptr;
    implOf(lpCriticalSection)->unlock();
}
