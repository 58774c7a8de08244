// A program of the machine with one shown top-level window filled with one colour, for tests
// of the screen, composition and the display backends.
//   paint_helper CAPTION X Y WIDTH HEIGHT RRGGBB [framed]
// "framed" gives the window a caption and a close box. Prints "ready HWND" (hex) once the
// window is shown, then one line per input message it gets:
//   down X Y / up X Y (client point), drag X Y (a move with the button held), char N,
//   keydown N, ncdown HIT, close
// and "quit" at the end. WM_CLOSE ends it.
#include "win32.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

COLORREF g_color = 0;

void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string point(LPARAM lParam) {
    return std::to_string(GET_X_LPARAM(lParam)) + " " + std::to_string(GET_Y_LPARAM(lParam));
}

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT all{};
        GetClientRect(hwnd, &all);
        HBRUSH b = CreateSolidBrush(g_color);
        FillRect(dc, &all, b);
        DeleteObject(b);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
        line("down " + point(lParam));
        return 0;
    case WM_LBUTTONUP:
        line("up " + point(lParam));
        return 0;
    case WM_MOUSEMOVE:
        if (wParam & MK_LBUTTON)
            line("drag " + point(lParam));
        return 0;
    case WM_CHAR:
        line("char " + std::to_string(wParam));
        return 0;
    case WM_KEYDOWN:
        line("keydown " + std::to_string(wParam));
        return 0;
    case WM_NCLBUTTONDOWN:
        line("ncdown " + std::to_string(wParam));
        break;
    case WM_CLOSE:
        line("close");
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: paint_helper CAPTION X Y WIDTH HEIGHT RRGGBB [framed]\n");
        return 2;
    }
    unsigned long rgb = std::strtoul(argv[6], nullptr, 16);
    g_color = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = "QmPaintHelper";
    if (!RegisterClassA(&wc))
        return 1;
    DWORD style =
        argc == 8 && std::string(argv[7]) == "framed" ? WS_POPUP | WS_CAPTION | WS_SYSMENU : WS_POPUP;
    HWND hwnd = CreateWindowExA(0, "QmPaintHelper", argv[1], style, std::atoi(argv[2]), std::atoi(argv[3]),
                                std::atoi(argv[4]), std::atoi(argv[5]), nullptr, nullptr, nullptr, nullptr);
    if (!hwnd) {
        std::printf("error %u\n", GetLastError());
        return 1;
    }
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    UpdateWindow(hwnd);
    std::printf("ready %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
    std::fflush(stdout);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    line("quit");
    return 0;
}
