/*
 * Formats a printf-style message into a fixed buffer, adds the source position and kind, and sends
 * the line to the debugger.
 */
#include "AppLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "win32.h"

void AppLogWrite(const char* file, int line, const char* kind, const char* format, ...)
{
    char message[2048];
    va_list args;
    va_start(args, format);
    // Text beyond 2047 characters is cut off; a negative result means a formatting error and gives
    // an empty message.
    int n = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0)
        message[0] = '\0';
    std::string text = std::string(file ? file : "") + "(" + std::to_string(line) + ") : " +
                       (kind ? kind : "") + message + " \r\n";
    OutputDebugStringA(text.c_str());
}
