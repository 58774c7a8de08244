/*
 * Exercises the callback wrappers, the job thread, the loop thread base, the event and the
 * critical section, mostly with real threads. The test doubles report through events and atomics:
 * the worker side sets an event, the test waits for it and then reads the counters. Where an
 * exception must be swallowed on a worker thread, the proof is the text that reaches the captured
 * log. The loop tests choose in advance the step after which CountingLoop holds its own gate, so
 * step counts are exact and do not depend on timing.
 */
#include "CaptureSink.h"

#include "CallbackInvoker.h"
#include "LoopThread.h"
#include "StatusCallback.h"
#include "ThreadFunctor.h"
#include "WinCriticalSection.h"
#include "WinEvent.h"

#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using ThreadTest = zyktest::LoggerCaptureTest;

namespace {

// Keeps one text entry per call, in call order, so one comparison with an expected list shows both
// what ran and that nothing else did.
class RecordingCallback : public zyk::CStatusCallback {
public:
    void onDone() override { calls.push_back("done"); }
    void onError(ZYKStatus code, const char* message) override {
        // A null message is recorded as "<null>", which keeps it apart from an empty one and
        // avoids building a string from a null pointer.
        calls.push_back("error " + std::to_string(code) + " " + (message != nullptr ? message : "<null>"));
    }
    void onOther() { calls.push_back("other"); }
    std::vector<std::string> calls;
};

class ThrowingCallback : public zyk::CStatusCallback {
public:
    void onDone() override { throw std::runtime_error("done failed"); }
    // An int is no std::exception, so only a catch-all handler can stop it.
    void onError(ZYKStatus, const char*) override { throw 42; }
};

// Signals an event from its destructor, so a test can see the thread routine delete it.
class EventFunctor : public zyk::CThreadFunctor {
public:
    EventFunctor(zyk::CWinEvent& ran, zyk::CWinEvent& deleted, bool throws)
        : m_ran(ran), m_deleted(deleted), m_throws(throws) {}
    // The functor only refers to the events, so the test that owns them must wait for this signal
    // before they go out of scope.
    ~EventFunctor() override { m_deleted.set(); }
    void run() override {
        // Set before the throw, so the wait for it succeeds in the throwing case too.
        m_ran.set();
        if (m_throws)
            throw std::runtime_error("job failed");
    }

private:
    zyk::CWinEvent& m_ran;
    zyk::CWinEvent& m_deleted;
    bool m_throws;
};

} // namespace

TEST_F(ThreadTest, CallbackCallersForwardAndSwallowExceptions) {
    RecordingCallback client;
    zyk::CStatusCallbackCaller caller(&client);
    caller.onDone();
    caller.onError(ZYK_AUTH_FAILURE, "bad password");
    EXPECT_EQ(client.calls, (std::vector<std::string>{"done", "error 201 bad password"}));

    ThrowingCallback thrower;
    zyk::CStatusCallbackCaller guarded(&thrower);
    EXPECT_NO_THROW(guarded.onDone());
    EXPECT_NO_THROW(guarded.onError(ZYK_AUTH_FAILURE, ""));

    // With no client there is nothing to forward to, and both calls must simply return.
    zyk::CStatusCallbackCaller none(nullptr);
    EXPECT_NO_THROW(none.onDone());
    EXPECT_NO_THROW(none.onError(ZYK_OK, nullptr));
}

TEST_F(ThreadTest, InvokersCallTheirMemberWhenSet) {
    RecordingCallback client;
    zyk::CDoneCallbackInvoker(&client).run();
    // A null member pointer turns run into a no-op, as does the null client below, so these three
    // lines add a single "done".
    zyk::CDoneCallbackInvoker(&client, static_cast<zyk::CDoneCallbackInvoker::DoneMember>(nullptr)).run();
    zyk::CDoneCallbackInvoker(nullptr).run();

    std::string message = "copied";
    zyk::CErrorCallbackInvoker error(&client, ZYK_HA_FULL, message.c_str());
    // Changing the source after construction shows that the invoker holds its own copy: the entry
    // still reads "error 400 copied".
    message = "changed";
    error.run();
    zyk::CErrorCallbackInvoker(&client, ZYK_HA_FULL, nullptr).run();
    zyk::CErrorCallbackInvoker(nullptr, ZYK_HA_FULL, "x").run();
    zyk::CErrorCallbackInvoker(&client, ZYK_HA_FULL, "x", nullptr).run();
    EXPECT_EQ(client.calls, (std::vector<std::string>{"done", "error 400 copied", "error 400 <null>"}));
}

