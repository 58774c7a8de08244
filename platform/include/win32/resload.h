// Loading the common resource kinds: icons, bitmaps and strings; and a few window queries the
// framework layer uses.
#pragma once

#include "win32/types.h"

#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
#define WM_KEYFIRST 0x0100
#define WM_KEYLAST 0x0109
#define HELP_CONTEXT 0x0001
#define HELP_QUIT 0x0002
#define HELP_INDEX 0x0003
#define HELP_CONTENTS 0x0003
#define HELP_FINDER 0x000B

// An icon group of the module (or, with a null module, one of the system's IDI_ icons): the
// 32-pixel image, else the first. Loaded icons are shared: the same handle for the same
// resource, never destroyed by DestroyIcon.
HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
// A device-independent bitmap resource (24 or 32 bits) as a new bitmap of the caller.
HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName);
// String `uID` of the module's string table in the thread's language search order (language
// 0), converted to the ANSI code page and cut to the buffer; the length copied, 0 when absent.
// A buffer size of 0 answers nothing and fails with ERROR_INVALID_PARAMETER.
int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

// The system's help for a help file. The machine has no help viewer: the request is written
// to the process's debug log ("WinHelp ...") and the call fails with ERROR_FILE_NOT_FOUND
// (HELP_QUIT, which closes a viewer, succeeds).
BOOL WINAPI WinHelpA(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData);

BOOL WINAPI IsIconic(HWND hWnd);
// GW_OWNER, GW_CHILD (the first child), GW_HWNDNEXT and GW_HWNDPREV among siblings.
HWND WINAPI GetWindow(HWND hWnd, UINT uCmd);
