// OutputDebugStringA: one record per call to the process's debug log in the machine's run/
// folder, to stderr when QMSIM_DEBUG_STDERR=1, and to the test capture while it is on.
#include "kernel/MachineContext.h"
#include "qmplatform/testing.h"
#include "win32/kernel.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

struct DebugState {
    std::mutex lock;
    bool capturing = false;
    std::vector<std::string> captured;
    int fd = -1;
    unsigned generation = 0;
};

DebugState& state() {
    static DebugState* s = new DebugState;
    return *s;
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Opens run/debug-PID.log of the current machine; nothing when the machine does not exist,
// so that a program run without a machine leaves no folders behind.
int logFd(DebugState& s) {
    unsigned gen = qmplat::machineGeneration();
    if (s.generation == gen)
        return s.fd;
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
    s.generation = gen;
    auto machine = qmplat::currentMachine();
    if (!machine.exists())
        return -1;
    std::error_code ec;
    std::filesystem::create_directories(machine.runDir(), ec);
    auto path = machine.runDir() / ("debug-" + std::to_string(getpid()) + ".log");
    s.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return s.fd;
}

} // namespace

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    if (!lpOutputString)
        return;
    std::string text(lpOutputString);
    DebugState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.capturing)
        s.captured.push_back(text);
    int fd = logFd(s);
    if (fd >= 0)
        writeAll(fd, text.data(), text.size());
    const char* toStderr = std::getenv("QMSIM_DEBUG_STDERR");
    if (toStderr && std::string(toStderr) == "1")
        writeAll(2, text.data(), text.size());
}

namespace qmplat {

void startDebugCapture() {
    DebugState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.capturing = true;
    s.captured.clear();
}

std::vector<std::string> takeDebugCapture() {
    DebugState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    std::vector<std::string> out;
    out.swap(s.captured);
    return out;
}

void stopDebugCapture() {
    DebugState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.capturing = false;
    s.captured.clear();
}

} // namespace qmplat
