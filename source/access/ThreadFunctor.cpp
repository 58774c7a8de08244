/*
 * Runs a heap-allocated job on a detached Win32 thread: startCallbackThread creates the thread,
 * whose routine hands the job to runThreadFunctor, which runs it, logs whatever it throws and then
 * deletes it.
 */
#include "ThreadFunctor.h"

#include "Logger.h"

#include <exception>

namespace zyk {

namespace {

DWORD WINAPI threadFunctorRoutine(LPVOID parameter) {
    return runThreadFunctor(parameter);
}

} // namespace

unsigned int runThreadFunctor(void* parameter) {
    if (parameter == nullptr)
        return 0;
    CThreadFunctor* functor = static_cast<CThreadFunctor*>(parameter);
    try {
        functor->run();
    } catch (const std::exception& e) {
        ZYK_LOG_ERROR("CThreadFunctor --- exception in thread job: %s", e.what());
    } catch (...) {
        ZYK_LOG_ERROR("CThreadFunctor --- unknown exception in thread job");
    }
    // Reached whether run returned or threw, so the job is freed either way.
    try {
        delete functor;
    } catch (...) {
        ZYK_LOG_ERROR("CThreadFunctor --- exception while deleting thread job");
    }
    return 0;
}

bool startCallbackThread(CThreadFunctor* functor) {
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, threadFunctorRoutine, functor, 0, &threadId);
    if (thread == nullptr)
        return false;
    // Closing the handle does not stop the thread; it only gives up a reference nobody would wait
    // on.
    CloseHandle(thread);
    return true;
}

} // namespace zyk
