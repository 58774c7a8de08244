/*
 * Keeps one message queue per thread and decides which message that thread sees next. current()
 * makes the queue on first use and holds it in thread-local storage, while a map of weak pointers
 * lets other threads find it without keeping it alive. Other code appends under the kernel lock
 * and raises a change counter that waiting threads compare. The owner drains sent messages with
 * takeSent and the rest through peek, which tries posted messages, quit, paint and timers in that
 * order.
 */
#include "user/ThreadQueue.h"
#include "user/Paint.h"

#include "kernel/Clock.h"
#include "kernel/KernelObject.h"
#include "kernel/ThreadState.h"
#include "user/Dispatch.h"
#include "user/WindowTable.h"
#include "sim/machine/Protocol.h"

#include <algorithm>
#include <unordered_map>

namespace qmplat {

namespace {

// Allocated once and never freed, so a thread that ends during process shutdown can still erase
// its entry here.
std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>>& queues() {
    static auto* m = new std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>>;
    return *m;
}

// Owns the thread's queue; when the thread ends, its windows go and pending sends fail.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    // Runs while the thread's local storage is torn down. The answers and the window removal wait
    // until the lock is released, because destroyThreadWindows takes the same mutex and one thread
    // must not lock it twice.
    ~QueueHolder() {
        if (!queue)
            return;
        std::vector<std::shared_ptr<SentMessage>> unanswered;
        {
            std::lock_guard<std::mutex> g(kernelMutex());
            // Ending the queue and erasing its entry in one locked step leaves no moment when a
            // sender can find it by id and still queue a message.
            unanswered = queue->end();
            queues().erase(queue->threadId());
        }
        notifyKernel();
        for (auto& m : unanswered)
            answerRemote(*m, false, 0);
        destroyThreadWindows(queue->threadId());
    }
};

bool inRange(UINT message, UINT min, UINT max) {
    // A pair of zeros means no limit, while 0 with a non-zero max is an ordinary range: 0, 5
    // admits 0 to 5.
    if (min == 0 && max == 0)
        return true;
    return message >= min && message <= max;
}

} // namespace

bool matchesWindowFilter(HWND filter, HWND msgWnd) {
    if (filter == nullptr)
        return true;
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
        return msgWnd == nullptr;
    return msgWnd != nullptr && isSelfOrDescendant(filter, msgWnd);
}

