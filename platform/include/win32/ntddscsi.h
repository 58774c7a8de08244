// SCSI pass-through of the NT family, in the native layout of this machine (pointer-sized
// DataBuffer and DataBufferOffset, so the header is 56 bytes here where 32-bit Windows has 44).
#pragma once

#include "devioctl.h"

#define IOCTL_SCSI_BASE FILE_DEVICE_CONTROLLER
#define IOCTL_SCSI_PASS_THROUGH 0x0004D004u
#define IOCTL_SCSI_PASS_THROUGH_DIRECT 0x0004D014u

#define SCSI_IOCTL_DATA_OUT 0
#define SCSI_IOCTL_DATA_IN 1
#define SCSI_IOCTL_DATA_UNSPECIFIED 2

// Buffered form: the data lies in the request buffer at DataBufferOffset.
typedef struct _SCSI_PASS_THROUGH {
    USHORT Length; // sizeof(SCSI_PASS_THROUGH)
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    ULONG DataTransferLength;
    ULONG TimeOutValue; // seconds
    ULONG_PTR DataBufferOffset;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
} SCSI_PASS_THROUGH, *PSCSI_PASS_THROUGH;

// Direct form: the data lies in the caller's buffer at DataBuffer.
typedef struct _SCSI_PASS_THROUGH_DIRECT {
    USHORT Length; // sizeof(SCSI_PASS_THROUGH_DIRECT)
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR CdbLength;
    UCHAR SenseInfoLength;
    UCHAR DataIn;
    ULONG DataTransferLength;
    ULONG TimeOutValue; // seconds
    PVOID DataBuffer;
    ULONG SenseInfoOffset;
    UCHAR Cdb[16];
} SCSI_PASS_THROUGH_DIRECT, *PSCSI_PASS_THROUGH_DIRECT;

static_assert(sizeof(SCSI_PASS_THROUGH) == sizeof(SCSI_PASS_THROUGH_DIRECT), "one header size for both forms");
