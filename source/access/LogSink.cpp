/*
 * Gates the virtual write behind an atomic flag other threads may switch.
 */
#include "LogSink.h"

namespace zyk {

void CLogSink::writeIfEnabled(int severity, const char* line) {
    if (line != nullptr && m_nEnabled.load() == 1)
        write(severity, line);
}

} // namespace zyk
