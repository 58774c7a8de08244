// The toolkit's logger singleton and the log-site macros.
//
// A log site builds a CLogRecord on its own stack and hands it to CLogger::log, which
// filters by the severity mask, expands the line format and passes the line to every
// enabled sink registered for the record's severity. No sink is registered until the
// toolkit starts, so lines are dropped until then.
#pragma once

#include "LogRecord.h"
#include "LogSink.h"
#include "Singleton.h"

#include "win32.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <string>

namespace zyk {

inline constexpr int LOG_TRACE = 1;
inline constexpr int LOG_DEBUG = 2;
inline constexpr int LOG_INFO = 4;
inline constexpr int LOG_NOTICE = 8;
inline constexpr int LOG_WARNING = 16;
inline constexpr int LOG_STARTUP = 32;
inline constexpr int LOG_ERROR = 64;
inline constexpr int LOG_CRITICAL = 128;
inline constexpr int LOG_ALERT = 256;
inline constexpr int LOG_EMERGENCY = 512;
inline constexpr int LOG_ALL_SEVERITIES = 1023;

class CLogger {
public:
    static constexpr unsigned int LONGEVITY = 0xFFFFFFFFu;
    static constexpr int FORMAT_SIZE = 256;
    static constexpr int LINE_SIZE = 4096;

    // The logger, created on the first call under the process-wide creation lock. Null
    // once it has been destroyed at process exit (log sites then drop their lines).
    static CLogger* Instance();

    // Delivers the record's line to the sinks of exactly its severity. Takes no lock and
    // allocates nothing; any thread may log at the same time.
    void log(const CLogRecord& record) const;

    // Expands the line format for the record into out (always zero-terminated; a line
    // longer than size - 1 is cut there). Returns the length written.
    size_t expand(const CLogRecord& record, char* out, size_t size) const;

    bool isEnabled(int severity) const { return (m_nMask.load(std::memory_order_relaxed) & severity) != 0; }

    // The setters below are for start-up, before toolkit threads log.
    // Null is ignored; a format longer than 255 characters is cut there.
    void setFormat(const char* fmt);
    const char* getFormat() const { return m_szFormat; }

    bool addSink(const std::string& name, CLogSink* sink);
    // False for a null sink, a mask without any bit, or a name already registered. Bits
    // above 512 are ignored.
    bool addSinkForMask(const std::string& name, CLogSink* sink, int mask);
    // The removed sink (not deleted), or null for an unknown name.
    CLogSink* removeSink(const std::string& name);
    void setSinkEnabled(const std::string& name, bool enabled);

    void enableSeverities(int bits) { m_nMask.fetch_or(bits); }
    void disableSeverities(int bits) { m_nMask.fetch_and(~bits); }
    int getMask() const { return m_nMask.load(); }

    // The registered name of a severity bit; empty for an unknown one.
    const char* severityName(int severity) const;

private:
    friend class CAtExitDeleterOf<CLogger>;
    CLogger();
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    std::map<std::string, CLogSink*> m_sinksByName;
    std::multimap<int, CLogSink*> m_sinksBySeverity;
    std::map<int, std::string> m_severityNames;
    std::atomic<int> m_nMask{-1};
    char m_szFormat[FORMAT_SIZE];
};

} // namespace zyk

// Log-site form: ZYK_LOG(severity, printf-format, arguments...). The mask is tested before
// the message is formatted, so the arguments of a disabled line are not evaluated. The
// caller's errno and last error survive the call.
#define ZYK_LOG(severity, ...)                                                                               \
    do {                                                                                                     \
        const int zykSavedErrno_ = errno;                                                                    \
        const DWORD zykSavedLastError_ = GetLastError();                                                     \
        ::zyk::CLogger* zykLogger_ = ::zyk::CLogger::Instance();                                             \
        if (zykLogger_ != nullptr && zykLogger_->isEnabled(severity)) {                                      \
            ::zyk::CLogRecord zykLogRecord_(::std::time(nullptr), __LINE__,                                  \
                                            static_cast<int>(GetCurrentThreadId()), zykSavedErrno_,          \
                                            __FILE__);                                                       \
            zykLogRecord_.format((severity), __VA_ARGS__);                                                   \
            zykLogger_->log(zykLogRecord_);                                                                  \
        }                                                                                                    \
        SetLastError(zykSavedLastError_);                                                                    \
        errno = zykSavedErrno_;                                                                              \
    } while (0)

#define ZYK_LOG_TRACE(...) ZYK_LOG(::zyk::LOG_TRACE, __VA_ARGS__)
#define ZYK_LOG_DEBUG(...) ZYK_LOG(::zyk::LOG_DEBUG, __VA_ARGS__)
#define ZYK_LOG_INFO(...) ZYK_LOG(::zyk::LOG_INFO, __VA_ARGS__)
#define ZYK_LOG_ERROR(...) ZYK_LOG(::zyk::LOG_ERROR, __VA_ARGS__)

// A failed check logs one ALERT line and execution goes on.
#define ZYK_ASSERT_TEXT(cond, text)                                                                          \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ZYK_LOG(::zyk::LOG_ALERT, "zyk_assert --- [%s] (%s:%d)", (text), __FILE__, __LINE__);            \
    } while (0)
#define ZYK_ASSERT(cond) ZYK_ASSERT_TEXT(cond, #cond)
