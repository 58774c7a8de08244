// Posting, sending and receiving messages, timers and dispatch.
#include "kernel/Clock.h"
#include "kernel/KernelObject.h"
#include "kernel/ServiceClient.h"
#include "kernel/ThreadState.h"
#include "kernel/Wait.h"
#include "qmplatform/controlstate.h"
#include "user/ControlState.h"
#include "user/DirectChannel.h"
#include "user/Dispatch.h"
#include "user/Inbox.h"
#include "user/ThreadQueue.h"
#include "user/WindowTable.h"

#include <filesystem>
#include <unistd.h>

using namespace qmplat;

namespace qmplat {

// How many sent messages this thread is running at the moment. It is a count and not a flag
// because a window procedure that sends and waits can enter dispatchSentMessages again. Being
// thread_local it needs no lock, and it is returned by reference so that dispatchSentMessages can
// raise and lower it.
int& sentMessageDepth() {
    thread_local int depth = 0;
    return depth;
}

// The same count, but only of messages that came from another process. If a foreign message's
// procedure waits and a local one runs inside it, sentMessageDepth is 2 and this is 1.
int& foreignSentDepth() {
    thread_local int depth = 0;
    return depth;
}

// Stays true for local messages that run nested inside a foreign one.
bool handlingForeignMessage() {
    return foreignSentDepth() > 0;
}

// The answer goes back by the road the message came on. A message from this process has neither a
// remoteId nor a peer, so nothing goes out: its sender picks up result and done under the kernel
// lock.
void answerRemote(const SentMessage& message, bool ok, LRESULT result) {
    if (message.remoteId)
        Inbox::instance().reply(message.remoteId, ok, result);
    else if (message.peer)
        DirectChannel::instance().reply(message.peer, message.peerSeq, ok, result);
}

// Runs the queue's sent messages until none is left, including those that arrive meanwhile, and
// tells whether it ran one. The kernel lock is held on entry and on return but released around
// each call, so a caller must look again at whatever it read under the lock before.
bool dispatchSentMessages(std::unique_lock<std::mutex>& lk, ThreadQueue& queue) {
    bool any = false;
    while (auto sent = queue.takeSent()) {
        any = true;
        // The window procedure may call functions that lock the kernel mutex, which is not
        // recursive; keeping it here would deadlock them.
        lk.unlock();
        bool foreign = sent->remoteId != 0 || sent->peer != nullptr;
        ++sentMessageDepth();
        foreignSentDepth() += foreign ? 1 : 0;
        // A tool's question about a control is answered here, past every window procedure.
        LRESULT r = foreign && sent->msg.message == kControlStateMessage
                        ? answerControlState(sent->msg.hwnd, sent->msg.wParam)
                        : callWindow(sent->msg.hwnd, sent->msg.message, sent->msg.wParam, sent->msg.lParam);
        foreignSentDepth() -= foreign ? 1 : 0;
        --sentMessageDepth();
        answerRemote(*sent, true, r);
        lk.lock();
        // The result is stored before done and under the lock, so a sender that awaitAnswer finds
        // done for reads a complete answer. The notification then wakes that sender.
        sent->result = r;
        sent->done = true;
        notifyKernel();
    }
    return any;
}

// Waits for the answer while running what is sent to this thread. Without that, two threads
// sending to each other would block: A sends to B, B's procedure sends back to A, and B can only
// finish once A has run that message here.
bool awaitAnswer(std::unique_lock<std::mutex>& lk, const SentMessage& message, uint64_t deadline) {
    // The queue is made under the kernel lock on first use.
    lk.unlock();
    auto me = ThreadQueue::current();
    lk.lock();
    for (;;) {
        // Reads the inbox and the direct connections meanwhile when this thread has windows other
        // processes send to, so their sends reach it without the background threads.
        Inbox::instance().waitReading(lk, deadline, [&] { return message.done || me->hasSent(); });
        if (message.done)
            return true;
        // After running some messages the loop waits again with the same deadline. It is a point
        // in machine time, not a duration, so nested messages do not extend it.
        if (!dispatchSentMessages(lk, *me))
            return message.done; // the deadline passed
    }
}

} // namespace qmplat

