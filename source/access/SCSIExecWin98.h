// SCSI through the drive maker's Windows 98 storage driver (request 0x220000 on the
// driver's symbolic name). A logical unit is passed only by a driver above 6.0.1873.0.
#pragma once

#include "SCSIExec.h"

#include <string>

namespace zyk {

class CSCSIExecWin98 : public CSCSIExec {
public:
    // The maker's USB vendor id, under which the driver is registered.
    enum { VENDOR_ID = 0x0A3F };

    // Decides from the installed driver whether a LUN may be passed, and logs "fResult" when
    // it may not. The platform factory makes one executor per process, so the registry and
    // the driver file are read once per process.
    CSCSIExecWin98();

    // LUN 255: the request without a unit. Another LUN: the request with it, only when the
    // driver supports it (otherwise false without a call).
    bool Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength, BYTE direction,
              BYTE lun, DWORD* transferred = nullptr) override;
    // True when the device answers the driver's test-ready request.
    bool testReady(HANDLE handle);

    // Whether the installed driver passes a logical unit (decided by the constructor).
    bool driverSupportsLun() const { return m_bSupportsLun; }
    // The decision itself, from the registry and the driver file.
    static bool evaluateDriverSupportsLun();
    // True for a version text "a.b.c.d" above 6.0.1873.0.
    static bool versionSupportsLun(const std::string& versionText);

    // Fills the request as Exec sends it; answers its size (the form with the unit when lun
    // is not 255).
    static DWORD buildRequest(W98STOR_REQUEST_LUN& request, const BYTE* cdb, DWORD cdbLength, BYTE* data,
                              DWORD dataLength, BYTE direction, BYTE lun, ULONG* status);

private:
    bool m_bSupportsLun;
};

} // namespace zyk
