#include "StatusCallbackSynchronizer.h"

#include "Logger.h"

#include <new>

namespace zyk {

CStatusCallbackSynchronizer::CStatusCallbackSynchronizer()
    : m_pImpl(new (std::nothrow) Impl), m_status(ZYK_ERROR_OCCURED) {
    ZYK_ASSERT(m_pImpl);
}

CStatusCallbackSynchronizer::~CStatusCallbackSynchronizer() {
    if (m_pImpl != nullptr)
        release(m_pImpl);
}

void CStatusCallbackSynchronizer::release(Impl* impl) {
    if (impl->refs.fetch_sub(1) == 1)
        delete impl;
}

ZYKStatus CStatusCallbackSynchronizer::wait() {
    if (m_pImpl != nullptr && !waitDone())
        m_status = ZYK_ERROR_OCCURED;
    return m_status;
}

void CStatusCallbackSynchronizer::onDone() {
    if (m_pImpl == nullptr) {
        ZYK_LOG_ERROR("CStatusCallbackSynchronizer::onDone --- no implementation");
        return;
    }
    ZYK_LOG_DEBUG("CStatusCallbackSynchronizer::onDone --- signal");
    m_status = ZYK_OK;
    endModal();
}

void CStatusCallbackSynchronizer::onError(ZYKStatus code, const char*) {
    if (m_pImpl == nullptr) {
        ZYK_LOG_ERROR("CStatusCallbackSynchronizer::onError --- no implementation");
        return;
    }
    const char* text = statusText(code);
    ZYK_LOG_DEBUG("CStatusCallbackSynchronizer::onDone --- signal, status: %s",
                  text != nullptr ? text : "(null)");
    m_status = code;
    endModal();
}

bool CStatusCallbackSynchronizer::continueModal() const {
    return m_pImpl != nullptr && (m_pImpl->flags.load() & CONTINUEMODAL) != 0;
}

bool CStatusCallbackSynchronizer::waitDone() {
    if (m_pImpl->done.load() != 0)
        return true;
    bool result = runModalLoop();
    if (result)
        m_pImpl->done.store(0);
    return result;
}

bool CStatusCallbackSynchronizer::runModalLoop() {
    ZYK_ASSERT_TEXT(!(m_pImpl->flags.load() & MODALLOOP), "!(m_nFlags & MODALLOOP)");
    // Make sure the thread has a queue before a completing thread may post to it.
    MSG peeked;
    PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE);
    // Publish the waiting thread before looking at the done flag; endModal sets the flag
    // before looking at the thread. With both sequentially consistent, a completion from
    // another thread is either seen here or wakes the loop with a posted message.
    m_pImpl->waitingThread.store(GetCurrentThreadId());
    m_pImpl->flags.fetch_or(MODALLOOP | CONTINUEMODAL);

    bool result = false;
    for (;;) {
        if (m_pImpl->done.load() != 0) {
            result = true;
            break;
        }
        ZYK_ASSERT(this->continueModal());
        MSG msg;
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0 || (got > 0 && msg.message == WM_QUIT)) {
            // Posted again so that the outer loop ends too.
            PostQuitMessage(0);
            result = false;
            break;
        }
        if (got < 0) {
            ZYK_LOG_ERROR("CStatusCallbackSynchronizer --- GetMessage failed, error %u",
                          static_cast<unsigned>(GetLastError()));
            result = false;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        if (!continueModal()) {
            if (m_pImpl->done.load() != 0) {
                result = true;
                break;
            }
            // Cleared by the late end of a completion an earlier wait already took: this
            // wait has had no completion yet and goes on.
            m_pImpl->flags.fetch_or(CONTINUEMODAL);
        }
    }

    m_pImpl->waitingThread.store(0);
    m_pImpl->flags.fetch_and(~(MODALLOOP | CONTINUEMODAL));
    return result;
}

void CStatusCallbackSynchronizer::endModal() {
    // From the done flag on, only the block is touched: the waiter may already have
    // returned and destroyed this object.
    Impl* impl = m_pImpl;
    impl->refs.fetch_add(1);
    // Done before the loop is told to stop: a waiter that wakes in between and leaves
    // on the cleared flag must find the done flag set, or it would clear nothing and a
    // later wait would return this completion's status at once.
    impl->done.store(1);
    if (impl->signalObserver != nullptr)
        impl->signalObserver(impl->observerArg);
    impl->flags.fetch_and(~CONTINUEMODAL);
    // A loop blocked in GetMessageA would otherwise sleep until some unrelated message
    // reached its thread. WM_NULL does nothing wherever it ends up.
    DWORD waiting = impl->waitingThread.load();
    if (waiting != 0 && waiting != GetCurrentThreadId())
        PostThreadMessageA(waiting, WM_NULL, 0, 0);
    release(impl);
}

void CStatusCallbackSynchronizer::observeSignal(void (*observer)(void*), void* arg) {
    if (m_pImpl == nullptr)
        return;
    m_pImpl->observerArg = arg;
    m_pImpl->signalObserver = observer;
}

} // namespace zyk
