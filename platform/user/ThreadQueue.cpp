#include "user/ThreadQueue.h"

#include "kernel/KernelObject.h"
#include "kernel/ThreadState.h"

#include <unordered_map>

namespace qmplat {

namespace {

WindowHooks g_hooks;

std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>>& queues() {
    static auto* m = new std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>>;
    return *m;
}

// Owns the thread's queue and unregisters it when the thread ends.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue)
            return;
        std::lock_guard<std::mutex> g(kernelMutex());
        queues().erase(queue->threadId());
    }
};

bool inRange(UINT message, UINT min, UINT max) {
    if (min == 0 && max == 0)
        return true;
    return message >= min && message <= max;
}

bool matchesWindow(HWND filter, HWND msgWnd) {
    if (filter == nullptr)
        return true;
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
        return msgWnd == nullptr;
    if (g_hooks.matchesWindow)
        return g_hooks.matchesWindow(filter, msgWnd);
    return filter == msgWnd;
}

} // namespace

const WindowHooks& windowHooks() { return g_hooks; }

void setWindowHooks(const WindowHooks& hooks) {
    std::lock_guard<std::mutex> g(kernelMutex());
    g_hooks = hooks;
}

std::shared_ptr<ThreadQueue> ThreadQueue::current() {
    thread_local QueueHolder holder;
    if (!holder.queue) {
        DWORD tid = currentThreadId();
        auto q = std::make_shared<ThreadQueue>(tid);
        std::lock_guard<std::mutex> g(kernelMutex());
        queues()[tid] = q;
        holder.queue = q;
    }
    return holder.queue;
}

std::shared_ptr<ThreadQueue> ThreadQueue::find(DWORD threadId) {
    auto it = queues().find(threadId);
    return it == queues().end() ? nullptr : it->second.lock();
}

void ThreadQueue::post(const MSG& msg) { m_posted.push_back(msg); }

void ThreadQueue::setQuit(int exitCode) {
    m_quit = true;
    m_quitCode = exitCode;
}

bool ThreadQueue::peek(HWND filter, UINT min, UINT max, bool remove, MSG* out) {
    if (g_hooks.pending && g_hooks.pending(m_threadId, filter, min, max, remove, out))
        return true;
    for (auto it = m_posted.begin(); it != m_posted.end(); ++it) {
        if (!inRange(it->message, min, max) || !matchesWindow(filter, it->hwnd))
            continue;
        *out = *it;
        if (remove)
            m_posted.erase(it);
        return true;
    }
    // WM_QUIT comes after every posted message, and only to a filter that admits it.
    if (m_quit && inRange(WM_QUIT, min, max)) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(m_quitCode);
        if (remove)
            m_quit = false;
        return true;
    }
    return false;
}

} // namespace qmplat
