// The toolkit core: the device registry, the registered listeners by notification kind, and
// what an arrival or a removal means for them.
#pragma once

#include "DeviceManager.h"
#include "Singleton.h"
#include "WinCriticalSection.h"

#include <list>
#include <map>

namespace zyk {

class CDeviceListenerImpl;
class CThreadFunctor;

class CZYKSDK : public CDeviceManager {
public:
    static CZYKSDK* Instance() { return CSingleton<CZYKSDK, 1>::Instance(); }
    static bool exists() { return CSingleton<CZYKSDK, 1>::exists(); }

    CZYKSDK() = default;
    ~CZYKSDK() override = default;

    // A validated drive arrived: the notification kind (3 nothing to report).
    int DeviceConnected(const CDeviceParams& params);
    // A drive or interface left: the notification kind.
    int DeviceDisconnected(const CDeviceParams& params);
    bool findDevice(CZYK& handle, const CDeviceParams& params);
    // deviceConnected of the listener for every connected drive in ascending serial order;
    // an exception from one call is logged and the replay goes on.
    void replayConnectedDevices(CDeviceListener& listener);
    void destroyAllDevices();

    void registerListener(CDeviceListenerImpl* listener, int kind);
    // Removes every occurrence of the listener from every kind's list.
    void unregisterListener(CDeviceListenerImpl* listener);
    // onEvent of each listener of the kind in registration order. Exceptions go to the caller.
    void notifyListeners(int kind, const CZYK& handle);
    // Number of registrations of the kind (for diagnostics and tests).
    size_t listenerCount(int kind);

private:
    CWinCriticalSection m_lock;
    std::map<int, std::list<CDeviceListenerImpl*>> m_listeners;
};

// The routine of the toolkit's short-lived threads: runs the functor once and deletes it.
unsigned int sdkThreadEntry(CThreadFunctor* functor);

} // namespace zyk
