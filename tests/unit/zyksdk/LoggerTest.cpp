/*
 * Sends records through the logger and compares the text that sinks receive. Records built by hand
 * go to expand() or log(), while the ZYK_LOG and ZYK_ASSERT macros take the path of real call
 * sites and also reach m_sink. The fixture supplies m_logger and m_sink, and tests set a format
 * where the layout matters. Extra sinks are stack objects registered under a name and removed
 * again before they go out of scope, so the logger is left with no pointer to them.
 */
#include "CaptureSink.h"

#include "DebugOutputSink.h"
#include "Logger.h"

#include "qmplatform/testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using zyk::CLogRecord;
using zyktest::CaptureSink;
using LoggerTest = zyktest::LoggerCaptureTest;

namespace {

// The string is built from a char pointer and ends at the first zero byte, so this relies on
// expand() terminating the line even when it was cut.
std::string expand(const zyk::CLogger& logger, const CLogRecord& record) {
    char line[zyk::CLogger::LINE_SIZE];
    logger.expand(record, line, sizeof line);
    return line;
}

// Renders the expected text in local time, so it holds in whatever time zone the machine uses.
// localtime returns storage owned by the C library, hence the copy into tm.
std::string strftimeText(time_t time, const char* fmt) {
    std::tm tm = *std::localtime(&time);
    char text[64];
    std::strftime(text, sizeof text, fmt, &tm);
    return text;
}

} // namespace

TEST_F(LoggerTest, ExpandsEveryToken) {
    const time_t when = 1700000000; // a fixed moment, rendered in this machine's local time
    CLogRecord record(when, 77, 56, ENOENT, "dir/file.cpp");
    ASSERT_EQ(record.format(zyk::LOG_ERROR, "hello %d", 5), zyk::LOG_ERROR);
    const std::string pid = std::to_string(GetCurrentProcessId());

    // Besides the tokens, the table pins what is not a token: an unknown letter such as %x stays
    // as written, %% is kept as two characters, and a percent sign at the end is copied. So a%Lb%
    // becomes a77b%.
    struct Case {
        const char* format;
        std::string expected;
    } cases[] = {
        {"%L", "77"},
        {"%M", "hello 5"},
        {"%N", "dir/file.cpp"},
        {"%P", "ERROR"},
        {"%t", "56"},
        {"%p", pid},
        {"%m", std::strerror(ENOENT)},
        {"%D", strftimeText(when, "%b %d %Y")},
        {"%T", strftimeText(when, "%H:%M:%S")},
        {"%x", "%x"},
        {"%%", "%%"},
        {"50%", "50%"},
        {"a%Lb%", "a77b%"},
        {"[%p:%t] | %M", "[" + pid + ":56] | hello 5"},
        {"[ZYKSDK] [%t][%T]: %M", "[ZYKSDK] [56][" + strftimeText(when, "%H:%M:%S") + "]: hello 5"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        m_logger->setFormat(c.format);
        EXPECT_EQ(expand(*m_logger, record), c.expected);
    }
}

TEST_F(LoggerTest, DefaultFormatLine) {
    m_logger->setFormat("[%p:%t] | %M");
    CLogRecord record(0, 1, 56, 0, "f.cpp");
    record.format(zyk::LOG_INFO, "x");
    m_logger->log(record);
    EXPECT_EQ(m_sink.lines(),
              std::vector<std::string>{"[" + std::to_string(GetCurrentProcessId()) + ":56] | x"});
}

TEST_F(LoggerTest, SeverityNames) {
    // A name exists for a single bit from 1 to 512. The value 3 is TRACE and DEBUG together and
    // matches neither; 0 and 1024 expand to an empty string as well.
    struct Case {
        int severity;
        const char* name;
    } cases[] = {{1, "TRACE"},    {2, "DEBUG"},       {4, "INFO"},   {8, "NOTICE"},
                 {16, "WARNING"}, {32, "STARTUP"},    {64, "ERROR"}, {128, "CRITICAL"},
                 {256, "ALERT"},  {512, "EMERGENCY"}, {3, ""},       {1024, ""},
                 {0, ""}};
    m_logger->setFormat("%P");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.severity);
        CLogRecord record(0, 1, 1, 0, "f.cpp");
        record.format(c.severity, "x");
        EXPECT_EQ(expand(*m_logger, record), c.name);
    }
}

