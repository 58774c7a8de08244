// Base of a looping worker thread: start returns once onStart has run on the worker,
// stop once onStop has; in between step runs over and over, each call followed by a pass
// through the run gate.
#pragma once

#include "WinEvent.h"

#include "win32.h"

#include <atomic>

namespace zyk {

class CLoopThread {
public:
    CLoopThread();
    // The derived class stops the thread in its own destructor: the worker calls its
    // virtual functions.
    virtual ~CLoopThread();
    CLoopThread(const CLoopThread&) = delete;
    CLoopThread& operator=(const CLoopThread&) = delete;

    // False when already running or the thread cannot be created.
    bool start();
    // Asks the loop to end and waits until onStop has run. Not to be called by the worker.
    void stop();
    // Asks the loop to end after its current step; does not wait.
    void requestStop();
    bool isRunning() const;

protected:
    // Called on the worker; exceptions they throw are logged and swallowed.
    virtual void step() = 0;
    virtual void onStart() = 0;
    virtual void onStop() = 0;

    // Holding the gate parks the loop after its current step; releasing lets it go on.
    // requestStop releases it.
    bool holdRunGate();
    bool releaseRunGate();

private:
    struct State {
        CLoopThread* owner = nullptr;
        std::atomic<bool> run{false};
        std::atomic<bool> running{false};
        CWinEvent started{true, false};
        CWinEvent stopped{true, false};
        CWinEvent runGate{true, true};
        HANDLE thread = nullptr;
    };

    static DWORD WINAPI threadRoutine(LPVOID parameter);
    void runLoop();
    void joinThread();

    State* m_pState;
};

} // namespace zyk
