// The machine's shell host: the program behind Explorer windows. The platform layer starts it
// on first need (through the machine service) and asks it for windows with a request file and
// a message to its control window; it ends with its last Explorer window.
//
// Each Explorer window runs on a thread of its own, so a WM_QUIT posted to one window ends only
// that window. A folder window ("CabinetWClass", "ExploreWClass" as a tree) is titled with the
// folder's full path and holds the folder open, as Windows' shell does, so the folder's volume
// cannot be locked while it is shown; F5 reads the folder again; it paints the path and the
// entries. An "IEFrame" window shows a web address (there is no network: the address is all
// it shows). What every window shows is kept in run/shell/windows.txt for the platform's
// shell-window objects and qmsim.
#include "sim/machine/MachineFolder.h"
#include "win32.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The requests of the platform layer (platform/shell/ShellWindows.cpp speaks the same).
constexpr UINT kMsgOpen = WM_APP + 1;     // sent to the control window: wParam request number, lParam
                                          // the requester's process id; answers the new window
constexpr UINT kMsgNavigate = WM_APP + 2; // sent to an Explorer window: wParam 0 = the drives folder
constexpr char kControlClass[] = "QmShellHostControl";

struct ShellWindow {
    HWND hwnd = nullptr;
    std::string className;
    std::string title;
    std::string location; // Windows path of the folder, the web address, or empty (My Computer)
    bool folder = false;
    HANDLE held = INVALID_HANDLE_VALUE;
    std::vector<std::string> entries;
    unsigned refreshes = 0;
};

std::mutex g_lock;
std::condition_variable g_changed;
std::map<HWND, ShellWindow> g_windows;
unsigned g_threads = 0; // window threads alive
HWND g_control = nullptr;
std::filesystem::path g_shellDir;

void writeState() {
    // Under g_lock. Written whole and renamed, so a reader sees the old or the new list.
    std::filesystem::path tmp = g_shellDir / "windows.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& [hwnd, w] : g_windows)
            out << reinterpret_cast<uintptr_t>(hwnd) << '\t' << w.className << '\t' << w.title << '\t'
                << w.location << '\t' << w.refreshes << '\t' << w.entries.size() << '\n';
    }
    std::error_code ec;
    std::filesystem::rename(tmp, g_shellDir / "windows.txt", ec);
}

