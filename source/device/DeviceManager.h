// The device registry: the per-device objects keyed by serial number. A drive that leaves is
// moved to a pool instead of being deleted, so handles the application holds stay valid and
// the same object comes back when the drive returns. Objects are deleted only by destroyAll.
//
// Answers of the two event operations (the notification kind): 0 connected, 1 disconnected,
// 2 reconnected (already known and still connected), 3 nothing to report.
//
// Threads: the poll thread, the toolkit's stop and a failed transparent reconnection (on its
// own thread) call in; one lock serialises every operation and is never held while a
// listener is called.
#pragma once

#include "DeviceParams.h"

#include <map>
#include <mutex>
#include <string>

namespace zyk {

class CDeviceListener;
class CZYK;
class CZYKImpl;

class CDeviceManager {
public:
    typedef std::map<std::string, CZYKImpl*> DeviceMap;

    enum : int { NOTIFY_CONNECTED = 0, NOTIFY_DISCONNECTED = 1, NOTIFY_RECONNECTED = 2, NOTIFY_NOTHING = 3 };

    CDeviceManager() = default;
    virtual ~CDeviceManager();
    CDeviceManager(const CDeviceManager&) = delete;
    CDeviceManager& operator=(const CDeviceManager&) = delete;

    // A validated drive arrived: 0 new or revived from the pool, 2 an update of a connected
    // drive, 3 ignored (a drive ejected and not yet removed, or no serial).
    int deviceConnected(const CDeviceParams& params);
    // A drive or interface left: 1 pooled, 2 a partial removal that keeps it connected,
    // 3 no connected drive matches.
    int deviceDisconnected(const CDeviceParams& params);
    // Attaches the handle to the connected or pooled object the descriptor denotes.
    bool find(CZYK& handle, const CDeviceParams& params);
    // The serial of the connected drive the descriptor denotes, or null.
    const char* findSerial(const CDeviceParams& params);
    // The listener's deviceConnected for each connected drive in ascending serial order,
    // called without the registry's lock.
    void replayConnected(CDeviceListener& listener);
    // Deletes every object of both maps.
    void destroyAll();

    // The first object of the map, in map order, whose isSameDevice holds; null when none.
    // The caller holds the registry's lock (or owns the map).
    static CZYKImpl* findByParams(const DeviceMap& devices, const CDeviceParams& params);

    // Sizes of the two maps (for diagnostics and tests).
    size_t connectedCount() const;
    size_t pooledCount() const;

private:
    CZYKImpl* findConnected(const CDeviceParams& params) const;

    mutable std::mutex m_lock;
    DeviceMap m_pool;
    DeviceMap m_devices;
};

} // namespace zyk
