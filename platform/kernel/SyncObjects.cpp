/*
 * Implements the Win32 event and mutex calls, with CloseHandle and DuplicateHandle, on objects
 * reached through the handle table. A non-empty name sends a create or open call to the
 * named-object functions; a create call without one makes a local object. Set, reset, pulse and
 * release look the handle up and go through EventLike or MutexLike, so both kinds share one path.
 * Local state changes under the kernel lock, and a change that may free a waiter is followed by
 * notifyKernel once the lock is dropped. Each thread lists the local mutexes it took, so that
 * releaseThreadOwnership can abandon them at its end.
 */
#include "kernel/SyncObjects.h"

#include "kernel/HandleTable.h"
#include "kernel/NamedObjects.h"
#include "kernel/ThreadObject.h"
#include "kernel/ThreadState.h"

#include <vector>

namespace qmplat {

namespace {

// Local mutexes the current thread owns, abandoned when it ends.
thread_local std::vector<std::weak_ptr<LocalMutex>>* t_owned = nullptr;

class LocalEventObject : public LocalEvent, public EventLike {
public:
    using LocalEvent::LocalEvent;
    BOOL setEvent() override {
        {
            std::lock_guard<std::mutex> g(kernelMutex());
            signaled = true;
        }
        notifyKernel();
        return TRUE;
    }
    BOOL resetEvent() override {
        std::lock_guard<std::mutex> g(kernelMutex());
        signaled = false;
        // Releases left over from a pulse are cancelled too, since isSignaled stays true while
        // tokens remain. Nothing becomes signaled here, so no waiter needs waking.
        pulseTokens = 0;
        return TRUE;
    }
    BOOL pulseEvent() override {
        {
            std::lock_guard<std::mutex> g(kernelMutex());
            // Releases the threads waiting now (one for an auto-reset event), then it is reset.
            signaled = false;
            // With three threads waiting, a manual-reset event gets 3 tokens and an auto-reset
            // event 1. With none waiting it gets 0, and the pulse leaves no trace.
            pulseTokens = manualReset ? waiters : (waiters > 0 ? 1 : 0);
        }
        notifyKernel();
        return TRUE;
    }
};

class LocalMutexObject : public LocalMutex, public MutexLike {
public:
    BOOL releaseMutex() override {
        bool ok;
        {
            std::lock_guard<std::mutex> g(kernelMutex());
            ok = release(currentThreadId());
        }
        if (!ok) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        notifyKernel();
        return TRUE;
    }
};

} // namespace

// Pulse tokens are spent before the signal: if SetEvent follows a pulse before the released thread
// has run, that thread uses the token and the signal is kept for the next one. A manual-reset
// event without tokens is left as it is.
DWORD LocalEvent::acquire(DWORD) {
    if (pulseTokens > 0)
        --pulseTokens;
    else if (!manualReset)
        signaled = false;
    return WAIT_OBJECT_0;
}

// Must run on the thread `tid` itself, as t_owned is the calling thread's list, with the kernel
// lock held. It does not look for another owner; the caller must have seen isSignaled answer true
// under the same lock.
DWORD LocalMutex::acquire(DWORD tid) {
    if (owner == tid) {
        ++recursion;
        return WAIT_OBJECT_0;
    }
    owner = tid;
    recursion = 1;
    if (!t_owned)
        t_owned = new std::vector<std::weak_ptr<LocalMutex>>;
    // The weak reference lets the mutex die when its handles are closed. The entry stays after a
    // release, so being listed does not prove ownership.
    t_owned->push_back(std::static_pointer_cast<LocalMutex>(shared_from_this()));
    // The abandoned state is reported to one acquirer only. That thread owns the mutex all the
    // same and must release it.
    if (abandoned) {
        abandoned = false;
        return WAIT_ABANDONED;
    }
    return WAIT_OBJECT_0;
}

// Takes back one level: after two acquires the first release leaves recursion at 1 and the owner
// in place, and the second frees the mutex. Needs the kernel lock.
bool LocalMutex::release(DWORD tid) {
    if (owner != tid || owner == 0)
        return false;
    if (--recursion == 0)
        owner = 0;
    return true;
}

void releaseThreadOwnership() {
    std::vector<std::weak_ptr<LocalMutex>>* owned = t_owned;
    // The list is detached first, so a second call on the same thread skips the local part.
    t_owned = nullptr;
    if (owned) {
        DWORD tid = currentThreadId();
        {
            std::lock_guard<std::mutex> g(kernelMutex());
            for (auto& weak : *owned) {
                auto m = weak.lock();
                // The mutex may have been released since it was listed, or taken by another
                // thread; only one still owned by this thread is abandoned.
                if (m && m->owner == tid) {
                    m->owner = 0;
                    m->recursion = 0;
                    m->abandoned = true;
                }
            }
        }
        delete owned;
        notifyKernel();
    }
    releaseRemoteOwnership();
}

} // namespace qmplat

