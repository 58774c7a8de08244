#include "CaptureSink.h"

#include "CallbackInvoker.h"
#include "StatusCallbackSynchronizer.h"
#include "ThreadFunctor.h"

#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using zyk::CStatusCallbackSynchronizer;
using SynchronizerTest = zyktest::LoggerCaptureTest;

namespace {

// Ends a wait that would otherwise hang (by posting WM_QUIT to the waiting thread) and
// remembers that it had to.
class Watchdog {
public:
    explicit Watchdog(DWORD waitingThread) {
        m_thread = std::thread([this, waitingThread] {
            std::unique_lock<std::mutex> lock(m_lock);
            if (!m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_cancelled; })) {
                m_fired = true;
                PostThreadMessageA(waitingThread, WM_QUIT, 0, 0);
            }
        });
    }
    ~Watchdog() { cancel(); }
    bool cancel() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_cancelled = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_fired;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_cancelled = false;
    bool m_fired = false;
    std::thread m_thread;
};

// Runs body on a fresh thread, so that each case has a message queue of its own.
void onOwnThread(const std::function<void()>& body) {
    std::thread thread(body);
    thread.join();
}

void waitUntilLooping(const CStatusCallbackSynchronizer& sync) {
    while (!sync.continueModal())
        std::this_thread::yield();
    // Give the waiter time to block in GetMessageA; the result must not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

TEST_F(SynchronizerTest, CompletionFromAnotherThreadEndsTheLoopWithNothingElseQueued) {
    onOwnThread([this] {
        CStatusCallbackSynchronizer sync;
        Watchdog watchdog(GetCurrentThreadId());
        std::thread worker([&sync] {
            waitUntilLooping(sync);
            sync.onDone();
        });
        ZYKStatus status = sync.wait();
        worker.join();
        EXPECT_FALSE(watchdog.cancel()) << "the loop did not notice the completion";
        EXPECT_EQ(status, ZYK_OK);
        EXPECT_FALSE(sync.continueModal());
    });
    EXPECT_EQ(linesAt(zyk::LOG_DEBUG),
              std::vector<std::string>{"CStatusCallbackSynchronizer::onDone --- signal"});
    EXPECT_TRUE(linesAt(zyk::LOG_ALERT).empty());
}

TEST_F(SynchronizerTest, ErrorFromAnotherThreadGivesItsCode) {
    onOwnThread([] {
        CStatusCallbackSynchronizer sync;
        Watchdog watchdog(GetCurrentThreadId());
        std::thread worker([&sync] {
            waitUntilLooping(sync);
            sync.onError(ZYK_LOCK_FAILURE, "ignored");
        });
        EXPECT_EQ(sync.wait(), ZYK_LOCK_FAILURE);
        worker.join();
        EXPECT_FALSE(watchdog.cancel());
    });
    EXPECT_EQ(linesAt(zyk::LOG_DEBUG),
              std::vector<std::string>{
                  "CStatusCallbackSynchronizer::onDone --- signal, status: Device lock failure"});
}

TEST_F(SynchronizerTest, QuitDuringTheWaitGives104AndStaysPending) {
    onOwnThread([] {
        CStatusCallbackSynchronizer sync;
        DWORD self = GetCurrentThreadId();
        std::thread quitter([&sync, self] {
            waitUntilLooping(sync);
            PostThreadMessageA(self, WM_USER + 5, 0, 0);
            PostThreadMessageA(self, WM_QUIT, 3, 0);
        });
        EXPECT_EQ(sync.wait(), ZYK_ERROR_OCCURED);
        quitter.join();
        EXPECT_FALSE(sync.continueModal());
        MSG msg;
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(msg.wParam, 0u); // posted again with exit code 0
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    });
}

TEST_F(SynchronizerTest, CompletionBeforeWaitReturnsAtOnceWithoutALoop) {
    onOwnThread([] {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        CStatusCallbackSynchronizer sync;
        sync.onError(ZYK_LOCK_FAILURE, "");
        // A loop would take this message off the queue.
        ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 7, 0, 0));
        Watchdog watchdog(GetCurrentThreadId());
        EXPECT_EQ(sync.wait(), ZYK_LOCK_FAILURE);
        EXPECT_FALSE(watchdog.cancel());
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 7, WM_USER + 7, PM_REMOVE));
        EXPECT_EQ(sync.wait(), ZYK_LOCK_FAILURE); // still done
    });
}

