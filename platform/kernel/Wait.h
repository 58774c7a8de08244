// The wait core shared by WaitFor*, MsgWaitForMultipleObjects and alertable waits.
#pragma once

#include "kernel/KernelObject.h"

#include <functional>
#include <memory>
#include <vector>

namespace qmplat {

// Waits for one (or all) of `objects`. `extraReady`, when given, is called with the kernel lock
// held and ends the wait with WAIT_OBJECT_0 + objects.size() when it answers true (the message
// queue of MsgWaitForMultipleObjects). Alertable waits run queued calls and answer
// WAIT_IO_COMPLETION. Answers WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED.
DWORD waitForObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD timeoutMs,
                     bool alertable, const std::function<bool()>& extraReady = nullptr);

// Resolves handles for a wait; false (last error ERROR_INVALID_HANDLE) when one is not waitable.
bool resolveWaitHandles(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<KernelObject>>* out);

} // namespace qmplat
