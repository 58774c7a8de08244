// The process's console: its standard handles and console output. A process starts attached
// to the console it was run from (the host's standard input, output and error, when they are
// open); FreeConsole detaches it and AllocConsole attaches it again.
#pragma once

#include "types.h"
#include "kernel.h"

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

// The standard handle; NULL while the process has no console; INVALID_HANDLE_VALUE with
// ERROR_INVALID_HANDLE for an unknown nStdHandle. The value stays the same while attached.
HANDLE WINAPI GetStdHandle(DWORD nStdHandle);
// FALSE with ERROR_ACCESS_DENIED when the process has a console already.
BOOL WINAPI AllocConsole();
// FALSE with ERROR_INVALID_PARAMETER when the process has no console. The standard handles
// are closed.
BOOL WINAPI FreeConsole();
// Writes the characters to a console output handle (standard output or error). FIXME:
// WriteFile does not take console handles yet; console output goes through this call.
BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved);
