/*
 * Turns a log record into one line of text by a percent format and passes it to the sinks
 * registered for its severity. A record goes from log to expand, which fills a stack buffer
 * through CLineWriter, and then to writeIfEnabled of the sinks. Sinks are kept in two maps, by
 * name for management and by severity bit for dispatch, and adding or removing one must keep both
 * in step. These methods take no lock around the maps, so sinks and format must be set while no
 * other thread logs. Once the logger has been destroyed, Instance returns null.
 */
#include "Logger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zyk {

namespace {

std::atomic<CLogger*> s_pLogger{nullptr};
// Set by the destructor and not cleared again, so a late Instance call cannot create a second
// logger.
std::atomic<bool> s_bLoggerDestroyed{false};

// std::localtime and std::strerror hand out shared static buffers; every use in the
// toolkit goes through this lock and copies the result out before releasing it.
std::mutex s_libcTextLock;

bool localTime(time_t time, std::tm& out) {
    std::lock_guard<std::mutex> guard(s_libcTextLock);
    // Null means the time cannot be expressed as a calendar date; putDate and putTime then write
    // nothing.
    const std::tm* tm = std::localtime(&time);
    if (tm == nullptr)
        return false;
    out = *tm;
    return true;
}

void errorText(int errnoValue, char* out, size_t size) {
    std::lock_guard<std::mutex> guard(s_libcTextLock);
    const char* text = std::strerror(errnoValue);
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

// Bounded writer over the line buffer: output beyond the buffer is dropped.
class CLineWriter {
public:
    CLineWriter(char* out, size_t size) : m_pOut(out), m_nSize(size), m_nLength(0) {
        if (m_nSize > 0)
            m_pOut[0] = '\0';
    }

    void put(char c) {
        // One byte is kept for the terminator, so a buffer of 4 takes 3 characters. Comparing with
        // + 1 on the left also keeps a size of 0 from wrapping around.
        if (m_nLength + 1 < m_nSize) {
            m_pOut[m_nLength++] = c;
            m_pOut[m_nLength] = '\0';
        }
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(const char* text, size_t length) {
        if (m_nLength + 1 >= m_nSize)
            return;
        // Cannot wrap after the check above: size 8 with 5 characters written leaves room for 2.
        size_t room = m_nSize - 1 - m_nLength;
        if (length > room)
            length = room;
        std::memcpy(m_pOut + m_nLength, text, length);
        m_nLength += length;
        m_pOut[m_nLength] = '\0';
    }
    void putNumber(long long value) {
        char digits[32];
        int n = std::snprintf(digits, sizeof digits, "%lld", value);
        if (n > 0)
            put(digits, static_cast<size_t>(n));
    }
    size_t length() const { return m_nLength; }

private:
    char* m_pOut;
    size_t m_nSize;
    size_t m_nLength;
};

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Mmm dd yyyy": the date fields of the classic asctime text (day two digits).
void putDate(CLineWriter& writer, time_t time) {
    std::tm tm{};
    if (!localTime(time, tm))
        return;
    char text[32];
    // Keeps the index inside kMonths even for a month out of range.
    int month = (tm.tm_mon >= 0 && tm.tm_mon < 12) ? tm.tm_mon : 0;
    int n = std::snprintf(text, sizeof text, "%s %02d %.4d", kMonths[month], tm.tm_mday, tm.tm_year + 1900);
    // snprintf returns the length the full text would have had, so it is capped at the 31
    // characters the array can hold.
    if (n > 0)
        writer.put(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

// "hh:mm:ss".
void putTime(CLineWriter& writer, time_t time) {
    std::tm tm{};
    if (!localTime(time, tm))
        return;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (n > 0)
        writer.put(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

} // namespace

CLogger* CLogger::Instance() {
    // Pairs with the release store below: a thread that sees the pointer also sees the fully
    // constructed logger, without taking the lock.
    CLogger* logger = s_pLogger.load(std::memory_order_acquire);
    if (logger != nullptr)
        return logger;
    if (s_bLoggerDestroyed.load())
        return nullptr;
    CWinCriticalSectionLock guard(creationLock());
    // Checked again because another thread may have created the logger while this one waited for
    // the lock.
    logger = s_pLogger.load(std::memory_order_acquire);
    if (logger == nullptr && !s_bLoggerDestroyed.load()) {
        logger = new CLogger;
        s_pLogger.store(logger, std::memory_order_release);
        registerAtExitDeleter(logger, LONGEVITY);
    }
    return logger;
}

CLogger::CLogger() : m_szFormat() {
    static const struct {
        int bit;
        const char* name;
    } kNames[] = {{LOG_TRACE, "TRACE"},        {LOG_DEBUG, "DEBUG"},       {LOG_INFO, "INFO"},
                  {LOG_NOTICE, "NOTICE"},      {LOG_WARNING, "WARNING"},   {LOG_STARTUP, "STARTUP"},
                  {LOG_ERROR, "ERROR"},        {LOG_CRITICAL, "CRITICAL"}, {LOG_ALERT, "ALERT"},
                  {LOG_EMERGENCY, "EMERGENCY"}};
    for (const auto& entry : kNames)
        m_severityNames[entry.bit] = entry.name;
    setFormat("[%p:%t] | %M");
}

CLogger::~CLogger() {
    // Lines logged from here on (static destructors running after the logger) are dropped.
    s_bLoggerDestroyed.store(true);
    // Cleared after the flag is set: the other way round, a caller could find a null pointer with
    // the flag still false and create a new logger.
    s_pLogger.store(nullptr);
}

void CLogger::setFormat(const char* fmt) {
    if (fmt == nullptr)
        return;
    // The zeroed last byte terminates a format that strncpy has to cut.
    std::memset(m_szFormat, 0, sizeof m_szFormat);
    std::strncpy(m_szFormat, fmt, FORMAT_SIZE - 1);
}

bool CLogger::addSink(const std::string& name, CLogSink* sink) {
    return addSinkForMask(name, sink, LOG_ALL_SEVERITIES);
}

bool CLogger::addSinkForMask(const std::string& name, CLogSink* sink, int mask) {
    // A name already in use is refused, not replaced: the old sink must be removed first.
    if (sink == nullptr || mask == 0 || m_sinksByName.count(name) != 0)
        return false;
    m_sinksByName[name] = sink;
    // Severities are single bits, so the shift visits each in turn; a mask of LOG_INFO | LOG_ERROR
    // makes two entries for the sink.
    for (int bit = LOG_TRACE; bit <= LOG_EMERGENCY; bit <<= 1) {
        if ((mask & bit) != 0)
            m_sinksBySeverity.insert(std::make_pair(bit, sink));
    }
    return true;
}

CLogSink* CLogger::removeSink(const std::string& name) {
    auto found = m_sinksByName.find(name);
    if (found == m_sinksByName.end())
        return nullptr;
    CLogSink* sink = found->second;
    m_sinksByName.erase(found);
    // The sink may stand under several severities, so the whole map is searched; erase returns the
    // next iterator because the erased one is no longer valid.
    for (auto it = m_sinksBySeverity.begin(); it != m_sinksBySeverity.end();) {
        if (it->second == sink)
            it = m_sinksBySeverity.erase(it);
        else
            ++it;
    }
    return sink;
}

void CLogger::setSinkEnabled(const std::string& name, bool enabled) {
    auto found = m_sinksByName.find(name);
    if (found != m_sinksByName.end())
        found->second->setEnabled(enabled);
}

const char* CLogger::severityName(int severity) const {
    auto found = m_severityNames.find(severity);
    return found != m_severityNames.end() ? found->second.c_str() : "";
}

size_t CLogger::expand(const CLogRecord& record, char* out, size_t size) const {
    CLineWriter writer(out, size);
    for (const char* p = m_szFormat; *p != '\0'; ++p) {
        // Ordinary characters are copied, and so is a percent sign at the very end, which has no
        // letter after it to select a field.
        if (*p != '%' || p[1] == '\0') {
            writer.put(*p);
            continue;
        }
        // With the format "[%p:%t] | %M", process 12, thread 34 and the text "open" give "[12:34]
        // | open".
        ++p;
        switch (*p) {
        case 'D':
            putDate(writer, record.getTime());
            break;
        case 'T':
            putTime(writer, record.getTime());
            break;
        case 'L':
            writer.putNumber(record.getLine());
            break;
        case 'M':
            writer.put(record.getText());
            break;
        case 'N':
            writer.put(record.getFile());
            break;
        case 'P':
            writer.put(severityName(record.getSeverity()));
            break;
        case 'm': {
            char text[256];
            errorText(record.getErrno(), text, sizeof text);
            writer.put(text);
            break;
        }
        case 'p':
            writer.putNumber(static_cast<long long>(GetCurrentProcessId()));
            break;
        case 't':
            writer.putNumber(record.getThreadId());
            break;
        // An unknown letter is kept together with its percent sign, so "%%" comes out as two
        // signs.
        default:
            writer.put('%');
            writer.put(*p);
            break;
        }
    }
    return writer.length();
}

void CLogger::log(const CLogRecord& record) const {
    if (!isEnabled(record.getSeverity()))
        return;
    char line[LINE_SIZE];
    expand(record, line, sizeof line);
    // The severity is looked up as an exact key, so a record must carry one single bit; a
    // combination of bits would match no sink.
    auto range = m_sinksBySeverity.equal_range(record.getSeverity());
    for (auto it = range.first; it != range.second; ++it)
        it->second->writeIfEnabled(record.getSeverity(), line);
}

} // namespace zyk
