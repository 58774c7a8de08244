// WinHelpA: the machine has no help viewer, so a request is logged and fails.
#include "win32.h"

#include <cstdio>
#include <string>

BOOL WINAPI WinHelpA(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData) {
    if (hWndMain && !IsWindow(hWndMain)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The file's name as the caller gave it, cut to a path's length for the log.
    std::string file = lpszHelp ? std::string(lpszHelp).substr(0, MAX_PATH) : std::string("(none)");
    char line[MAX_PATH + 128];
    std::snprintf(line, sizeof line, "WinHelp \"%s\" command 0x%X data 0x%llX: no help viewer", file.c_str(),
                  uCommand, static_cast<unsigned long long>(dwData));
    OutputDebugStringA(line);
    if (uCommand == HELP_QUIT)
        return TRUE; // no viewer is open, so none is left to close
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}
