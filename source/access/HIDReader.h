// The HID reader machinery of one process: the reader thread, its bounded job queue, and the
// bounded report queue of each exchange. Internal to the HID executor.
#pragma once

#include "WinCriticalSection.h"
#include "WinEvent.h"
#include "win32.h"

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

namespace zyk {

// A list with a capacity, a lock and two auto-reset events (not full, not empty). Waits are
// bounded: a push into a full queue and a pop from an empty one give up after their time.
template <class T> class CBoundedQueue {
public:
    explicit CBoundedQueue(size_t capacity) : m_capacity(capacity), m_notFull(false, false), m_notEmpty(false, false) {}

    // False when the queue stayed full for `timeoutMs` of machine time, or was closed.
    bool push(T item, int timeoutMs);
    // 1 with an item, 0 when the queue is closed and drained, -1 on time-out.
    int pop(T& item, int timeoutMs);
    // Later pops of a drained queue answer 0 at once; later pushes are refused.
    void close();

private:
    CWinCriticalSection m_lock;
    std::deque<T> m_list;
    size_t m_capacity;
    bool m_closed = false;
    CWinEvent m_notFull;
    CWinEvent m_notEmpty;
};

// One exchange's read job: the reports expected from the shared handle, read by the reader
// thread into the exchange's own queue (empty vector = a report that could not be read).
struct CHIDExchange {
    enum { REPORT_QUEUE_CAPACITY = 256 };

    CHIDExchange(HANDLE handle, DWORD expectedReports)
        : readHandle(handle), expected(expectedReports), reports(REPORT_QUEUE_CAPACITY), done(true, false) {}

    HANDLE readHandle;
    DWORD expected;
    CBoundedQueue<std::vector<BYTE>> reports;
    std::atomic<bool> abandoned{false}; // the exchange gave up: the reader stops reading for it
    CWinEvent done;    // set when the reader has finished the job (or skipped it)
};

class CHIDReader {
public:
    enum { JOB_QUEUE_CAPACITY = 100 };

    static CHIDReader& instance();

    // Starts the reader thread when it is not running; false when it cannot be started.
    bool ensureRunning();
    // Queues a job; false when the job queue stayed full or the reader is stopping.
    bool push(const std::shared_ptr<CHIDExchange>& job);
    // Ends the reader thread: a bounded wait, so process exit never hangs on it.
    void stop();

    struct State;

private:
    CHIDReader();
    std::shared_ptr<State> m_state;
};

} // namespace zyk
