// One log line before expansion: built on the stack of the log site (about 4.3 KB, no
// heap), formatted there, and handed to the logger.
#pragma once

#include <ctime>

namespace zyk {

class CLogRecord {
public:
    static constexpr int FILE_SIZE = 256;
    static constexpr int TEXT_SIZE = 4096;

    // Severity DEBUG and an empty text until format; the file path is cut to 255 characters.
    CLogRecord(time_t time, int line, int threadId, int errnoValue, const char* file);

    // Formats the message (cut to 4095 characters) and sets the severity; returns it.
    int format(int severity, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    time_t getTime() const { return m_time; }
    int getLine() const { return m_nLine; }
    int getThreadId() const { return m_nThreadId; }
    int getErrno() const { return m_nErrno; }
    int getSeverity() const { return m_nSeverity; }
    const char* getFile() const { return m_szFile; }
    const char* getText() const { return m_szText; }

private:
    time_t m_time;
    int m_nLine;
    int m_nThreadId;
    int m_nErrno;
    int m_nSeverity;
    char m_szFile[FILE_SIZE];
    char m_szText[TEXT_SIZE];
};

} // namespace zyk