TEST_F(ThreadTest, CallbackThreadRunsAndDeletesItsJob) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        // The first argument selects manual reset, the second the initial state.
        zyk::CWinEvent ran(true, false);
        zyk::CWinEvent deleted(true, false);
        // The functor now belongs to the thread, which deletes it after run; the test keeps no
        // pointer to it.
        ASSERT_TRUE(zyk::startCallbackThread(new EventFunctor(ran, deleted, throws)));
        EXPECT_TRUE(ran.wait());
        EXPECT_TRUE(deleted.wait());
    }
    // The exception was logged and went no further (the process is still here).
    auto errors = linesAt(zyk::LOG_ERROR);
    // Only the second pass throws, so two threads leave one line, and it has to be logged before
    // the functor is deleted.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "CThreadFunctor --- exception in thread job: job failed");
    EXPECT_EQ(zyk::runThreadFunctor(nullptr), 0u);
}

TEST_F(ThreadTest, CallbackThreadSurvivesANonStandardException) {
    class Thrower : public zyk::CThreadFunctor {
    public:
        explicit Thrower(zyk::CWinEvent& deleted) : m_deleted(deleted) {}
        ~Thrower() override { m_deleted.set(); }
        // Takes the catch-all path, whose log line has no exception text to add.
        void run() override { throw 7; }

    private:
        zyk::CWinEvent& m_deleted;
    };
    zyk::CWinEvent deleted(true, false);
    ASSERT_TRUE(zyk::startCallbackThread(new Thrower(deleted)));
    EXPECT_TRUE(deleted.wait());
    EXPECT_EQ(linesAt(zyk::LOG_ERROR),
              std::vector<std::string>{"CThreadFunctor --- unknown exception in thread job"});
}

namespace {

// Counts steps; holds its own run gate after the step numbered holdAt.
class CountingLoop : public zyk::CLoopThread {
public:
    // Stops the thread here because it calls overrides and uses members of this class, which no
    // longer exist once the base destructor runs.
    ~CountingLoop() override { stop(); }

    std::atomic<int> steps{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    // Steps count from 1, so -1 never matches and means no hold; the same goes for stopAt.
    std::atomic<int> holdAt{-1};
    std::atomic<int> stopAt{-1};
    zyk::CWinEvent stopped{true, false};
    // Starts as true so that a false seen by the test can only come from onStart.
    std::atomic<bool> runningInStart{true};
    // Auto reset: each successful wait consumes the signal, so one event can report step 3 and
    // later step 6.
    zyk::CWinEvent held{false, false};

    void release() { releaseRunGate(); }
    // A plain bool read by the loop thread, so it must be set before start.
    bool failStep = false;

protected:
    void onStart() override {
        runningInStart = isRunning();
        ++starts;
    }
    void onStop() override {
        // Counted before the event is set, so whoever wakes on the event sees the new count.
        ++stops;
        stopped.set();
    }
    void step() override {
        int n = ++steps;
        // requestStop only asks. stop waits for onStop, which cannot run until this step has
        // returned.
        if (n == stopAt.load())
            requestStop();
        if (n == holdAt.load()) {
            // The gate is held before the event is set; the other way round, the test could
            // release it too early and the loop would then stay held.
            holdRunGate();
            held.set();
        }
        // The throw comes last, so counting and holding also work in a failing step.
        if (failStep)
            throw std::runtime_error("step failed");
    }
};

} // namespace

TEST_F(ThreadTest, LoopThreadStartsStepsAndStops) {
    CountingLoop loop;
    EXPECT_FALSE(loop.isRunning());
    loop.holdAt = 3;
    ASSERT_TRUE(loop.start());
    // start returns only after onStart, which ran before the running flag was set.
    EXPECT_EQ(loop.starts.load(), 1);
    EXPECT_FALSE(loop.runningInStart.load());
    EXPECT_TRUE(loop.isRunning());
    EXPECT_FALSE(loop.start()); // already running

    // The gate holds the loop after step 3.
    ASSERT_TRUE(loop.held.wait());
    // Gives a loop that ignored the gate time to take a fourth step.
    Sleep(20);
    EXPECT_EQ(loop.steps.load(), 3);

    // Set before the release, or the loop could run past step 6 without holding.
    loop.holdAt = 6;
    loop.release();
    ASSERT_TRUE(loop.held.wait());
    EXPECT_EQ(loop.steps.load(), 6);

    // Stopping releases a held gate; stop returns only after onStop.
    loop.stop();
    EXPECT_FALSE(loop.isRunning());
    EXPECT_EQ(loop.stops.load(), 1);
    EXPECT_EQ(loop.steps.load(), 6);
    loop.stop(); // nothing to do
    EXPECT_EQ(loop.stops.load(), 1);

    // A stopped loop can start again.
    loop.holdAt = 8;
    // The step counter carries on from 6 across the restart, so holding at 8 allows two more
    // steps.
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.held.wait());
    loop.stop();
    EXPECT_EQ(loop.starts.load(), 2);
    EXPECT_EQ(loop.stops.load(), 2);
    EXPECT_TRUE(linesAt(zyk::LOG_ALERT).empty());
}

