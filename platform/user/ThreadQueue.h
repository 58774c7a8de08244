// Per-thread message queues. A thread gets its queue at its first message call, as on Windows;
// PostThreadMessageA to a thread without one fails with ERROR_INVALID_THREAD_ID.
//
// A queue holds the messages sent to the thread's windows (handled inside the thread's next
// Get/Peek, or while it waits in a send of its own), the posted messages, the quit flag and
// the thread's timers. Everything here is guarded by the kernel lock.
#pragma once

#include "win32/user.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qmsim::proto {
class Reader;
}

namespace qmplat {

struct DirectPeer;

// A message sent to a window of another thread or process, waiting for its answer.
struct SentMessage {
    MSG msg{};
    // lParam points at this copy when the message came from another process with data.
    std::string data;
    // Non-zero when it came from another process: the answer goes back through the inbox.
    uint64_t remoteId = 0;
    // Set when it came over a direct connection: the answer goes back on it with this number.
    std::shared_ptr<DirectPeer> peer;
    uint64_t peerSeq = 0;
    bool done = false;
    bool failed = false; // the window or its thread went away, or the sender gave up
    LRESULT result = 0;
};

// Reads a message sent from another process as the service and direct peers carry it (window,
// message, wParam, lParam, data); lParam then points at the data when there is any.
void readSentMessage(qmsim::proto::Reader& r, SentMessage& sent);
// Queues a message sent from another process for its window's thread and wakes it; false when
// the window or its thread is gone.
bool deliverSent(const std::shared_ptr<SentMessage>& sent);

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    uint64_t due = 0; // machine ms
};

class ThreadQueue {
public:
    explicit ThreadQueue(DWORD threadId) : m_threadId(threadId) {}
    DWORD threadId() const { return m_threadId; }

    // The calling thread's queue, made on first use. When the thread ends, messages sent to it
    // are answered as failed and its windows are destroyed.
    static std::shared_ptr<ThreadQueue> current();
    // The queue of a thread of this process; null when it has none (kernel lock held).
    static std::shared_ptr<ThreadQueue> find(DWORD threadId);

    void post(const MSG& msg);
    // False when the thread has ended (the message is not queued).
    bool send(const std::shared_ptr<SentMessage>& message);
    std::shared_ptr<SentMessage> takeSent();
    bool hasSent() const { return !m_sent.empty(); }
    bool hasPosted() const { return !m_posted.empty() || m_quit; }
    // Takes back a sent message not yet handled; false when the thread already took it.
    bool withdraw(const std::shared_ptr<SentMessage>& message);
    void setQuit(int exitCode);

    // The first matching posted message, then WM_QUIT, then a due WM_TIMER; takes it when
    // `remove` (a timer then starts its next period).
    bool peek(HWND filter, UINT min, UINT max, bool remove, MSG* out);
    bool hasMessages() const;
    // Something the queue does not hold changed (a window needs painting): waits look again.
    void touch() { ++m_changes; }
    // Machine time of the next timer due, kNoDeadline without timers.
    uint64_t nextTimerDue() const;
    // Counts every change that can make a message available, so waits see new timers too.
    uint64_t changes() const { return m_changes; }

    // Drops the posted messages and timers of a destroyed window.
    void dropWindow(HWND hwnd);

    // Timers: replace one with the same window and id.
    void setTimer(const Timer& timer);
    bool killTimer(HWND hwnd, UINT_PTR id);
    bool hasTimer(HWND hwnd, UINT_PTR id, TIMERPROC proc) const;

    // The thread ends: answers what is still sent to it and refuses what comes later.
    std::vector<std::shared_ptr<SentMessage>> end();
    bool ended() const { return m_ended; }

private:
    DWORD m_threadId;
    std::deque<MSG> m_posted;
    std::deque<std::shared_ptr<SentMessage>> m_sent;
    std::vector<Timer> m_timers;
    bool m_quit = false;
    int m_quitCode = 0;
    bool m_ended = false;
    uint64_t m_changes = 0;
};

// Whether a message for `msgWnd` passes the window filter of Get/Peek: null takes every
// message, (HWND)-1 only thread messages, a window itself and its descendants (kernel lock held).
bool matchesWindowFilter(HWND filter, HWND msgWnd);

} // namespace qmplat