TEST_F(LoggerTest, RecordDefaultsAndBounds) {
    std::string longFile(400, 'f');
    CLogRecord record(5, 6, 7, 8, longFile.c_str());
    EXPECT_EQ(record.getSeverity(), zyk::LOG_DEBUG);
    EXPECT_STREQ(record.getText(), "");
    EXPECT_EQ(std::string(record.getFile()), std::string(255, 'f'));

    std::string longText(5000, 't');
    record.format(zyk::LOG_INFO, "%s", longText.c_str());
    EXPECT_EQ(std::string(record.getText()), std::string(4095, 't'));

    CLogRecord copy(record);
    EXPECT_EQ(copy.getTime(), 5);
    EXPECT_EQ(copy.getLine(), 6);
    EXPECT_EQ(copy.getThreadId(), 7);
    EXPECT_EQ(copy.getErrno(), 8);
    EXPECT_EQ(copy.getSeverity(), zyk::LOG_INFO);
    EXPECT_STREQ(copy.getFile(), record.getFile());
    EXPECT_STREQ(copy.getText(), record.getText());

    CLogRecord noFile(0, 0, 0, 0, nullptr);
    EXPECT_STREQ(noFile.getFile(), "");
}

TEST_F(LoggerTest, FormatFieldAndLineStayInsideTheirBuffers) {
    // A format of 300 characters keeps its first 255 and stays terminated.
    std::string longFormat(300, 'a');
    m_logger->setFormat(longFormat.c_str());
    EXPECT_EQ(std::string(m_logger->getFormat()), std::string(255, 'a'));
    // A null format is ignored and the previous one stays in force.
    m_logger->setFormat(nullptr);
    EXPECT_EQ(std::string(m_logger->getFormat()), std::string(255, 'a'));

    // A long format plus a long message is cut at the line buffer's end.
    std::string text(4095, 'm');
    CLogRecord record(0, 1, 1, 0, "f.cpp");
    record.format(zyk::LOG_INFO, "%s", text.c_str());
    // The first %M alone fills the 4095 characters that fit, so the second %M and every token
    // after it must add nothing.
    m_logger->setFormat("%M%M%N%m%D%T%L%t%p");
    std::string line = expand(*m_logger, record);
    EXPECT_EQ(line, std::string(4095, 'm'));
    m_logger->log(record);
    ASSERT_EQ(m_sink.lines().size(), 1u);
    EXPECT_EQ(m_sink.lines()[0], std::string(4095, 'm'));

    // And at the end of a caller's smaller buffer, with every token kind.
    char small[8];
    // Prefilled so that a zero in small[7] can only come from expand().
    std::memset(small, 'Z', sizeof small);
    m_logger->setFormat("[%p:%t] | %M");
    // The return value counts the characters written without the terminator, not the length the
    // full line would need: 8 bytes give 7. With process id 1234 the buffer holds [1234:1.
    size_t length = m_logger->expand(record, small, sizeof small);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(small[7], '\0');
    EXPECT_EQ(std::string(small), ("[" + std::to_string(GetCurrentProcessId()) + ":1] | m").substr(0, 7));
}

TEST_F(LoggerTest, SinkRegistrationRules) {
    CaptureSink other;
    EXPECT_FALSE(m_logger->addSinkForMask("null", nullptr, zyk::LOG_ALL_SEVERITIES));
    EXPECT_FALSE(m_logger->addSinkForMask("nomask", &other, 0));
    EXPECT_FALSE(m_logger->addSink("capture", &other)); // name taken
    EXPECT_EQ(m_logger->removeSink("null"), nullptr);
    EXPECT_EQ(m_logger->removeSink("nomask"), nullptr);

    // Only the bits in the mask are delivered; bits above 512 add nothing.
    ASSERT_TRUE(m_logger->addSinkForMask("masked", &other, zyk::LOG_DEBUG | zyk::LOG_ERROR | 0x400));
    // The mask holds 2, 64 and 1024. DEBUG (2) and ERROR (64) pass, INFO (4) and EMERGENCY (512)
    // do not, while m_sink receives all four.
    ZYK_LOG_DEBUG("d");
    ZYK_LOG_INFO("i");
    ZYK_LOG_ERROR("e");
    ZYK_LOG(zyk::LOG_EMERGENCY, "m");
    EXPECT_EQ(other.lines(), (std::vector<std::string>{"d", "e"}));
    EXPECT_EQ(m_sink.lines(), (std::vector<std::string>{"d", "i", "e", "m"}));
    EXPECT_EQ(m_logger->removeSink("masked"), &other);

    CaptureSink high;
    // This mask has no bit that belongs to a severity, but it is not 0, so registration succeeds
    // and the name is taken, although no record reaches the sink.
    ASSERT_TRUE(m_logger->addSinkForMask("high", &high, 0x400));
    ZYK_LOG_ERROR("e");
    EXPECT_TRUE(high.lines().empty());
    EXPECT_FALSE(m_logger->addSink("high", &other));
    EXPECT_EQ(m_logger->removeSink("high"), &high);
}

