/*
 * Sends SCSI commands through the Windows NT pass-through requests. Exec clears the data length
 * when there is no buffer, has buildRequest fill the header, and then picks the control code by
 * that same length. Both must follow the same rule, because the data field holds a pointer in one
 * form and an offset in the other.
 */
#include "SCSIExecWinNT.h"

#include <algorithm>
#include <cstring>

namespace zyk {

// On a 64-bit build that is a 56-byte header plus 24 sense bytes; different packing or pointer
// size stops the build here.
static_assert(sizeof(CSCSIExecWinNT::Request) == 80, "pass-through request of 80 bytes");

void CSCSIExecWinNT::buildRequest(Request& r, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength,
                                  BYTE direction) {
    std::memset(&r, 0, sizeof r);
    SCSI_PASS_THROUGH_DIRECT& h = r.header;
    h.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    h.PathId = 0;
    h.TargetId = 1;
    h.Lun = 0;
    // Capped at the 16 bytes of the header's Cdb array, so the copy below cannot run past it.
    h.CdbLength = BYTE(std::min<DWORD>(cdbLength, sizeof h.Cdb));
    h.SenseInfoLength = SENSE_LENGTH;
    h.DataIn = direction == 1 ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    h.DataTransferLength = dataLength;
    h.TimeOutValue = TIMEOUT_SECONDS;
    if (dataLength > 0) {
        h.DataBuffer = data;
    } else {
        // The buffered form's DataBufferOffset shares the field.
        h.DataBuffer = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(sizeof(Request)));
    }
    // Counted from the start of the request, so the sense data lands in the array behind the
    // header.
    h.SenseInfoOffset = offsetof(Request, sense);
    if (cdb) {
        std::memcpy(h.Cdb, cdb, h.CdbLength);
    }
}

bool CSCSIExecWinNT::Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength,
                          BYTE direction, BYTE /*lun*/, DWORD* transferred) {
    if (transferred) {
        *transferred = 0;
    }
    if (dataLength > 0 && !data) {
        dataLength = 0; // no buffer, no data phase
    }
    Request r;
    buildRequest(r, cdb, cdbLength, data, dataLength, direction);
    DWORD returned = 0;
    BOOL ok;
    if (dataLength > 0) {
        ok = DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof r, &r, sizeof r, &returned,
                             nullptr);
    } else {
        // The input is the plain header, but the output size covers the whole request, leaving
        // room for sense data to come back.
        ok = DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH, &r, sizeof(SCSI_PASS_THROUGH), &r, sizeof r,
                             &returned, nullptr);
    }
    // The call can succeed although the drive refused the command, for example with a check
    // condition, so the SCSI status must be 0 as well.
    if (!ok || r.header.ScsiStatus != 0) {
        return false;
    }
    if (transferred) {
        // The system writes back what the data phase moved; the residual is the rest.
        *transferred = std::min<DWORD>(r.header.DataTransferLength, dataLength);
    }
    return true;
}

} // namespace zyk
