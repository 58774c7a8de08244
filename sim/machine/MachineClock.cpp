/*
 * Converts between the host's monotonic clock and scaled machine time.
 */
#include "sim/machine/MachineClock.h"

namespace qmsim {

uint64_t MachineClock::nowMs() const {
    auto real = std::chrono::steady_clock::now().time_since_epoch();
    double realMs = std::chrono::duration<double, std::milli>(real).count();
    return static_cast<uint64_t>(realMs / m_scale);
}

std::chrono::nanoseconds MachineClock::toReal(uint64_t machineMs) const {
    double ns = static_cast<double>(machineMs) * m_scale * 1e6;
    // Casting a double beyond the int64_t range (about 9.22e18) is undefined, so longer spans
    // become the maximum duration.
    if (ns > 9.0e18)
        return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

} // namespace qmsim