TEST_F(LoggerTest, RemovedSinkGetsNothingDisabledSinkStaysRegistered) {
    CaptureSink other;
    ASSERT_TRUE(m_logger->addSink("other", &other));
    ZYK_LOG_INFO("one");
    m_logger->setSinkEnabled("other", false);
    ZYK_LOG_INFO("two");
    EXPECT_FALSE(m_logger->addSink("other", &other)); // still registered while disabled
    m_logger->setSinkEnabled("other", true);
    m_logger->setSinkEnabled("unknown", false); // ignored
    ZYK_LOG_INFO("three");
    EXPECT_EQ(m_logger->removeSink("other"), &other);
    ZYK_LOG_INFO("four");
    EXPECT_EQ(other.lines(), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(m_sink.lines(), (std::vector<std::string>{"one", "two", "three", "four"}));

    // Removed sinks can be registered again under the same name.
    ASSERT_TRUE(m_logger->addSink("other", &other));
    ZYK_LOG_INFO("five");
    EXPECT_EQ(m_logger->removeSink("other"), &other);
    EXPECT_EQ(other.lines().back(), "five");
}

namespace {

// Appends its tag to a shared list, to show the order of delivery.
class OrderSink : public zyk::CLogSink {
public:
    OrderSink(std::vector<std::string>& out, std::string tag) : m_out(out), m_tag(std::move(tag)) {}
    void write(int, const char* line) override { m_out.push_back(m_tag + ":" + line); }

private:
    // Held by reference, so the list must outlive the sink. Sinks that share one list record their
    // calls in one sequence.
    std::vector<std::string>& m_out;
    std::string m_tag;
};

} // namespace

TEST_F(LoggerTest, SinksOfOneSeverityRunInRegistrationOrder) {
    std::vector<std::string> order;
    // The names are registered in reverse alphabetical order: a logger that walked its sinks
    // sorted by name would deliver a:x first.
    OrderSink z(order, "z"), a(order, "a");
    ASSERT_TRUE(m_logger->addSink("zz", &z));
    ASSERT_TRUE(m_logger->addSink("aa", &a));
    ZYK_LOG_INFO("x");
    m_logger->removeSink("zz");
    m_logger->removeSink("aa");
    EXPECT_EQ(order, (std::vector<std::string>{"z:x", "a:x"}));
}

TEST_F(LoggerTest, RecordsGoOnlyToSinksOfTheirExactSeverity) {
    CLogRecord record(0, 1, 1, 0, "f.cpp");
    // DEBUG is 2 and INFO is 4, so this record's severity is 6. m_sink receives either severity on
    // its own, but a combined value is not delivered once per bit.
    record.format(zyk::LOG_DEBUG | zyk::LOG_INFO, "combined");
    m_logger->log(record);
    EXPECT_TRUE(m_sink.lines().empty());
}

TEST_F(LoggerTest, MaskFiltersBeforeFormatting) {
    int evaluated = 0;
    auto count = [&evaluated] { return ++evaluated; };
    m_logger->disableSeverities(zyk::LOG_DEBUG);
    EXPECT_EQ(m_logger->getMask() & zyk::LOG_DEBUG, 0);
    // The macro tests the mask before it evaluates its arguments, so count() is not called here.
    // Arguments with side effects run only when their severity is enabled.
    ZYK_LOG_DEBUG("hidden %d", count());
    CLogRecord record(0, 1, 1, 0, "f.cpp");
    record.format(zyk::LOG_DEBUG, "direct");
    m_logger->log(record);
    ZYK_LOG_INFO("shown %d", count());
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(m_sink.lines(), std::vector<std::string>{"shown 1"});

    m_logger->enableSeverities(zyk::LOG_DEBUG);
    ZYK_LOG_DEBUG("back %d", count());
    EXPECT_EQ(m_sink.lines().back(), "back 2");
}

TEST_F(LoggerTest, AssertionLogsOneAlertLineAndContinues) {
    int after = 0;
    // The expected text contains the assertion's line number, computed as this line plus one, so
    // nothing may come between the two statements. The same holds for textLine further down.
    const int line = __LINE__ + 1;
    ZYK_ASSERT(1 + 1 == 3);
    ++after;
    ZYK_ASSERT(after == 1); // holds: nothing logged
    const int textLine = __LINE__ + 1;
    ZYK_ASSERT_TEXT(after == 0, "m_pImpl");
    ++after;
    EXPECT_EQ(after, 2);
    // A failed ZYK_ASSERT reports its expression as source text, while ZYK_ASSERT_TEXT reports the
    // given text in its place.
    EXPECT_EQ(linesAt(zyk::LOG_ALERT),
              (std::vector<std::string>{
                  "zyk_assert --- [1 + 1 == 3] (" __FILE__ ":" + std::to_string(line) + ")",
                  "zyk_assert --- [m_pImpl] (" __FILE__ ":" + std::to_string(textLine) + ")"}));
    EXPECT_EQ(m_sink.lines().size(), 2u);
}

TEST_F(LoggerTest, LogSitesKeepErrnoAndLastError) {
    m_logger->setFormat("%m|%M");
    // Both values are set after setFormat(), so that just the log call stands between them and the
    // checks.
    errno = ENOENT;
    SetLastError(ERROR_ACCESS_DENIED);
    ZYK_LOG_INFO("kept");
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(m_sink.lines(), std::vector<std::string>{std::string(std::strerror(ENOENT)) + "|kept"});
}

TEST_F(LoggerTest, ConcurrentLogSitesEachGetTheirOwnLine) {
    // Every line must carry its own thread's id and text: a line buffer or time/error text
    // shared between log calls would mix them up.
    m_logger->setFormat("%t|%M|%D %T|%m");
    const int kThreads = 8;
    const int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // errno belongs to the thread, so even and odd threads log different error texts
                // at the same time.
                errno = (t % 2 == 0) ? ENOENT : EACCES;
                ZYK_LOG_INFO("%u-%d-%d", static_cast<unsigned>(GetCurrentThreadId()), t, i);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    auto lines = m_sink.lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> perThread(kThreads, 0);
    for (const auto& line : lines) {
        size_t bar1 = line.find('|');
        size_t bar2 = line.find('|', bar1 + 1);
        size_t bar3 = line.find('|', bar2 + 1);
        ASSERT_NE(bar3, std::string::npos) << line;
        std::string tid = line.substr(0, bar1);
        std::string text = line.substr(bar1 + 1, bar2 - bar1 - 1);
        unsigned id = 0;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "%u-%d-%d", &id, &t, &i), 3) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(tid, std::to_string(id)) << line;
        EXPECT_EQ(line.substr(bar3 + 1), std::strerror(t % 2 == 0 ? ENOENT : EACCES)) << line;
        // The moment of logging is not known, so the length is compared instead: 20 characters for
        // date, space and time.
        EXPECT_EQ(line.substr(bar2 + 1, bar3 - bar2 - 1).size(), std::string("Jan 01 2024 00:00:00").size())
            << line;
        ++perThread[t];
    }
    // The total of 2400 could also come from one line lost and another doubled; the count of 300
    // per thread rules out such a trade between threads.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(perThread[t], kLines);
}

TEST_F(LoggerTest, DebugOutputSinkWritesLineThenLineFeed) {
    zyk::CDebugOutputSink sink;
    ASSERT_TRUE(m_logger->addSinkForMask("debugger", &sink, zyk::LOG_INFO));
    qmplat::startDebugCapture();
    ZYK_LOG_INFO("to the debugger %d", 7);
    ZYK_LOG_ERROR("not for this sink");
    // A disabled sink writes nothing, and a null line is skipped without a lone line feed. The
    // captured list therefore holds just the text and its line feed, as separate writes.
    sink.setEnabled(false);
    ZYK_LOG_INFO("disabled");
    sink.setEnabled(true);
    sink.writeIfEnabled(zyk::LOG_INFO, nullptr);
    auto captured = qmplat::takeDebugCapture();
    qmplat::stopDebugCapture();
    m_logger->removeSink("debugger");
    EXPECT_EQ(captured, (std::vector<std::string>{"to the debugger 7", "\n"}));
}
