// Destination of expanded log lines. Sinks are not owned by the logger.
#pragma once

#include <atomic>

namespace zyk {

class CLogSink {
public:
    CLogSink() = default;
    virtual ~CLogSink() = default;
    CLogSink(const CLogSink&) = delete;
    CLogSink& operator=(const CLogSink&) = delete;

    // Called from any toolkit thread, possibly at the same time: must tolerate that.
    virtual void write(int severity, const char* line) = 0;

    // write, unless the line is null or the sink is disabled.
    void writeIfEnabled(int severity, const char* line);

    bool isEnabled() const { return m_nEnabled.load() == 1; }
    void setEnabled(bool enabled) { m_nEnabled.store(enabled ? 1 : 0); }

private:
    std::atomic<int> m_nEnabled{1};
};

} // namespace zyk