std::shared_ptr<ThreadQueue> ThreadQueue::current() {
    thread_local QueueHolder holder;
    if (!holder.queue) {
        // Fetched before the lock, since currentThreadId takes the kernel lock itself on a
        // thread's first use.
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

void ThreadQueue::post(const MSG& msg) {
    m_posted.push_back(msg);
    ++m_changes;
}

bool ThreadQueue::send(const std::shared_ptr<SentMessage>& message) {
    if (m_ended)
        return false;
    m_sent.push_back(message);
    ++m_changes;
    return true;
}

std::shared_ptr<SentMessage> ThreadQueue::takeSent() {
    if (m_sent.empty())
        return nullptr;
    // Once popped, the message can no longer be withdrawn and end() will not answer it, so whoever
    // took it owes the answer.
    auto m = m_sent.front();
    m_sent.pop_front();
    return m;
}

bool ThreadQueue::withdraw(const std::shared_ptr<SentMessage>& message) {
    auto it = std::find(m_sent.begin(), m_sent.end(), message);
    if (it == m_sent.end())
        return false;
    m_sent.erase(it);
    return true;
}

void ThreadQueue::setQuit(int exitCode) {
    // Quit is a flag and not a queued message, so a second call before it is read only replaces
    // the exit code.
    m_quit = true;
    m_quitCode = exitCode;
    ++m_changes;
}

bool ThreadQueue::peek(HWND filter, UINT min, UINT max, bool remove, MSG* out) {
    for (auto it = m_posted.begin(); it != m_posted.end(); ++it) {
        // Messages that fail the filter keep their place, so a later call with a wider filter
        // still gets them in posting order.
        if (!inRange(it->message, min, max) || !matchesWindowFilter(filter, it->hwnd))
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
        out->time = static_cast<DWORD>(machineNowMs());
        if (remove)
            m_quit = false;
        return true;
    }
    // WM_PAINT after sent, posted and input messages, before WM_TIMER; it stays until the
    // window is validated.
    if (inRange(WM_PAINT, min, max) && nextPaintMessage(m_threadId, filter, out)) {
        out->time = static_cast<DWORD>(machineNowMs());
        return true;
    }
    if (m_timers.empty() || !inRange(WM_TIMER, min, max))
        return false;
    // One clock reading serves the scan and the rearming. A 100 ms timer due at 1000 but taken at
    // 1250 is next due at 1350.
    uint64_t now = machineNowMs();
    for (Timer& t : m_timers) {
        if (t.due > now || !matchesWindowFilter(filter, t.hwnd))
            continue;
        *out = MSG{};
        out->hwnd = t.hwnd;
        out->message = WM_TIMER;
        out->wParam = t.id;
        out->lParam = reinterpret_cast<LPARAM>(t.proc);
        out->time = static_cast<DWORD>(now);
        // One WM_TIMER per period however late the thread looks: the next comes a full
        // period after this one was taken.
        if (remove)
            t.due = now + t.elapse;
        return true;
    }
    return false;
}

bool ThreadQueue::hasMessages() const {
    if (!m_posted.empty() || !m_sent.empty() || m_quit)
        return true;
    return !m_timers.empty() && nextTimerDue() <= machineNowMs();
}

uint64_t ThreadQueue::nextTimerDue() const {
    uint64_t due = kNoDeadline;
    for (const Timer& t : m_timers)
        due = std::min(due, t.due);
    return due;
}

// Sent messages for the window stay queued, because their senders still wait for an answer.
void ThreadQueue::dropWindow(HWND hwnd) {
    m_posted.erase(
        std::remove_if(m_posted.begin(), m_posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
        m_posted.end());
    m_timers.erase(
        std::remove_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
        m_timers.end());
}

void ThreadQueue::setTimer(const Timer& timer) {
    // Counted for a replacement too, because the new due time may be earlier than the one a waiter
    // is sleeping towards.
    ++m_changes;
    for (Timer& t : m_timers) {
        if (t.hwnd == timer.hwnd && t.id == timer.id) {
            t = timer;
            return;
        }
    }
    m_timers.push_back(timer);
}

bool ThreadQueue::killTimer(HWND hwnd, UINT_PTR id) {
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == m_timers.end())
        return false;
    m_timers.erase(it);
    ++m_changes;
    return true;
}

bool ThreadQueue::hasTimer(HWND hwnd, UINT_PTR id, TIMERPROC proc) const {
    return std::any_of(m_timers.begin(), m_timers.end(),
                       [&](const Timer& t) { return t.hwnd == hwnd && t.id == id && t.proc == proc; });
}

std::vector<std::shared_ptr<SentMessage>> ThreadQueue::end() {
    m_ended = true;
    std::vector<std::shared_ptr<SentMessage>> out(m_sent.begin(), m_sent.end());
    m_sent.clear();
    for (auto& m : out) {
        m->done = true;
        m->failed = true;
        m->result = 0;
    }
    m_timers.clear();
    return out;
}

void readSentMessage(qmsim::proto::Reader& r, SentMessage& sent) {
    sent.msg.hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(r.u64()));
    sent.msg.message = r.u32();
    sent.msg.wParam = r.u64();
    sent.msg.lParam = static_cast<LPARAM>(r.u64());
    sent.data = r.str();
    // The sender's pointer means nothing in this process. lParam now points into sent.data, so the
    // record must stay where it is and its data unchanged while the message is in use.
    if (!sent.data.empty())
        sent.msg.lParam = reinterpret_cast<LPARAM>(sent.data.data());
    sent.msg.time = static_cast<DWORD>(machineNowMs());
}

bool deliverSent(const std::shared_ptr<SentMessage>& sent) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (auto w = findWindow(sent->msg.hwnd))
            if (auto q = ThreadQueue::find(w->thread))
                queued = q->send(sent);
    }
    if (queued)
        notifyKernel();
    return queued;
}

} // namespace qmplat
