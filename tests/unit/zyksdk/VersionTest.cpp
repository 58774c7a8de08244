/*
 * Fixes how version text splits into a number and a letter, how versions compare, which generation
 * they fall in and how they are written back. The parse table explains the rest: the first four
 * characters give the number and the fifth is the letter, so "4.30" equals "4.3" while "4.70E"
 * ranks above "4.70". Literals and doubles convert implicitly, which lets the tables and
 * comparisons use them directly.
 */
#include "CaptureSink.h"

#include "Version.h"

#include <gtest/gtest.h>

using zyk::CVersion;
using VersionTest = zyktest::LoggerCaptureTest;

// "12.345" reads as 12.3 with letter '4', and the rest is ignored. In "4.3E" the E is the fourth
// character, so it is no letter, and it is not taken as an exponent either: "4E2" is 4.0.
TEST_F(VersionTest, ReadsNumberAndLetter) {
    struct Case {
        const char* text;
        double number;
        char letter;
    } cases[] = {
        {"4.30", 4.3, 0},    {"4.3", 4.3, 0},  {"4.70E", 4.7, 'E'},   {"4.305", 4.3, '5'},
        {"2.01", 2.01, 0},   {"5", 5.0, 0},    {"", 0.0, 0},          {"abcd", 0.0, 0},
        {"x.yzQ", 0.0, 'Q'}, {"4.3x", 4.3, 0}, {"12.345", 12.3, '4'}, {"4.52 ", 4.52, ' '},
        {"4.3E", 4.3, 0},    {"4.7E", 4.7, 0}, {"4.7E5", 4.7, '5'},   {"4E2", 4.0, 0},
        {"4.e1", 4.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CVersion v(c.text);
        EXPECT_EQ(v.getNumber(), c.number);
        EXPECT_EQ(v.getLetter(), c.letter);
    }
    EXPECT_EQ(CVersion().getNumber(), 0.0);
    EXPECT_EQ(CVersion(4.71).getNumber(), 4.71);
    EXPECT_EQ(CVersion(4.71).getLetter(), 0);
    // Malformed text is accepted quietly; a null pointer, tested next, is not.
    EXPECT_TRUE(linesAt(zyk::LOG_ALERT).empty());
}

TEST_F(VersionTest, NullTextAsserts) {
    CVersion v(static_cast<const char*>(nullptr));
    EXPECT_EQ(v.getNumber(), 0.0);
    auto alerts = linesAt(zyk::LOG_ALERT);
    ASSERT_EQ(alerts.size(), 1u);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the line open.
    EXPECT_EQ(alerts[0].rfind("zyk_assert --- [szVersion] (", 0), 0u) << alerts[0];
}

// The number decides first and the letter only breaks a tie: "4.70E" is below 4.71 but above
// "4.70".
TEST_F(VersionTest, Comparisons) {
    // a, b, a<b, a>b, a==b
    struct Case {
        CVersion a;
        CVersion b;
        bool less, greater, equal;
    } cases[] = {
        {"4.30", "4.3", false, false, true},    {"4.70E", "4.70", false, true, false},
        {"4.70E", 4.71, true, false, false},    {"4.3", "4.30E", true, false, false},
        {"4.70E", "4.70E", false, false, true}, {"4.70E", "4.70F", true, false, false},
        {"2.72", "2.5", false, true, false},    {"2.00", "2.01", true, false, false},
        {5.0, "5.0", false, false, true},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(c.a > c.b, c.greater);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.a <= c.b, c.less || c.equal);
        EXPECT_EQ(c.a >= c.b, c.greater || c.equal);
        // The mirrored comparison agrees.
        EXPECT_EQ(c.b > c.a, c.less);
        EXPECT_EQ(c.b < c.a, c.greater);
    }
    // Callers compare with literals directly.
    CVersion v("4.52");
    EXPECT_FALSE(v < "4.3");
    EXPECT_FALSE(v <= "2.72");
    EXPECT_TRUE(v >= "2.5");
    EXPECT_FALSE(v == "4.70E");
    // The letter compares as a signed character.
    EXPECT_TRUE(CVersion("4.70\xE9") < CVersion("4.70"));
}

TEST_F(VersionTest, Generations) {
    struct Case {
        CVersion version;
        int generation;
    } cases[] = {
        {"2.00", 0}, {"1.99", 0}, {"2.01", 2},  {"2.72", 2}, {"2.99", 2}, {"3.0", 3}, {"4.29", 3},
        {"4.30", 4}, {"4.3", 4},  {"4.70E", 4}, {"4.99", 4}, {"5.0", 5},  {"6.1", 5}, {CVersion(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.toString());
        EXPECT_EQ(c.version.getGeneration(), c.generation);
    }
}

// Short numbers are padded to two decimals, 12.5 stays as it is, and larger ones keep six
// significant digits, if need be with an exponent.
TEST_F(VersionTest, ToStringAndCharAt) {
    struct Case {
        CVersion version;
        const char* text;
    } cases[] = {
        {"4.3", "4.30"},      {"5.0", "5.00"},
        {"4.70E", "4.70E"},   {"2.01", "2.01"},
        {"4.305", "4.305"},   {5.0, "5.00"},
        {CVersion(), "0.00"}, {12.5, "12.5"},
        {123.456, "123.456"}, {1234567.0, "1.23457e+06"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.version.toString(), c.text);
    }
    CVersion v("4.70E");
    const char expected[] = "4.70E";
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(v.charAt(i), expected[i]) << i;
    // An index at or past the end gives 0 instead of failing.
    EXPECT_EQ(v.charAt(5), 0);
    EXPECT_EQ(v.charAt(100), 0);

    CVersion copy = v;
    EXPECT_EQ(copy, v);
    // Assignment must replace the letter too, or the old E would show up in the text.
    copy = CVersion("2.01");
    EXPECT_EQ(copy.toString(), "2.01");
}
