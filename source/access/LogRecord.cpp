/*
 * Captures the origin of a log line, then formats its text into a fixed member buffer.
 */
#include "LogRecord.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zyk {

CLogRecord::CLogRecord(time_t time, int line, int threadId, int errnoValue, const char* file)
    : m_time(time), m_nLine(line), m_nThreadId(threadId), m_nErrno(errnoValue), m_nSeverity(2), m_szFile(),
      m_szText() {
    // strncpy adds no terminator to a path of 255 or more characters; the zero-initialised array
    // supplies it.
    if (file != nullptr)
        std::strncpy(m_szFile, file, FILE_SIZE - 1);
}

int CLogRecord::format(int severity, const char* fmt, ...) {
    m_szText[0] = '\0';
    if (fmt != nullptr) {
        va_list args;
        va_start(args, fmt);
        if (std::vsnprintf(m_szText, TEXT_SIZE, fmt, args) < 0)
            m_szText[0] = '\0';
        va_end(args);
    }
    m_nSeverity = severity;
    return m_nSeverity;
}

} // namespace zyk
