// A sink that writes each line and a line break to the process's console, and each line to
// the debugger output as well. A process without a console gets one for the sink's lifetime.
// Part of the toolkit's surface; the toolkit does not install it.
#pragma once

#include "LogSink.h"
#include "WinCriticalSection.h"
#include "win32.h"

namespace zyk {

class CConsoleSink : public CLogSink {
public:
    // Takes the standard output handle; without one, allocates a console and takes it again.
    CConsoleSink();
    // Frees the console when the constructor allocated it.
    ~CConsoleSink() override;

    void write(int severity, const char* line) override;

    bool allocatedConsole() const { return m_bAllocatedConsole; }
    HANDLE consoleHandle() const { return m_hConsole; }

private:
    static bool isValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

    HANDLE m_hConsole;
    bool m_bAllocatedConsole;
    // Keeps a line and its line break together when threads write at the same time.
    CWinCriticalSection m_lock;
};

} // namespace zyk
