// Handles, last error and threads.
#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace {

// Exercises handles, last error, threads, critical sections and interlocked operations through the
// Win32 calls. Threads hand results back through a pointer or their exit code, and the tests read
// these after waiting for the thread to end. Before a failure whose error code is checked, last
// error is set to a marker so that an older code cannot pass.
TEST(LastError, IsPerThread) {
    SetLastError(1234);
    DWORD seenInThread = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            SetLastError(77);
            *static_cast<DWORD*>(p) = GetLastError();
            return 0;
        },
        &seenInThread, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(seenInThread, 77u);
    EXPECT_EQ(GetLastError(), 1234u);
    CloseHandle(t);
}

TEST(Handles, CloseTwiceFailsAndValuesAreNotReused) {
    // Keeps the closed values too, so insert() reports a repeat even when the earlier handle is
    // long gone.
    std::set<HANDLE> seen;
    for (int i = 0; i < 50; ++i) {
        HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(seen.insert(h).second) << "handle value reused";
        ASSERT_TRUE(CloseHandle(h));
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0xdeadbeef);
        // Waiting on a closed handle must fail at once, not time out, even with a timeout of zero.
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(Handles, DuplicateKeepsObjectAlive) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE d = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &d, 0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_NE(d, e);
    // The event now lives through the duplicate alone; setting it and waiting on it both go
    // through d.
    CloseHandle(e);
    ASSERT_TRUE(SetEvent(d));
    EXPECT_EQ(WaitForSingleObject(d, 0), WAIT_OBJECT_0);
    CloseHandle(d);
}

// Hands the parameter back as the exit code. The step through uintptr_t is needed because a
// pointer can be wider than a DWORD.
DWORD WINAPI returnParam(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

TEST(Threads, ExitCodeIdAndSuspendedStart) {
    DWORD tid = 0;
    // Starting suspended makes the checks for a running thread certain: it cannot finish before
    // ResumeThread.
    HANDLE t = CreateThread(nullptr, 0, returnParam, reinterpret_cast<LPVOID>(42), CREATE_SUSPENDED, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, GetCurrentThreadId());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    // ResumeThread returns the suspend count from before the call, so 1 means that the thread now
    // runs.
    EXPECT_EQ(ResumeThread(t), 1u);
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(t);
}

TEST(Threads, ExitThreadEndsWithItsCode) {
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            // The differing codes, 9 here and 1 below, show which way the thread ended.
            ExitThread(9);
            return 1;
        },
        nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 9u);
    CloseHandle(t);
}

TEST(Threads, NullRoutineFails) {
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_EQ(cs.RecursionCount, 2);
    struct Ctx {
        CRITICAL_SECTION* cs;
        std::atomic<int> tried{0};
    } ctx{&cs};
    // Runs on another thread because the owner's own attempt would succeed. The exit code tells
    // whether the section was entered.
    auto tryOther = [](LPVOID p) -> DWORD {
        auto* c = static_cast<Ctx*>(p);
        BOOL got = TryEnterCriticalSection(c->cs);
        if (got)
            LeaveCriticalSection(c->cs);
        return got;
    };
    HANDLE t = CreateThread(nullptr, 0, tryOther, &ctx, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    // Starts at 1 so that a failed query cannot look like the expected 0.
    DWORD got = 1;
    GetExitCodeThread(t, &got);
    EXPECT_EQ(got, 0u) << "another thread entered a held section";
    CloseHandle(t);

    // Two entries need two leaves; after the first one the section is still held.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    t = CreateThread(nullptr, 0, tryOther, &ctx, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    GetExitCodeThread(t, &got);
    EXPECT_EQ(got, 1u);
    CloseHandle(t);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, CountsUnderContention) {
    // Static, so the lambda reaches them without a capture; a capturing lambda could not become a
    // thread routine.
    static CRITICAL_SECTION cs;
    static int counter;
    counter = 0;
    InitializeCriticalSection(&cs);
    auto work = [](LPVOID) -> DWORD {
        for (int i = 0; i < 10000; ++i) {
            EnterCriticalSection(&cs);
            // Reading and writing in separate steps would lose updates if two threads got in
            // together, leaving less than 4 * 10000.
            int v = counter;
            counter = v + 1;
            LeaveCriticalSection(&cs);
        }
        return 0;
    };
    HANDLE threads[4];
    for (auto& t : threads)
        t = CreateThread(nullptr, 0, work, nullptr, 0, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(counter, 40000);
    for (auto& t : threads)
        CloseHandle(t);
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnsTheDocumentedValues) {
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    // The last argument is the value compared with: v is 9, not 8, so it stays and 9 is returned.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9); // no exchange
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);
}

} // namespace
