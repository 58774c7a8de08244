// The interface through which the toolkit tells a client that a drive of the family
// connected, disconnected or came back. The callbacks run on the device-poll thread.
#pragma once

#include "ZYK.h"

namespace zyk {

class CDeviceListener {
public:
    CDeviceListener() = default;
    virtual ~CDeviceListener();

    // A drive is usable: new, or revived from the pool of removed drives.
    virtual void deviceConnected(const CZYK& device) = 0;
    // A drive left; its handle stays valid and answers status 300.
    virtual void deviceDisconnected(const CZYK& device) = 0;
    // A connected drive was updated, reconnected or lost one of its letters. Ignored unless
    // overridden.
    virtual void deviceReconnected(const CZYK& device);
};

} // namespace zyk
