// Per-thread message queues. A thread gets its queue at its first message call, as on Windows;
// PostThreadMessageA to a thread without one fails with ERROR_INVALID_THREAD_ID.
//
// The window layer hooks in through WindowHooks: it decides which window a filter matches,
// dispatches window messages, and may offer messages of its own (sent messages, timers, paint)
// through `pending` before the queue is searched.
#pragma once

#include "win32/messages.h"

#include <deque>
#include <memory>

namespace qmplat {

struct WindowHooks {
    // True when a message for `msgWnd` matches the filter window `filter` (non-null, not -1).
    bool (*matchesWindow)(HWND filter, HWND msgWnd) = nullptr;
    LRESULT (*dispatch)(const MSG* msg) = nullptr;
    BOOL (*translate)(const MSG* msg) = nullptr;
    // Called with the kernel lock held before posted messages are searched; may fill *msg and
    // answer true. `remove` says whether the caller takes the message.
    bool (*pending)(DWORD threadId, HWND filter, UINT min, UINT max, bool remove, MSG* msg) = nullptr;
};
void setWindowHooks(const WindowHooks& hooks);

class ThreadQueue {
public:
    explicit ThreadQueue(DWORD threadId) : m_threadId(threadId) {}
    DWORD threadId() const { return m_threadId; }

    // The calling thread's queue, made on first use.
    static std::shared_ptr<ThreadQueue> current();
    // The queue of a thread of this process; null when it has none.
    static std::shared_ptr<ThreadQueue> find(DWORD threadId);

    // All below need the kernel lock held.
    void post(const MSG& msg);
    void setQuit(int exitCode);
    // Finds the first matching message (posted ones first, then WM_QUIT); takes it when `remove`.
    bool peek(HWND filter, UINT min, UINT max, bool remove, MSG* out);
    bool hasMessages() const { return !m_posted.empty() || m_quit; }

private:
    DWORD m_threadId;
    std::deque<MSG> m_posted;
    bool m_quit = false;
    int m_quitCode = 0;
};

} // namespace qmplat
