/*
 * Makes an operation that reports through a callback look like a plain call. The waiter and the
 * operation each hold one reference to a heap object, and whichever lets go last deletes it.
 */
#include "SynchronousCall.h"

#include "Logger.h"
#include "SDKInitFlags.h"

#include <new>

namespace zyk {

CSynchronousCall* CSynchronousCall::create(CProgressCallback* progress) {
    return new (std::nothrow) CSynchronousCall(progress);
}

void CSynchronousCall::release() {
    if (m_nRefs.fetch_sub(1) == 1)
        delete this;
}

bool CSynchronousCall::takeReport() {
    // exchange returns the former value, so of two reports arriving together just one gets through
    // and the reference is dropped once.
    if (m_bReported.exchange(true)) {
        ZYK_LOG_ERROR("CSynchronousCall - a second report is ignored");
        return false;
    }
    return true;
}

void CSynchronousCall::onDone() {
    if (!takeReport())
        return;
    // The waiter is woken before the release, since the release may delete this object and the
    // synchronizer in it.
    m_synchronizer.onDone();
    release();
}

void CSynchronousCall::onError(ZYKStatus code, const char* message) {
    if (!takeReport())
        return;
    m_synchronizer.onError(code, message);
    release();
}

void CSynchronousCall::progress(int percent) {
    // Held during the forwarded call, so leave waits for a progress report that is under way.
    std::lock_guard<std::mutex> guard(m_progressLock);
    if (m_pProgress == nullptr)
        return;
    CProgressCallbackCaller caller(m_pProgress);
    caller.progress(percent);
}

ZYKStatus CSynchronousCall::wait() {
    return m_synchronizer.wait();
}

void CSynchronousCall::leave() {
    {
        // The inner scope unlocks the mutex before release, which may destroy it.
        std::lock_guard<std::mutex> guard(m_progressLock);
        m_pProgress = nullptr;
    }
    release();
}

void CSynchronousCall::abandon() {
    // Marking the report as made keeps a late one from dropping the same reference again.
    if (!m_bReported.exchange(true))
        release();
}

ZYKStatus runSynchronously(CProgressCallback* progress, const SyncForm& direct, const HandOffForm& handOff) {
    if ((sdkInitFlags() & INIT_FLAG_ASYNC) == 0)
        return direct(progress);
    CSynchronousCall* call = CSynchronousCall::create(progress);
    if (call == nullptr) {
        ZYK_LOG_ERROR("runSynchronously - out of memory");
        return ZYK_ERROR_OCCURED;
    }
    bool handedOn = false;
    ZYKStatus result = handOff(call, call, &handedOn);
    if (!handedOn) {
        // A refusal: nothing will report, so the operation's own result is the answer.
        call->abandon();
        // Drops the second reference, which deletes the call; result was stored outside it.
        call->leave();
        return result;
    }
    ZYKStatus status = call->wait();
    call->leave();
    return status;
}

} // namespace zyk
