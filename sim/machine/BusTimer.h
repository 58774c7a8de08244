// A timer of the machine service: runs jobs after spans of machine time on one thread of its
// own, outside every request, in the order they fall due. Jobs still waiting when the timer is
// destroyed are dropped; a running job is waited for. Safe to call from several threads, and
// from a job.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace qmsim {

class BusTimer {
public:
    // `scale` answers the machine's time scale (real ms per machine ms) when a job is scheduled.
    explicit BusTimer(std::function<double()> scale);
    ~BusTimer();
    BusTimer(const BusTimer&) = delete;
    BusTimer& operator=(const BusTimer&) = delete;

    // Drops the waiting jobs, waits for a running one and ends the thread; later jobs are
    // dropped. Not to be called from a job.
    void stop();
    // Runs `job` once `machineMs` of machine time have passed.
    void after(uint64_t machineMs, std::function<void()> job);
    // Jobs scheduled and not yet finished.
    size_t pending() const;

private:
    void run();

    std::function<double()> m_scale;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_jobs;
    size_t m_running = 0;
    bool m_stopping = false;
    std::thread m_thread; // started on the first job
};

} // namespace qmsim
