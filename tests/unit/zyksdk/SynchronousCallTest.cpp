// The synchronous mode shared by the public facades: which form runs, when the caller waits,
// and what a report arriving after the waiter has gone may touch.
#include "SDKInitFlags.h"
#include "StatusCallback.h"
#include "SynchronousCall.h"

#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using zyk::CProgressCallback;
using zyk::CStatusCallback;
using zyk::runSynchronously;

namespace {

class CountingProgress : public CProgressCallback {
public:
    void progress(int percent) override {
        ++calls;
        total += percent;
    }
    std::atomic<int> calls{0};
    std::atomic<int> total{0};
};

// Posts WM_QUIT to the waiting thread when a wait outlasts a generous bound, so that a
// wrong wait fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(DWORD thread)
        : m_thread([this, thread] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (!m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; })) {
                  m_fired = true;
                  PostThreadMessageA(thread, WM_QUIT, 0, 0);
              }
          }) {}
    ~Watchdog() { cancel(); }
    bool cancel() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_fired;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;
};

// Each case on a thread of its own, so that it has a fresh message queue; the flag word is
// restored afterwards.
void onOwnThread(unsigned int flags, const std::function<void()>& body) {
    zyk::setSdkInitFlags(flags);
    std::thread thread(body);
    thread.join();
    zyk::setSdkInitFlags(0);
}

void drainQueue() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

} // namespace

TEST(SynchronousCallTest, WithoutTheFlagOnlyTheSynchronousFormRunsOnTheCallersThread) {
    onOwnThread(0, [] {
        CountingProgress progress;
        DWORD self = GetCurrentThreadId();
        DWORD ranOn = 0;
        CProgressCallback* seen = nullptr;
        bool handOffCalled = false;
        ZYKStatus result = runSynchronously(
            &progress,
            [&](CProgressCallback* p) {
                ranOn = GetCurrentThreadId();
                seen = p;
                return ZYK_LOCK_FAILURE;
            },
            [&](CStatusCallback*, CProgressCallback*, bool*) {
                handOffCalled = true;
                return ZYK_OK;
            });
        EXPECT_EQ(result, ZYK_LOCK_FAILURE);
        EXPECT_EQ(ranOn, self);
        EXPECT_EQ(seen, &progress);
        EXPECT_FALSE(handOffCalled);
    });
}

// A form that hands the callback on is waited for, however the report comes; its own return
// value does not count.
TEST(SynchronousCallTest, WithTheFlagTheReportedStatusIsReturned) {
    struct Case {
        const char* name;
        bool fromThread;
        ZYKStatus reported; // 0 onDone, else onError
        ZYKStatus returned;
    } cases[] = {
        {"done from a thread", true, ZYK_OK, ZYK_OK_ALREADY},
        {"error from a thread", true, ZYK_NOT_CONNECTED, ZYK_OK},
        {"done before the call returns", false, ZYK_OK, ZYK_CONFIG_ERROR},
        {"error before the call returns", false, ZYK_LOCK_FAILURE, ZYK_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onOwnThread(zyk::INIT_FLAG_ASYNC, [&c] {
            Watchdog watchdog(GetCurrentThreadId());
            std::thread worker;
            ZYKStatus result = runSynchronously(
                nullptr, [](CProgressCallback*) { return ZYK_INTERNAL_ERROR; },
                [&](CStatusCallback* callback, CProgressCallback*, bool* handedOn) {
                    *handedOn = true;
                    auto report = [callback, code = c.reported] {
                        if (code == ZYK_OK)
                            callback->onDone();
                        else
                            callback->onError(code, "failed");
                    };
                    if (c.fromThread)
                        worker = std::thread([report] {
                            Sleep(50);
                            report();
                        });
                    else
                        report();
                    return c.returned;
                });
            if (worker.joinable())
                worker.join();
            EXPECT_FALSE(watchdog.cancel()) << "the wait did not end on the report";
            EXPECT_EQ(result, c.reported);
        });
    }
}

// Refusals report nothing: their result comes at once (the watchdog would end a wait with 104).
TEST(SynchronousCallTest, WithTheFlagARefusalReturnsAtOnce) {
    for (ZYKStatus refusal : {ZYK_NOT_SUPPORTED, ZYK_WRONG_PARAMETERS, ZYK_WRITE_PROTECTED, ZYK_OK_ALREADY}) {
        SCOPED_TRACE(refusal);
        onOwnThread(zyk::INIT_FLAG_ASYNC, [refusal] {
            Watchdog watchdog(GetCurrentThreadId());
            ZYKStatus result = runSynchronously(
                nullptr, [](CProgressCallback*) { return ZYK_INTERNAL_ERROR; },
                [refusal](CStatusCallback*, CProgressCallback*, bool*) { return refusal; });
            EXPECT_FALSE(watchdog.cancel());
            EXPECT_EQ(result, refusal);
        });
    }
}

TEST(SynchronousCallTest, WithTheFlagProgressReachesTheCallerDuringTheWait) {
    onOwnThread(zyk::INIT_FLAG_ASYNC, [] {
        Watchdog watchdog(GetCurrentThreadId());
        CountingProgress progress;
        std::thread worker;
        ZYKStatus result = runSynchronously(
            &progress, [](CProgressCallback*) { return ZYK_INTERNAL_ERROR; },
            [&](CStatusCallback* callback, CProgressCallback* forwarder, bool* handedOn) {
                EXPECT_NE(forwarder, &progress) << "the caller's callback must not be handed on itself";
                *handedOn = true;
                worker = std::thread([callback, forwarder] {
                    forwarder->progress(10);
                    forwarder->progress(20);
                    callback->onDone();
                });
                return ZYK_OK;
            });
        worker.join();
        EXPECT_FALSE(watchdog.cancel());
        EXPECT_EQ(result, ZYK_OK);
        EXPECT_EQ(progress.calls.load(), 2);
        EXPECT_EQ(progress.total.load(), 30);
    });
}

// A WM_QUIT ends the wait with 104 and stays queued; the operation still holds the callback and
// the progress forwarder, and reports later: nothing of the caller's is touched then (under
// AddressSanitizer a use of the gone wait would be reported), and late progress is dropped.
TEST(SynchronousCallTest, WithTheFlagQuitEndsTheWaitAndALateReportTouchesNothingOfTheCaller) {
    CountingProgress progress;
    std::atomic<bool> callerLeft{false};
    std::atomic<bool> lateReportDone{false};
    std::thread worker;
    onOwnThread(zyk::INIT_FLAG_ASYNC, [&] {
        DWORD self = GetCurrentThreadId();
        ZYKStatus result = runSynchronously(
            &progress, [](CProgressCallback*) { return ZYK_INTERNAL_ERROR; },
            [&](CStatusCallback* callback, CProgressCallback* forwarder, bool* handedOn) {
                *handedOn = true;
                worker = std::thread([&, callback, forwarder, self] {
                    PostThreadMessageA(self, WM_QUIT, 0, 0);
                    for (int i = 0; i < 30000 && !callerLeft.load(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    forwarder->progress(40);
                    callback->onError(ZYK_COMM_FAILURE, "late");
                    lateReportDone = true;
                });
                return ZYK_OK;
            });
        EXPECT_EQ(result, ZYK_ERROR_OCCURED);
        MSG msg;
        EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
            << "the WM_QUIT is posted again";
        drainQueue();
        callerLeft = true;
    });
    worker.join();
    EXPECT_TRUE(callerLeft.load());
    EXPECT_TRUE(lateReportDone.load());
    EXPECT_EQ(progress.calls.load(), 0) << "progress after the caller left must be dropped";
}
