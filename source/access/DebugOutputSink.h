// The toolkit's sink: each line, then a line feed, to the debugger output.
#pragma once

#include "LogSink.h"

namespace zyk {

class CDebugOutputSink : public CLogSink {
public:
    void write(int severity, const char* line) override;
};

} // namespace zyk
