#include "sim/drive/OverlapWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Tally {
    std::atomic<int> runs{0};
    std::atomic<std::thread::id> ranOn{};
    static void job(void* self) {
        auto* t = static_cast<Tally*>(self);
        t->ranOn.store(std::this_thread::get_id());
        t->runs.fetch_add(1);
    }
};

TEST(OverlapWorker, AnAsleepWorkerLeavesTheJobToTheCallerAfterItsOwnWork) {
    qmsim::OverlapWorker worker;
    ASSERT_FALSE(worker.awake());
    Tally tally;
    int seenDuringMeanwhile = -1;
    worker.run(&Tally::job, &tally, [&] { seenDuringMeanwhile = tally.runs.load(); });
    EXPECT_EQ(seenDuringMeanwhile, 0) << "the job waits for the caller's own work";
    EXPECT_EQ(tally.runs.load(), 1);
    EXPECT_EQ(tally.ranOn.load(), std::this_thread::get_id());
    EXPECT_EQ(worker.jobsOnThread(), 0u);
}

TEST(OverlapWorker, AnAwakeWorkerRunsTheJobWhileTheCallerWorks) {
    qmsim::OverlapWorker worker;
    Tally first;
    worker.run(&Tally::job, &first, [] {});
    // Each round: the caller's work waits a little for the job, which only the thread can have
    // run. A round that finds the thread asleep wakes it for the next.
    int overlapped = 0;
    for (int round = 0; round < 2000 && overlapped == 0; ++round) {
        Tally tally;
        bool sawJob = false;
        worker.run(&Tally::job, &tally, [&] {
            const auto until = Clock::now() + std::chrono::microseconds(200);
            while (tally.runs.load() == 0 && Clock::now() < until) {
            }
            sawJob = tally.runs.load() == 1;
        });
        EXPECT_EQ(tally.runs.load(), 1) << "round " << round;
        if (sawJob) {
            EXPECT_NE(tally.ranOn.load(), std::this_thread::get_id());
            ++overlapped;
        }
    }
    EXPECT_EQ(overlapped, 1) << "no job ran beside its caller";
    EXPECT_GE(worker.jobsOnThread(), 1u);
}

// Whatever the thread is doing when a job comes (looking, giving up, asleep), every job runs
// once and has run when `run` returns.
TEST(OverlapWorker, EveryJobRunsExactlyOnceWhateverTheThreadIsDoing) {
    qmsim::OverlapWorker worker;
    std::vector<int> runs(3000, 0);
    struct Slot {
        int* count;
        static void job(void* self) { ++*static_cast<Slot*>(self)->count; }
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        Slot slot{&runs[i]};
        worker.run(&Slot::job, &slot, [&] {
            // Work of a few microseconds, as a sector write takes, so that the thread can take
            // the job; now and then a gap long enough for it to fall asleep.
            const auto until = Clock::now() + std::chrono::microseconds(5);
            while (Clock::now() < until) {
            }
            if (i % 500 == 499)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        ASSERT_EQ(runs[i], 1) << "job " << i;
    }
    EXPECT_GT(worker.jobsOnThread(), 0u);
    EXPECT_LT(worker.jobsOnThread(), runs.size());
}

TEST(OverlapWorker, AJobHasRunWhenTheCallersWorkThrows) {
    qmsim::OverlapWorker worker;
    for (int i = 0; i < 2; ++i) { // asleep, then most likely awake
        Tally tally;
        EXPECT_THROW(worker.run(&Tally::job, &tally, [] { throw std::runtime_error("write failed"); }),
                     std::runtime_error);
        EXPECT_EQ(tally.runs.load(), 1);
    }
}

// Ending joins the thread whether it is starting, looking for work or asleep (a hang here ends
// the test binary by its time-out).
TEST(OverlapWorker, EndsWhetherStartingOrAsleep) {
    {
        qmsim::OverlapWorker starting;
        Tally tally;
        starting.run(&Tally::job, &tally, [] {});
    }
    {
        qmsim::OverlapWorker asleep;
        Tally tally;
        asleep.run(&Tally::job, &tally, [] {});
        // A thread slow to start may still be in its first look: give it up to five seconds.
        const auto until = Clock::now() + std::chrono::seconds(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (asleep.awake() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(asleep.awake()) << "the thread sleeps without work";
    }
}

} // namespace
