// Device control requests: DeviceIoControl and the control-code layout.
#pragma once

#include "kernel.h"

#define FILE_DEVICE_CONTROLLER 0x00000004
#define FILE_DEVICE_FILE_SYSTEM 0x00000009
#define FILE_DEVICE_MASS_STORAGE 0x0000002d
#define METHOD_BUFFERED 0
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
#define CTL_CODE(DeviceType, Function, Method, Access)                                                 \
    (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) | (DWORD)(Method))

// The request took longer than the device's time-out.
#define ERROR_SEM_TIMEOUT 121L
#define ERROR_IO_DEVICE 1117L

// Sends a control request to the device behind hDevice. lpOverlapped must be null (the
// devices of this layer complete every request before the call returns).
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped);
