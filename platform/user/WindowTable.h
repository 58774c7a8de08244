// This process's windows and window classes. Every structure here is guarded by the kernel lock;
// window procedures are always called without it.
#pragma once

#include "win32/user.h"

#include <memory>
#include <string>
#include <vector>

namespace qmplat {

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    WNDCLASSA info{}; // lpszClassName and lpszMenuName point into this record
    std::string menuName;
    int windows = 0;
};

struct Window {
    HWND hwnd = nullptr;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    DWORD thread = 0;
    HWND parent = nullptr; // child windows
    HWND owner = nullptr;  // owned top-level windows
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string text;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    std::vector<unsigned char> extra;
    RECT rect{};
    std::vector<HWND> children; // front to back
    bool messageOnly = false;
    bool shared = false; // registered in the machine's window directory
    bool destroying = false;
};

// The desktop window: the parent of every top-level window, of no process.
HWND desktopWindow();

// Kernel lock held for all below.
std::shared_ptr<Window> findWindow(HWND hwnd);
// findWindow that sets ERROR_INVALID_WINDOW_HANDLE as the last error when there is none.
std::shared_ptr<Window> ownWindow(HWND hwnd);
// True when the handle was handed to this process and its window is gone (so another process
// cannot have it either).
bool isOwnDeadHandle(HWND hwnd);
bool isSelfOrDescendant(HWND ancestor, HWND hwnd);
std::shared_ptr<WindowClass> findClass(LPCSTR nameOrAtom);
// Top-level windows of this process, front to back (used when there is no service).
std::vector<HWND>& localTopLevel();
std::vector<std::shared_ptr<Window>> windowsOfThread(DWORD thread);
void addWindow(const std::shared_ptr<Window>& w);
void removeWindow(HWND hwnd);
bool registerClass(const std::shared_ptr<WindowClass>& cls);
bool unregisterClass(const std::string& name, DWORD* error);
HWND& localForeground();

// Without the kernel lock: a handle never used before on this machine.
HWND allocateWindowHandle(bool shared);

// Without the kernel lock: calls the window's procedure on this thread (0 when it is gone).
LRESULT callWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Tells the directory a shared window's style or caption changed.
void publishWindow(HWND hwnd);
// Removes the windows of an ended thread (without messages: nothing runs on that thread now).
void destroyThreadWindows(DWORD thread);

} // namespace qmplat
