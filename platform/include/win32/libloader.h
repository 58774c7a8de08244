// Modules of the system and the system folder.
#pragma once

#include "types.h"

// A plain function pointer type, so that casts to the entry points' own types are clean.
typedef void(WINAPI* FARPROC)(void);

// Loads a module of the system's module table by name (".dll" may be omitted; the name may be
// a path into the system folder, never another folder). Null with ERROR_MOD_NOT_FOUND when
// the machine has no such module.
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);

// "C:\WINDOWS\SYSTEM" on Windows 9x, "C:\WINNT\system32" on NT 4 and 2000,
// "C:\WINDOWS\system32" later. Answers the length, or the size needed when uSize is too small.
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
