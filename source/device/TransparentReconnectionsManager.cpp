/*
 * Runs operations that make a drive leave the bus and return, and keeps the drive's events tied to
 * them meanwhile. Register enters a reconnection in a map by serial and in a set of running ones,
 * then calls go directly or on a thread. While go waits in exec, the poll thread feeds arrivals
 * and removals to the reconnection through the map. Afterwards go drops the keys, reports the
 * outcome and has finished delete the object. The map has its own lock and the running set
 * another, on which endAll waits.
 */
#include "TransparentReconnectionsManager.h"

#include "DeviceEvent.h"
#include "DevicePoll.h"
#include "DevicePollImpl.h"
#include "Logger.h"
#include "StatusCallback.h"
#include "SystemPopupSuppressor.h"
#include "TransparentReconnect.h"
#include "ZYKImpl.h"
#include "ZYKSDK.h"

#include <cstring>
#include <new>
#include <vector>

namespace zyk {

namespace {

const char kErrorText[] = "Device didn't reconnect after detaching";

// The removal of a drive whose reconnection failed, queued for the poll thread so that it
// is pooled and its listeners hear of it there, in order with the other events.
class CReconnectFailedEvent : public CDeviceEventDisconnect {
public:
    // Holds a copy of the descriptor, so the queued event does not depend on the device object
    // staying alive.
    explicit CReconnectFailedEvent(const CDeviceParams& device) { m_params = device; }
    // Matches any disconnect event with the same serial, not just events of this class. An empty
    // serial matches nothing, so two drives without a serial are never taken for one.
    bool isSameEvent(const CDeviceEvent& other) const override {
        return other.isDisconnect() && other.params().serialNumber()[0] != '\0' &&
               std::strcmp(other.params().serialNumber(), m_params.serialNumber()) == 0;
    }
    CDeviceEvent* clone() const override { return new CReconnectFailedEvent(*this); }
};

// Hands the drive to the registry as removed: through the poll thread when it runs, else
// at once (the toolkit is stopping, or nobody listens).
void reportRemoved(CZYKImpl* device, bool aborted) {
    if (device == nullptr)
        return;
    CDeviceParams removal = device->snapshot();
    // An aborted run skips the queue, and so does a poll that exists but is not running: both fall
    // through to the direct call at the end.
    if (!aborted && CDevicePoll::exists()) {
        CDevicePoll* poll = CDevicePoll::Instance();
        CDevicePollImpl* impl = poll->impl();
        if (poll->isRunning() && impl != nullptr) {
            impl->RegisterEvent(CReconnectFailedEvent(removal));
            return;
        }
    }
    CZYKSDK::Instance()->DeviceDisconnected(removal);
}

} // namespace

// The result of go is dropped here; an asynchronous registrant learns the outcome through its
// status callback.
void CReconnectGoFunctor::run() {
    if (m_pManager != nullptr && m_pMember != nullptr)
        (m_pManager->*m_pMember)(m_sSerial, m_pReconnect);
}

bool CTransparentReconnectionsManager::Register(CTransparentReconnect* reconnection,
                                                const std::string& serial, bool sync) {
    ZYK_ASSERT_TEXT(reconnection, "pReconnect");
    if (reconnection == nullptr)
        return false;
    bool ready = false;
    CZYKImpl* device = reconnection->device();
    // Both the status and the flag must be good: a call that succeeds but leaves ready false is
    // refused too.
    if (device == nullptr || device->waitReady(ready, 2000) != ZYK_OK || !ready) {
        ZYK_LOG_DEBUG(
            "CTransparentReconnectionsManager::Register - registration rejected (device is not ready)");
        delete reconnection;
        return false;
    }
    // The poll thread counts the arrivals a synchronous run would wait for.
    if (sync && CDevicePoll::exists() && CDevicePoll::Instance()->isPollThread()) {
        ZYK_LOG_ERROR("CTransparentReconnectionsManager::Register - registration rejected (synchronous "
                      "reconnection on the device poll thread)");
        delete reconnection;
        return false;
    }
    {
        // The run lock is taken inside the map lock here. The other methods take them one after
        // the other, so nesting them the opposite way elsewhere could deadlock.
        CWinCriticalSectionLock guard(m_lock);
        if (m_map.find(serial) != m_map.end()) {
            ZYK_LOG_DEBUG("CTransparentReconnectionsManager::Register - registration rejected (transparent "
                          "reconnection request is registered for this device)");
            delete reconnection;
            return false;
        }
        m_map[serial] = reconnection;
        std::lock_guard<std::mutex> run(m_runLock);
        // Entered before any thread starts, so endAll also waits for a job that has not reached go
        // yet.
        m_running.insert(reconnection);
    }
    ZYK_LOG_DEBUG(
        "CTransparentReconnectionsManager::Register - device %s is registered for transparent reconnection",
        serial.c_str());
    // go deletes the reconnection before it returns, so the pointer must not be used after this
    // call.
    if (sync)
        return go(serial, reconnection);
    auto* job = new (std::nothrow)
        CReconnectGoFunctor(this, &CTransparentReconnectionsManager::go, serial, reconnection);
    // The job holds only a plain pointer to the reconnection, so deleting the job leaves the
    // reconnection itself to removeAll and finished below.
    if (job == nullptr || !startCallbackThread(job)) {
        delete job;
        ZYK_LOG_ERROR("CTransparentReconnectionsManager::Register - registration rejected (no thread)");
        removeAll(reconnection);
        finished(reconnection);
        return false;
    }
    return true;
}

bool CTransparentReconnectionsManager::go(const std::string& serial, CTransparentReconnect* reconnection) {
    if (reconnection == nullptr)
        return false;
    // After Register this stores the same pointer under the same key and changes nothing; it
    // matters when go is called directly. The insertion into the running set below repeats
    // harmlessly in the same way.
    add(serial, reconnection);
    {
        std::lock_guard<std::mutex> run(m_runLock);
        m_running.insert(reconnection);
    }
    // No lock is held while this waits, because the poll thread needs the map lock to count the
    // events that end the wait.
    int result = reconnection->exec();
    // Every key of the reconnection goes, also a volume serial whose arrival never came.
    removeAll(reconnection);
    // The keys are already gone, so the removal reported here can no longer be counted by this
    // same reconnection.
    if (result != CTransparentReconnect::RESULT_OK && reconnection->reportFlag())
        reportRemoved(reconnection->device(), reconnection->aborted());
    CStatusCallback* callback = reconnection->callback();
    if (callback != nullptr) {
        CStatusCallbackCaller caller(callback);
        // Results 200 and 300 reach the callback as the same error, ZYK_NOT_CONNECTED.
        if (result != CTransparentReconnect::RESULT_OK) {
            ZYK_LOG_DEBUG("CTransparentReconnectionsManager::go - calling onError callback");
            caller.onError(ZYK_NOT_CONNECTED, kErrorText);
        } else {
            ZYK_LOG_DEBUG("CTransparentReconnectionsManager::go - calling onDone callback");
            caller.onDone();
        }
    } else {
        ZYK_LOG_DEBUG("CTransparentReconnectionsManager::go - no callback given");
    }
    // Deleted as it counts as finished: the toolkit's stop waits for this, then deletes the
    // device objects the reconnection and its handle point at.
    finished(reconnection);
    return result == CTransparentReconnect::RESULT_OK;
}

bool CTransparentReconnectionsManager::DeviceConnected(CDeviceParams& arrival) {
    CWinCriticalSectionLock guard(m_lock);
    auto found = m_map.find(arrival.serialNumber());
    if (found == m_map.end() || found->second == nullptr)
        return false;
    ZYK_LOG_DEBUG("CTransparentReconnectionsManager::DeviceConnected - device %s connected",
                  arrival.serialNumber());
    // The step runs under the map lock. removeAll needs that lock before the object is deleted, so
    // the reconnection cannot vanish during the step.
    found->second->status(CTransparentReconnect::STATUS_ARRIVAL, arrival);
    return true;
}

bool CTransparentReconnectionsManager::DeviceDisconnected(const std::string& serial,
                                                          const CDeviceParams& removal) {
    CWinCriticalSectionLock guard(m_lock);
    auto found = m_map.find(serial);
    if (found == m_map.end() || found->second == nullptr)
        return false;
    CSystemPopupSuppressor::Instance()->closePopups();
    ZYK_LOG_DEBUG("CTransparentReconnectionsManager::DeviceDisconnected - device %s disconnected",
                  serial.c_str());
    // status takes a descriptor it may change, while the caller's is const; changes made to this
    // copy are discarded.
    CDeviceParams copy(removal);
    found->second->status(CTransparentReconnect::STATUS_REMOVAL, copy);
    return true;
}

// Replaces an entry already under this serial, where Register would refuse. One reconnection may
// be added under several serials.
void CTransparentReconnectionsManager::add(const std::string& serial, CTransparentReconnect* reconnection) {
    CWinCriticalSectionLock guard(m_lock);
    m_map[serial] = reconnection;
}

void CTransparentReconnectionsManager::remove(const std::string& serial) {
    CWinCriticalSectionLock guard(m_lock);
    m_map.erase(serial);
}

bool CTransparentReconnectionsManager::isRegistered(const std::string& serial) {
    CWinCriticalSectionLock guard(m_lock);
    return m_map.find(serial) != m_map.end();
}

void CTransparentReconnectionsManager::removeAll(CTransparentReconnect* reconnection) {
    CWinCriticalSectionLock guard(m_lock);
    for (auto it = m_map.begin(); it != m_map.end();) {
        // erase returns the next position, since the erased iterator cannot be advanced. With two
        // serials leading to this reconnection, both go in one pass.
        if (it->second == reconnection)
            it = m_map.erase(it);
        else
            ++it;
    }
}

void CTransparentReconnectionsManager::finished(CTransparentReconnect* reconnection) {
    // Under the run lock, so that endAll never aborts an object being deleted.
    std::lock_guard<std::mutex> run(m_runLock);
    // Erasing and deleting happen under one hold of the lock, so a waiter that sees the set empty
    // knows the objects are gone.
    m_running.erase(reconnection);
    delete reconnection;
    m_runChanged.notify_all();
}

void CTransparentReconnectionsManager::endAll() {
    std::unique_lock<std::mutex> run(m_runLock);
    for (CTransparentReconnect* reconnection : m_running)
        reconnection->abort();
    // The wait releases the run lock, which lets finished in, and returns at once when nothing
    // runs. Calling this from a callback made by go would never return, as that reconnection is
    // still in the set.
    m_runChanged.wait(run, [this] { return m_running.empty(); });
}

size_t CTransparentReconnectionsManager::runningCount() {
    std::lock_guard<std::mutex> run(m_runLock);
    return m_running.size();
}

} // namespace zyk
