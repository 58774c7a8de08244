// The client of the monitor instance: follows exactly one drive, the first that is reported,
// and hands its serial to the monitor object. Owns the monitor object.
#pragma once

#include "ZYKContainer.h"
#include "ZYKMonitor.h"

class CZYKSingleClient : public IZYKClient {
public:
    CZYKSingleClient();
    ~CZYKSingleClient() override;
    CZYKSingleClient(const CZYKSingleClient&) = delete;
    CZYKSingleClient& operator=(const CZYKSingleClient&) = delete;

    // Creates the monitor object through the factory holder, creates it and stops it.
    void Start() override;
    // The first serial is followed and given to the monitor; the same one again is given
    // again; a different one ends the loop (WM_QUIT).
    void OnArrived(LPCSTR serial) override;
    // The followed drive left: forget it and stop the monitor.
    void OnRemoved(LPCSTR serial) override;
    // The followed drive came back: the monitor takes its serial again.
    void OnReconnected(LPCSTR serial) override;

    LPCSTR GetFollowedSerial() const { return m_szSerial; }
    IZYKMonitor* GetMonitor() const { return m_pMonitor; }

private:
    char m_szSerial[IZYKMonitor::kSerialSize];
    IZYKMonitor* m_pMonitor;
};
