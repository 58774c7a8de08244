// A transparent reconnection: an operation that makes the drive leave the bus and return,
// and carries the drive's object through it. While the manager holds it, the drive's
// removals are counted instead of reported and its arrivals are reported as reconnected.
//
// Threads: exec runs on the registrant's thread (or the manager's own short-lived one) and
// waits without any lock; status and the reconnected callbacks run on the poll thread under
// the manager's lock.
#pragma once

#include "WinEvent.h"
#include "win32.h"

#include <atomic>
#include <string>

namespace zyk {

class CDeviceHandle;
class CDeviceParams;
class CStatusCallback;
class CZYKImpl;

class CTransparentReconnect {
public:
    enum : int { STATUS_ARRIVAL = 0, STATUS_REMOVAL = 1 };
    enum : int { RESULT_OK = 0, RESULT_EXEC_FAILED = 200, RESULT_TIMEOUT = 300 };

    // The handle (may be null) is owned from here on and deleted with the object.
    CTransparentReconnect(CDeviceHandle* handle, CZYKImpl* device, DWORD timeoutSeconds, BYTE commandFlag,
                          BYTE reportFlag, CStatusCallback* callback);
    virtual ~CTransparentReconnect();
    CTransparentReconnect(const CTransparentReconnect&) = delete;
    CTransparentReconnect& operator=(const CTransparentReconnect&) = delete;

    // 0 reconnected, 200 the operation could not be started, 300 time-out (or ended early).
    int exec();
    // One counting step for an arrival (kind 0) or a removal (kind 1). The descriptor may be
    // changed by the reconnected callback (a swap to disk gives the arrival the drive's serial).
    void status(int kind, CDeviceParams& descriptor);
    // Ends a waiting exec as a time-out (the toolkit is stopping).
    void abort();
    bool aborted() const { return m_bAborted.load(); }

    CZYKImpl* device() const { return m_pDevice; }
    CStatusCallback* callback() const { return m_pCallback; }
    bool reportFlag() const { return m_bReport != 0; }
    unsigned int expectedRemovals() const { return m_nExpectedRemovals; }
    unsigned int expectedArrivals() const { return m_nExpectedArrivals; }
    unsigned int removals() const { return m_nRemovals; }
    unsigned int arrivals() const { return m_nArrivals; }
    DWORD timeoutSeconds() const { return m_dwTimeout; }
    BYTE commandFlag() const { return m_bCommand; }
    // Expected counts, for the registrants whose platform rule differs.
    void setExpected(unsigned int removals, unsigned int arrivals) {
        m_nExpectedRemovals = removals;
        m_nExpectedArrivals = arrivals;
    }

protected:
    // Starts the operation on the drive.
    virtual bool execImpl() = 0;
    // An arrival was counted; the drive's object takes over what the arrival brings.
    virtual void reconnectedCallback(CDeviceParams& arrival);

    // Sends a private command through the access mode's executor on the object's handle.
    bool sendDetachAttach();
    CDeviceHandle* handle() const { return m_pHandle; }
    void takeHandle(CDeviceHandle* handle);

    CZYKImpl* m_pDevice;
    CWinEvent m_done;
    DWORD m_dwTimeout;
    CDeviceHandle* m_pHandle;
    bool m_bOwnsHandle;
    BYTE m_bCommand;
    BYTE m_bReport;
    CStatusCallback* m_pCallback;
    unsigned int m_nExpectedRemovals;
    unsigned int m_nExpectedArrivals;
    bool m_bPhase;
    unsigned int m_nRemovals;
    unsigned int m_nArrivals;
    std::atomic<bool> m_bAborted;
};

// Private command 0x0048 {40, 40000, flag}: the drive detaches and attaches again.
class CTransparentReconnectDetachAttach : public CTransparentReconnect {
public:
    CTransparentReconnectDetachAttach(CDeviceHandle* handle, CZYKImpl* device, DWORD timeoutSeconds,
                                      BYTE commandFlag, BYTE reportFlag, CStatusCallback* callback);

protected:
    bool execImpl() override;
    void reconnectedCallback(CDeviceParams& arrival) override;
    // The shared part of the two detach-and-attach callbacks.
    void takeOver(CDeviceParams& arrival, const char* className);
};

// The same command after a CD configuration change; firmware from 4.7 below 5.0 holds the
// device polling for five seconds around it.
class CTransparentReconnectDetachAttachAfterSetCD : public CTransparentReconnectDetachAttach {
public:
    CTransparentReconnectDetachAttachAfterSetCD(CDeviceHandle* handle, CZYKImpl* device, DWORD timeoutSeconds,
                                                BYTE commandFlag, BYTE reportFlag, CStatusCallback* callback);

protected:
    bool execImpl() override;
    void reconnectedCallback(CDeviceParams& arrival) override;
};

// Opens the door of the drive's first volume so that Windows reads the drive again.
class CTransparentReconnectCDEject : public CTransparentReconnect {
public:
    CTransparentReconnectCDEject(CDeviceHandle* handle, CZYKImpl* device, DWORD timeoutSeconds,
                                 BYTE commandFlag, BYTE reportFlag, CStatusCallback* callback);

protected:
    bool execImpl() override;
    void reconnectedCallback(CDeviceParams& arrival) override;
};

// Private command 0x0306 {40, 4000}: the drive comes back as a removable disk. Without raw
// access the returning volume is named by its FAT volume serial, which is entered as a
// second key of the reconnection.
class CTransparentReconnectSwapToDisk : public CTransparentReconnect {
public:
    CTransparentReconnectSwapToDisk(CDeviceHandle* handle, CZYKImpl* device, DWORD timeoutSeconds,
                                    BYTE commandFlag, BYTE reportFlag, CStatusCallback* callback);

    // The volume serial text of a sector read from the drive: sector 0 when it is a boot
    // sector, else the first partition's boot sector, read by `readSector`. Empty when there
    // is none (or it is 0); false when the partition's sector cannot be read.
    typedef bool (*SectorReader)(void* context, DWORD sector, BYTE* buffer512);
    static bool volumeSerialOf(BYTE* sector512, SectorReader readSector, void* context, std::string& serial);

protected:
    bool execImpl() override;
    void reconnectedCallback(CDeviceParams& arrival) override;
};

} // namespace zyk
