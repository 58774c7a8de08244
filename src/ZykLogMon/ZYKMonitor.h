// The monitor object of the monitor instance: told the serial of the drive it watches, and
// stopped when the drive goes away.
#pragma once

#include "mfc/afxwin.h"

class IZYKMonitor {
public:
    static constexpr int kSerialSize = 17;

    IZYKMonitor();
    virtual ~IZYKMonitor() = default;

    // Makes what the monitor needs (the base makes nothing).
    virtual void Create();
    // Takes the watched serial (cut to 16 characters).
    virtual void SetSerial(LPCSTR serial);
    // Forgets the serial.
    virtual void Stop();
    // Never called.
    virtual void Reserved();

    LPCSTR GetSerial() const { return m_szSerial; }

protected:
    char m_szSerial[kSerialSize];
};
