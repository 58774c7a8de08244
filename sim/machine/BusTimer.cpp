/*
 * Jobs wait in a map sorted by real due time; after() fills it and wakes run(), which sleeps until
 * the earliest entry is due, all under one lock.
 */
#include "sim/machine/BusTimer.h"

#include "sim/machine/MachineClock.h"

namespace qmsim {

BusTimer::BusTimer(std::function<double()> scale) : m_scale(std::move(scale)) {}

BusTimer::~BusTimer() {
    stop();
}

void BusTimer::stop() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Set under the lock, so run() cannot miss it between its check and its wait.
        m_stopping = true;
        m_jobs.clear();
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void BusTimer::after(uint64_t machineMs, std::function<void()> job) {
    // The scale is read once, before locking; a later change does not move a waiting job.
    auto due = std::chrono::steady_clock::now() + MachineClock(m_scale ? m_scale() : 1.0).toReal(machineMs);
    std::lock_guard<std::mutex> g(m_lock);
    if (m_stopping)
        return;
    m_jobs.emplace(due, std::move(job));
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    // The new job may be due before the one run() sleeps for.
    m_changed.notify_all();
}

size_t BusTimer::pending() const {
    std::lock_guard<std::mutex> g(m_lock);
    // A running job has already left the map, so it is added here.
    return m_jobs.size() + m_running;
}

void BusTimer::run() {
    std::unique_lock<std::mutex> lk(m_lock);
    while (!m_stopping) {
        if (m_jobs.empty()) {
            m_changed.wait(lk);
            continue;
        }
        auto first = m_jobs.begin();
        // A copy: the wait gives up the lock, and stop() may drop the job (and its key) meanwhile.
        const auto due = first->first;
        if (std::chrono::steady_clock::now() < due) {
            m_changed.wait_until(lk, due);
            continue;
        }
        std::function<void()> job = std::move(first->second);
        m_jobs.erase(first);
        ++m_running;
        // Unlocked so that the job itself can call after() or pending().
        lk.unlock();
        job();
        lk.lock();
        --m_running;
    }
}

} // namespace qmsim
