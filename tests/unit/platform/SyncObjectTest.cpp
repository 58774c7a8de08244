// In-process events and mutexes and the waits on them, on the manual machine clock where
// time matters.
#include "win32.h"
#include "qmplatform/testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Checks events, mutexes and waits, partly in real time and partly on a clock that moves when the
// test says so. Tests built on this fixture switch that clock on for their duration; a second
// thread waits or sleeps, measures its own elapsed ticks and raises an atomic flag, while the main
// thread moves the clock and watches the flag. Mutex tests use extra threads because ownership
// belongs to a thread. Results written by a second thread are read after it has ended.
class ManualClock : public ::testing::Test {
protected:
    void SetUp() override { qmplat::useManualClock(true); }
    // The clock mode is a switch outside the fixture, so it has to be turned back or later tests
    // would run on a clock that stands still.
    void TearDown() override { qmplat::useManualClock(false); }
    // Moves the clock by `first`, then by `step` at a time, until `done`, giving the other
    // thread a moment to notice after each move; answers the machine time moved. A thread
    // that was slow to start may take its deadline only after some moves, so tests check
    // what that thread measured itself, never that one exact move ended its wait.
    static uint64_t advanceUntil(const std::atomic<bool>& done, uint64_t first, uint64_t step) {
        uint64_t moved = 0;
        // The bound keeps a wait that never ends from hanging the loop: with 1 and 1000 it stops
        // once 100100 ms have been moved.
        for (uint64_t by = first; !done && moved < 100 * (first + step); by = step) {
            qmplat::advanceClock(by);
            moved += by;
            // These pauses are real time, up to 200 of at least 100 microseconds, so about 20 ms
            // or more per move.
            for (int i = 0; i < 200 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return moved;
    }
    static void waitUntil(const std::atomic<bool>& flag) {
        while (!flag)
            std::this_thread::yield();
    }
};

TEST(Events, AutoResetReleasesOneWaitManualResetStaysSet) {
    // Both kinds satisfy the first wait; the second tells them apart, since an auto-reset event is
    // consumed by the wait it releases.
    struct Row {
        BOOL manual;
        DWORD secondWait;
    } rows[] = {{FALSE, WAIT_TIMEOUT}, {TRUE, WAIT_OBJECT_0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.manual ? "manual reset" : "auto reset");
        HANDLE e = CreateEventA(nullptr, row.manual, FALSE, nullptr);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        ASSERT_TRUE(SetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(e, 0), row.secondWait);
        // Needed for the manual-reset row, where no wait clears the event.
        ResetEvent(e);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        CloseHandle(e);
    }
}

TEST(Events, SetFromAnotherThreadWakesWaiter) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The set may come before or after the wait begins; the event stays set until a wait takes it,
    // so both orders pass.
    std::thread setter([e] { SetEvent(e); });
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(e);
}

TEST(Events, PulseReleasesCurrentWaiterAndLeavesEventReset) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Lives on this stack and is used by the thread, so the test must not leave before the thread
    // has ended.
    struct Ctx {
        HANDLE e, waiting;
    } ctx{e, waiting};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* c = static_cast<Ctx*>(p);
            // Sent just before the real wait, so it says that the thread is running, not that it
            // is already blocked.
            SetEvent(c->waiting);
            return WaitForSingleObject(c->e, INFINITE);
        },
        &ctx, 0, nullptr);
    WaitForSingleObject(waiting, INFINITE);
    // The thread may not be blocked yet; pulse until it has been released.
    while (WaitForSingleObject(t, 0) == WAIT_TIMEOUT) {
        // A pulse with nobody waiting is lost and leaves the event unset, so repeating it does no
        // harm.
        PulseEvent(e);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    // A manual-reset event would stay set after SetEvent; a pulse must leave it reset.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(t);
    CloseHandle(waiting);
    CloseHandle(e);
}

