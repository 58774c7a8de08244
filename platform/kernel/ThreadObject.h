// A thread made by CreateThread: signaled when it has ended, holding its exit code.
#pragma once

#include "kernel/KernelObject.h"

namespace qmplat {

class ThreadObject : public KernelObject {
public:
    const char* typeName() const override { return "thread"; }
    bool isWaitable() const override { return true; }
    bool isSignaled(DWORD) const override { return ended; }

    // Guarded by the kernel lock.
    DWORD threadId = 0;
    bool ended = false;
    bool suspended = false;
    DWORD exitCode = STILL_ACTIVE;
};

// Called on a thread that ends: abandons what it owns. Runs again harmlessly.
void releaseThreadOwnership();

} // namespace qmplat
