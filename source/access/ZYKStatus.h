// Status codes of every toolkit operation: 0 is success, 1 a success that did no work.
#pragma once

typedef unsigned int ZYKStatus;

inline constexpr ZYKStatus ZYK_OK = 0;
inline constexpr ZYKStatus ZYK_OK_ALREADY = 1;
inline constexpr ZYKStatus ZYK_WRONG_PARAMETERS = 100;
inline constexpr ZYKStatus ZYK_WRONG_STATE = 101;
inline constexpr ZYKStatus ZYK_CONFIG_ERROR = 102;
inline constexpr ZYKStatus ZYK_PATH_ERROR = 103;
inline constexpr ZYKStatus ZYK_ERROR_OCCURED = 104;
inline constexpr ZYKStatus ZYK_INTERNAL_ERROR = 105;
inline constexpr ZYKStatus ZYK_COMM_FAILURE = 200;
inline constexpr ZYKStatus ZYK_AUTH_FAILURE = 201;
inline constexpr ZYKStatus ZYK_LOCK_FAILURE = 202;
inline constexpr ZYKStatus ZYK_FORMAT_FAILURE = 203;
inline constexpr ZYKStatus ZYK_HINT_FAILURE = 204;
inline constexpr ZYKStatus ZYK_SESSION_FAILURE = 205; // has no text
inline constexpr ZYKStatus ZYK_NOT_CONNECTED = 300;
inline constexpr ZYKStatus ZYK_NOT_READY = 301;
inline constexpr ZYKStatus ZYK_WRITE_PROTECTED = 302;
inline constexpr ZYKStatus ZYK_HA_FULL = 400;
inline constexpr ZYKStatus ZYK_DATA_NOT_FOUND = 401;
inline constexpr ZYKStatus ZYK_NOT_COMPLETED = 402;
inline constexpr ZYKStatus ZYK_HA_WRONG_VERSION = 403;
inline constexpr ZYKStatus ZYK_BUFFER_TOO_SMALL = 500;
inline constexpr ZYKStatus ZYK_NOT_SUPPORTED = 501;

namespace zyk {

// The fixed English text of a code, for log lines only (static storage). A code without a
// text logs an assertion and gives null; callers that format it must accept null.
const char* statusText(ZYKStatus code);

} // namespace zyk
