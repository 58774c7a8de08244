// The machine clock: machine time runs at 1/scale of real time, the same in every process
// (it is derived from the host's monotonic clock, so no process needs to ask another).
#pragma once

#include <chrono>
#include <cstdint>

namespace qmsim {

class MachineClock {
public:
    explicit MachineClock(double scale = 1.0) : m_scale(scale > 0 ? scale : 1.0) {}

    double scale() const { return m_scale; }
    // Milliseconds of machine time since the host's monotonic origin.
    uint64_t nowMs() const;
    // Real duration of a span of machine time.
    std::chrono::nanoseconds toReal(uint64_t machineMs) const;

private:
    double m_scale;
};

} // namespace qmsim
