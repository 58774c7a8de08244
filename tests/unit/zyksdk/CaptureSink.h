// Test sink that keeps every line it is given, and a fixture that installs it on the
// toolkit's logger for one test and restores the logger afterwards.
#pragma once

#include "Logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zyktest {

class CaptureSink : public zyk::CLogSink {
public:
    void write(int severity, const char* line) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.emplace_back(severity, line);
    }
    std::vector<std::pair<int, std::string>> entries() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& entry : entries())
            out.push_back(entry.second);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<int, std::string>> m_lines;
};

// Installs a CaptureSink under "capture" for all severities with the line format "%M".
class LoggerCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_logger = zyk::CLogger::Instance();
        ASSERT_NE(m_logger, nullptr);
        m_savedFormat = m_logger->getFormat();
        m_savedMask = m_logger->getMask();
        ASSERT_TRUE(m_logger->addSink("capture", &m_sink));
        m_logger->setFormat("%M");
        m_logger->enableSeverities(-1);
    }
    void TearDown() override {
        m_logger->removeSink("capture");
        m_logger->setFormat(m_savedFormat.c_str());
        m_logger->disableSeverities(-1);
        m_logger->enableSeverities(m_savedMask);
    }

    // Lines logged at the given severity.
    std::vector<std::string> linesAt(int severity) const {
        std::vector<std::string> out;
        for (const auto& entry : m_sink.entries())
            if (entry.first == severity)
                out.push_back(entry.second);
        return out;
    }

    zyk::CLogger* m_logger = nullptr;
    CaptureSink m_sink;
    std::string m_savedFormat;
    int m_savedMask = -1;
};

} // namespace zyktest
