// The HID transport of private commands. `exec` runs one exchange: under the device's
// cross-process HID mutex it writes the packet report (and the data reports of a command with
// data out), then reads the data reports of a command with data in and the status report.
// Writes go straight to the device; reads are made by one reader thread per process, which
// reads asynchronously and hands the reports of each exchange to that exchange only.
//
// Every exchange ends within a bounded time: a failed write, a lost or empty report, or a
// wrong status ends it with false, the mutex is released on every path, and nothing of a
// broken exchange is left for the next one to read.
#pragma once

#include "win32.h"

namespace zyk {

class CDeviceHandle;
class CHIDPacket;
struct CHIDExchange;

// What one exchange needs of a device: the serial number (naming its HID mutex and its
// shared handle), the caller's open handle to write to, and the shared handle the reader
// thread reads from.
struct CHIDTarget {
    const char* serialNumber;
    HANDLE writeHandle;
    HANDLE readHandle;
};

class CHIDExec {
public:
    enum { REPORT_SIZE = 63, MAX_READ_RETRIES = 5 };

    virtual ~CHIDExec();

    // The exchange on a device handle: the shared handle comes from CHIDHandleMgr.
    bool exec(CDeviceHandle& device, CHIDPacket& packet);
    // The exchange on an explicit target.
    bool exec(const CHIDTarget& target, CHIDPacket& packet);

    virtual void prepare(CHIDPacket& packet) = 0;
    // Writes one 63-byte report to the target; `expectedReports` reports will answer it (the
    // implementation arranges for them to be read before the report is written).
    virtual bool writeReport(const CHIDTarget& target, const BYTE* report, CHIDPacket& packet,
                             DWORD expectedReports) = 0;
    // The next report of the current exchange of the calling thread; false for a report that
    // could not be read (also once the reader has given up on the exchange).
    virtual bool readReport(HANDLE handle, BYTE* report, DWORD size) = 0;
    // Ends the calling thread's exchange: outstanding reads are given up and waited for.
    virtual void endExchange() = 0;

private:
    bool readWithRetries(const CHIDTarget& target, BYTE* report);
};

class CHIDExecWin : public CHIDExec {
public:
    // Starts the reader thread when it is not running.
    CHIDExecWin();
    ~CHIDExecWin() override;

    void prepare(CHIDPacket& packet) override;
    bool writeReport(const CHIDTarget& target, const BYTE* report, CHIDPacket& packet,
                     DWORD expectedReports) override;
    bool readReport(HANDLE handle, BYTE* report, DWORD size) override;
    void endExchange() override;
};

} // namespace zyk
