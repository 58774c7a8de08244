/*
 * Runs the poll loop and drives the platform implementation. The thread's start hook, or the first
 * step when no implementation exists yet, starts that object; each step then polls it and turns
 * queued listeners into registered ones. Starting, stopping and replacing share one lock, while
 * the queue has its own, released before a listener is called.
 */
#include "DevicePoll.h"

#include "DeviceListener.h"
#include "DevicePollImpl.h"
#include "Logger.h"
#include "VersionFactory.h"
#include "ZYKSDK.h"

#include "win32.h"

namespace zyk {

CDevicePoll::CDevicePoll() : m_bOwnsImpl(false), m_pImpl(nullptr), m_nPeriod(PERIOD_MS) {}

CDevicePoll::~CDevicePoll() {
    CLoopThread::stop();
    if (m_bOwnsImpl)
        delete m_pImpl;
    m_pImpl = nullptr;
}

void CDevicePoll::start() {
    CWinCriticalSectionLock guard(m_startLock);
    if (isRunning())
        return;
    ZYK_LOG_INFO("Starting Device Polling\n");
    if (!CLoopThread::start())
        ZYK_LOG_ERROR("CDevicePoll::start - the poll thread could not be started");
}

void CDevicePoll::stop() {
    CWinCriticalSectionLock guard(m_startLock);
    ZYK_LOG_INFO("Stop Device Polling\n");
    CLoopThread::stop();
}

void CDevicePoll::pause() {
    ++m_nPauses;
    holdRunGate();
}

void CDevicePoll::resume() {
    releaseRunGate();
}

void CDevicePoll::resetImpl() {
    CWinCriticalSectionLock guard(m_startLock);
    bool wasRunning = isRunning();
    // The loop uses m_pImpl without a lock, so the thread has to be out of it before the object is
    // swapped; a restarted thread runs onStart on the new one.
    if (wasRunning)
        CLoopThread::stop();
    if (m_bOwnsImpl)
        delete m_pImpl;
    m_pImpl = CVersionFactory::Instance()->createPollImpl();
    m_bOwnsImpl = true;
    if (wasRunning && !CLoopThread::start())
        ZYK_LOG_ERROR("CDevicePoll::resetImpl - the poll thread could not be restarted");
}

void CDevicePoll::clearEvents() {
    if (m_pImpl != nullptr)
        m_pImpl->clearEvents();
}

void CDevicePoll::queueRegistration(CDeviceListenerImpl* listener) {
    CWinCriticalSectionLock guard(m_queueLock);
    m_queue.push_back(listener);
}

void CDevicePoll::dequeueRegistration(CDeviceListenerImpl* listener) {
    // A listener already taken off the queue is not found by the removal below; waiting here lets
    // its registration finish first, so the caller can undo it afterwards.
    CWinCriticalSectionLock replay(m_registrationLock);
    CWinCriticalSectionLock guard(m_queueLock);
    m_queue.remove(listener);
}

size_t CDevicePoll::queuedRegistrations() {
    CWinCriticalSectionLock guard(m_queueLock);
    return m_queue.size();
}

void CDevicePoll::processRegistrations() {
    CWinCriticalSectionLock replay(m_registrationLock);
    for (;;) {
        CDeviceListenerImpl* listener = nullptr;
        {
            CWinCriticalSectionLock guard(m_queueLock);
            if (m_queue.empty())
                return;
            listener = m_queue.front();
            m_queue.pop_front();
        }
        CZYKSDK* core = CZYKSDK::Instance();
        // In step this runs after poll on the same thread, so no polled event falls between the
        // replay and the registration, to be missed or reported twice.
        core->replayConnectedDevices(*listener->getListener());
        core->registerListener(listener, CDeviceManager::NOTIFY_CONNECTED);
        core->registerListener(listener, CDeviceManager::NOTIFY_DISCONNECTED);
        core->registerListener(listener, CDeviceManager::NOTIFY_RECONNECTED);
    }
}

void CDevicePoll::step() {
    if (m_pImpl == nullptr) {
        m_pImpl = CVersionFactory::Instance()->createPollImpl();
        m_bOwnsImpl = true;
        if (m_pImpl == nullptr) {
            requestStop();
            return;
        }
        m_pImpl->start();
    }
    m_pImpl->poll();
    processRegistrations();
    Sleep(m_nPeriod);
}

void CDevicePoll::onStart() {
    m_dwThreadId = GetCurrentThreadId();
    if (m_pImpl != nullptr)
        m_pImpl->start();
}

void CDevicePoll::onStop() {
    if (m_pImpl != nullptr)
        m_pImpl->stop();
    m_dwThreadId = 0;
}

bool CDevicePoll::isPollThread() const {
    // 0 marks no running thread and is no valid thread id, so the test fails before onStart and
    // after onStop.
    DWORD id = m_dwThreadId.load();
    return id != 0 && id == GetCurrentThreadId();
}

} // namespace zyk