TEST_F(SynchronizerTest, AfterALoopEndsTheSynchronizerWaitsForTheNextCompletion) {
    onOwnThread([] {
        CStatusCallbackSynchronizer sync;
        Watchdog watchdog(GetCurrentThreadId());
        std::thread first([&sync] {
            waitUntilLooping(sync);
            sync.onError(ZYK_COMM_FAILURE, "");
        });
        EXPECT_EQ(sync.wait(), ZYK_COMM_FAILURE);
        first.join();
        std::thread second([&sync] {
            waitUntilLooping(sync);
            sync.onDone();
        });
        EXPECT_EQ(sync.wait(), ZYK_OK);
        second.join();
        EXPECT_FALSE(watchdog.cancel());
    });
}

TEST_F(SynchronizerTest, CompletionsRacingTheLoopStartAreNeverLost) {
    // The completing thread finishes after a delay swept across the start of the wait:
    // before the loop starts, while it starts, or once it blocks. Every order must end the
    // wait. Stale wake-up messages are drained each round so that none can hide a lost
    // completion.
    m_logger->disableSeverities(zyk::LOG_DEBUG);
    onOwnThread([] {
        Watchdog watchdog(GetCurrentThreadId());
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        for (int i = 0; i < 400 && !::testing::Test::HasFailure(); ++i) {
            CStatusCallbackSynchronizer sync;
            ZYKStatus code = 300 + (i % 3);
            std::atomic<bool> go{false};
            std::thread worker([&sync, &go, code, i] {
                while (!go.load())
                    std::this_thread::yield();
                auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 40);
                while (std::chrono::steady_clock::now() < until) {
                }
                sync.onError(code, "");
            });
            go = true;
            ZYKStatus status = sync.wait();
            worker.join();
            ASSERT_EQ(status, code) << "iteration " << i;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                ASSERT_EQ(msg.message, static_cast<UINT>(WM_NULL));
        }
        EXPECT_FALSE(watchdog.cancel());
    });
}

TEST_F(SynchronizerTest, CompletionOnAShortLivedThreadMayOutliveTheWait) {
    // The waiter returns, and destroys the synchronizer, as soon as it sees the completion,
    // while the completing thread may still be leaving onError.
    m_logger->disableSeverities(zyk::LOG_DEBUG);
    onOwnThread([] {
        Watchdog watchdog(GetCurrentThreadId());
        for (int i = 0; i < 200 && !::testing::Test::HasFailure(); ++i) {
            CStatusCallbackSynchronizer sync;
            ASSERT_TRUE(zyk::startCallbackThread(new zyk::CErrorCallbackInvoker(&sync, ZYK_NOT_READY, "")));
            ASSERT_EQ(sync.wait(), ZYK_NOT_READY) << "iteration " << i;
        }
        EXPECT_FALSE(watchdog.cancel());
    });
}

