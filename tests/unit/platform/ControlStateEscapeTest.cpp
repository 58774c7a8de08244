// The escaping of a control's state lines: every byte survives a round trip on one line, and
// a malformed escape is refused rather than guessed.
#include "qmplatform/controlstate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The name goes into the generated test's name, so it has to be unique within the suite and hold
// only letters, digits and underscores.
struct RoundTrip {
    const char* name;
    std::string value;
    std::string escaped;
};

class ControlStateEscape : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ControlStateEscape, EscapesOntoOneLineAndBack) {
    const RoundTrip& c = GetParam();
    const std::string escaped = qmplat::escapeStateValue(c.value);
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
    std::string back;
    // Stops here on failure, since comparing the text back would say nothing once the unescape has
    // failed.
    ASSERT_TRUE(qmplat::unescapeStateValue(escaped, &back));
    EXPECT_EQ(back, c.value);
}

// The control bytes row passes the length 7 by hand: x, 01, y, 7F, z, 00, w. Built from the
// literal alone, the string would end before the zero byte. 7F is escaped like the bytes below a
// space, while the bytes of UTF-8 text stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Values, ControlStateEscape,
    ::testing::Values(RoundTrip{"plain", "Format drive", "Format drive"}, RoundTrip{"empty", "", ""},
                      RoundTrip{"line_ends_and_tab", "a\nb\r\tc", "a\\nb\\r\\tc"},
                      RoundTrip{"backslash_before_n", "C:\\new", "C:\\\\new"},
                      RoundTrip{"control_bytes", std::string("x\x01y\x7Fz\0w", 7), "x\\x01y\\x7Fz\\x00w"},
                      RoundTrip{"utf8_kept", "\xE4\xB8\xAD\xE6\x96\x87 = text",
                                "\xE4\xB8\xAD\xE6\x96\x87 = text"}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

struct Malformed {
    const char* name;
    std::string text;
};

class ControlStateUnescape : public ::testing::TestWithParam<Malformed> {};

TEST_P(ControlStateUnescape, RefusesMalformedText) {
    std::string value = "left over";
    EXPECT_FALSE(qmplat::unescapeStateValue(GetParam().text, &value));
}

// The last two rows hold raw bytes that the escaping itself writes as an escape, so the reader
// refuses them even without a backslash. A hex escape needs two digits: \x4 at the end has one.
INSTANTIATE_TEST_SUITE_P(
    Values, ControlStateUnescape,
    ::testing::Values(Malformed{"lone_backslash_at_end", "abc\\"}, Malformed{"unknown_escape", "a\\qb"},
                      Malformed{"hex_cut_short", "a\\x4"}, Malformed{"hex_at_end", "\\x"},
                      Malformed{"hex_not_hex", "\\xG1"}, Malformed{"raw_line_end", "a\nb"},
                      Malformed{"raw_control_byte", std::string("a\x02", 2)}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(ControlStateFileName, NamesTheWindowAndTheNumberInHex) {
    // The second number is padded to sixteen digits, so ABCDEF gets ten zeros in front, and its
    // letters come out in lower case.
    EXPECT_EQ(qmplat::controlStateFileName(0x1234, 0xABCDEF), "1234-0000000000abcdef.state");
    EXPECT_NE(qmplat::controlStateFileName(0x1234, 1), qmplat::controlStateFileName(0x1234, 2));
}

} // namespace
