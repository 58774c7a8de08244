/*
 * Sends SCSI commands as requests to the Windows 98 storage driver. The constructor checks the
 * driver version once, and Exec consults that result before passing a logical unit. buildRequest
 * then picks the request form and its size, and the driver reports through a status variable and
 * the request itself.
 */
#include "SCSIExecWin98.h"

#include "DriverWin98.h"
#include "Logger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zyk {

CSCSIExecWin98::CSCSIExecWin98() : m_bSupportsLun(evaluateDriverSupportsLun()) {
    bool fResult = m_bSupportsLun;
    ZYK_ASSERT(fResult);
}

bool CSCSIExecWin98::versionSupportsLun(const std::string& text) {
    int major = 0, minor = 0, build = 0, revision = 0;
    // All four numbers must be present; an empty or shorter version text counts as no support.
    if (std::sscanf(text.c_str(), "%d.%d.%d.%d", &major, &minor, &build, &revision) != 4) {
        return false;
    }
    if (major != 6) {
        return major > 6;
    }
    if (minor != 0) {
        return true;
    }
    if (build != 1873) {
        return build > 1873;
    }
    return revision != 0;
}

bool CSCSIExecWin98::evaluateDriverSupportsLun() {
    CDriverWin98 driver(VENDOR_ID);
    return versionSupportsLun(driver.driverVersion());
}

DWORD CSCSIExecWin98::buildRequest(W98STOR_REQUEST_LUN& r, const BYTE* cdb, DWORD cdbLength, BYTE* data,
                                   DWORD dataLength, BYTE direction, BYTE lun, ULONG* status) {
    std::memset(&r, 0, sizeof r);
    W98STOR_REQUEST& q = r.Request;
    q.Kind = lun == 255 ? W98STOR_KIND_PASS_THROUGH : W98STOR_KIND_PASS_THROUGH_LUN;
    // The request carries the addresses as integers and copies nothing, so block, data and status
    // must stay valid until the driver call returns.
    q.Cdb = reinterpret_cast<ULONG_PTR>(cdb);
    q.CdbLength = cdbLength;
    q.Data = reinterpret_cast<ULONG_PTR>(data);
    q.DataLength = dataLength;
    q.DataIn = direction == 1 ? 1 : 0;
    q.Status = reinterpret_cast<ULONG_PTR>(status);
    q.Reserved = 0;
    // Size and Kind must agree: without a unit the request goes out in its shorter form, and Lun
    // stays 0.
    if (lun == 255) {
        return sizeof(W98STOR_REQUEST);
    }
    r.Lun = lun;
    return sizeof(W98STOR_REQUEST_LUN);
}

bool CSCSIExecWin98::Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength,
                          BYTE direction, BYTE lun, DWORD* transferred) {
    if (transferred) {
        *transferred = 0;
    }
    if (lun != 255 && !driverSupportsLun()) {
        return false;
    }
    if (!data) {
        dataLength = 0; // no buffer, no data phase
    }
    // Starts as a failure value, so a driver that accepts the call but writes no status is not
    // taken for success.
    ULONG status = 0xFFFFFFFFu;
    W98STOR_REQUEST_LUN r;
    DWORD size = buildRequest(r, cdb, cdbLength, data, dataLength, direction, lun, &status);
    DWORD returned = 0;
    // The same structure serves as input and output, which is how the updated data length gets
    // back here.
    BOOL ok = DeviceIoControl(handle, IOCTL_W98STOR_REQUEST, &r, size, &r, size, &returned, nullptr);
    if (!ok || status != 0) {
        return false;
    }
    if (transferred) {
        // The driver writes what the data phase moved back into the request's data length;
        // a driver that does not leaves the length asked for.
        *transferred = DWORD(std::min<ULONG_PTR>(r.Request.DataLength, dataLength));
    }
    return true;
}

// Sends no command block and no status address, so the result rests on the driver call alone.
bool CSCSIExecWin98::testReady(HANDLE handle) {
    W98STOR_REQUEST r;
    std::memset(&r, 0, sizeof r);
    r.Kind = W98STOR_KIND_TEST_READY;
    r.DataLength = W98STOR_TEST_READY_LENGTH;
    DWORD returned = 0;
    return DeviceIoControl(handle, IOCTL_W98STOR_REQUEST, &r, sizeof r, &r, sizeof r, &returned, nullptr) !=
           FALSE;
}

} // namespace zyk
