// The interface through which the toolkit tells a client that a drive of the family
// connected, disconnected or came back. The callbacks run on the device-poll thread.
#pragma once

#include "ZYK.h"

namespace zyk {

class CDeviceListener;

// The adapter the toolkit core registers for one client listener (not owned).
class CDeviceListenerImpl {
public:
    explicit CDeviceListenerImpl(CDeviceListener* listener) : m_pListener(listener) {}
    virtual ~CDeviceListenerImpl() = default;
    CDeviceListenerImpl(const CDeviceListenerImpl&) = delete;
    CDeviceListenerImpl& operator=(const CDeviceListenerImpl&) = delete;

    // Kind 0 deviceConnected, 1 deviceDisconnected, 2 deviceReconnected; any other kind is
    // an assertion and calls nothing.
    virtual void onEvent(void* source, const CZYK& device, const int& kind);
    CDeviceListener* getListener() const { return m_pListener; }

private:
    CDeviceListener* m_pListener;
};

class CDeviceListener {
public:
    CDeviceListener();
    // A fresh adapter: nothing is copied and the copy is not registered.
    CDeviceListener(const CDeviceListener& other);
    CDeviceListener& operator=(const CDeviceListener&) { return *this; }
    // Stops listening, then deletes the adapter.
    virtual ~CDeviceListener();

    // A drive is usable: new, or revived from the pool of removed drives.
    virtual void deviceConnected(const CZYK& device) = 0;
    // A drive left; its handle stays valid and answers status 300.
    virtual void deviceDisconnected(const CZYK& device) = 0;
    // A connected drive was updated, reconnected or lost one of its letters. Ignored unless
    // overridden.
    virtual void deviceReconnected(const CZYK& device);

    // Starts device polling (once per process) and queues this listener; the poll thread
    // replays the connected drives to it and then registers it for every kind.
    void startListening();
    // Takes the listener off the registration queue (waiting for a replay to it that is under
    // way) and out of every kind's list. Not to be called from inside a notification.
    void stopListening();

private:
    CDeviceListenerImpl* m_pImpl;
};

} // namespace zyk
