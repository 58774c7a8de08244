#include "sim/drive/OverlapWorker.h"

#include <chrono>

namespace qmsim {

namespace {

// How long the thread looks for the next job before it sleeps: a burn's next sector comes
// within microseconds.
constexpr std::chrono::microseconds kLookFor{500};
// Pauses between two yields while looking: a yield is a system call, which would make the
// thread take a job up to a system call late.
constexpr unsigned kTurnsPerYield = 64;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

OverlapWorker::~OverlapWorker() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop.store(true, std::memory_order_release);
    }
    m_wake.notify_one();
    m_thread.join();
}

bool OverlapWorker::post(Job job, void* arg) {
    if (!m_awake.load(std::memory_order_seq_cst)) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_wakeAsked = true;
            if (!m_thread.joinable())
                m_thread = std::thread([this] { loop(); });
        }
        m_wake.notify_one();
        return false;
    }
    m_job = job;
    m_arg = arg;
    m_state.store(Posted, std::memory_order_seq_cst);
    return true;
}

void OverlapWorker::finish() {
    uint32_t s = Posted;
    if (m_state.compare_exchange_strong(s, Idle, std::memory_order_acq_rel)) {
        m_job(m_arg); // the thread never took it
        return;
    }
    for (unsigned turn = 0; m_state.load(std::memory_order_acquire) != Done; ++turn) {
        if (turn < 4096)
            pause();
        else
            std::this_thread::yield(); // the thread was preempted in the job
    }
    m_state.store(Idle, std::memory_order_relaxed);
}

void OverlapWorker::loop() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        m_wake.wait(g, [this] { return m_wakeAsked || m_stop.load(std::memory_order_acquire); });
        if (m_stop.load(std::memory_order_acquire))
            return;
        m_wakeAsked = false;
        m_awake.store(true, std::memory_order_seq_cst);
        g.unlock();
        auto until = Clock::now() + kLookFor;
        for (unsigned turn = 1; !m_stop.load(std::memory_order_acquire); ++turn) {
            uint32_t s = Posted;
            if (m_state.compare_exchange_strong(s, Running, std::memory_order_acq_rel)) {
                m_job(m_arg);
                m_onThread.fetch_add(1, std::memory_order_release);
                m_state.store(Done, std::memory_order_release);
                until = Clock::now() + kLookFor;
                turn = 0;
                continue;
            }
            if (turn % kTurnsPerYield != 0) {
                pause(); // a posted job is taken within a pause
                continue;
            }
            if (Clock::now() >= until)
                break;
            // Now and then a yield: a thread placed on the caller's processor, or on the one of
            // whoever the caller waits for, must not take its time for long.
            std::this_thread::yield();
        }
        // A job posted after this point finds the thread asleep when it is finished: the caller
        // takes it back.
        m_awake.store(false, std::memory_order_seq_cst);
        g.lock();
    }
}

} // namespace qmsim
