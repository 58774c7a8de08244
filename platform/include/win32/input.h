// Mouse and keyboard: hit testing, coordinates, capture, focus, cursors, leave tracking and
// the translation of key messages into characters.
#pragma once

#include "types.h"
#include "user.h"

#define WM_SETCURSOR 0x0020
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_CAPTURECHANGED 0x0215
#define WM_MOUSELEAVE 0x02A3

#define MK_LBUTTON 0x0001
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008

#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_F4 0x73
#define VK_F5 0x74
// A key press that carries one character of typed text (TranslateMessage gives its bytes).
#define VK_PACKET 0xE7

#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_HAND MAKEINTRESOURCEA(32649)

#define TME_HOVER 0x00000001
#define TME_LEAVE 0x00000002
#define TME_CANCEL 0x80000000
#define HOVER_DEFAULT 0xFFFFFFFF

typedef struct tagTRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
} TRACKMOUSEEVENT, *LPTRACKMOUSEEVENT;

#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

// The visible, enabled window of this process at the screen point (children inside their
// window regions only); null over none.
HWND WINAPI WindowFromPoint(POINT Point);
BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint);
BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint);
// Answers the offset added, x in the low word and y in the high word.
int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
HWND WINAPI SetCapture(HWND hWnd);
BOOL WINAPI ReleaseCapture(void);
HWND WINAPI GetCapture(void);
BOOL WINAPI GetCursorPos(LPPOINT lpPoint);
BOOL WINAPI SetCursorPos(int X, int Y);
// WM_MOUSELEAVE is posted when the mouse leaves the window (once per request).
BOOL WINAPI TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack);
HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
HCURSOR WINAPI SetCursor(HCURSOR hCursor);
HCURSOR WINAPI GetCursor(void);
// WM_KILLFOCUS to the window losing the focus, WM_SETFOCUS to the one getting it.
HWND WINAPI SetFocus(HWND hWnd);
HWND WINAPI GetFocus(void);
// The key state as input left it (high bit: down).
SHORT WINAPI GetKeyState(int nVirtKey);
