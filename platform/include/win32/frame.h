// The window frame: non-client messages and hit-test codes, window icons and the cursor
// message, and the contexts that reach the frame.
#pragma once

#include "win32/types.h"

#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONUP 0x00A2
#define WM_NCLBUTTONDBLCLK 0x00A3

#define ICON_SMALL 0
#define ICON_BIG 1

// WM_NCHITTEST answers.
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTSYSMENU 3
#define HTBORDER 18
#define HTCLOSE 20

// Sizes of the caption's buttons.
#define SM_CXSIZE 30
#define SM_CYSIZE 31

// Draws the icon at its own size, its transparent pixels leaving what is under them.
BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
// Frees an icon made for the program; shared (resource) icons stay.
BOOL WINAPI DestroyIcon(HICON hIcon);
// A context of the whole window, frame included; ReleaseDC frees it.
HDC WINAPI GetWindowDC(HWND hWnd);
