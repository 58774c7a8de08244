/*
 * Sends each line to the debugger, text first, then the line feed.
 */
#include "DebugOutputSink.h"

#include "win32.h"

namespace zyk {

void CDebugOutputSink::write(int, const char* line) {
    OutputDebugStringA(line);
    OutputDebugStringA("\n");
}

} // namespace zyk