namespace {

// Linux lists the threads of a process as directories under /proc/self/task. The error_code form
// turns a failed lookup into false instead of an exception.
bool isThreadOfThisProcess(DWORD tid) {
    std::error_code ec;
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid), ec);
}

// Posts through the service and returns a Win32 error code, leaving SetLastError to the caller.
// PostMessageA passes a window and thread 0, PostThreadMessageA a thread and no window; which of
// them is given also decides the error for an unreachable service.
uint32_t postRemote(HWND hwnd, DWORD thread, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!Inbox::instance().ensure())
        return hwnd ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID;
    qmsim::proto::Writer body;
    // The order and widths of these fields are the message format, so they can change only
    // together with the side that reads them.
    body.u64(reinterpret_cast<uintptr_t>(hwnd))
        .u32(thread)
        .u32(msg)
        .u64(wParam)
        .u64(static_cast<uint64_t>(lParam));
    uint32_t status = callService(qmsim::proto::Family::Windows, qmsim::proto::kWinPost, body, nullptr);
    if (status == ERROR_SERVICE_NOT_ACTIVE)
        return hwnd ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID;
    return status;
}

// The common send: a direct call on the owner thread, a queued message for another thread of
// this process, a message over the direct channel (or, failing that, through the service) for
// another process. `deadline` in machine ms.
bool sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t deadline, LRESULT* result) {
    DWORD self = currentThreadId(); // (its first use on a thread takes the kernel lock)
    std::unique_lock<std::mutex> lk(kernelMutex());
    auto w = findWindow(hwnd);
    if (!w) {
        // These handles cannot name a window of another process, so they fail here without being
        // sent out.
        bool dead = isOwnDeadHandle(hwnd) || hwnd == nullptr || hwnd == desktopWindow();
        lk.unlock();
        if (dead) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        DWORD error = 0;
        // Only Unavailable goes on to the service. Done and Failed are final, so a message that
        // failed on the direct channel is not sent a second time.
        switch (DirectChannel::instance().send(hwnd, msg, wParam, lParam, deadline, result, &error)) {
        case DirectChannel::SendResult::Done:
            return true;
        case DirectChannel::SendResult::Failed:
            SetLastError(error);
            return false;
        case DirectChannel::SendResult::Unavailable:
            break;
        }
        if (!Inbox::instance().send(hwnd, msg, wParam, lParam, deadline, result, &error)) {
            SetLastError(error);
            return false;
        }
        return true;
    }
    // The owner thread calls its procedure directly, with no queue and no deadline. The depth
    // counters stay as they are, so InSendMessage does not count such a call.
    if (w->thread == self) {
        WNDPROC proc = w->proc;
        lk.unlock();
        *result = proc ? proc(hwnd, msg, wParam, lParam) : 0;
        return true;
    }
    auto target = ThreadQueue::find(w->thread);
    // Shared with the target's queue: when the wait times out while the procedure is running,
    // dispatchSentMessages still writes result and done into it after this function has returned.
    auto sent = std::make_shared<SentMessage>();
    sent->msg.hwnd = hwnd;
    sent->msg.message = msg;
    sent->msg.wParam = wParam;
    sent->msg.lParam = lParam;
    sent->msg.time = static_cast<DWORD>(machineNowMs());
    // The kernel lock has been held since findWindow, so the window's thread and queue are looked
    // up and used as one step.
    if (!target || !target->send(sent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    notifyKernel();
    if (!awaitAnswer(lk, *sent, deadline)) {
        // Not taken yet: take it back, so that it never runs after the sender gave up.
        target->withdraw(sent);
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    if (sent->failed) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    *result = sent->result;
    return true;
}

// Finds the next message for Get/Peek, handling sent messages first.
bool nextMessage(std::unique_lock<std::mutex>& lk, ThreadQueue& q, LPMSG out, HWND hWnd, UINT min, UINT max,
                 bool remove) {
    // Sent messages run even for a peek that removes nothing. They go first so that whatever their
    // procedures post to this thread can already be found by the peek below.
    dispatchSentMessages(lk, q);
    return q.peek(hWnd, min, max, remove, out);
}

} // namespace

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.message = Msg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (auto q = ThreadQueue::find(idThread)) {
            q->post(msg);
            notifyKernel();
            return TRUE;
        }
    }
    // A thread of this process without a queue fails here; only ids foreign to the process go to
    // the service.
    if (idThread == 0 || isThreadOfThisProcess(idThread)) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    uint32_t status = postRemote(nullptr, idThread, Msg, wParam, lParam);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

// Queues the message and returns without waiting for it to be handled. A null window makes it a
// thread message for the caller.
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (!hWnd)
        return PostThreadMessageA(GetCurrentThreadId(), Msg, wParam, lParam);
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (auto w = findWindow(hWnd)) {
            auto q = ThreadQueue::find(w->thread);
            if (!q) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            MSG msg{};
            msg.hwnd = hWnd;
            msg.message = Msg;
            msg.wParam = wParam;
            msg.lParam = lParam;
            msg.time = static_cast<DWORD>(machineNowMs());
            q->post(msg);
            notifyKernel();
            return TRUE;
        }
        if (isOwnDeadHandle(hWnd) || hWnd == desktopWindow()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    uint32_t status = postRemote(hWnd, 0, Msg, wParam, lParam);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

// A failed send and a procedure that answers 0 both give 0 here.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    return sendMessage(hWnd, Msg, wParam, lParam, kNoDeadline, &r) ? r : 0;
}

// The return value only tells whether an answer came in time; the procedure's own result goes
// through lpdwResult, which may be null. The relative time-out is turned into a machine deadline
// once, at the start.
LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT, UINT uTimeout,
                                   PDWORD_PTR lpdwResult) {
    LRESULT r = 0;
    if (!sendMessage(hWnd, Msg, wParam, lParam, machineDeadline(uTimeout), &r))
        return 0;
    if (lpdwResult)
        *lpdwResult = static_cast<DWORD_PTR>(r);
    return 1;
}

