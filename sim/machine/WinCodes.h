// Win32 codes the service answers with (the service does not include the platform headers).
#pragma once

#include <cstdint>

namespace qmsim::win {

// Holds Win32 numbers as plain uint32_t constants in four groups: error codes, wait results with
// the timeout value, predefined registry keys, and registry value types. They must stay equal to
// the Windows values, since a caller compares them with the platform's own constants. A number has
// a meaning only within its group: kInvalidFunction and kRegSz are both 1, and kWaitFailed and
// kInfinite are both 0xFFFFFFFF, one a result and the other a timeout.
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInvalidFunction = 1;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kBadFormat = 11;
constexpr uint32_t kInvalidData = 13;
constexpr uint32_t kNotSupported = 50;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kDevNotExist = 55;
constexpr uint32_t kBadPathname = 161;
constexpr uint32_t kFilenameExcedRange = 206;
constexpr uint32_t kNoMoreItems = 259;
constexpr uint32_t kNotOwner = 288;
constexpr uint32_t kKeyDeleted = 1018;
constexpr uint32_t kCantWrite = 1013;
constexpr uint32_t kTooManyOpenFiles = 4;
constexpr uint32_t kNoSystemResources = 1450;
constexpr uint32_t kTimeout = 1460;

constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitAbandoned = 0x80;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr uint32_t kInfinite = 0xFFFFFFFF;

constexpr uint32_t kHkeyCurrentUser = 0x80000001;
constexpr uint32_t kHkeyLocalMachine = 0x80000002;
constexpr uint32_t kHkeyDynData = 0x80000006;

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

} // namespace qmsim::win
