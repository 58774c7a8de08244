// Per-thread state of the kernel layer: thread id, last error, queued asynchronous calls.
#pragma once

#include "win32/kernel.h"

#include <functional>

namespace qmplat {

DWORD currentThreadId();

// Queues a call to run on thread `threadId` at its next alertable wait (completion routines of
// ReadFileEx and the like). False when the thread is not a thread of this process.
bool queueApc(DWORD threadId, std::function<void()> call);
// For the current thread. hasPendingApc needs the kernel lock held; runPendingApcs must be
// called without it.
bool hasPendingApc();
void runPendingApcs();

} // namespace qmplat