BOOL WINAPI InSendMessage(void) {
    return sentMessageDepth() > 0 ? TRUE : FALSE;
}

DWORD WINAPI GetQueueStatus(UINT flags) {
    // Fetched before locking, because the first use on a thread makes the queue under the kernel
    // lock.
    auto q = ThreadQueue::current();
    std::lock_guard<std::mutex> g(kernelMutex());
    DWORD status = 0;
    if (q->hasSent())
        status |= QS_SENDMESSAGE;
    if (q->hasPosted())
        status |= QS_POSTMESSAGE;
    if (q->nextTimerDue() <= machineNowMs())
        status |= QS_TIMER;
    status &= flags;
    // Both words carry the same bits: a waiting sent message (0x40) and a due timer (0x10), both
    // asked for in flags, give 0x00500050.
    return (status << 16) | status;
}

// Returns -1 for a null lpMsg or a window that ownWindow does not find, 0 for WM_QUIT and 1 for
// other messages, so a caller that loops while the result is nonzero also goes on after an error.
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        SetLastError(ERROR_NOACCESS);
        return -1;
    }
    if (hWnd && hWnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
        std::lock_guard<std::mutex> g(kernelMutex());
        if (!ownWindow(hWnd))
            return -1;
    }
    auto q = ThreadQueue::current();
    std::unique_lock<std::mutex> lk(kernelMutex());
    while (!nextMessage(lk, *q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
        // Read under the same hold of the lock as the failed peek, so a post cannot slip in
        // between unnoticed. The wait looks for a change rather than for waiting messages, since a
        // queued message that the filter excludes would otherwise end it at once, over and over.
        uint64_t seen = q->changes();
        Inbox::instance().waitReading(lk, q->nextTimerDue(),
                                      [&] { return q->changes() != seen || q->hasSent(); });
    }
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    auto q = ThreadQueue::current();
    DirectChannel::instance().readWaiting(); // messages other processes sent straight here
    std::unique_lock<std::mutex> lk(kernelMutex());
    return nextMessage(lk, *q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0)
               ? TRUE
               : FALSE;
}

void WINAPI PostQuitMessage(int nExitCode) {
    auto q = ThreadQueue::current();
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        q->setQuit(nExitCode);
    }
    notifyKernel();
}

