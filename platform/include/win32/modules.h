// Modules of the system: LoadLibraryA over a table of the system's own modules (wtsapi32.dll
// and the like), each offering its exported functions by name. Only modules of the system
// folder are found; a module name with a folder elsewhere (or the current folder) is not.
#pragma once

#include "types.h"

// A plain function pointer type, so that casts to the entry points' own types are clean.
typedef void(WINAPI* FARPROC)(void);

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// "C:\WINDOWS\SYSTEM" on Windows 9x, "C:\WINNT\system32" on NT 4 and 2000,
// "C:\WINDOWS\system32" later. Answers the length, or the size needed when uSize is too small.
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
