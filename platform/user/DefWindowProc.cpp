// The default window procedure.
#include "kernel/KernelObject.h"
#include "user/Paint.h"
#include "user/WindowTable.h"

#include <cstring>

using namespace qmplat;

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE)
            SendMessageA(hWnd, WM_CLOSE, 0, 0);
        else if ((wParam & 0xFFF0) == SC_MINIMIZE)
            ShowWindow(hWnd, SW_MINIMIZE);
        else if ((wParam & 0xFFF0) == SC_RESTORE)
            ShowWindow(hWnd, SW_RESTORE);
        return 0;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SETTEXT: {
        {
            std::lock_guard<std::mutex> g(kernelMutex());
            auto w = findWindow(hWnd);
            if (!w)
                return FALSE;
            w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        }
        publishWindow(hWnd);
        return TRUE;
    }
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer || wParam == 0)
            return 0;
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = findWindow(hWnd);
        if (!w)
            return 0;
        size_t n = std::min(w->text.size(), static_cast<size_t>(wParam - 1));
        std::memcpy(buffer, w->text.data(), n);
        buffer[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = findWindow(hWnd);
        return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_PAINT: {
        // Validates what needs painting; the frame has nothing more to draw here.
        PAINTSTRUCT ps;
        if (BeginPaint(hWnd, &ps))
            EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        // Erases with the class brush; TRUE when erased.
        HBRUSH brush;
        {
            std::lock_guard<std::mutex> g(kernelMutex());
            brush = classBrush(hWnd);
        }
        RECT client{};
        if (!brush || !wParam || !GetClientRect(hWnd, &client))
            return FALSE;
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return TRUE;
    }
    case WM_QUERYENDSESSION:
    case WM_POWERBROADCAST:
    case WM_DEVICECHANGE:
        return TRUE;
    default:
        return 0;
    }
}
