// Modules of the system: LoadLibraryA over a table of the system's own modules (wtsapi32.dll
// and the like), each offering its exported functions by name. Only modules of the system
// folder are found; a module name with a folder elsewhere (or the current folder) is not.
#pragma once

#include "types.h"

typedef INT_PTR(WINAPI* FARPROC)();

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
