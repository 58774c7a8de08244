// The application's lines on the debugger output: the source file's path, the line number in
// parentheses, " : ", a kind ("ERROR " for failures), the message, a blank and "\r\n".
#pragma once

// Writes one line; the message is printf-formatted. Never throws.
void AppLogWrite(const char* file, int line, const char* kind, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define APP_LOG_ERROR(...) AppLogWrite(__FILE__, __LINE__, "ERROR ", __VA_ARGS__)
// A caught exception's line has no kind: "CException" or "Exception ..." stands alone.
#define APP_LOG_EXCEPTION(...) AppLogWrite(__FILE__, __LINE__, "", __VA_ARGS__)
