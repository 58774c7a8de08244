// The platform factory: detects the Windows version once (platform numbers 0 to 12) and
// creates or hands out the per-platform objects. Cached objects belong to the factory;
// objects of the create functions to the caller. Cached accessors may be called from any
// thread.
#pragma once

#include "FactorySeams.h"
#include "Singleton.h"
#include "WinCriticalSection.h"

#include <atomic>
#include <vector>

namespace zyk {

class CDevicePath;
class CDriveHelper;

class CPlatformFactory {
public:
    static CPlatformFactory* Instance() { return CSingleton<CPlatformFactory, 1>::Instance(); }

    CPlatformFactory();
    ~CPlatformFactory();
    CPlatformFactory(const CPlatformFactory&) = delete;
    CPlatformFactory& operator=(const CPlatformFactory&) = delete;

    // Sets the platform number from the system version (and, for 2000 and XP, the service
    // pack in the registry).
    void detect();
    int platform() const { return m_nPlatform; }

    bool isWin98SEor2000SP3Plus() const;
    bool isNT() const;

    // The variant each platform gets.
    static SCSIExecKind scsiExecKindFor(int platform);
    // 0 CDevicePathNT, 1 CDevicePathWin9x, 2 CDevicePathNone.
    static int devicePathKindFor(int platform);
    static ConnectEventKind connectEventKindFor(int platform, int* parameter);

    CSCSIExec* getSCSIExec();
    CHIDExec* getHIDExec();
    CDriveHelper* getDriveHelper();
    // Cached per mode 0..6; null for another mode.
    CDevicePath* getDevicePath(int mode);

    CDevicePollImpl* CreateHIDPollImpl();
    CDeviceEvent* createConnectEvent();
    CDeviceEvent* createDisconnectEvent();
    CDeviceEject* createDeviceEject();
    CDeviceIdentifier* createHIDIdentifier();

private:
    static int platformByServicePack(int base);
    void setPlatform(int platform);

    CWinCriticalSection* m_pLock;
    int m_nPlatform;
    // One executor per family: a platform detected again (tests) gets its own family's
    // executor while callers may still hold another's.
    std::atomic<CSCSIExec*> m_pSCSIExec[3];
    std::atomic<CHIDExec*> m_pHIDExec;
    // Made on first use and read by any thread without the lock.
    std::atomic<CDriveHelper*> m_pDriveHelper;
    std::atomic<CDevicePath*> m_pDevicePath[7];
    std::vector<CDevicePath*> m_retiredPaths;
};

} // namespace zyk
