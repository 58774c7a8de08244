// A job run once on a short-lived toolkit thread.
#pragma once

namespace zyk {

class CThreadFunctor {
public:
    virtual ~CThreadFunctor() = default;
    virtual void run() = 0;
};

// Starts a thread that runs the functor once and then deletes it; nothing waits for the
// thread. True when the thread was created (it then owns the functor); on false the
// functor still belongs to the caller.
bool startCallbackThread(CThreadFunctor* functor);

// The thread routine behind startCallbackThread, for callers that create the thread
// themselves: runs and deletes the functor (null: nothing). An exception leaving run is
// logged and goes no further, so it cannot end the process.
unsigned int runThreadFunctor(void* functor);

} // namespace zyk
