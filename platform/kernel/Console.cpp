// The process's console over the host's standard file descriptors 0, 1 and 2.
#include "kernel/HandleTable.h"

#include "win32.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

// Kernel object that ties a console handle to a host descriptor. It does not own the descriptor:
// destroying the object leaves it open, so a later AllocConsole can use it again.
class ConsoleObject : public qmplat::KernelObject {
public:
    ConsoleObject(int fd, bool output) : m_fd(fd), m_output(output) {}
    const char* typeName() const override { return "console"; }
    int fd() const { return m_fd; }
    bool isOutput() const { return m_output; }

private:
    int m_fd;
    bool m_output;
};

// Process-wide console state. `lock` guards the other fields, and the handles are non-null only
// while `attached` is true.
struct ConsoleState {
    std::mutex lock;
    bool initialised = false;
    bool attached = false;
    HANDLE handles[3] = {nullptr, nullptr, nullptr}; // input, output, error
};

ConsoleState& state() {
    static ConsoleState* s = new ConsoleState; // used by threads that may outlive static destruction
    return *s;
}

// With the state's lock held.
void attach(ConsoleState& s) {
    // The array index equals the descriptor number; only descriptor 0 is marked as input.
    for (int fd = 0; fd < 3; ++fd)
        s.handles[fd] = qmplat::insertHandle(std::make_shared<ConsoleObject>(fd, fd != 0));
    s.attached = true;
}

// Needs the state's lock. It runs its test once per process, so after FreeConsole later calls do
// not attach the console again; only AllocConsole does.
void initialise(ConsoleState& s) {
    if (s.initialised)
        return;
    s.initialised = true;
    // F_GETFD fails on a closed descriptor, so whether stdout is open decides if the process
    // starts with a console.
    if (::fcntl(STDOUT_FILENO, F_GETFD) != -1)
        attach(s);
}

int indexOf(DWORD nStdHandle) {
    switch (nStdHandle) {
    case STD_INPUT_HANDLE:
        return 0;
    case STD_OUTPUT_HANDLE:
        return 1;
    case STD_ERROR_HANDLE:
        return 2;
    default:
        return -1;
    }
}

} // namespace

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    int index = indexOf(nStdHandle);
    if (index < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    ConsoleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    initialise(s);
    // A valid identifier without a console gives null and sets no error, unlike
    // INVALID_HANDLE_VALUE for an unknown identifier.
    return s.attached ? s.handles[index] : nullptr;
}

BOOL WINAPI AllocConsole() {
    ConsoleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Must come before the test, so that a console present from the start makes this call fail
    // with ERROR_ACCESS_DENIED.
    initialise(s);
    if (s.attached) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    attach(s);
    return TRUE;
}

BOOL WINAPI FreeConsole() {
    ConsoleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    initialise(s);
    if (!s.attached) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Each slot is cleared after its handle is closed, so no stale handle stays in the state.
    for (HANDLE& h : s.handles) {
        qmplat::closeHandle(h);
        h = nullptr;
    }
    s.attached = false;
    return TRUE;
}

BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID) {
    // Zeroed first, so that the early failures below report nothing written.
    if (lpNumberOfCharsWritten)
        *lpNumberOfCharsWritten = 0;
    auto console = qmplat::lookupHandleAs<ConsoleObject>(hConsoleOutput);
    if (!console || !console->isOutput()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpBuffer == nullptr && nNumberOfCharsToWrite > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char* p = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfCharsToWrite) {
        // write may accept only part of the data, so the loop goes on from `done`. Characters are
        // counted as bytes.
        ssize_t n = ::write(console->fd(), p + done, nNumberOfCharsToWrite - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Reports the bytes that did get out before the failure, for example 10 of 30.
            if (lpNumberOfCharsWritten)
                *lpNumberOfCharsWritten = done;
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfCharsWritten)
        *lpNumberOfCharsWritten = done;
    return TRUE;
}
