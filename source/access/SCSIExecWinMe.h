// SCSI through ASPI (wnaspi32.dll) on Windows Me. The device handle is the packed address
// target x 256 + host adapter. All operations are serialised: one request is outstanding at
// a time per process.
#pragma once

#include "SCSIExec.h"
#include "WinCriticalSection.h"

namespace zyk {

class CSCSIExecWinMe : public CSCSIExec {
public:
    // Longest wait for one request (machine time). ASPI completes what it accepts, but a
    // drive that never answers must not hang the caller: past this the request is aborted.
    enum { WAIT_MS = 10000 };

    CSCSIExecWinMe();
    ~CSCSIExecWinMe() override;

    // Loads the module and keeps it when its support information answers SS_COMP or
    // SS_NO_ADAPTERS. False when it is not usable.
    bool init();
    void fini();
    bool isLoaded();
    // The support information when its status is SS_COMP (low byte: adapter count), else 0.
    DWORD supportInfo();

    bool Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength, BYTE direction,
              BYTE lun) override;

    // Fills the request as Exec sends it.
    static void buildRequest(SRB_ExecSCSICmd& srb, HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data,
                             DWORD dataLength, BYTE direction, HANDLE event);

private:
    HMODULE m_hLibrary;
    PFN_SendASPI32Command m_pSendASPI32Command;
    PFN_GetASPI32SupportInfo m_pGetASPI32SupportInfo;
    CWinCriticalSection m_lock;
};

} // namespace zyk
