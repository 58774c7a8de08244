/*
 * Carries out blocking waits on kernel objects behind WaitForSingleObject, WaitForSingleObjectEx
 * and WaitForMultipleObjects. Handles are first resolved to shared pointers, then waitForObjects
 * fixes one deadline and picks a strategy. If every object is local, a single predicate runs under
 * the kernel lock, testing and taking objects in one step. If one is remote, the code polls
 * instead, or hands the whole wait to that object when it stands alone. Queued calls run only
 * after the kernel lock is released.
 */
#include "kernel/Wait.h"

#include "kernel/Clock.h"
#include "kernel/HandleTable.h"
#include "kernel/ThreadState.h"

#include <chrono>

namespace qmplat {

namespace {

// Counts this wait in each object's waiters for as long as it lives. It keeps only a reference, so
// the vector must outlive it. An object listed twice is counted twice and uncounted twice.
struct WaiterCount {
    const std::vector<std::shared_ptr<KernelObject>>& objects;
    explicit WaiterCount(const std::vector<std::shared_ptr<KernelObject>>& o) : objects(o) {
        for (auto& obj : objects)
            ++obj->waiters;
    }
    ~WaiterCount() {
        for (auto& obj : objects)
            --obj->waiters;
    }
};

// With no objects, even when waitAll is set, the predicate takes the second branch and finds
// nothing, so only extraReady, a queued call or the deadline can end the wait.
DWORD waitLocal(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, uint64_t deadline,
                bool alertable, const std::function<bool()>& extraReady) {
    DWORD tid = currentThreadId();
    const DWORD n = static_cast<DWORD>(objects.size());
    DWORD result = WAIT_TIMEOUT;
    bool apc = false;
    {
        std::unique_lock<std::mutex> lk(kernelMutex());
        // Declared after lk and so destroyed before it: both the raising and the lowering of the
        // counts happen with the kernel lock held.
        WaiterCount counting(objects);
        auto ready = [&]() -> bool {
            if (waitAll && n > 0) {
                bool all = true;
                // Test every object before taking one. If the second of two is still busy, the
                // first stays untouched and free for other threads.
                for (auto& obj : objects)
                    all = all && obj->isSignaled(tid);
                if (all) {
                    result = WAIT_OBJECT_0;
                    for (DWORD i = 0; i < n; ++i)
                        if (objects[i]->acquire(tid) == WAIT_ABANDONED)
                            result = WAIT_ABANDONED_0 + i;
                    // When several objects were abandoned, the result names the one with the
                    // highest index, as later ones overwrite it.
                    return true;
                }
            } else {
                for (DWORD i = 0; i < n; ++i) {
                    if (objects[i]->isSignaled(tid)) {
                        // acquire answers WAIT_OBJECT_0 or WAIT_ABANDONED and the index is added:
                        // an abandoned object at index 2 gives 0x80 + 2 = 0x82. The lowest ready
                        // index wins, and no later object is touched.
                        result = objects[i]->acquire(tid) + i;
                        return true;
                    }
                }
            }
            if (extraReady && extraReady()) {
                result = WAIT_OBJECT_0 + n;
                return true;
            }
            // Tested last, so a ready object or extraReady wins over queued calls, which then stay
            // queued.
            if (alertable && hasPendingApc()) {
                apc = true;
                return true;
            }
            return false;
        };
        waitKernelUntil(lk, deadline, ready);
    }
    if (apc) {
        // The lock's scope has closed by now. The kernel mutex is not recursive, so a queued call
        // that itself waits would deadlock if it were still held.
        runPendingApcs();
        return WAIT_IO_COMPLETION;
    }
    return result;
}

// Waits that involve objects of the machine service. One remote object waits in the service;
// a mix polls, taking what is free in turn.
// FIXME: a wait for all of several objects that includes a named one takes them one after
// another, not at once.
DWORD waitMixed(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, uint64_t deadline,
                DWORD timeoutMs, bool alertable, const std::function<bool()>& extraReady) {
    const DWORD n = static_cast<DWORD>(objects.size());
    if (n == 1 && !alertable && !extraReady && !manualClockActive())
        return objects[0]->waitRemote(timeoutMs);
    if (waitAll) {
        DWORD result = WAIT_OBJECT_0;
        for (DWORD i = 0; i < n; ++i) {
            uint64_t now = machineNowMs();
            // The time left is worked out again for each object, so all share one deadline: with
            // deadline 1000 and now 400 the object gets 600 ms. Past the deadline it gets 0, which
            // still allows one try.
            DWORD left = deadline == kNoDeadline ? INFINITE
                         : deadline > now        ? static_cast<DWORD>(deadline - now)
                                                 : 0;
            DWORD r = objects[i]->isRemote() ? (manualClockActive() ? objects[i]->waitRemote(0)
                                                                    : objects[i]->waitRemote(left))
                                             : waitLocal({objects[i]}, false, machineDeadline(left), false, nullptr);
            if (r == WAIT_TIMEOUT && manualClockActive() && machineNowMs() < deadline) {
                // At i = 0 this wraps round, and the loop's ++i brings it back to 0, so the same
                // object is tried again.
                --i; // poll again until the manual clock passes the deadline
                std::unique_lock<std::mutex> lk(kernelMutex());
                kernelCondition().wait_for(lk, std::chrono::milliseconds(2));
                continue;
            }
            if (r == WAIT_ABANDONED)
                result = WAIT_ABANDONED_0 + i;
            else if (r != WAIT_OBJECT_0)
                return r;
        }
        return result;
    }
    for (;;) {
        for (DWORD i = 0; i < n; ++i) {
            DWORD r = objects[i]->isRemote() ? objects[i]->waitRemote(0)
                                             : waitLocal({objects[i]}, false, 0, false, nullptr);
            // Must leave before the index is added: WAIT_FAILED is 0xFFFFFFFF, and adding 1 would
            // wrap to WAIT_OBJECT_0.
            if (r == WAIT_FAILED)
                return r;
            if (r != WAIT_TIMEOUT)
                return r + i;
        }
        // Local conditions end the wait at once; otherwise sleep a short while and poll again.
        std::unique_lock<std::mutex> lk(kernelMutex());
        if (extraReady && extraReady())
            return WAIT_OBJECT_0 + n;
        if (alertable && hasPendingApc()) {
            lk.unlock();
            runPendingApcs();
            return WAIT_IO_COMPLETION;
        }
        // Checked after the poll, so a zero timeout still tries each object once.
        if (deadline != kNoDeadline && machineNowMs() >= deadline)
            return WAIT_TIMEOUT;
        kernelCondition().wait_for(lk, std::chrono::milliseconds(2));
    }
}

} // namespace

// On failure, out keeps the objects resolved before the bad handle. On success its order matches
// handles, which the index in a wait's result relies on.
bool resolveWaitHandles(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<KernelObject>>* out) {
    out->clear();
    for (DWORD i = 0; i < count; ++i) {
        auto obj = lookupHandle(handles[i]);
        if (!obj || !(obj->isWaitable() || obj->isRemote())) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        out->push_back(std::move(obj));
    }
    return true;
}

DWORD waitForObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD timeoutMs,
                     bool alertable, const std::function<bool()>& extraReady) {
    uint64_t deadline = machineDeadline(timeoutMs);
    for (auto& obj : objects)
        if (obj->isRemote())
            return waitMixed(objects, waitAll, deadline, timeoutMs, alertable, extraReady);
    return waitLocal(objects, waitAll, deadline, alertable, extraReady);
}

} // namespace qmplat

using namespace qmplat;

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForSingleObjectEx(hHandle, dwMilliseconds, FALSE);
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
    std::vector<std::shared_ptr<KernelObject>> objects;
    if (!resolveWaitHandles(1, &hHandle, &objects))
        return WAIT_FAILED;
    return waitForObjects(objects, false, dwMilliseconds, bAlertable != FALSE);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    // The limit also keeps results apart: indexes stay below 64, so WAIT_OBJECT_0 + i cannot reach
    // WAIT_ABANDONED_0 at 0x80.
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KernelObject>> objects;
    if (!resolveWaitHandles(nCount, lpHandles, &objects))
        return WAIT_FAILED;
    return waitForObjects(objects, bWaitAll != FALSE, dwMilliseconds, false);
}
