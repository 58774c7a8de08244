// Sends one SCSI command to a drive over an open device handle. One implementation per
// platform family (SCSIExecWinNT.h, SCSIExecWin98.h, SCSIExecWinMe.h), all always compiled;
// CPlatformFactory::getSCSIExec picks one from the platform number and owns it.
#pragma once

#include "SCSICommand.h"
#include "win32.h"

namespace zyk {

class CDeviceHandle;

class CSCSIExec {
public:
    virtual ~CSCSIExec() = default;

    // Sends the block with its data phase (direction 1 = from the drive) to the unit `lun`
    // (255 = none). True when the drive answered with good status. Blocks until the drive
    // answers or the transport's time-out passes. When `transferred` is given it receives
    // the bytes the data phase moved as far as the transport reports them (the data length
    // when it reports no residual; 0 on failure).
    virtual bool Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength,
                      BYTE direction, BYTE lun, DWORD* transferred = nullptr) = 0;

    // Runs the command on the device handle, opening a closed handle with mode 0 for the
    // call and closing it again; an open handle stays open.
    bool execute(CDeviceHandle& device, CSCSICommand& command);
    // Exec with the command's block and transfer, then its onCompleted; true when both are.
    // The command's transferred size is set before onCompleted runs (0 when Exec failed).
    bool run(HANDLE handle, CSCSICommand& command);
};

} // namespace zyk
