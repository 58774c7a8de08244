// The toolkit's synchronous mode for operations that report through a status callback.
//
// Without init flag 0x400 the operation's synchronous form runs on the caller's thread with no
// callback and its result is returned. With the flag, the asynchronous form is started with a
// callback of the toolkit's own and the caller's thread waits for it in a message loop (its
// windows keep being served); the status reported is returned. A form that refuses before any
// work starts reports nothing: it says so through its `handedOn` flag, and its own result is
// returned at once instead of waiting for a report that never comes.
#pragma once

#include "StatusCallback.h"
#include "StatusCallbackSynchronizer.h"
#include "ZYKStatus.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace zyk {

// The callback a synchronous-mode call hands to the operation. It lives on the heap and holds
// the wait's state, so an operation that reports after the waiter has gone (a WM_QUIT ended the
// wait) touches nothing of the caller's. Two references: the waiter's, dropped by `leave`, and
// the operation's, dropped by its one report (or by `abandon` when it never took the callback).
// Progress is forwarded to the caller's callback only until the waiter leaves.
class CSynchronousCall : public CStatusCallback, public CProgressCallback {
public:
    // Null when memory is short. `progress` (may be null) is the caller's, not owned.
    static CSynchronousCall* create(CProgressCallback* progress);

    CSynchronousCall(const CSynchronousCall&) = delete;
    CSynchronousCall& operator=(const CSynchronousCall&) = delete;

    // The operation's side: exactly one report, which ends the wait (a second one while the
    // waiter is still there is ignored).
    void onDone() override;
    void onError(ZYKStatus code, const char* message) override;
    void progress(int percent) override;

    // The waiter's side: the status reported (0 after onDone, the code after onError), or 104
    // when a WM_QUIT ended the wait first (the quit message is posted again).
    ZYKStatus wait();
    // The waiter is done; once this returns no progress reaches the caller's callback.
    void leave();
    // The operation did not take the callback: its reference goes too.
    void abandon();

private:
    explicit CSynchronousCall(CProgressCallback* progress) : m_pProgress(progress) {}
    ~CSynchronousCall() override = default;
    void release();
    bool takeReport();

    std::atomic<int> m_nRefs{2};
    std::atomic<bool> m_bReported{false};
    std::mutex m_progressLock;
    CProgressCallback* m_pProgress;
    CStatusCallbackSynchronizer m_synchronizer;
};

// The synchronous form, called with the caller's progress callback.
typedef std::function<ZYKStatus(CProgressCallback* progress)> SyncForm;
// The form with a callback: it must set *handedOn to true exactly when it made, or will make,
// one report to `callback`; `progress` is what it reports progress to.
typedef std::function<ZYKStatus(CStatusCallback* callback, CProgressCallback* progress, bool* handedOn)>
    HandOffForm;

// Runs the operation as the init flags say (see the top of this file).
ZYKStatus runSynchronously(CProgressCallback* progress, const SyncForm& direct, const HandOffForm& handOff);

} // namespace zyk