namespace {

// Lets a test act on the completing thread after the done flag is set and before the
// loop is told to stop: the waiter is woken there and must still end cleanly.
class PausingSynchronizer : public CStatusCallbackSynchronizer {
public:
    explicit PausingSynchronizer(DWORD waiter) : m_waiter(waiter) {
        observeSignal(&PausingSynchronizer::inBetween, this);
    }
    std::atomic<bool> firstWaitReturned{false};

private:
    static void inBetween(void* arg) {
        auto* self = static_cast<PausingSynchronizer*>(arg);
        PostThreadMessageA(self->m_waiter, WM_USER + 9, 0, 0);
        // The waiter leaves its loop either way; give it a generous margin to do so.
        for (int i = 0; i < 2000 && !self->firstWaitReturned.load(); ++i)
            Sleep(10);
    }
    DWORD m_waiter;
};

// Holds a completion between its done flag and the end of the loop until the waiter has
// returned and started its next wait, which the late end of the loop then reaches.
class LateEndingSynchronizer : public CStatusCallbackSynchronizer {
public:
    explicit LateEndingSynchronizer(DWORD waiter) : m_waiter(waiter) {
        observeSignal(&LateEndingSynchronizer::inBetween, this);
    }
    std::atomic<bool> firstWaitReturned{false};

private:
    static void inBetween(void* arg) {
        auto* self = static_cast<LateEndingSynchronizer*>(arg);
        PostThreadMessageA(self->m_waiter, WM_USER + 9, 0, 0);
        for (int i = 0; i < 2000 && !(self->firstWaitReturned.load() && self->continueModal()); ++i)
            Sleep(10);
    }
    DWORD m_waiter;
};

CStatusCallbackSynchronizer* g_nested = nullptr;
ZYKStatus g_nestedStatus = 0;

void CALLBACK waitAgainInside(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    PostQuitMessage(0);
    g_nestedStatus = g_nested->wait();
}

} // namespace

TEST_F(SynchronizerTest, AWaiterWokenWhileTheCompletionSignalsLeavesNoStaleStatus) {
    // Woken by another message while the completion is half-way, the waiter returns the
    // status; a second wait of the same synchronizer must then wait for a new completion
    // (here a WM_QUIT ends it with 104) and not return the first status again.
    onOwnThread([] {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        PausingSynchronizer sync(GetCurrentThreadId());
        Watchdog watchdog(GetCurrentThreadId());
        std::thread worker([&sync] {
            waitUntilLooping(sync);
            sync.onError(ZYK_LOCK_FAILURE, "");
        });
        EXPECT_EQ(sync.wait(), ZYK_LOCK_FAILURE);
        sync.firstWaitReturned = true;
        worker.join();
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        PostQuitMessage(0);
        EXPECT_EQ(sync.wait(), ZYK_ERROR_OCCURED) << "the first completion was seen twice";
        EXPECT_FALSE(watchdog.cancel());
    });
}

TEST_F(SynchronizerTest, TheLateEndOfAnEarlierCompletionDoesNotEndTheNextWait) {
    onOwnThread([] {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        const DWORD self = GetCurrentThreadId();
        LateEndingSynchronizer sync(self);
        Watchdog watchdog(self);
        std::thread worker([&sync, self] {
            waitUntilLooping(sync);
            sync.onError(ZYK_LOCK_FAILURE, "");
            // The next wait has no completion: the quit message ends it.
            PostThreadMessageA(self, WM_QUIT, 0, 0);
        });
        EXPECT_EQ(sync.wait(), ZYK_LOCK_FAILURE);
        sync.firstWaitReturned = true;
        EXPECT_EQ(sync.wait(), ZYK_ERROR_OCCURED) << "the first completion was seen twice";
        worker.join();
        EXPECT_FALSE(watchdog.cancel());
    });
}

TEST_F(SynchronizerTest, AWaitInsideARunningWaitLogsTheLoopAssertion) {
    onOwnThread([] {
        CStatusCallbackSynchronizer sync;
        Watchdog watchdog(GetCurrentThreadId());
        g_nested = &sync;
        ASSERT_NE(SetTimer(nullptr, 0, 1, &waitAgainInside), 0u);
        // The nested wait ends on the quit message, which passes out to this wait too.
        EXPECT_EQ(sync.wait(), ZYK_ERROR_OCCURED);
        EXPECT_EQ(g_nestedStatus, ZYK_ERROR_OCCURED);
        EXPECT_FALSE(watchdog.cancel());
        g_nested = nullptr;
    });
    auto alerts = linesAt(zyk::LOG_ALERT);
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts[0].rfind("zyk_assert --- [!(m_nFlags & MODALLOOP)] (", 0), 0u) << alerts[0];
}
