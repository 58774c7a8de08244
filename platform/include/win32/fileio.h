// Reads and writes on handles: synchronous reads and writes, overlapped reads with completion
// routines, CancelIo. CreateFileA is declared with the device paths (devices.h); it also opens
// HID interface paths ("\\?\hid#...", hid.h).
#pragma once

#include "types.h"
#include "kernel.h"
#include "devices.h"

#ifndef ERROR_DEVICE_NOT_CONNECTED
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#endif
#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784L
#endif

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped);
// The completion routine runs on the issuing thread in one of its alertable waits (SleepEx,
// WaitFor...Ex with bAlertable), also when the read could be satisfied at once.
BOOL WINAPI ReadFileEx(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPOVERLAPPED lpOverlapped,
                       LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
// Cancels the calling thread's outstanding reads on the handle; their completion routines
// run with ERROR_OPERATION_ABORTED.
BOOL WINAPI CancelIo(HANDLE hFile);
