// Explorer windows through the shell host: it is started (as a program of the machine) when no
// host runs, then asked for each window.
#include "shell/ShellWindowsHost.h"

#include "kernel/MachineContext.h"
#include "kernel/ProgramIdentity.h"
#include "qmplatform/service.h"
#include "shell/ShellPrograms.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace qmplat {

namespace {

std::string shellHostBinary() {
    if (const char* named = std::getenv("QMSIM_SHELL_HOST"); named && *named)
        return named;
    return QMSIM_SHELL_HOST_DEFAULT;
}

// Starts the host and waits for its control window (host time bounds the wait only as a guard
// against a host that never comes up).
HWND startShellHost() {
    std::string binary = shellHostBinary();
    ResolvedPath image;
    image.letter = 'Z';
    image.path = binary;
    ResolvedPath workDir;
    workDir.letter = 'C';
    workDir.path = "/";
    char windows[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    std::string asWritten =
        (n > 0 && n < sizeof windows ? std::string(windows) : std::string("C:\\WINDOWS")) + "\\explorer.exe";
    uint32_t pid = 0;
    if (startMachineProgram(asWritten, image, "", workDir, &pid) != ERROR_SUCCESS)
        return nullptr;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (HWND control = FindWindowA(kShellHostControlClass, nullptr))
            return control;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

std::atomic<unsigned> g_requests{0};

} // namespace

std::vector<ShownShellWindow> shownShellWindows() {
    std::vector<ShownShellWindow> out;
    std::ifstream in(currentMachine().runDir() / "shell" / "windows.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string f;
        while (std::getline(ss, f, '\t'))
            fields.push_back(f);
        if (fields.size() != 6)
            continue;
        ShownShellWindow w;
        w.hwnd =
            reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(fields[0].c_str(), nullptr, 10)));
        w.className = fields[1];
        w.title = fields[2];
        w.location = fields[3];
        w.refreshes = static_cast<unsigned>(std::strtoul(fields[4].c_str(), nullptr, 10));
        w.entries = static_cast<size_t>(std::strtoull(fields[5].c_str(), nullptr, 10));
        // A host that died leaves its last list behind: only windows that exist count.
        if (IsWindow(w.hwnd))
            out.push_back(w);
    }
    return out;
}

std::string locationUrl(const std::string& location) {
    if (location.size() < 2 || location[1] != ':')
        return location;
    std::string url = "file:///" + location;
    for (char& c : url)
        if (c == '\\')
            c = '/';
    return url;
}

DWORD openShellWindow(const std::string& location, ShellWindowKind kind, HWND* window) {
    *window = nullptr;
    const char* kindText = kind == ShellWindowKind::Web    ? "web"
                           : kind == ShellWindowKind::Tree ? "tree"
                                                           : "folder";
    if (location.find_first_of("\r\n\t") != std::string::npos)
        return ERROR_INVALID_NAME;
    std::filesystem::path dir = currentMachine().runDir() / "shell";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A host that is about to end (its last window just closed) refuses the request; one more
    // try then starts a new host.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HWND control = FindWindowA(kShellHostControlClass, nullptr);
        if (!control)
            control = startShellHost();
        if (!control)
            return ERROR_SERVICE_NOT_ACTIVE;
        unsigned id = ++g_requests;
        std::filesystem::path request =
            dir / ("open-" + std::to_string(::getpid()) + "-" + std::to_string(id) + ".txt");
        {
            std::ofstream out(request, std::ios::trunc);
            out << kindText << '\n' << location << '\n';
            if (!out.flush())
                return ERROR_WRITE_FAULT;
        }
        HWND made = reinterpret_cast<HWND>(
            SendMessageA(control, kShellHostOpen, static_cast<WPARAM>(id), static_cast<LPARAM>(::getpid())));
        std::filesystem::remove(request, ec);
        if (made) {
            *window = made;
            return ERROR_SUCCESS;
        }
        // Give a host that is ending the time to go before the next try.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (IsWindow(control) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ERROR_NOT_READY;
}

uint32_t openExplorerWindow(const char* folder, bool tree, uintptr_t* hwnd) {
    *hwnd = 0;
    ResolvedPath p;
    DWORD e = resolvePath(folder, &p);
    FileInfo info;
    if (e == ERROR_SUCCESS)
        e = storeFor(p).stat(p, &info);
    if (e == ERROR_SUCCESS && !(info.attributes & FILE_ATTRIBUTE_DIRECTORY))
        e = ERROR_DIRECTORY;
    HWND window = nullptr;
    if (e == ERROR_SUCCESS)
        e = openShellWindow(p.display(), tree ? ShellWindowKind::Tree : ShellWindowKind::Folder, &window);
    *hwnd = reinterpret_cast<uintptr_t>(window);
    return e;
}

std::vector<ExplorerWindow> listExplorerWindows() {
    std::vector<ExplorerWindow> out;
    for (const auto& w : shownShellWindows())
        out.push_back({reinterpret_cast<uintptr_t>(w.hwnd), w.className, w.title, locationUrl(w.location),
                       w.refreshes, w.entries});
    return out;
}

} // namespace qmplat
