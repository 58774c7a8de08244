/*
 * Answers the current machine time in milliseconds and runs sleeps and waits against it. Time
 * comes from the host clock through the current time scale, or from a counter that moves only when
 * advanceClock is called; g_manual picks between them. A timeout first becomes an absolute
 * deadline, and waitKernelUntil then sleeps on the shared kernel condition, testing its predicate
 * and the clock again after each wake. Changes to the manual clock therefore end in notifyKernel.
 * The calendar functions at the end read the host's real-time clock directly and ignore both the
 * scale and the manual clock.
 */
#include "kernel/Clock.h"

#include "kernel/KernelObject.h"
#include "kernel/MachineContext.h"
#include "kernel/ThreadState.h"
#include "qmplatform/testing.h"
#include "sim/machine/MachineClock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

namespace qmplat {

namespace {
std::atomic<bool> g_manual{false};
std::atomic<uint64_t> g_manualNow{0};
} // namespace

void useManualClock(bool on) {
    // Seeded only on the switch from off to on, and before the flag is set, so time continues from
    // the current value and a repeated call keeps the manual time.
    if (on && !g_manual)
        g_manualNow = qmsim::MachineClock(currentTimeScale()).nowMs();
    g_manual = on;
    notifyKernel();
}

void advanceClock(uint64_t machineMs) {
    {
        // A waiter holds this mutex from its clock test until it sleeps, so the change cannot slip
        // in between and lose its wake.
        std::lock_guard<std::mutex> g(kernelMutex());
        g_manualNow += machineMs;
    }
    notifyKernel();
}

bool manualClockActive() { return g_manual; }

uint64_t machineNowMs() {
    if (g_manual)
        return g_manualNow;
    return qmsim::MachineClock(currentTimeScale()).nowMs();
}

uint64_t machineDeadline(uint32_t timeoutMs) {
    if (timeoutMs == INFINITE)
        return kNoDeadline;
    return machineNowMs() + timeoutMs;
}

bool waitKernelUntil(std::unique_lock<std::mutex>& lk, uint64_t deadline, const std::function<bool()>& ready) {
    auto& cv = kernelCondition();
    for (;;) {
        // Tested before the deadline, so a zero timeout still gets one test.
        if (ready())
            return true;
        uint64_t now = machineNowMs();
        if (deadline != kNoDeadline && now >= deadline)
            return false;
        if (deadline == kNoDeadline || g_manual) {
            // The manual clock moves only by advanceClock, which notifies. A bounded sleep
            // also picks up a switch between the manual and the real clock.
            cv.wait_for(lk, std::chrono::milliseconds(200));
        } else {
            // The return above guarantees now < deadline, so the subtraction cannot wrap. The
            // extra 50 microseconds make the wake land past the deadline, and the one-second cap
            // forces a fresh look at the clock.
            auto real = qmsim::MachineClock(currentTimeScale()).toReal(deadline - now);
            cv.wait_for(lk, std::min<std::chrono::nanoseconds>(real + std::chrono::microseconds(50),
                                                               std::chrono::seconds(1)));
        }
    }
}

int pollTimeoutMs(uint64_t deadline, uint64_t now) {
    if (deadline == kNoDeadline || g_manual)
        return 200;
    auto real = qmsim::MachineClock(currentTimeScale()).toReal(deadline - now);
    // Rounded up so that a remaining 0.3 ms polls for 1 ms instead of spinning with 0; 2500 ms is
    // cut to 1000, and the caller polls again. `now` must not be past `deadline`.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(real).count();
    return static_cast<int>(std::clamp<long long>(ms, 1, 1000));
}

} // namespace qmplat

using namespace qmplat;

void WINAPI Sleep(DWORD dwMilliseconds) { SleepEx(dwMilliseconds, FALSE); }

DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
    uint64_t deadline = machineDeadline(dwMilliseconds);
    std::unique_lock<std::mutex> lk(kernelMutex());
    if (bAlertable) {
        bool apc = waitKernelUntil(lk, deadline, [] { return hasPendingApc(); });
        if (apc) {
            // The mutex is not recursive, so an APC that takes it would deadlock if it were still
            // held.
            lk.unlock();
            runPendingApcs();
            return WAIT_IO_COMPLETION;
        }
        return 0;
    }
    // The predicate is never true, so only the deadline ends this sleep; INFINITE never returns.
    waitKernelUntil(lk, deadline, [] { return false; });
    return 0;
}

// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 machine days.
DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(machineNowMs()); }

namespace {

void toSystemTime(const struct tm& t, int ms, LPSYSTEMTIME st) {
    // struct tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    st->wYear = static_cast<WORD>(t.tm_year + 1900);
    st->wMonth = static_cast<WORD>(t.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    st->wDay = static_cast<WORD>(t.tm_mday);
    st->wHour = static_cast<WORD>(t.tm_hour);
    st->wMinute = static_cast<WORD>(t.tm_min);
    st->wSecond = static_cast<WORD>(t.tm_sec);
    st->wMilliseconds = static_cast<WORD>(ms);
}

} // namespace

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    localtime_r(&ts.tv_sec, &t);
    toSystemTime(t, static_cast<int>(ts.tv_nsec / 1000000), lpSystemTime);
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    gmtime_r(&ts.tv_sec, &t);
    toSystemTime(t, static_cast<int>(ts.tv_nsec / 1000000), lpSystemTime);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    if (!lpSystemTimeAsFileTime)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // 100 ns intervals since 1601-01-01.
    uint64_t v = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ULL) * 10000000ULL +
                 static_cast<uint64_t>(ts.tv_nsec) / 100;
    lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(v);
    lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(v >> 32);
}