TEST(Mutexes, RecursiveForOwnerExclusiveForOthers) {
    // Created already owned by this thread, which counts as the first acquisition.
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // recursion 2
    // The attempt has to come from another thread, because the owner's own wait would succeed
    // again.
    auto otherTry = [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 0); };
    HANDLE t = CreateThread(nullptr, 0, otherTry, m, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD r = 0;
    GetExitCodeThread(t, &r);
    EXPECT_EQ(r, WAIT_TIMEOUT);
    CloseHandle(t);

    EXPECT_TRUE(ReleaseMutex(m));
    // Two acquisitions need two releases; the third call below finds the mutex unowned and fails.
    EXPECT_TRUE(ReleaseMutex(m));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(m);
}

TEST(Mutexes, ReleaseByNonOwnerFails) {
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD { return ReleaseMutex(static_cast<HANDLE>(p)) ? 0 : GetLastError(); }, m, 0,
        nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD r = 0;
    GetExitCodeThread(t, &r);
    EXPECT_EQ(r, static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(t);
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST(Mutexes, AbandonedWhenOwnerThreadEnds) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 0); }, m, 0,
        nullptr);
    // The thread takes the mutex and ends without releasing it; waiting for its end makes sure the
    // abandonment has happened.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    // An abandoned wait still grants ownership, so this release must succeed.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    ReleaseMutex(m);
    CloseHandle(m);
}

TEST(WaitMultiple, AnyAnswersLowestSignaledIndexAllNeedsAll) {
    HANDLE e[3];
    for (auto& h : e)
        h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The higher index is set first, to show that the answer follows the array's order and not the
    // order of setting.
    SetEvent(e[2]);
    SetEvent(e[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(e[0]);
    EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_OBJECT_0);
    for (auto& h : e)
        CloseHandle(h);
}

TEST(WaitMultiple, BadArgumentsFail) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Just two entries are present although one row claims more than MAXIMUM_WAIT_OBJECTS, so the
    // count must be rejected before any handle is read.
    HANDLE bad[2] = {e, reinterpret_cast<HANDLE>(0x7777)};
    struct Row {
        DWORD count;
        const HANDLE* handles;
        DWORD error;
    } rows[] = {{0, bad, ERROR_INVALID_PARAMETER},
                {MAXIMUM_WAIT_OBJECTS + 1, bad, ERROR_INVALID_PARAMETER},
                {2, bad, ERROR_INVALID_HANDLE}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        SetLastError(0xdeadbeef);
        EXPECT_EQ(WaitForMultipleObjects(row.count, row.handles, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), row.error);
    }
    CloseHandle(e);
}

TEST_F(ManualClock, TimedWaitEndsOnlyWhenClockPassesTimeout) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> started{false}, done{false};
    DWORD result = 0xFFFF, waited = 0;
    std::thread waiter([&] {
        // Taken before the flag is raised, and so before the main thread moves the clock; the
        // measured time can't miss a move.
        DWORD start = GetTickCount();
        started = true;
        result = WaitForSingleObject(e, 15000);
        waited = GetTickCount() - start;
        // Raised last, after both results are stored.
        done = true;
    });
    waitUntil(started);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done) << "wait ended without the clock moving";
    // One millisecond short of the 15000 time-out, so the wait must still be held.
    qmplat::advanceClock(14999);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done) << "wait ended before its time-out";
    advanceUntil(done, 1, 1000);
    waiter.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    // More than 15000 is allowed, since a thread that set its deadline late needs further moves to
    // reach it.
    EXPECT_GE(waited, 15000u);
    CloseHandle(e);
}

TEST_F(ManualClock, SleepAndTickCountFollowTheClock) {
    DWORD before = GetTickCount();
    std::atomic<bool> started{false}, woke{false};
    DWORD slept = 0;
    std::thread sleeper([&] {
        DWORD start = GetTickCount();
        started = true;
        Sleep(60000);
        slept = GetTickCount() - start;
        woke = true;
    });
    waitUntil(started);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    uint64_t moved = advanceUntil(woke, 60000, 10000);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_GE(slept, 60000u);
    // The manual clock moves by nothing but advanceClock, so the tick difference equals the total
    // moved exactly.
    EXPECT_EQ(GetTickCount() - before, moved);
}

// Zero means the time ran out; a queued call would have given WAIT_IO_COMPLETION.
TEST(AlertableWait, SleepExWithoutQueuedCallsTimesOut) { EXPECT_EQ(SleepEx(0, TRUE), 0u); }

} // namespace
