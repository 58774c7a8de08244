// Device information sets and the configuration manager's eject request: the part of
// "setupapi.dll" the toolkit takes at run time (by GetProcAddress), plus
// SetupDiDestroyDeviceInfoList, which it links normally.
#pragma once

#include "win32/types.h"

typedef void* HDEVINFO;
typedef DWORD DEVINST;
typedef DWORD CONFIGRET;

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

#define SPDRP_DEVICEDESC 0x00000000
#define SPDRP_HARDWAREID 0x00000001
#define SPDRP_DRIVER 0x00000009

#define CR_SUCCESS 0x00000000
#define CR_INVALID_DEVNODE 0x00000005
#define CR_REMOVE_VETOED 0x00000017
#define CR_CALL_NOT_IMPLEMENTED 0x00000034

typedef enum _PNP_VETO_TYPE {
    PNP_VetoTypeUnknown = 0,
    PNP_VetoLegacyDevice = 1,
    PNP_VetoPendingClose = 2,
    PNP_VetoWindowsApp = 3,
    PNP_VetoWindowsService = 4,
    PNP_VetoOutstandingOpen = 5,
    PNP_VetoDevice = 6,
    PNP_VetoDriver = 7,
    PNP_VetoIllegalDeviceRequest = 8,
    PNP_VetoInsufficientPower = 9,
    PNP_VetoNonDisableable = 10,
    PNP_VetoLegacyDriver = 11,
    PNP_VetoInsufficientRights = 12
} PNP_VETO_TYPE,
    *PPNP_VETO_TYPE;

#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784L
#endif

// The device nodes the machine has now (only present ones are kept, whatever the flags);
// INVALID_HANDLE_VALUE when the list cannot be read.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR Enumerator, HWND hwndParent, DWORD Flags);
// FALSE with ERROR_NO_MORE_ITEMS past the last node; ERROR_INVALID_USER_BUFFER when cbSize is
// not sizeof(SP_DEVINFO_DATA); ERROR_INVALID_HANDLE for an unknown list.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
// SPDRP_DEVICEDESC and SPDRP_DRIVER as REG_SZ texts with their terminator; a short buffer gives
// FALSE, ERROR_INSUFFICIENT_BUFFER and the size needed. Other properties: ERROR_INVALID_DATA.
BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                              DWORD Property, PDWORD PropertyRegDataType,
                                              PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                              PDWORD RequiredSize);
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// Asks the machine to eject the node's device. CR_REMOVE_VETOED with the veto's type and
// name when something holds it.
CONFIGRET WINAPI CM_Request_Device_EjectA(DEVINST dnDevInst, PPNP_VETO_TYPE pVetoType, LPSTR pszVetoName,
                                          ULONG ulNameLength, ULONG ulFlags);
