// The command line split into __argv by the runtime's rules: blanks, quotes, backslashes
// before quotes, doubled quotes, and the program name that keeps its backslashes.
#include "platform/kernel/ProgramIdentity.h"

#include <gtest/gtest.h>

namespace {

// Pairs a raw command line with the arguments it must split into and runs each pair through
// splitCommandLine as a test of its own. The first argument follows simpler rules than the rest,
// so the cases cover the program name and the later arguments separately.
struct SplitCase {
    const char* name;
    const char* line;
    std::vector<std::string> args;
};

class CommandLineSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplitTest, SplitsAsTheRuntimeDoes) {
    EXPECT_EQ(qmplat::splitCommandLine(GetParam().line), GetParam().args) << GetParam().line;
}

// Before a quote, backslashes pair up: two become one and the quote still opens, so x\\"y z" gives
// x\y z, while a single one makes the quote literal, so x\"y gives x"y. In the program name the
// backslash stays and the quote closes. An empty line still gives one empty argument. The names
// become test names, so they must be unique and without blanks.
INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLineSplitTest,
    ::testing::Values(
        SplitCase{"QuotedProgramWithBlanks",
                  "\"C:\\Program Files\\app.exe\" a b",
                  {"C:\\Program Files\\app.exe", "a", "b"}},
        SplitCase{
            "ProgramKeepsTrailingBlankInQuotes", "\"C:\\Tools\\app.exe \" x", {"C:\\Tools\\app.exe ", "x"}},
        SplitCase{"ProgramBackslashBeforeQuoteKept", "\"C:\\dir\\\" rest", {"C:\\dir\\", "rest"}},
        SplitCase{"UnquotedProgram", "app.exe  one\ttwo", {"app.exe", "one", "two"}},
        SplitCase{"TrailingBlanksMakeNoArgument", "\"a.exe\" x   ", {"a.exe", "x"}},
        SplitCase{"QuotedArgumentWithBlanks", "\"a.exe\" \"two words\" z", {"a.exe", "two words", "z"}},
        SplitCase{"EmptyQuotedArgument", "\"a.exe\" \"\" z", {"a.exe", "", "z"}},
        SplitCase{"EvenBackslashesBeforeQuote", "\"a.exe\" x\\\\\"y z\"", {"a.exe", "x\\y z"}},
        SplitCase{"OddBackslashesBeforeQuote", "\"a.exe\" x\\\"y", {"a.exe", "x\"y"}},
        SplitCase{"BackslashesElsewhereKept", "\"a.exe\" C:\\a\\\\b\\", {"a.exe", "C:\\a\\\\b\\"}},
        SplitCase{"DoubledQuoteInsideQuotes", "\"a.exe\" \"say \"\"hi\"\"\"", {"a.exe", "say \"hi\""}},
        SplitCase{"QuoteJoinsParts", "\"a.exe\" ab\"c d\"e", {"a.exe", "abc de"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", "\"a.exe\" \"open end", {"a.exe", "open end"}},
        SplitCase{"EmptyLine", "", {""}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

} // namespace
