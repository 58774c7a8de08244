// SCSI pass-through of the NT family: the direct form for commands with data, the buffered
// form without. The time-out is 10 seconds.
#pragma once

#include "SCSIExec.h"

namespace zyk {

class CSCSIExecWinNT : public CSCSIExec {
public:
    enum { TIMEOUT_SECONDS = 10, SENSE_LENGTH = 24 };

    // The request buffer: header, then room for sense data (80 bytes on this machine).
    struct Request {
        SCSI_PASS_THROUGH_DIRECT header;
        BYTE sense[SENSE_LENGTH];
    };

    // Fills the request as Exec sends it (the direct form when dataLength > 0; the buffered
    // form, data offset just after the request, otherwise).
    static void buildRequest(Request& request, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength,
                             BYTE direction);

    // The LUN argument is not used: the handle names the unit.
    bool Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength, BYTE direction,
              BYTE lun, DWORD* transferred = nullptr) override;
};

} // namespace zyk
