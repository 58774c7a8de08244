// Turns an asynchronous toolkit operation into a synchronous one: the creating thread
// waits in a message loop (so its windows stay alive) until onDone or onError arrives.
#pragma once

#include "StatusCallback.h"

#include "win32.h"

#include <atomic>

namespace zyk {

class CStatusCallbackSynchronizer : public CStatusCallback {
public:
    enum { MODALLOOP = 0x08, CONTINUEMODAL = 0x10 };

    CStatusCallbackSynchronizer();
    ~CStatusCallbackSynchronizer() override;
    CStatusCallbackSynchronizer(const CStatusCallbackSynchronizer&) = delete;
    CStatusCallbackSynchronizer& operator=(const CStatusCallbackSynchronizer&) = delete;

    // The operation's status. Returns at once when the completion came first; otherwise
    // runs the calling thread's message loop until it comes. A WM_QUIT during the wait
    // ends it with 104 and is posted again for the outer loop.
    ZYKStatus wait();

    // May be called from any thread, before or during wait.
    void onDone() override;
    void onError(ZYKStatus code, const char* message) override;

    bool continueModal() const;

protected:
    // Called by a completion between setting the done flag and ending the loop, on the
    // completing thread; none by default. Set it before the operation starts.
    void observeSignal(void (*observer)(void*), void* arg);

private:
    // Shared by the waiting thread and a completing thread: the completing one holds a
    // reference while it signals, because the waiter may return and destroy the
    // synchronizer as soon as the done flag is set.
    struct Impl {
        std::atomic<int> refs{1};
        std::atomic<int> done{0};
        std::atomic<int> flags{0};
        std::atomic<DWORD> waitingThread{0}; // thread in the loop, 0 when none
        void (*signalObserver)(void*) = nullptr;
        void* observerArg = nullptr;
    };

    bool waitDone();
    bool runModalLoop();
    void endModal();
    static void release(Impl* impl);

    Impl* m_pImpl;
    std::atomic<ZYKStatus> m_status;
};

} // namespace zyk
