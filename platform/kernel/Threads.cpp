/*
 * Runs Win32 threads on detached pthreads and keeps the per-thread id and queue of asynchronous
 * calls. CreateThread starts threadMain, which publishes its id, waits while suspended, runs the
 * routine, gives up what the thread owns and marks the ThreadObject ended. A ThreadRecord is built
 * the first time a thread asks for its id and is registered in a map, where queueApc finds the
 * queue that runPendingApcs empties on the owning thread. The map, the queues and the ThreadObject
 * state are shared under the kernel lock.
 */
#include "kernel/HandleTable.h"
#include "kernel/ThreadObject.h"
#include "kernel/ThreadState.h"

#include <atomic>
#include <deque>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace qmplat {

namespace {

struct ThreadRecord {
    DWORD tid = 0;
    std::deque<std::function<void()>> apcs; // guarded by the kernel lock
    ThreadRecord();
    ~ThreadRecord();
};

std::unordered_map<DWORD, ThreadRecord*>& records() {
    // Never destroyed, so a thread that ends while the process is exiting can still take its
    // record out.
    static auto* m = new std::unordered_map<DWORD, ThreadRecord*>;
    return *m;
}

// Lets hasPendingApc look for a record without building one; building it there would take the
// kernel lock its caller already holds.
thread_local ThreadRecord* t_record = nullptr;

ThreadRecord::ThreadRecord() : tid(static_cast<DWORD>(syscall(SYS_gettid))) {
    t_record = this;
    std::lock_guard<std::mutex> g(kernelMutex());
    records()[tid] = this;
}

// Ownership is given up before the lock is taken, because releaseThreadOwnership locks it itself.
// This also covers threads that did not come through threadMain. Erasing under the lock keeps
// queueApc from adding to a record that is going away.
ThreadRecord::~ThreadRecord() {
    releaseThreadOwnership();
    std::lock_guard<std::mutex> g(kernelMutex());
    records().erase(tid);
    t_record = nullptr;
}

ThreadRecord& record() {
    thread_local ThreadRecord r;
    return r;
}

// Thrown by ExitThread to unwind to the thread's start routine.
struct ThreadExit {
    DWORD code;
};

struct StartBlock {
    std::shared_ptr<ThreadObject> object;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

void* threadMain(void* arg) {
    std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(arg));
    auto& object = start->object;
    // Builds the record now, while the kernel lock is free.
    DWORD tid = record().tid;
    {
        std::unique_lock<std::mutex> lk(kernelMutex());
        // The id is published before the wait for resumption. CreateThread waits for it, and a
        // thread created suspended can only be resumed with the handle CreateThread returns, so
        // the reverse order would block both.
        object->threadId = tid;
        notifyKernel();
        kernelCondition().wait(lk, [&] { return !object->suspended; });
    }
    DWORD code = 0;
    try {
        code = start->routine(start->parameter);
    } catch (const ThreadExit& e) {
        code = e.code;
    }
    // Done before the thread counts as ended, so whoever waits for its handle finds its mutexes
    // already abandoned.
    releaseThreadOwnership();
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        // Set together with `ended` under one lock, so a waiter that sees the thread ended also
        // reads its final code.
        object->exitCode = code;
        object->ended = true;
    }
    notifyKernel();
    return nullptr;
}

} // namespace

DWORD currentThreadId() { return record().tid; }

bool queueApc(DWORD threadId, std::function<void()> call) {
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto it = records().find(threadId);
        if (it == records().end())
            return false;
        // Still under the lock of the look-up, so the target thread cannot remove its record in
        // between. The notification afterwards lets an alertable wait notice the call.
        it->second->apcs.push_back(std::move(call));
    }
    notifyKernel();
    return true;
}

bool hasPendingApc() { return t_record && !t_record->apcs.empty(); }

void runPendingApcs() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> g(kernelMutex());
            if (!t_record)
                return;
            auto& q = t_record->apcs;
            if (q.empty())
                return;
            call = std::move(q.front());
            q.pop_front();
        }
        // Runs without the lock, so the call may itself use kernel objects or queue more calls.
        // Calls run in the order they were queued, and the loop goes on until the queue is empty,
        // including those added meanwhile.
        call();
    }
}

} // namespace qmplat

using namespace qmplat;

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    object->suspended = (dwCreationFlags & CREATE_SUSPENDED) != 0;
    auto* start = new StartBlock{object, lpStartAddress, lpParameter};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Zero keeps the system's default. A request for 64 KiB is raised to 256 KiB, while 1 MiB is
    // used as given.
    if (dwStackSize > 0)
        pthread_attr_setstacksize(&attr, std::max<size_t>(dwStackSize, 256 * 1024));
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, threadMain, start);
    pthread_attr_destroy(&attr);
    // threadMain frees the start block once it runs; when no thread was made, it must be freed
    // here.
    if (rc != 0) {
        delete start;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The id is known once the thread runs; CreateThread reports it, so wait for it.
    DWORD tid;
    {
        std::unique_lock<std::mutex> lk(kernelMutex());
        kernelCondition().wait(lk, [&] { return object->threadId != 0; });
        tid = object->threadId;
    }
    if (lpThreadId)
        *lpThreadId = tid;
    return insertHandle(object);
}

// The exception unwinds to threadMain, so destructors on the thread's stack run before the code is
// stored.
void WINAPI ExitThread(DWORD dwExitCode) { throw ThreadExit{dwExitCode}; }

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto t = lookupHandleAs<ThreadObject>(hThread);
    if (!t || !lpExitCode) {
        SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(kernelMutex());
    *lpExitCode = t->exitCode;
    return TRUE;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int) {
    if (hThread == currentThreadPseudoHandle() || lookupHandleAs<ThreadObject>(hThread))
        return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Answers the earlier suspend count, which is only 0 or 1 here: 1 for a thread that was held at
// its start, 0 for one already let go, and -1 for a bad handle.
DWORD WINAPI ResumeThread(HANDLE hThread) {
    auto t = lookupHandleAs<ThreadObject>(hThread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    DWORD previous;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        previous = t->suspended ? 1 : 0;
        t->suspended = false;
    }
    notifyKernel();
    return previous;
}

DWORD WINAPI GetCurrentThreadId(void) { return currentThreadId(); }
namespace {
// The process id, asked of the system once (every device open passes it); a child made by
// fork asks again.
std::atomic<pid_t> g_processId{0};
void forgetProcessId() { g_processId.store(0, std::memory_order_relaxed); }
} // namespace

DWORD WINAPI GetCurrentProcessId(void) {
    // Relaxed order is enough, as the number stands alone and threads racing here store the same
    // value. If the fork handler could not be registered, g_processId stays 0 and each call asks
    // the system.
    pid_t pid = g_processId.load(std::memory_order_relaxed);
    if (pid == 0) {
        // Kept only while a fork is sure to drop it.
        static const bool watched = pthread_atfork(nullptr, nullptr, forgetProcessId) == 0;
        pid = getpid();
        if (watched)
            g_processId.store(pid, std::memory_order_relaxed);
    }
    return static_cast<DWORD>(pid);
}
HANDLE WINAPI GetCurrentProcess(void) { return currentProcessPseudoHandle(); }
HANDLE WINAPI GetCurrentThread(void) { return currentThreadPseudoHandle(); }
void WINAPI ExitProcess(UINT uExitCode) { std::exit(static_cast<int>(uExitCode)); }
