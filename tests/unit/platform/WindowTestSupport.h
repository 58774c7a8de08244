// Windows for tests: a window whose messages go to a std::function, and a thread that owns
// such a window and runs its message loop.
#pragma once

#include "ChildProcess.h"
#include "win32.h"

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace qmtest {

// Answers a message, or nullopt for the default window procedure.
using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

inline LRESULT CALLBACK handlerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE)
        SetWindowLongPtrA(
            hwnd, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
    auto* handler = reinterpret_cast<Handler*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (handler && *handler)
        if (auto r = (*handler)(hwnd, msg, wParam, lParam))
            return *r;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

inline const char* testClass() {
    static bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = handlerProc;
        wc.lpszClassName = "QmTestWindow";
        return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    return "QmTestWindow";
}

// `handler` must outlive the window.
inline HWND makeWindow(Handler* handler, const char* caption = "", DWORD style = WS_OVERLAPPED,
                       HWND parent = nullptr) {
    return CreateWindowExA(0, testClass(), caption, style, 0, 0, 100, 100, parent, nullptr, nullptr, handler);
}

// A thread with one hidden top-level window and a GetMessage loop, ended by WM_QUIT (the
// destructor posts it).
class WindowThread {
public:
    explicit WindowThread(Handler handler, const char* caption = "") : m_handler(std::move(handler)) {
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this, ready, caption] {
            m_hwnd = makeWindow(&m_handler, caption);
            m_tid = GetCurrentThreadId();
            SetEvent(ready);
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0)
                DispatchMessageA(&m);
            if (IsWindow(m_hwnd))
                DestroyWindow(m_hwnd);
        });
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(ready);
    }
    ~WindowThread() {
        PostThreadMessageA(m_tid, WM_QUIT, 0, 0);
        m_thread.join();
    }
    HWND hwnd() const { return m_hwnd; }
    DWORD tid() const { return m_tid; }

private:
    Handler m_handler;
    HWND m_hwnd = nullptr;
    DWORD m_tid = 0;
    std::thread m_thread;
};

// The window_helper program (tests/helpers/window_helper.cpp) as another process of the machine,
// started with its window ready (hwnd null when it did not start).
struct WindowHelper {
    ChildProcess process;
    HWND hwnd = nullptr;
    DWORD pid = 0;
    explicit WindowHelper(const std::string& caption, const std::string& mode = "accept")
        : process({QM_WINDOW_HELPER, caption, mode}) {
        std::string line;
        if (!process.readLine(&line))
            return;
        std::istringstream in(line);
        std::string word;
        unsigned long long h = 0;
        in >> word >> std::hex >> h >> std::dec >> pid;
        if (word == "ready")
            hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
    }
    std::string next() {
        std::string line;
        process.readLine(&line);
        return line;
    }
};

} // namespace qmtest
