/*
 * Routes control codes on a device handle. Volume lock, unlock and dismount go to volumeControl on
 * the device object; the remaining codes need a SCSI target, which takes either the pass-through
 * pair or the Windows 98 driver request. A code that is unknown, or that the target does not take,
 * ends in ERROR_INVALID_FUNCTION.
 */
#include "devices/DeviceObject.h"
#include "devices/ScsiTransport.h"

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped) {
    if (lpBytesReturned) {
        *lpBytesReturned = 0;
    }
    // Requests complete within the call, so an overlapped one is refused before the handle is
    // looked at.
    if (lpOverlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Handled ahead of the target lookup, because these need only the device object.
    if (dwIoControlCode == FSCTL_LOCK_VOLUME || dwIoControlCode == FSCTL_UNLOCK_VOLUME ||
        dwIoControlCode == FSCTL_DISMOUNT_VOLUME) {
        auto device = qmplat::lookupDevice(hDevice);
        DWORD e = device ? qmplat::volumeControl(*device, dwIoControlCode) : ERROR_INVALID_HANDLE;
        if (e != ERROR_SUCCESS) {
            SetLastError(e);
            return FALSE;
        }
        return TRUE;
    }
    std::shared_ptr<qmplat::ScsiTarget> target = qmplat::scsiTargetOf(hDevice);
    if (!target) {
        // A device handle whose unit left answers as Windows does for a vanished device.
        SetLastError(qmplat::lookupDevice(hDevice) ? ERROR_DEV_NOT_EXIST : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD ignored = 0;
    // Gives the handlers a place for the byte count even when the caller passed null.
    LPDWORD returned = lpBytesReturned ? lpBytesReturned : &ignored;
    switch (dwIoControlCode) {
    case IOCTL_SCSI_PASS_THROUGH:
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        if (!target->takesPassThrough()) {
            break;
        }
        return qmplat::scsiPassThrough(*target, dwIoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT, lpInBuffer,
                                       nInBufferSize, lpOutBuffer, nOutBufferSize, returned);
    case IOCTL_W98STOR_REQUEST:
        if (!target->takesWin98Request()) {
            break;
        }
        return qmplat::win98DriverRequest(*target, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                                          returned);
    default:
        break;
    }
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}
