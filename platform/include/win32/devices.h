// Drives and device paths: the machine's drive letters from its drive bus, and CreateFileA on
// "\\.\X:" (and, on Windows 98, the storage driver's symbolic name).
#pragma once

#include "types.h"

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000
#define FILE_FLAG_WRITE_THROUGH 0x80000000u

// Bit n set: drive letter 'A' + n exists.
DWORD WINAPI GetLogicalDrives(void);
// Writes "C:\", "D:\", ... each with its terminator, and one more terminator. Answers the
// characters written without the last terminator, or, when the buffer is too small, the size
// needed (with it) and writes nothing.
DWORD WINAPI GetLogicalDriveStringsA(DWORD nBufferLength, LPSTR lpBuffer);
// "X:\" (or "X:"): DRIVE_FIXED, DRIVE_REMOVABLE, DRIVE_CDROM; DRIVE_NO_ROOT_DIR for a letter
// that is not there; DRIVE_UNKNOWN for a text that is no drive root.
UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName);

// Device paths only ("\\.\X:" and "\\.\NAME"): a handle bound to one unit of one plug of a
// drive. On the NT family only an administrator may open them (ERROR_ACCESS_DENIED). Other
// paths fail with ERROR_PATH_NOT_FOUND until the volumes' file system is there.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// On a device handle: succeeds while its unit is present (the drive keeps nothing unwritten);
// ERROR_DEV_NOT_EXIST once the unit left.
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