using namespace qmplat;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    if (lpName && *lpName)
        return createNamedEvent(bManualReset != FALSE, bInitialState != FALSE, lpName);
    // An unnamed event is always new, so the last error is cleared for callers that test it for
    // ERROR_ALREADY_EXISTS.
    SetLastError(ERROR_SUCCESS);
    return insertHandle(std::make_shared<LocalEventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR lpName) {
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return openNamedEvent(lpName);
}

namespace {
template <class R, class F> BOOL withHandle(HANDLE h, F f) {
    // This reference keeps the object alive during the call even if another thread closes the
    // handle. An unknown handle and one of the wrong type both end in a null cast and the same
    // error.
    auto object = lookupHandle(h);
    auto* target = dynamic_cast<R*>(object.get());
    if (!target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return f(*target);
}
} // namespace

BOOL WINAPI SetEvent(HANDLE hEvent) {
    return withHandle<EventLike>(hEvent, [](EventLike& e) { return e.setEvent(); });
}
BOOL WINAPI ResetEvent(HANDLE hEvent) {
    return withHandle<EventLike>(hEvent, [](EventLike& e) { return e.resetEvent(); });
}
BOOL WINAPI PulseEvent(HANDLE hEvent) {
    return withHandle<EventLike>(hEvent, [](EventLike& e) { return e.pulseEvent(); });
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    if (lpName && *lpName)
        return createNamedMutex(bInitialOwner != FALSE, lpName);
    auto m = std::make_shared<LocalMutexObject>();
    if (bInitialOwner) {
        // Asked before locking: a thread's first call builds its ThreadRecord, whose constructor
        // takes this same lock.
        DWORD tid = currentThreadId();
        std::lock_guard<std::mutex> g(kernelMutex());
        m->acquire(tid);
    }
    SetLastError(ERROR_SUCCESS);
    return insertHandle(m);
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName) {
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return openNamedMutex(lpName);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    return withHandle<MutexLike>(hMutex, [](MutexLike& m) { return m.releaseMutex(); });
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (hObject == currentProcessPseudoHandle() || hObject == currentThreadPseudoHandle())
        return TRUE;
    DWORD closeError = ERROR_SUCCESS;
    if (!closeHandle(hObject, &closeError)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (closeError != ERROR_SUCCESS) {
        // The handle is closed; what its closing could not do is reported (a file's data that
        // could not be written back).
        SetLastError(closeError);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD, BOOL, DWORD dwOptions) {
    if (hSourceProcessHandle != currentProcessPseudoHandle() || hTargetProcessHandle != currentProcessPseudoHandle()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // The new handle refers to the same object, not to a copy, so an event set through one handle
    // is signaled through the other.
    auto object = lookupHandle(hSourceHandle);
    if (!object || !lpTargetHandle) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpTargetHandle = insertHandle(object);
    if (dwOptions & DUPLICATE_CLOSE_SOURCE)
        closeHandle(hSourceHandle);
    return TRUE;
}
