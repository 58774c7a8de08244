// The platform part of device polling: the pending device events, their tests and their
// processing into registry answers and listener notifications.
#pragma once

#include "WinCriticalSection.h"

#include <list>
#include <map>

namespace zyk {

class CDeviceEvent;
class CDeviceParams;

class CDevicePollImpl {
public:
    enum { MAX_TRIES = 250 };

    CDevicePollImpl() = default;
    virtual ~CDevicePollImpl();
    CDevicePollImpl(const CDevicePollImpl&) = delete;
    CDevicePollImpl& operator=(const CDevicePollImpl&) = delete;

    // Run on the poll thread when it starts and stops.
    virtual void start() {}
    virtual void stop() {}
    virtual void clearEvents();
    // Delivers the messages waiting for the poll thread.
    virtual void pump() = 0;

    // pump, then Process.
    void poll();
    // Tests every pending event once; processes the ready ones and drops those out of tries.
    void Process();
    // Merges the event into the matching pending event or queues a copy of it. The caller
    // keeps its event.
    void RegisterEvent(const CDeviceEvent& event);
    // The same for a drive that left the system. Merged into a pending arrival of that drive,
    // the removal stays the arrival's latest state: unless the drive arrives again or is found
    // when the arrival is ready, the arrival ends as this removal when it is dropped.
    void RegisterRemoval(const CDeviceEvent& event);
    void DeviceConnected(const CDeviceParams& params);
    void DeviceDisconnected(const CDeviceParams& params);

    size_t pendingCount();

protected:
    CWinCriticalSection m_lock;
    std::list<CDeviceEvent*> m_events;

private:
    struct LeftAfter {
        CDeviceEvent* removal; // owned
    };
    void merge(const CDeviceEvent& event, bool removal);
    // Pending arrivals whose latest merged broadcast was a removal of the drive.
    std::map<CDeviceEvent*, LeftAfter> m_leftAfter;
};

} // namespace zyk
