// The default window procedure.
#include "backend/Backend.h"
#include "kernel/KernelObject.h"
#include "qmplatform/screen.h"
#include "user/Frame.h"
#include "user/Paint.h"
#include "user/WindowTable.h"
#include "win32/input.h"

#include <cstring>

using namespace qmplat;

// Gives each message a window leaves alone its standard effect. Closing runs as a chain of
// messages: Alt+F4 and the close box send WM_SYSCOMMAND, that sends WM_CLOSE, and that destroys
// the window, so a program can step in at each stage. Window records are read and changed under
// kernelMutex, while painting and messages to other windows happen outside it.
LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_SYSCOMMAND:
        // The low four bits are the system's own and must be masked off: 0xF063 still means
        // SC_CLOSE, 0xF060.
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
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the window.
        if (wParam == VK_F4 && (lParam & (1 << 29)))
            SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SETTEXT: {
        {
            // The lock covers only the change to the record and ends before the two calls that
            // spread the news. A null text is stored as an empty one.
            std::lock_guard<std::mutex> g(kernelMutex());
            auto w = findWindow(hWnd);
            if (!w)
                return FALSE;
            w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            markFrameDirty(hWnd); // the caption shows the text
        }
        backendWindowsChanged(); // and the display's window is named by it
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
        // wParam counts the terminator: a size of 5 takes "Capt" from "Caption" and returns 4.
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
        // Without this pair the area would stay invalid and WM_PAINT would keep coming back.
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
        // FALSE tells the caller that the background is still to be erased, as with a class that
        // has no brush.
        if (!brush || !wParam || !GetClientRect(hWnd, &client))
            return FALSE;
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return TRUE;
    }
    case WM_SETICON: {
        if (wParam != ICON_SMALL && wParam != ICON_BIG)
            return 0;
        std::lock_guard<std::mutex> g(kernelMutex());
        if (!findWindow(hWnd))
            return 0;
        return reinterpret_cast<LRESULT>(
            setWindowIcon(hWnd, static_cast<int>(wParam), reinterpret_cast<HICON>(lParam)));
    }
    case WM_GETICON: {
        std::lock_guard<std::mutex> g(kernelMutex());
        // Any value other than ICON_BIG reads the small icon.
        return reinterpret_cast<LRESULT>(windowIcon(hWnd, wParam == ICON_BIG ? ICON_BIG : ICON_SMALL));
    }
    case WM_NCPAINT:
        drawWindowFrame(hWnd);
        return 0;
    case WM_NCHITTEST: {
        // Screen coordinates can be negative on a display left of or above the main one, so each
        // half is read as signed: 0xFFF6 is -10.
        POINT at{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        std::lock_guard<std::mutex> g(kernelMutex());
        auto w = findWindow(hWnd);
        if (!w)
            return HTNOWHERE;
        // The hit test works from the window's own corner: a point at 110,210 with the origin at
        // 100,200 becomes 10,10.
        POINT o = windowScreenOrigin(w);
        return frameHitTest(w->style, {w->rect.right - w->rect.left, w->rect.bottom - w->rect.top},
                            {at.x - o.x, at.y - o.y});
    }
    case WM_NCLBUTTONDOWN:
        // The close box closes the window as the system menu's Close does.
        if (wParam == HTCLOSE)
            SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
        return 0;
    case WM_SETCURSOR: {
        // A parent may choose the cursor for its children; else the class cursor over the client
        // area and the arrow over the frame.
        HWND parent = GetParent(hWnd);
        // GetParent also returns the owner of a popup, so WS_CHILD limits the question to real
        // children.
        if (parent && (GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD) &&
            SendMessageA(parent, WM_SETCURSOR, wParam, lParam))
            return TRUE;
        if (LOWORD(lParam) == HTCLIENT) {
            HCURSOR cursor;
            {
                std::lock_guard<std::mutex> g(kernelMutex());
                auto w = findWindow(hWnd);
                // The handle is copied out under the lock and the cursor set after it. A class
                // without a cursor gives FALSE, which leaves the choice to the program.
                cursor = w && w->cls ? w->cls->info.hCursor : nullptr;
            }
            if (!cursor)
                return FALSE;
            SetCursor(cursor);
            return TRUE;
        }
        // Error hit codes are negative. Compared as signed values they fail this test; as unsigned
        // words they would pass and set the arrow.
        if (static_cast<SHORT>(LOWORD(lParam)) > HTNOWHERE) {
            SetCursor(LoadCursorA(nullptr, IDC_ARROW));
            return TRUE;
        }
        return FALSE;
    }
    // These ask for consent, and 0 would mean a refusal.
    case WM_QUERYENDSESSION:
    case WM_POWERBROADCAST:
    case WM_DEVICECHANGE:
        return TRUE;
    default:
        // The WM_CTLCOLOR messages end here too, and 0 makes Control::colors use its own brush.
        return 0;
    }
}
