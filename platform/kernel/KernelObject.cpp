/*
 * Gives in-process waits one lock and one condition to sleep on, and keeps a list of eventfds for
 * threads that sleep on a descriptor instead. A change of signal state reaches both groups through
 * notifyKernel. The descriptor list has a lock of its own, so notifying works whether or not the
 * caller holds the kernel lock.
 */
#include "kernel/KernelObject.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace qmplat {

std::mutex& kernelMutex() {
    static std::mutex* m = new std::mutex; // never destroyed: threads may outlive static destruction
    return *m;
}

std::condition_variable& kernelCondition() {
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}

namespace {
std::atomic<int> g_wakerCount{0};
std::mutex& wakerLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<int>& wakers() {
    static auto* v = new std::vector<int>;
    return *v;
}
} // namespace

void notifyKernel() {
    kernelCondition().notify_all();
    if (g_wakerCount.load() == 0)
        return;
    std::lock_guard<std::mutex> g(wakerLock());
    uint64_t one = 1;
    // A write can fail because the counter is full, but then the descriptor is already readable
    // and its thread wakes anyway.
    for (int fd : wakers())
        (void)!::write(fd, &one, sizeof one);
}

void addKernelWaker(int fd) {
    std::lock_guard<std::mutex> g(wakerLock());
    wakers().push_back(fd);
    ++g_wakerCount;
}

void removeKernelWaker(int fd) {
    std::lock_guard<std::mutex> g(wakerLock());
    auto& v = wakers();
    auto it = std::find(v.begin(), v.end(), fd);
    if (it != v.end()) {
        v.erase(it);
        --g_wakerCount;
    }
}

int threadKernelWaker() {
    struct Waker {
        int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ~Waker() {
            if (fd >= 0)
                ::close(fd);
        }
    };
    thread_local Waker waker;
    return waker.fd;
}

void drainKernelWaker(int fd) {
    uint64_t count;
    // One read takes the whole count and resets it; the next fails at once because the eventfd is
    // non-blocking, which ends the loop.
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

} // namespace qmplat
