// Base of every object a HANDLE can name (threads, events, mutexes, registry keys; files,
// devices and windows in later layers), and the process-wide kernel lock that guards the
// signal state of in-process waitable objects.
#pragma once

#include "win32/kernel.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace qmplat {

// One lock and one condition for all in-process signal state: waits on several objects
// (and on the thread's message queue) need a single place to sleep.
std::mutex& kernelMutex();
std::condition_variable& kernelCondition();
// Wakes every waiter so that it re-checks its objects; call after changing signal state,
// with or without the kernel lock held.
void notifyKernel();
// A thread that waits on a descriptor rather than on the kernel condition registers an eventfd
// while it waits (added with the kernel lock held, before it lets go of it): notifyKernel
// signals it as well.
void addKernelWaker(int fd);
void removeKernelWaker(int fd);
// The calling thread's eventfd for such waits (made on first use; -1 when none can be had),
// and emptying it after one.
int threadKernelWaker();
void drainKernelWaker(int fd);

class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject() = default;
    virtual const char* typeName() const = 0;

    // In-process waitable objects answer these with the kernel lock held.
    virtual bool isWaitable() const { return false; }
    virtual bool isSignaled(DWORD /*threadId*/) const { return false; }
    // Takes the object for the waiter (resets an auto-reset event, owns a mutex). Returns
    // WAIT_OBJECT_0, or WAIT_ABANDONED for a mutex whose owner ended without releasing it.
    virtual DWORD acquire(DWORD /*threadId*/) { return WAIT_OBJECT_0; }

    // Objects held by the machine service wait there instead (kernel lock NOT held):
    // answers WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED (with the last error set).
    virtual bool isRemote() const { return false; }
    virtual DWORD waitRemote(DWORD /*machineMs*/) { return WAIT_FAILED; }

    // Threads blocked on the object in this process (kernel lock held); PulseEvent uses it.
    int waiters = 0;

    // Called when the last handle naming the object is closed.
    virtual void onLastHandleClosed() {}
    // The same for objects whose closing can fail (a file written back at its close): the
    // Win32 code CloseHandle answers with. The handle is gone either way.
    virtual DWORD closeLastHandle() {
        onLastHandleClosed();
        return ERROR_SUCCESS;
    }
};

} // namespace qmplat
