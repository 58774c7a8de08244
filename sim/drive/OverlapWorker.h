// A thread that runs one short job beside its caller, so that two system calls of a command
// overlap instead of following each other (a burn checks its extent record while the sector
// goes into the image). After a job the thread keeps looking for the next one for a while
// without sleeping, then sleeps; a caller that finds it asleep wakes it for later jobs and runs
// the job itself. Either way a job runs exactly once and is done when `run` returns.
//
// One caller at a time (the firmware serialises its commands); the thread starts with the
// first job and ends with the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qmsim {

class OverlapWorker {
public:
    using Job = void (*)(void*);

    OverlapWorker() = default;
    ~OverlapWorker();
    OverlapWorker(const OverlapWorker&) = delete;
    OverlapWorker& operator=(const OverlapWorker&) = delete;

    // Runs job(arg) beside meanwhile() (called on this thread); returns when both are done.
    template <class Meanwhile>
    void run(Job job, void* arg, Meanwhile&& meanwhile) {
        const bool posted = post(job, arg);
        struct Finish {
            OverlapWorker* worker;
            bool posted;
            Job job;
            void* arg;
            ~Finish() {
                if (posted)
                    worker->finish();
                else
                    job(arg);
            }
        } finish{this, posted, job, arg};
        meanwhile();
    }

    // Jobs the thread ran (not the caller); for tests.
    uint64_t jobsOnThread() const { return m_onThread.load(std::memory_order_acquire); }
    // Whether the thread is looking for work now; for tests.
    bool awake() const { return m_awake.load(std::memory_order_seq_cst); }

private:
    enum State : uint32_t { Idle, Posted, Running, Done };

    // Leaves the job for the thread and answers true when it is awake; otherwise wakes it
    // (starting it the first time) and answers false: the caller runs the job.
    bool post(Job job, void* arg);
    // Waits until the thread has run the posted job, or takes the job back and runs it here
    // when the thread has not started on it.
    void finish();
    void loop();

    std::atomic<uint32_t> m_state{Idle};
    Job m_job = nullptr; // written before Posted, read after taking Posted
    void* m_arg = nullptr;
    std::atomic<bool> m_awake{false};
    std::atomic<uint64_t> m_onThread{0};
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_wakeAsked = false;        // under m_lock
    std::atomic<bool> m_stop{false}; // set under m_lock, so that a sleeping thread hears it
    std::thread m_thread;
};

} // namespace qmsim
