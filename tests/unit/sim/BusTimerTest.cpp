// The machine service's timer: jobs run in the order they fall due, and stopping drops the
// waiting ones without touching them again.
#include "sim/machine/BusTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(BusTimerTest, JobsRunInTheOrderTheyFallDue) {
    qmsim::BusTimer timer([] { return 1.0 / 1000; });
    std::mutex lock;
    std::condition_variable done;
    bool released = false;
    std::vector<int> order;
    // A first job holds the timer's thread until all three are scheduled, so that their order
    // depends on when they fall due, not on when they were scheduled.
    timer.after(0, [&] {
        std::unique_lock<std::mutex> lk(lock);
        done.wait(lk, [&] { return released; });
    });
    for (int ms : {3000, 1000, 2000})
        timer.after(ms, [&, ms] {
            std::lock_guard<std::mutex> g(lock);
            order.push_back(ms);
            done.notify_all();
        });
    std::unique_lock<std::mutex> lk(lock);
    released = true;
    done.notify_all();
    ASSERT_TRUE(done.wait_for(lk, std::chrono::seconds(30), [&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1000, 2000, 3000}));
}

// The thread waits for a job far ahead when the timer stops: the job is dropped while the wait
// still holds its due time, which must not be read from the dropped job (AddressSanitizer
// sees it otherwise).
TEST(BusTimerTest, StopWhileWaitingForAJobDropsItCleanly) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> ran{false};
        qmsim::BusTimer timer([] { return 1.0; });
        timer.after(60000, [&] { ran = true; });
        // Let the thread reach its wait for the job.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        timer.stop();
        EXPECT_FALSE(ran.load());
        EXPECT_EQ(timer.pending(), 0u);
        // Later jobs are dropped.
        timer.after(0, [&] { ran = true; });
        EXPECT_EQ(timer.pending(), 0u);
        EXPECT_FALSE(ran.load());
    }
}

} // namespace
