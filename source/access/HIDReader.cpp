#include "HIDReader.h"

#include "HIDExec.h"
#include "HIDHandleMgr.h"
#include "Logger.h"
#include "Singleton.h"

#include <cstring>

namespace zyk {

namespace {

// Machine milliseconds.
constexpr int READ_WAIT_MS = 500;
constexpr int READ_WAITS_PER_REPORT = 4;
constexpr int START_WAIT_MS = 5000;
constexpr int STOP_WAIT_MS = 5000;
constexpr int JOB_PUSH_WAIT_MS = 10000;
constexpr int CANCEL_WAITS = 20;

} // namespace

template <class T> bool CBoundedQueue<T>::push(T item, int timeoutMs) {
    DWORD start = GetTickCount();
    m_lock.lock();
    while (!m_closed && m_list.size() >= m_capacity) {
        m_lock.unlock();
        int left = timeoutMs - int(GetTickCount() - start);
        if (left <= 0 || !m_notFull.wait(left)) {
            m_lock.lock();
            if (!m_closed && m_list.size() >= m_capacity) {
                m_lock.unlock();
                return false;
            }
            break;
        }
        m_lock.lock();
    }
    if (m_closed) {
        m_lock.unlock();
        return false;
    }
    m_list.push_back(std::move(item));
    m_lock.unlock();
    m_notEmpty.set();
    return true;
}

template <class T> int CBoundedQueue<T>::pop(T& item, int timeoutMs) {
    DWORD start = GetTickCount();
    m_lock.lock();
    while (m_list.empty()) {
        if (m_closed) {
            m_lock.unlock();
            return 0;
        }
        m_lock.unlock();
        int left = timeoutMs - int(GetTickCount() - start);
        if (left <= 0 || !m_notEmpty.wait(left)) {
            m_lock.lock();
            if (m_list.empty()) {
                bool closed = m_closed;
                m_lock.unlock();
                return closed ? 0 : -1;
            }
            break;
        }
        m_lock.lock();
    }
    item = std::move(m_list.front());
    m_list.pop_front();
    bool more = !m_list.empty() || m_closed;
    m_lock.unlock();
    m_notFull.set();
    if (more) {
        m_notEmpty.set(); // auto-reset: keep the next pop from waiting for what is there
    }
    return 1;
}

template <class T> void CBoundedQueue<T>::close() {
    m_lock.lock();
    m_closed = true;
    m_lock.unlock();
    m_notEmpty.set();
    m_notFull.set();
}

template class CBoundedQueue<std::vector<BYTE>>;
template class CBoundedQueue<std::shared_ptr<CHIDExchange>>;

struct CHIDReader::State {
    CWinCriticalSection lock;
    bool running = false;
    bool stopping = false;
    CWinEvent started{false, false};
    CWinEvent stopped{false, false};
    CBoundedQueue<std::shared_ptr<CHIDExchange>> jobs{JOB_QUEUE_CAPACITY};
};

namespace {

// One read in flight. Allocated per read and kept until its completion routine ran, so a read
// that is still outstanding never shares its buffer or OVERLAPPED with a new one.
struct CReadSlot {
    BYTE buffer[CHIDExec::REPORT_SIZE];
    OVERLAPPED overlapped;
    bool completed = false;
    DWORD error = 0;
    DWORD bytes = 0;
};

void WINAPI onReadComplete(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
    CReadSlot* slot = static_cast<CReadSlot*>(overlapped->hEvent);
    slot->error = error;
    slot->bytes = bytes;
    slot->completed = true;
}

// Reads the job's reports one after the other; the exchange's queue is closed at the end, so
// its reads end at once when a report was lost.
void runJob(CHIDExchange& job) {
    for (DWORD n = 0; n < job.expected && !job.abandoned.load(); ++n) {
        CReadSlot* slot = new CReadSlot;
        std::memset(&slot->overlapped, 0, sizeof slot->overlapped);
        slot->overlapped.hEvent = slot; // no event: the completion routine finds its slot here
        if (!ReadFileEx(job.readHandle, slot->buffer, CHIDExec::REPORT_SIZE, &slot->overlapped,
                        onReadComplete)) {
            delete slot;
            break;
        }
        int waits = 0;
        while (!slot->completed) {
            DWORD r = SleepEx(READ_WAIT_MS, TRUE);
            if (slot->completed || r == WAIT_IO_COMPLETION) {
                continue;
            }
            if (job.abandoned.load() || ++waits >= READ_WAITS_PER_REPORT) {
                CancelIo(job.readHandle);
                for (int i = 0; i < CANCEL_WAITS && !slot->completed; ++i) {
                    SleepEx(READ_WAIT_MS, TRUE);
                }
                break;
            }
        }
        if (!slot->completed) {
            break; // the read is still outstanding: its slot is left to it
        }
        bool ok = slot->error == ERROR_SUCCESS && slot->bytes == CHIDExec::REPORT_SIZE;
        std::vector<BYTE> report;
        if (ok) {
            report.assign(slot->buffer, slot->buffer + CHIDExec::REPORT_SIZE);
        }
        delete slot;
        if (!ok) {
            break;
        }
        job.reports.push(std::move(report), JOB_PUSH_WAIT_MS);
    }
    job.reports.close();
}

DWORD WINAPI readerMain(LPVOID parameter) {
    std::shared_ptr<CHIDReader::State>* held = static_cast<std::shared_ptr<CHIDReader::State>*>(parameter);
    std::shared_ptr<CHIDReader::State> state = *held;
    delete held;
    state->lock.lock();
    state->running = true;
    state->lock.unlock();
    state->started.set();
    for (;;) {
        std::shared_ptr<CHIDExchange> job;
        int r = state->jobs.pop(job, 60000);
        if (r == 0 || (r == 1 && !job)) {
            break; // closed, or the empty job that stops the reader
        }
        if (r < 0) {
            continue;
        }
        runJob(*job);
        job->done.set();
    }
    state->lock.lock();
    state->running = false;
    state->lock.unlock();
    state->stopped.set();
    return 0;
}

// Stops the reader when the toolkit's singletons are destroyed at exit.
class CHIDReaderStopper {
public:
    // The reader reads from the handle manager's shared handles: made first, the manager
    // (and the factory it needs) is destroyed after the reader has stopped.
    CHIDReaderStopper() { CHIDHandleMgr::Instance(); }
    ~CHIDReaderStopper() { CHIDReader::instance().stop(); }
};

} // namespace

CHIDReader::CHIDReader() : m_state(std::make_shared<State>()) {}

CHIDReader& CHIDReader::instance() {
    // Never destroyed: the reader thread may outlive a stop that timed out.
    static CHIDReader* reader = new CHIDReader;
    return *reader;
}

bool CHIDReader::ensureRunning() {
    CSingleton<CHIDReaderStopper, 1>::Instance();
    CWinCriticalSectionLock guard(m_state->lock);
    if (m_state->running || m_state->stopping) {
        return m_state->running;
    }
    auto* held = new std::shared_ptr<State>(m_state);
    HANDLE thread = CreateThread(nullptr, 0, readerMain, held, 0, nullptr);
    if (!thread) {
        delete held;
        ZYK_LOG_ERROR("CHIDExecWin - reader thread not started");
        return false;
    }
    CloseHandle(thread);
    // The thread sets the running flag under this (recursive) lock's owner's feet: wait
    // for its started event without holding the lock.
    m_state->lock.unlock();
    bool started = m_state->started.wait(START_WAIT_MS);
    m_state->lock.lock();
    return started;
}

bool CHIDReader::push(const std::shared_ptr<CHIDExchange>& job) {
    return m_state->jobs.push(job, JOB_PUSH_WAIT_MS);
}

void CHIDReader::stop() {
    m_state->lock.lock();
    bool running = m_state->running;
    m_state->stopping = true;
    m_state->lock.unlock();
    if (!running) {
        return;
    }
    if (!m_state->jobs.push(nullptr, 0)) {
        m_state->jobs.close(); // full: closing ends the thread after its current job
    }
    m_state->stopped.wait(STOP_WAIT_MS);
}

} // namespace zyk
