#include "ZYKSDK.h"

#include "DeviceListener.h"
#include "HIDHandleMgr.h"
#include "Logger.h"
#include "ThreadFunctor.h"
#include "TransparentReconnectionsManager.h"
#include "ZYK.h"

#include <algorithm>
#include <exception>
#include <string>

namespace zyk {

namespace {

// Forwards the replay to the client listener, one catch-all around each call, so a listener
// that throws loses only its own call.
class CReplayGuard : public CDeviceListener {
public:
    explicit CReplayGuard(CDeviceListener& target) : m_target(target) {}
    void deviceConnected(const CZYK& device) override {
        try {
            m_target.deviceConnected(device);
        } catch (const std::exception& e) {
            ZYK_LOG_ERROR("CZYKSDK::replayConnectedDevices - listener failed: %s", e.what());
        } catch (...) {
            ZYK_LOG_ERROR("CZYKSDK::replayConnectedDevices - listener failed");
        }
    }
    void deviceDisconnected(const CZYK&) override {}

private:
    CDeviceListener& m_target;
};

} // namespace

int CZYKSDK::DeviceConnected(const CDeviceParams& params) {
    // A transparent reconnection waiting for this serial claims the arrival (kind 2). It
    // works on a copy: what it renames is for its own matching only.
    CDeviceParams arrival(params);
    if (CTransparentReconnectionsManager::Instance()->DeviceConnected(arrival))
        return NOTIFY_RECONNECTED;
    if (CDeviceParams::IsValidSerialNumber(params.serialNumber(), params))
        return deviceConnected(params);
    ZYK_LOG_ERROR(
        "CZYKSDK::DeviceConnected - wierd serial number, not in the context of transparent reconnection");
    return NOTIFY_NOTHING;
}

int CZYKSDK::DeviceDisconnected(const CDeviceParams& params) {
    const char* serial = findSerial(params);
    CHIDHandleMgr::Instance()->closeHandleOf(serial);
    // A removal that belongs to a transparent reconnection is swallowed (kind 3).
    if (serial != nullptr) {
        std::string key = serial;
        if (CTransparentReconnectionsManager::Instance()->DeviceDisconnected(key, params))
            return NOTIFY_NOTHING;
    }
    return deviceDisconnected(params);
}

bool CZYKSDK::findDevice(CZYK& handle, const CDeviceParams& params) {
    return find(handle, params);
}

void CZYKSDK::replayConnectedDevices(CDeviceListener& listener) {
    CReplayGuard guard(listener);
    replayConnected(guard);
}

void CZYKSDK::destroyAllDevices() {
    // Running transparent reconnections hold device objects: they end (as time-outs) and
    // report before the objects go.
    CTransparentReconnectionsManager::Instance()->endAll();
    destroyAll();
}

void CZYKSDK::registerListener(CDeviceListenerImpl* listener, int kind) {
    CWinCriticalSectionLock guard(m_lock);
    m_listeners[kind].push_back(listener);
}

void CZYKSDK::unregisterListener(CDeviceListenerImpl* listener) {
    CWinCriticalSectionLock guard(m_lock);
    for (auto& entry : m_listeners)
        entry.second.remove(listener);
}

void CZYKSDK::notifyListeners(int kind, const CZYK& handle) {
    CWinCriticalSectionLock guard(m_lock);
    auto found = m_listeners.find(kind);
    if (found == m_listeners.end())
        return;
    for (CDeviceListenerImpl* listener : found->second)
        listener->onEvent(this, handle, kind);
}

size_t CZYKSDK::listenerCount(int kind) {
    CWinCriticalSectionLock guard(m_lock);
    auto found = m_listeners.find(kind);
    return found == m_listeners.end() ? 0 : found->second.size();
}

unsigned int sdkThreadEntry(CThreadFunctor* functor) {
    return runThreadFunctor(functor);
}

} // namespace zyk
