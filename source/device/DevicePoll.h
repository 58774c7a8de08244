// The device-poll thread: one per process. Each step pumps the hidden window's messages,
// tests and processes the pending device events, then registers queued listeners, and sleeps
// for the period.
#pragma once

#include "LoopThread.h"
#include "Singleton.h"
#include "WinCriticalSection.h"

#include "win32.h"

#include <atomic>
#include <list>

namespace zyk {

class CDeviceListenerImpl;
class CDevicePollImpl;

class CDevicePoll : public CLoopThread {
public:
    enum : unsigned { PERIOD_MS = 250 };

    static CDevicePoll* Instance() { return CSingleton<CDevicePoll, 1>::Instance(); }
    static bool exists() { return CSingleton<CDevicePoll, 1>::exists(); }

    CDevicePoll();
    ~CDevicePoll() override;

    // Starts the thread when it is not running (returns once the window exists).
    void start();
    // Stops the thread and waits until it has left its loop. Not on the poll thread.
    void stop();
    // Holds the loop after its current step / lets it go on.
    void pause();
    void resume();
    // How often polling was held since the process started (operations that must keep the
    // poll thread off the drive for a while hold it).
    unsigned long pauseCount() const { return m_nPauses.load(); }
    // Replaces the implementation by a new one for this platform, restarting a running thread.
    void resetImpl();
    void clearEvents();

    void queueRegistration(CDeviceListenerImpl* listener);
    // Takes every occurrence of the listener off the queue; waits for a replay to it under way.
    void dequeueRegistration(CDeviceListenerImpl* listener);
    void processRegistrations();
    size_t queuedRegistrations();

    CDevicePollImpl* impl() const { return m_pImpl; }
    // Whether the caller runs on the poll thread.
    bool isPollThread() const;
    unsigned period() const { return m_nPeriod; }

protected:
    void step() override;
    void onStart() override;
    void onStop() override;

private:
    bool m_bOwnsImpl;
    CDevicePollImpl* m_pImpl;
    unsigned m_nPeriod;
    // Serialises start, stop and resetImpl.
    CWinCriticalSection m_startLock;
    // Held through a replay and registration; taken before the core's listener lock.
    CWinCriticalSection m_registrationLock;
    // Guards the queue alone and nests inside every other lock, so a listener callback may
    // start listening.
    CWinCriticalSection m_queueLock;
    std::list<CDeviceListenerImpl*> m_queue;
    std::atomic<DWORD> m_dwThreadId{0};
    std::atomic<unsigned long> m_nPauses{0};
};

} // namespace zyk
