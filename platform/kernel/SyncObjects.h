// In-process events and mutexes. Named ones live in the machine service (RemoteObjects.h).
#pragma once

#include "kernel/KernelObject.h"

namespace qmplat {

class LocalEvent : public KernelObject {
public:
    LocalEvent(bool manualReset, bool initialState) : manualReset(manualReset), signaled(initialState) {}
    const char* typeName() const override { return "event"; }
    bool isWaitable() const override { return true; }
    bool isSignaled(DWORD) const override { return signaled || pulseTokens > 0; }
    DWORD acquire(DWORD) override;

    // Guarded by the kernel lock.
    const bool manualReset;
    bool signaled;
    int pulseTokens = 0; // waiters a PulseEvent still releases
};

class LocalMutex : public KernelObject {
public:
    const char* typeName() const override { return "mutex"; }
    bool isWaitable() const override { return true; }
    bool isSignaled(DWORD tid) const override { return owner == 0 || owner == tid; }
    DWORD acquire(DWORD tid) override;
    // False when `tid` does not own the mutex.
    bool release(DWORD tid);

    // Guarded by the kernel lock.
    DWORD owner = 0;
    unsigned recursion = 0;
    bool abandoned = false;
};

// What SetEvent and the others do on an event of either kind. Named objects implement it too.
class EventLike {
public:
    virtual ~EventLike() = default;
    virtual BOOL setEvent() = 0;
    virtual BOOL resetEvent() = 0;
    virtual BOOL pulseEvent() = 0;
};

class MutexLike {
public:
    virtual ~MutexLike() = default;
    virtual BOOL releaseMutex() = 0;
};

} // namespace qmplat