// Thread messages (no window) are not dispatched, except timer messages with a procedure.
// A timer procedure is called only when this thread has such a timer: a posted WM_TIMER cannot
// make the thread call an arbitrary address.
LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
    if (!lpMsg)
        return 0;
    // A timer message with a procedure ends here even when it names a window: the window procedure
    // does not get it.
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        bool known;
        {
            auto q = ThreadQueue::current();
            std::lock_guard<std::mutex> g(kernelMutex());
            known = q->hasTimer(lpMsg->hwnd, lpMsg->wParam, proc);
        }
        // Called with the lock released, since a timer procedure may well call SetTimer or
        // KillTimer, which take it.
        if (known)
            proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
        return 0;
    }
    if (!lpMsg->hwnd)
        return 0;
    WNDPROC proc;
    DWORD self = currentThreadId();
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = ownWindow(lpMsg->hwnd);
        if (!w)
            return 0;
        // A window's procedure runs on its owner's thread only, so a message passed to another
        // thread is refused.
        if (w->thread != self) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
        proc = w->proc;
    }
    return proc ? proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam) : 0;
}

// Returns at once when messages are already waiting, else on a queue change or when the next timer
// is due. It takes no message itself; that is left to a later GetMessageA or PeekMessageA.
BOOL WINAPI WaitMessage(void) {
    auto q = ThreadQueue::current();
    std::unique_lock<std::mutex> lk(kernelMutex());
    uint64_t seen = q->changes();
    Inbox::instance().waitReading(lk, q->nextTimerDue(),
                                  [&] { return q->hasMessages() || q->changes() != seen; });
    return TRUE;
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                       DWORD dwMilliseconds, DWORD) {
    if (nCount > MAXIMUM_WAIT_OBJECTS || (nCount > 0 && !pHandles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Holding the objects themselves keeps them alive through the wait, even if another thread
    // closes a handle. With nCount 0 the list is empty and only the queue can end the wait before
    // the time-out.
    std::vector<std::shared_ptr<KernelObject>> objects;
    if (!resolveWaitHandles(nCount, pHandles, &objects))
        return WAIT_FAILED;
    auto q = ThreadQueue::current();
    return waitForObjects(objects, fWaitAll != FALSE, dwMilliseconds, false,
                          [q] { return q->hasMessages(); });
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    static UINT_PTR nextThreadTimer = 0x7F00;
    Timer t;
    t.hwnd = hWnd;
    t.proc = lpTimerFunc;
    // Keeps the interval within the system's limits; 0 becomes USER_TIMER_MINIMUM, which is 10 ms.
    t.elapse = std::min<UINT>(std::max<UINT>(uElapse, USER_TIMER_MINIMUM), USER_TIMER_MAXIMUM);
    std::shared_ptr<ThreadQueue> q;
    DWORD self = currentThreadId();
    if (hWnd) {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = findWindow(hWnd);
        // A thread can set timers only for its own windows, because the timer goes into the
        // calling thread's queue.
        if (!w || w->thread != self) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    q = ThreadQueue::current();
    std::lock_guard<std::mutex> g(kernelMutex());
    if (hWnd) {
        t.id = nIDEvent;
    } else {
        // A thread timer keeps its id when the caller names one of its own, else gets a new one.
        t.id = nIDEvent && q->killTimer(nullptr, nIDEvent) ? nIDEvent : nextThreadTimer++;
    }
    t.due = machineNowMs() + t.elapse;
    q->setTimer(t);
    notifyKernel();
    // A window timer may have id 0, but a return of 0 means failure, so 1 is returned for it. The
    // timer itself keeps id 0, and KillTimer needs that value.
    return hWnd && t.id == 0 ? 1 : t.id;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    // Taken before the lock, as its first use on a thread locks the kernel mutex itself.
    DWORD self = currentThreadId();
    std::lock_guard<std::mutex> g(kernelMutex());
    std::shared_ptr<ThreadQueue> q;
    if (hWnd) {
        auto w = ownWindow(hWnd);
        if (!w)
            return FALSE;
        // A window's timers are in its owner thread's queue, which need not be the caller's.
        q = ThreadQueue::find(w->thread);
    } else {
        // Uses find and not current: a thread without a queue has no timers, and making a queue
        // here would lock the mutex already held.
        q = ThreadQueue::find(self);
    }
    if (!q || !q->killTimer(hWnd, uIDEvent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
