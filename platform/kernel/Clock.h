// The process's view of the machine clock: the profile's time scale over the host's
// monotonic clock, or a manual clock that only tests move.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace qmplat {

constexpr uint64_t kNoDeadline = UINT64_MAX;

uint64_t machineNowMs();
// Deadline in machine ms for a wait of `timeoutMs` (INFINITE gives kNoDeadline).
uint64_t machineDeadline(uint32_t timeoutMs);
bool manualClockActive();

// With the kernel lock held by `lk`, sleeps on the kernel condition until `ready` answers true
// or the machine deadline passes. Returns the last answer of `ready`.
bool waitKernelUntil(std::unique_lock<std::mutex>& lk, uint64_t deadline, const std::function<bool()>& ready);
// Real ms to poll descriptors for a wait that ends at the machine `deadline`, bounded as in
// waitKernelUntil: a manual clock moves only by advanceClock, which notifies the kernel wakers.
int pollTimeoutMs(uint64_t deadline, uint64_t now);

} // namespace qmplat