void readFolder(ShellWindow& w) {
    w.entries.clear();
    if (!w.folder || w.location.empty())
        return;
    std::string pattern = w.location;
    if (pattern.back() != '\\')
        pattern += '\\';
    pattern += "*";
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(pattern.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = fd.cFileName;
        if (name != "." && name != "..")
            w.entries.push_back(name);
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    std::sort(w.entries.begin(), w.entries.end());
}

void letGo(ShellWindow& w) {
    if (w.held != INVALID_HANDLE_VALUE)
        CloseHandle(w.held);
    w.held = INVALID_HANDLE_VALUE;
}

LRESULT CALLBACK explorerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_KEYDOWN:
        if (wParam == VK_F5) {
            std::lock_guard<std::mutex> g(g_lock);
            auto it = g_windows.find(hwnd);
            if (it != g_windows.end()) {
                readFolder(it->second);
                ++it->second.refreshes;
                writeState();
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        break;
    case kMsgNavigate: {
        if (wParam != 0)
            return 0;
        {
            std::lock_guard<std::mutex> g(g_lock);
            auto it = g_windows.find(hwnd);
            if (it == g_windows.end())
                return 0;
            ShellWindow& w = it->second;
            letGo(w);
            w.folder = false;
            w.location.clear();
            w.title = "My Computer";
            w.entries.clear();
            writeState();
        }
        SetWindowTextA(hwnd, "My Computer");
        InvalidateRect(hwnd, nullptr, TRUE);
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> g(g_lock);
            auto it = g_windows.find(hwnd);
            if (it != g_windows.end()) {
                lines.push_back(it->second.location.empty() ? it->second.title : it->second.location);
                for (const auto& e : it->second.entries)
                    lines.push_back("  " + e);
            }
        }
        if (dc) {
            RECT rc;
            GetClientRect(hwnd, &rc);
            FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
            SetBkMode(dc, TRANSPARENT);
            int y = 4;
            for (const auto& l : lines) {
                TextOutA(dc, 6, y, l.c_str(), static_cast<int>(l.size()));
                y += 18;
            }
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

struct OpenRequest {
    std::string kind; // "folder", "tree", "web"
    std::string location;
    HWND made = nullptr;
    bool done = false;
};

void windowThread(OpenRequest* request) {
    ShellWindow w;
    w.location = request->location;
    w.folder = request->kind != "web";
    w.className = request->kind == "web"    ? "IEFrame"
                  : request->kind == "tree" ? "ExploreWClass"
                                            : "CabinetWClass";
    w.title = w.location;
    if (w.folder) {
        w.held = CreateFileA(w.location.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        readFolder(w);
    }
    HWND hwnd = CreateWindowExA(0, w.className.c_str(), w.title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                                40, 640, 480, nullptr, nullptr, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (hwnd) {
            w.hwnd = hwnd;
            g_windows[hwnd] = w;
            writeState();
        } else {
            letGo(w);
        }
        request->made = hwnd;
        request->done = true;
    }
    g_changed.notify_all();
    if (hwnd) {
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // A WM_QUIT posted to the window ends its thread with the window still there.
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    }
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_windows.find(hwnd);
        if (it != g_windows.end()) {
            letGo(it->second);
            g_windows.erase(it);
            writeState();
        }
        --g_threads;
    }
    g_changed.notify_all();
    // The last window gone, the host ends.
    PostMessageA(g_control, WM_APP + 3, 0, 0);
}

LRESULT CALLBACK controlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kMsgOpen) {
        std::filesystem::path file =
            g_shellDir / ("open-" + std::to_string(static_cast<unsigned long>(lParam)) + "-" +
                          std::to_string(static_cast<unsigned long>(wParam)) + ".txt");
        OpenRequest* request = new OpenRequest;
        {
            std::ifstream in(file);
            std::getline(in, request->kind);
            std::getline(in, request->location);
        }
        std::error_code ec;
        std::filesystem::remove(file, ec);
        if ((request->kind != "folder" && request->kind != "tree" && request->kind != "web") ||
            request->location.empty() || request->location.size() >= 2048) {
            delete request;
            return 0;
        }
        {
            std::lock_guard<std::mutex> g(g_lock);
            ++g_threads;
        }
        std::thread(windowThread, request).detach();
        std::unique_lock<std::mutex> lk(g_lock);
        g_changed.wait(lk, [&] { return request->done; });
        HWND made = request->made;
        lk.unlock();
        delete request;
        return reinterpret_cast<LRESULT>(made);
    }
    if (msg == WM_APP + 3) {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_threads == 0)
            DestroyWindow(hwnd);
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace

int main() {
    g_shellDir = qmsim::MachineFolder::fromEnvironment().runDir() / "shell";
    std::error_code ec;
    std::filesystem::create_directories(g_shellDir, ec);
    const char* classes[] = {"CabinetWClass", "ExploreWClass", "IEFrame"};
    for (const char* name : classes) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = explorerProc;
        wc.lpszClassName = name;
        if (!RegisterClassA(&wc)) {
            std::fprintf(stderr, "qmshellhost: cannot register %s: error %u\n", name, GetLastError());
            return 1;
        }
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = controlProc;
    wc.lpszClassName = kControlClass;
    if (!RegisterClassA(&wc)) {
        std::fprintf(stderr, "qmshellhost: cannot register its control window: error %u\n", GetLastError());
        return 1;
    }
    g_control =
        CreateWindowExA(0, kControlClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!g_control) {
        std::fprintf(stderr, "qmshellhost: cannot make its control window: error %u\n", GetLastError());
        return 1;
    }
    {
        std::lock_guard<std::mutex> g(g_lock);
        writeState();
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    std::lock_guard<std::mutex> g(g_lock);
    writeState();
    return 0;
}
