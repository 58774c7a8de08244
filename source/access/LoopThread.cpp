#include "LoopThread.h"

#include "Logger.h"

#include <exception>
#include <new>

namespace zyk {

namespace {

template <class F> void guarded(const char* what, F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        ZYK_LOG_ERROR("CLoopThread --- exception in %s: %s", what, e.what());
    } catch (...) {
        ZYK_LOG_ERROR("CLoopThread --- unknown exception in %s", what);
    }
}

} // namespace

CLoopThread::CLoopThread() : m_pState(new (std::nothrow) State) {
    if (m_pState == nullptr)
        return;
    m_pState->owner = this;
    if (!m_pState->started.isValid() || !m_pState->stopped.isValid() || !m_pState->runGate.isValid()) {
        delete m_pState;
        m_pState = nullptr;
    }
}

CLoopThread::~CLoopThread() {
    if (m_pState == nullptr)
        return;
    if (isRunning()) {
        // The derived class did not stop its thread. The worker still uses the state, so
        // it is left alive; the thread cannot be stopped from here (it calls into the
        // derived part, which is gone).
        ZYK_ASSERT(!isRunning());
        return;
    }
    joinThread();
    delete m_pState;
}

bool CLoopThread::start() {
    if (m_pState == nullptr || m_pState->running.load())
        return false;
    joinThread(); // the worker of an earlier run
    // A loop that ended by itself (its step asked to stop) left the stopped event set.
    m_pState->stopped.reset();
    m_pState->run.store(true);
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, threadRoutine, m_pState, 0, &threadId);
    if (thread == nullptr) {
        m_pState->run.store(false);
        return false;
    }
    m_pState->thread = thread;
    m_pState->started.wait();
    m_pState->started.reset();
    return true;
}

void CLoopThread::stop() {
    if (m_pState == nullptr)
        return;
    if (isRunning()) {
        requestStop();
        m_pState->stopped.wait();
        m_pState->stopped.reset();
    }
    joinThread();
}

void CLoopThread::requestStop() {
    if (m_pState == nullptr)
        return;
    m_pState->run.store(false);
    m_pState->runGate.set();
}

bool CLoopThread::isRunning() const {
    return m_pState != nullptr && m_pState->running.load();
}

bool CLoopThread::holdRunGate() {
    return m_pState != nullptr && m_pState->runGate.reset();
}

bool CLoopThread::releaseRunGate() {
    return m_pState != nullptr && m_pState->runGate.set();
}

void CLoopThread::joinThread() {
    // The stopped event is set as the worker's last use of the state; waiting for the
    // thread itself makes sure it has left the routine before the state can go.
    if (m_pState->thread == nullptr)
        return;
    WaitForSingleObject(m_pState->thread, INFINITE);
    CloseHandle(m_pState->thread);
    m_pState->thread = nullptr;
}

void CLoopThread::runLoop() {
    State* state = m_pState;
    guarded("onStart", [this] { onStart(); });
    state->running.store(true);
    state->started.set();
    while (state->run.load()) {
        guarded("step", [this] { step(); });
        state->runGate.wait();
    }
    guarded("onStop", [this] { onStop(); });
    state->running.store(false);
    state->stopped.set();
}

DWORD WINAPI CLoopThread::threadRoutine(LPVOID parameter) {
    State* state = static_cast<State*>(parameter);
    state->owner->runLoop();
    return 0;
}

} // namespace zyk
