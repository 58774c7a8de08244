// ASPI for Win32 (wnaspi32.dll), as far as the program uses it: the support information and
// the execute, host-adapter inquiry, device-type and abort requests. Native layout of this
// machine (pointer fields are 8 bytes, so an execute request is 96 bytes here).
#pragma once

#include "types.h"

#define SENSE_LEN 14

#define SC_HA_INQUIRY 0x00
#define SC_GET_DEV_TYPE 0x01
#define SC_EXEC_SCSI_CMD 0x02
#define SC_ABORT_SRB 0x03

#define SRB_DIR_IN 0x08
#define SRB_DIR_OUT 0x10
#define SRB_EVENT_NOTIFY 0x40

#define SS_PENDING 0x00
#define SS_COMP 0x01
#define SS_ABORTED 0x02
#define SS_ERR 0x04
#define SS_INVALID_CMD 0x80
#define SS_INVALID_HA 0x81
#define SS_NO_DEVICE 0x82
#define SS_INVALID_SRB 0xE0
#define SS_NO_ADAPTERS 0xE8

#define HASTAT_OK 0x00
#define HASTAT_TIMEOUT 0x09
#define HASTAT_SEL_TO 0x11

typedef struct {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
} SRB_Header, *PSRB_Header;

typedef struct {
    BYTE SRB_Cmd; // SC_HA_INQUIRY
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE HA_Count;
    BYTE HA_SCSI_ID;
    BYTE HA_ManagerId[16];
    BYTE HA_Identifier[16];
    BYTE HA_Unique[16];
    WORD HA_Rsvd1;
} SRB_HAInquiry, *PSRB_HAInquiry;

typedef struct {
    BYTE SRB_Cmd; // SC_GET_DEV_TYPE
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    BYTE SRB_DeviceType;
    BYTE SRB_Rsvd1;
} SRB_GDEVBlock, *PSRB_GDEVBlock;

typedef struct {
    BYTE SRB_Cmd; // SC_EXEC_SCSI_CMD
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    WORD SRB_Rsvd1;
    DWORD SRB_BufLen;
    BYTE* SRB_BufPointer;
    BYTE SRB_SenseLen;
    BYTE SRB_CDBLen;
    BYTE SRB_HaStat;
    BYTE SRB_TargStat;
    VOID* SRB_PostProc; // with SRB_EVENT_NOTIFY: the event set on completion
    BYTE SRB_Rsvd2[20];
    BYTE CDBByte[16];
    BYTE SenseArea[SENSE_LEN + 2];
} SRB_ExecSCSICmd, *PSRB_ExecSCSICmd;

typedef struct {
    BYTE SRB_Cmd; // SC_ABORT_SRB
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    VOID* SRB_ToAbort;
} SRB_Abort, *PSRB_Abort;

typedef void* LPSRB;

// The module's entry points, reached with GetProcAddress. GetASPI32SupportInfo answers the
// status in bits 8..15 (SS_COMP, or SS_NO_ADAPTERS) and the host adapter count in bits 0..7.
typedef DWORD(WINAPI* PFN_GetASPI32SupportInfo)(void);
typedef DWORD(WINAPI* PFN_SendASPI32Command)(LPSRB);
