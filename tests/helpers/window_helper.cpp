// A program of the machine with one hidden top-level window, for cross-process window tests.
//   window_helper CAPTION [accept|refuse-logoff|deny-suspend]
// Prints "ready HWND PID TID" (HWND in hex), then one line per event it sees, and at the end
// "quit CODE"; its exit code is the quit code. Its window answers:
//   WM_USER+1 (sent)   wParam * 3 + 1
//   WM_USER+2 (sent)   1 + what the window wParam answers to WM_USER+3 (a send back)
//   WM_USER+4 (sent)   this process's id
//   WM_USER+5 (sent)   prints "busy", then reads a line from stdin without handling messages
//                      meanwhile (a process that does not pump), and answers 5
//   WM_USER+6 (sent)   makes a second window of this class and answers its handle
//   WM_USER+7 (sent)   destroys the window wParam; answers 1 when it did
//   WM_USER+10 (posted) prints "posted WPARAM"
//   WM_CLOSE           destroys the window, which quits with code 3
#include "win32.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string g_mode = "accept";
HWND g_main = nullptr;

void line(const char* fmt, unsigned long long a, unsigned long long b = 0) {
    std::printf(fmt, a, b);
    std::printf("\n");
    std::fflush(stdout);
}

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_USER + 1:
        return static_cast<LRESULT>(wParam * 3 + 1);
    case WM_USER + 2:
        return SendMessageA(reinterpret_cast<HWND>(wParam), WM_USER + 3, 0, 0) + 1;
    case WM_USER + 4:
        return static_cast<LRESULT>(GetCurrentProcessId());
    case WM_USER + 5: {
        std::printf("busy\n");
        std::fflush(stdout);
        char buffer[64];
        if (!std::fgets(buffer, sizeof buffer, stdin))
            return 0;
        return 5;
    }
    case WM_USER + 6:
        return reinterpret_cast<LRESULT>(CreateWindowExA(0, "QmHelperWindow", "second", WS_OVERLAPPED, 0, 0,
                                                         10, 10, nullptr, nullptr, nullptr, nullptr));
    case WM_USER + 7:
        return DestroyWindow(reinterpret_cast<HWND>(wParam)) ? 1 : 0;
    case WM_QUERYENDSESSION:
        line("query-end-session %llx", static_cast<unsigned long long>(static_cast<DWORD>(lParam)));
        return g_mode == "refuse-logoff" ? FALSE : TRUE;
    case WM_ENDSESSION:
        line("end-session %llu", wParam);
        return 0;
    case WM_POWERBROADCAST:
        line("power %llu", wParam);
        if (wParam == PBT_APMQUERYSUSPEND && g_mode == "deny-suspend")
            return BROADCAST_QUERY_DENY;
        return TRUE;
    case WM_DESTROY:
        if (hwnd == g_main)
            PostQuitMessage(3);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: window_helper CAPTION [accept|refuse-logoff|deny-suspend]\n");
        return 2;
    }
    if (argc == 3)
        g_mode = argv[2];
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = "QmHelperWindow";
    if (!RegisterClassA(&wc))
        return 1;
    HWND hwnd = CreateWindowExA(0, "QmHelperWindow", argv[1], WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
    if (!hwnd) {
        std::printf("error %u\n", GetLastError());
        return 1;
    }
    g_main = hwnd;
    std::printf("ready %llx %u %u\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)),
                GetCurrentProcessId(), GetCurrentThreadId());
    std::fflush(stdout);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) {
        if (m.message == WM_USER + 10)
            line("posted %llu", m.wParam);
        DispatchMessageA(&m);
    }
    line("quit %llu", m.wParam);
    return static_cast<int>(m.wParam);
}
