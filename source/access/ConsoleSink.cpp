/*
 * Writes lines to a console handle obtained at construction; if none can be had, lines still reach
 * the debugger output.
 */
#include "ConsoleSink.h"

#include <cstring>

namespace zyk {

CConsoleSink::CConsoleSink() : m_hConsole(GetStdHandle(STD_OUTPUT_HANDLE)), m_bAllocatedConsole(false) {
    if (!isValid(m_hConsole)) {
        // AllocConsole fails when a console is already attached; the flag then stays false and the
        // destructor leaves that console alone.
        m_bAllocatedConsole = AllocConsole() != FALSE;
        m_hConsole = GetStdHandle(STD_OUTPUT_HANDLE);
    }
}

CConsoleSink::~CConsoleSink() {
    if (m_bAllocatedConsole)
        FreeConsole();
}

void CConsoleSink::write(int, const char* line) {
    if (line == nullptr)
        return;
    if (isValid(m_hConsole)) {
        CWinCriticalSectionLock guard(m_lock);
        DWORD written = 0;
        WriteConsoleA(m_hConsole, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
        WriteConsoleA(m_hConsole, "\r\n", 2, &written, nullptr);
    }
    OutputDebugStringA(line);
}

} // namespace zyk
