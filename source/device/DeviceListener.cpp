/*
 * Connects a client's listener to the poll thread and the toolkit core through an adapter, which
 * turns each event kind into the matching callback and is the pointer both of them hold while the
 * client listens.
 */
#include "DeviceListener.h"

#include "DevicePoll.h"
#include "Logger.h"
#include "ZYKSDK.h"

#include <new>

namespace zyk {

void CDeviceListenerImpl::onEvent(void*, const CZYK& device, const int& kind) {
    switch (kind) {
    case CDeviceManager::NOTIFY_CONNECTED:
        m_pListener->deviceConnected(device);
        break;
    case CDeviceManager::NOTIFY_DISCONNECTED:
        m_pListener->deviceDisconnected(device);
        break;
    case CDeviceManager::NOTIFY_RECONNECTED:
        m_pListener->deviceReconnected(device);
        break;
    default:
        ZYK_ASSERT_TEXT(false, "false");
        break;
    }
}

CDeviceListener::CDeviceListener() : m_pImpl(new (std::nothrow) CDeviceListenerImpl(this)) {
    ZYK_ASSERT_TEXT(m_pImpl != nullptr, "m_pImpl");
}

CDeviceListener::CDeviceListener(const CDeviceListener&) : CDeviceListener() {}

// The adapter may be deleted only after stopListening has taken it out of the registration queue
// and the core's lists, since both refer to it by pointer.
CDeviceListener::~CDeviceListener() {
    stopListening();
    delete m_pImpl;
}

void CDeviceListener::deviceReconnected(const CZYK&) {}

void CDeviceListener::startListening() {
    if (m_pImpl == nullptr) {
        ZYK_ASSERT_TEXT(false, "m_pImpl");
        return;
    }
    CDevicePoll* poll = CDevicePoll::Instance();
    poll->start();
    poll->queueRegistration(m_pImpl);
}

void CDeviceListener::stopListening() {
    if (m_pImpl == nullptr) {
        ZYK_ASSERT_TEXT(false, "m_pImpl");
        return;
    }
    // Registration lock first (inside dequeueRegistration), then the core's: the same order
    // as the poll thread's replay and registration.
    if (CDevicePoll::exists())
        CDevicePoll::Instance()->dequeueRegistration(m_pImpl);
    // As with the poll above, exists() is asked first so that stopping a listener does not bring
    // up a core merely to unregister from it.
    if (CZYKSDK::exists())
        CZYKSDK::Instance()->unregisterListener(m_pImpl);
}

} // namespace zyk
