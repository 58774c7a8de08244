// The registry of running transparent reconnections, by serial text. The poll thread asks it
// about every arrival and removal; a registered serial's events are counted by its
// reconnection instead of being reported as such.
//
// Threads: Register and go run on the registrant's thread (go also on a short-lived thread of
// its own); DeviceConnected and DeviceDisconnected on the poll thread. One lock guards the map;
// it is re-entrant, so a counting step may remove a key of its own reconnection.
#pragma once

#include "Singleton.h"
#include "ThreadFunctor.h"
#include "WinCriticalSection.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace zyk {

class CDeviceParams;
class CTransparentReconnect;

class CTransparentReconnectionsManager {
public:
    static CTransparentReconnectionsManager* Instance() {
        return CSingleton<CTransparentReconnectionsManager, 1>::Instance();
    }
    static bool exists() { return CSingleton<CTransparentReconnectionsManager, 1>::exists(); }

    CTransparentReconnectionsManager() = default;
    ~CTransparentReconnectionsManager() = default;
    CTransparentReconnectionsManager(const CTransparentReconnectionsManager&) = delete;
    CTransparentReconnectionsManager& operator=(const CTransparentReconnectionsManager&) = delete;

    // Starts the reconnection (ownership passes here in every case). Refused (false, the object
    // deleted, its callback not called) when the device does not get ready within 2000 ms, the
    // serial is registered already, a synchronous run is asked for on the poll thread (which
    // counts the arrivals it would wait for), or no thread can be started. The check and the
    // registration are one step, so of two racing registrations one runs.
    bool Register(CTransparentReconnect* reconnection, const std::string& serial, bool sync);
    // Runs a registered reconnection to its end: true when the drive came back.
    bool go(const std::string& serial, CTransparentReconnect* reconnection);

    // An arrival: true when its serial has a reconnection, which counts it (and may rename the
    // descriptor to the drive it belongs to).
    bool DeviceConnected(CDeviceParams& arrival);
    // A removal of the drive with this serial: true when a reconnection counts it.
    bool DeviceDisconnected(const std::string& serial, const CDeviceParams& removal);

    void add(const std::string& serial, CTransparentReconnect* reconnection);
    void remove(const std::string& serial);
    bool isRegistered(const std::string& serial);
    // Every key of the reconnection goes.
    void removeAll(CTransparentReconnect* reconnection);

    // The toolkit stops: every running reconnection ends as a time-out, and this waits until
    // each has reported and gone.
    void endAll();
    size_t runningCount();

private:
    friend class CReconnectGoFunctor;
    // The reconnection has ended: it is deleted and no longer counts as running.
    void finished(CTransparentReconnect* reconnection);

    CWinCriticalSection m_lock;
    std::map<std::string, CTransparentReconnect*> m_map;
    // Reconnections between registration and the end of go.
    std::mutex m_runLock;
    std::condition_variable m_runChanged;
    std::set<CTransparentReconnect*> m_running;
};

// The thread job of an asynchronous registration: runs go for the serial and reconnection.
class CReconnectGoFunctor : public CThreadFunctor {
public:
    typedef bool (CTransparentReconnectionsManager::*GoMember)(const std::string&, CTransparentReconnect*);
    CReconnectGoFunctor(CTransparentReconnectionsManager* manager, GoMember member, const std::string& serial,
                        CTransparentReconnect* reconnection)
        : m_pManager(manager), m_pMember(member), m_sSerial(serial), m_pReconnect(reconnection) {}
    void run() override;

private:
    CTransparentReconnectionsManager* m_pManager;
    GoMember m_pMember;
    std::string m_sSerial;
    CTransparentReconnect* m_pReconnect;
};

} // namespace zyk