TEST_F(ThreadTest, LoopThreadThatEndsByItselfCanBeStartedAndStoppedAgain) {
    CountingLoop loop;
    loop.stopAt = 2;
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.stopped.wait());
    loop.stopped.reset();
    // The event is set inside onStop, while the loop thread is still finishing, so the running
    // flag may clear a little later.
    while (loop.isRunning())
        std::this_thread::yield();
    EXPECT_EQ(loop.steps.load(), 2);
    loop.stop(); // nothing left to stop
    EXPECT_EQ(loop.stops.load(), 1);

    // The next run's stop must wait for that run's onStop.
    loop.stopAt = -1;
    loop.holdAt = 4;
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.held.wait());
    loop.stop();
    // A stop satisfied by the end of the first run would return early and could still find 1 here.
    EXPECT_EQ(loop.stops.load(), 2);
    EXPECT_FALSE(loop.isRunning());
}

TEST_F(ThreadTest, LoopThreadSurvivesAThrowingStep) {
    CountingLoop loop;
    loop.failStep = true;
    loop.holdAt = 2;
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.held.wait());
    // Stop before reading the log: step 2 signals held before it throws, so its line may not be
    // there yet.
    loop.stop();
    EXPECT_EQ(loop.steps.load(), 2);
    EXPECT_EQ(linesAt(zyk::LOG_ERROR),
              (std::vector<std::string>{"CLoopThread --- exception in step: step failed",
                                        "CLoopThread --- exception in step: step failed"}));
}

TEST_F(ThreadTest, WinEventWaitsSetsAndResets) {
    zyk::CWinEvent manual(true, false);
    ASSERT_TRUE(manual.isValid());
    // A timeout of 0 polls the state without blocking.
    EXPECT_FALSE(manual.wait(0));
    EXPECT_TRUE(manual.set());
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(0)); // manual reset stays signalled
    EXPECT_TRUE(manual.reset());
    EXPECT_FALSE(manual.wait(0));

    zyk::CWinEvent automatic(false, true);
    EXPECT_TRUE(automatic.wait(0));
    EXPECT_FALSE(automatic.wait(0)); // consumed by the first wait

    zyk::CWinEvent crossThread(true, false);
    std::thread setter([&crossThread] { crossThread.set(); });
    EXPECT_TRUE(crossThread.wait());
    // The lambda refers to crossThread, so the thread has to end before the event does.
    setter.join();

    manual.close();
    EXPECT_FALSE(manual.isValid());
    EXPECT_FALSE(manual.wait(0));
    // On a closed event even the wait without a timeout must return false at once instead of
    // blocking.
    EXPECT_FALSE(manual.wait());
    EXPECT_FALSE(manual.set());
    EXPECT_FALSE(manual.reset());
    manual.close(); // twice is harmless
}

TEST_F(ThreadTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
    zyk::CWinCriticalSection section;
    EXPECT_EQ(section.lock(), 0);
    EXPECT_EQ(section.lock(), 0); // recursive for its owner
    std::atomic<bool> entered{false};
    std::thread other([&] {
        zyk::CWinCriticalSectionLock guard(section);
        entered = true;
    });
    // Gives the other thread time to enter if the section failed to keep it out.
    Sleep(10);
    EXPECT_FALSE(entered.load());
    // Two locks need two unlocks; after this one the owner still holds the section.
    EXPECT_EQ(section.unlock(), 0);
    Sleep(10);
    EXPECT_FALSE(entered.load()); // still held once
    EXPECT_EQ(section.unlock(), 0);
    other.join();
    EXPECT_TRUE(entered.load());

    // A plain long, protected by nothing but the section: 4 threads of 10000 increments reach
    // 40000 only if none is lost.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                zyk::CWinCriticalSectionLock guard(section);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 40000);
}
