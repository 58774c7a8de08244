// FormatMessageA: system texts, buffer rules, inserts and the allocated form.
#include "win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fetches one system message and builds the string from the returned length, which leaves out the
// terminator, so a trailing line break stays visible to the caller. A return of 0 becomes an empty
// string, so a failed lookup shows up as a text mismatch in the test that calls this.
std::string systemText(DWORD code, DWORD flags = 0) {
    char buffer[512];
    SetLastError(0xdeadbeef);
    // IGNORE_INSERTS is needed because no arguments are passed: a message holding %1 would
    // otherwise ask for one.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | flags,
                                   nullptr, code, 0, buffer, sizeof buffer, nullptr);
    return n ? std::string(buffer, n) : std::string();
}

struct TextCase {
    DWORD code;
    const char* text;
};

class SystemTexts : public ::testing::TestWithParam<TextCase> {};

// The table texts carry no line break, so one string serves both checks: with "\r\n" appended for
// the plain call, and as it stands under the width mask.
TEST_P(SystemTexts, EndInALineBreakUnlessTheWidthMaskSaysOtherwise) {
    const TextCase& c = GetParam();
    EXPECT_EQ(systemText(c.code), std::string(c.text) + "\r\n");
    EXPECT_EQ(systemText(c.code, FORMAT_MESSAGE_MAX_WIDTH_MASK), c.text);
}

// The generator names the cases by their number, such as Error5 for ERROR_ACCESS_DENIED. Test
// names must be unique within a suite, so a code may appear in this table once.
INSTANTIATE_TEST_SUITE_P(
    Codes, SystemTexts,
    ::testing::Values(TextCase{ERROR_SUCCESS, "The operation completed successfully."},
                      TextCase{ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
                      TextCase{ERROR_ACCESS_DENIED, "Access is denied."},
                      TextCase{ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
                      TextCase{ERROR_DISK_FULL, "There is not enough space on the disk."},
                      TextCase{ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
                      TextCase{ERROR_TIMEOUT, "This operation returned because the timeout period expired."}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return "Error" + std::to_string(info.param.code); });

TEST(FormatMessage, UnknownCodesAndLanguagesFail) {
    char buffer[64] = "untouched";
    // The marker value is planted before the call so that the check below proves this call set the
    // error, not an earlier one.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x7FFF1234, 0, buffer, sizeof buffer, nullptr),
        0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));

    SetLastError(0xdeadbeef);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0x0407, buffer,
                             sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    // English by its own id and the neutral default both answer.
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0x0409, buffer,
                             sizeof buffer, nullptr),
              0u);
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0x0400, buffer,
                             sizeof buffer, nullptr),
              0u);
}

TEST(FormatMessage, AShortBufferFailsWithoutWritingPastIt) {
    // The array is larger than both sizes passed below, so the byte just past the stated size is
    // still ours to inspect.
    char buffer[24];
    std::memset(buffer, 'x', sizeof buffer);
    SetLastError(0xdeadbeef);
    // "Access is denied.\r\n" needs 20 bytes with its terminator.
    EXPECT_EQ(
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 19, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Index 19 is the first byte beyond the stated size of 19, so its fill character must survive
    // the failed call.
    EXPECT_EQ(buffer[19], 'x');
    EXPECT_EQ(
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 20, nullptr),
        19u);
    // At size 20 the text just fits: 17 characters, two for the line break and the terminator. The
    // return value of 19 leaves the terminator out.
    EXPECT_STREQ(buffer, "Access is denied.\r\n");
}

TEST(FormatMessage, AllocatedBufferHoldsTheWholeText) {
    LPSTR text = nullptr;
    // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the cast,
    // and the size of 0 is merely a minimum. The caller owns the block and releases it with
    // LocalFree, which answers null on success.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                                   ERROR_DISK_FULL, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(n, std::strlen(text));
    EXPECT_STREQ(text, "There is not enough space on the disk.\r\n");
    EXPECT_EQ(LocalFree(text), nullptr);
}

TEST(FormatMessage, InsertsFromAnArrayAndEscapes) {
    const char* name = "E:";
    // Each insert takes one pointer-sized slot, whether it is a string or a number, so %2 reads
    // args[1] and gives 255. An insert without a conversion, such as %1, is taken as a string.
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(name), 255, 0xBEEF};
    char buffer[128];
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"drive %1", "drive E:"},       {"%2!u! of %1 (%3!X!)", "255 of E: (BEEF)"},
        {"%1 and %1", "E: and E:"},     {"100%% done%0 ignored", "100% done"},
        {"a%nb%tc%rd", "a\r\nb\tc\rd"}, {"line one\r\nline two", "line one\r\nline two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, c.format,
                                       0, 0, buffer, sizeof buffer, reinterpret_cast<va_list*>(args));
        // This has to stop the test on failure: the buffer is shared by the cases, and after a
        // failed call it could still hold the previous text.
        ASSERT_GT(n, 0u);
        EXPECT_STREQ(buffer, c.expected);
    }
    // With IGNORE_INSERTS the inserts stay as written; a bad conversion fails.
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, "%1!s! left", 0, 0,
                             buffer, sizeof buffer, nullptr),
              0u);
    EXPECT_STREQ(buffer, "%1!s! left");
    SetLastError(0xdeadbeef);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1!q!", 0, 0,
                             buffer, sizeof buffer, reinterpret_cast<va_list*>(args)),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Inserts with no arguments at all fail rather than read garbage.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "%1", 0, 0, buffer, sizeof buffer, nullptr), 0u);
}

// FormatMessageA wants the address of a va_list, and a va_list can be started only inside a
// variadic function, so this wrapper supplies one. The list must stay open until the call returns.
DWORD formatWithVaList(char* buffer, DWORD size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING, format, 0, 0, buffer, size, &args);
    va_end(args);
    return n;
}

TEST(FormatMessage, InsertsFromAVaListInAnyOrder) {
    char buffer[64];
    // The text asks for argument 2 before argument 1 and then again, so values cannot simply be
    // consumed in the order the text names them. The cast widens -3 to a full slot, matching what
    // is read for an insert in a 64-bit build.
    ASSERT_GT(formatWithVaList(buffer, sizeof buffer, "%2!d! %1 %2!d!", "x", static_cast<DWORD_PTR>(-3)), 0u);
    EXPECT_STREQ(buffer, "-3 x -3");
}

} // namespace
