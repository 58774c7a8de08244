/*
 * Keeps device events that are not ready yet and tests them on each poll until they can be
 * processed or run out of tries. Registration merges a broadcast into a matching pending event or
 * queues a clone of it. Process hands this object to each ready event, and DeviceConnected and
 * DeviceDisconnected turn the outcome into a core update and a listener notification. Registration
 * and processing share the queue and the map of later removals under m_lock.
 */
#include "DevicePollImpl.h"

#include "DeviceEvent.h"
#include "Logger.h"
#include "ZYK.h"
#include "ZYKSDK.h"

#include <exception>

namespace zyk {

namespace {

// A listener's exception ends here. Let through, it would leave Process before the event is
// deleted and erased, and the same event could be processed again on the next poll.
void notifyGuarded(int kind, const CZYK& handle) {
    try {
        CZYKSDK::Instance()->notifyListeners(kind, handle);
    } catch (const std::exception& e) {
        ZYK_LOG_ERROR("CDevicePollImpl - a listener failed: %s", e.what());
    } catch (...) {
        ZYK_LOG_ERROR("CDevicePollImpl - a listener failed");
    }
}

} // namespace

CDevicePollImpl::~CDevicePollImpl() {
    clearEvents();
}

void CDevicePollImpl::clearEvents() {
    CWinCriticalSectionLock guard(m_lock);
    for (CDeviceEvent* event : m_events)
        delete event;
    m_events.clear();
    for (auto& entry : m_leftAfter)
        delete entry.second.removal;
    m_leftAfter.clear();
}

void CDevicePollImpl::poll() {
    pump();
    Process();
}

void CDevicePollImpl::Process() {
    CWinCriticalSectionLock guard(m_lock);
    for (auto it = m_events.begin(); it != m_events.end();) {
        CDeviceEvent* event = *it;
        bool ready = event->tryReady();
        auto left = m_leftAfter.find(event);
        if (left != m_leftAfter.end() && (ready || !event->canRetry())) {
            // The drive left after this arrival and did not announce itself again. Validated
            // afresh when the arrival is ready, it is there; dropped, the arrival ends as the
            // removal.
            CDeviceEvent* removal = left->second.removal;
            // Unlinked before the event is deleted below: the map is keyed by the event's address,
            // and a later event allocated there would inherit this removal.
            m_leftAfter.erase(left);
            if (!ready) {
                ZYK_LOG_DEBUG(
                    "CDevicePollImpl::Process - the drive left after its arrival, processing the removal");
                removal->process(*this);
            }
            delete removal;
        }
        if (!ready && event->canRetry()) {
            ++it;
            continue;
        }
        if (ready)
            event->process(*this);
        delete event;
        it = m_events.erase(it);
        ZYK_LOG_DEBUG("CDevicePollImpl::Process - event removed, %d events left", int(m_events.size()));
    }
}

void CDevicePollImpl::RegisterEvent(const CDeviceEvent& event) {
    merge(event, false);
}

void CDevicePollImpl::RegisterRemoval(const CDeviceEvent& event) {
    merge(event, event.isDisconnect());
}

void CDevicePollImpl::merge(const CDeviceEvent& event, bool removal) {
    ZYK_LOG_DEBUG("CDevicePollImpl::RegisterEvent - event registered");
    CWinCriticalSectionLock guard(m_lock);
    // Traced for one drive: a removal, then an arrival, gives two entries, tested in that order.
    // An arrival followed by two removals stays one entry with the second removal noted; a further
    // arrival clears the note.
    for (CDeviceEvent* pending : m_events) {
        // An arrival behind a pending removal of the same drive waits its turn: merged into
        // the removal it would be lost and the drive would stay gone.
        if (event.isConnect() && pending->isDisconnect())
            continue;
        if (!pending->isSameEvent(event))
            continue;
        // A typed broadcast fills in a type of 0; a type already known is kept.
        if (pending->params().m_nDeviceType == 0 && event.params().m_nDeviceType != 0)
            pending->params().m_nDeviceType = event.params().m_nDeviceType;
        pending->onEvent(event);
        if (pending->isConnect()) {
            // The latest state wins: a removal after the arrival, or the drive back again.
            auto left = m_leftAfter.find(pending);
            if (left != m_leftAfter.end() && (removal || event.isConnect())) {
                delete left->second.removal;
                m_leftAfter.erase(left);
            }
            if (removal) {
                CDeviceEvent* copy = event.clone();
                if (copy != nullptr)
                    m_leftAfter[pending] = LeftAfter{copy};
            }
        }
        return;
    }
    // Queued at the end, so events are tested in order of registration; one that cannot be cloned
    // is dropped.
    CDeviceEvent* copy = event.clone();
    if (copy != nullptr)
        m_events.push_back(copy);
}

void CDevicePollImpl::DeviceConnected(const CDeviceParams& params) {
    ZYK_LOG_DEBUG("CDevicePollImpl::DeviceConnected - processing connection event for %s",
                  params.serialNumber());
    CZYKSDK* core = CZYKSDK::Instance();
    int kind = core->DeviceConnected(params);
    if (kind == CDeviceManager::NOTIFY_NOTHING)
        return;
    CZYK handle;
    // Looked up after the core has taken the drive in, since a new one has no object to attach to
    // before that.
    core->findDevice(handle, params);
    ZYK_LOG_INFO("CDevicePollImpl::DeviceConnected - calling listener's callback with device %s",
                 params.serialNumber());
    notifyGuarded(kind, handle);
}

void CDevicePollImpl::DeviceDisconnected(const CDeviceParams& params) {
    ZYK_LOG_DEBUG("CDevicePollImpl::DeviceDisconnected - processing disconnection event for %s",
                  params.serialNumber());
    CZYKSDK* core = CZYKSDK::Instance();
    CZYK handle;
    // Attached before the core handles the removal, so the handle denotes the connected object
    // that is leaving. A partial removal is announced with its own kind, 2, not as a
    // disconnection.
    core->findDevice(handle, params);
    int kind = core->DeviceDisconnected(params);
    if (kind == CDeviceManager::NOTIFY_NOTHING)
        return;
    ZYK_LOG_INFO("CDevicePollImpl::DeviceDisconnected - calling listener's callback with device %s",
                 params.serialNumber());
    notifyGuarded(kind, handle);
}

size_t CDevicePollImpl::pendingCount() {
    CWinCriticalSectionLock guard(m_lock);
    return m_events.size();
}

} // namespace zyk
