// SCSI through ASPI (wnaspi32.dll) on Windows Me. The device handle is the packed address
// target x 256 + host adapter. All operations are serialised: one request is outstanding at
// a time per process. A request is waited for without a time-out: ASPI completes every
// request it accepted, with an error status when the drive is gone (long legitimate
// requests, such as writing a CD, must not be cut short).
#pragma once

#include "SCSIExec.h"
#include "WinCriticalSection.h"

namespace zyk {

class CSCSIExecWinMe : public CSCSIExec {
public:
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
              BYTE lun, DWORD* transferred = nullptr) override;

    // Fills the request as Exec sends it.
    static void buildRequest(SRB_ExecSCSICmd& srb, HANDLE handle, const BYTE* cdb, DWORD cdbLength,
                             BYTE* data, DWORD dataLength, BYTE direction, HANDLE event);

private:
    HMODULE m_hLibrary;
    PFN_SendASPI32Command m_pSendASPI32Command;
    PFN_GetASPI32SupportInfo m_pGetASPI32SupportInfo;
    CWinCriticalSection m_lock;
};

} // namespace zyk
