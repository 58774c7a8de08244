// Test hooks of the platform layer. Not part of win32.h: used by tests and qmsim only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qmplat {

// Every OutputDebugStringA call of this process while capturing, one entry per call.
void startDebugCapture();
std::vector<std::string> takeDebugCapture();
void stopDebugCapture();

// Manual machine clock: while on, waits end only when the clock is advanced.
void useManualClock(bool on);
void advanceClock(uint64_t machineMs);

// Reads QMSIM_MACHINE and the machine's profile again and drops this process's connections
// to the machine service, so that the next call reaches the machine now named.
void reloadMachine();

// While on, GetVersionExA fails for every structure size (ERROR_INVALID_PARAMETER).
void failVersionQueries(bool on);

// Host milliseconds a request the machine service answers at once may take before its call
// fails with ERROR_TIMEOUT (0: the default again).
void setServiceAnswerBound(uint64_t ms);

// Whether the first `bytes` of this thread's data window to the machine service hold only
// zeros (true when the thread has no window).
bool threadDataWindowClear(size_t bytes);

} // namespace qmplat
