/*
 * Checks the string tables from source text to compiled blocks. Small literals exercise the
 * parser, the search for printf conversions, the comparison between languages and the packing into
 * blocks of sixteen. The linked tables and the source folder are then examined for completeness,
 * and the resource compiler is run as a separate process to see its exit codes and output files.
 * The block tests and the check of the linked tables share one decoder, which walks the
 * length-prefixed entries.
 */
#include "EmbeddedResource.h"
#include "StringTables.h"

#include "CaseNames.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/wait.h>

namespace qmsim {
EmbeddedResourceTable programStringTables();
}

namespace {

using qmsim::parseStringSource;

struct ParseCase {
    const char* name;
    const char* content;
    const char* error; // empty: parses
};

class StringSourceParse : public ::testing::TestWithParam<ParseCase> {};

// An empty `error` means the source must parse. Otherwise a runtime_error must be thrown whose
// message contains the given part.
TEST_P(StringSourceParse, AcceptsOrNamesTheLine) {
    const ParseCase& c = GetParam();
    if (!*c.error) {
        EXPECT_NO_THROW(parseStringSource("x.txt", 0x0409, c.content));
        return;
    }
    try {
        parseStringSource("x.txt", 0x0409, c.content);
        FAIL() << "expected an error containing " << c.error;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
}

// Of the two bad encodings, C3 is a lead byte followed by the quote instead of a continuation
// byte, and C0 AF spells '/' in two bytes, which UTF-8 forbids. The repeated id is blamed on its
// second line, not its first. The lambda supplies test names, so `name` must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StringSourceParse,
                         ::testing::Values(ParseCase{"comments_and_blanks", "# c\n\n1 \"a\"\n", ""},
                                           ParseCase{"crlf_lines", "1 \"a\"\r\n2 \"b\"\r\n", ""},
                                           ParseCase{"no_id", "\"a\"\n", "x.txt:1: expected an id"},
                                           ParseCase{"no_quote", "1 a\n", "x.txt:1: expected ID \"text\""},
                                           ParseCase{"unclosed", "1 \"a\n", "no closing quote"},
                                           ParseCase{"trailing", "1 \"a\" b\n", "after the closing quote"},
                                           ParseCase{"unknown_escape", "1 \"a\\q\"\n", "unknown escape"},
                                           ParseCase{"repeated_id", "1 \"a\"\n1 \"b\"\n",
                                                     "x.txt:2: id 1 given twice"},
                                           ParseCase{"bad_utf8", "1 \"\xC3\"\n", "not UTF-8"},
                                           ParseCase{"overlong_utf8", "1 \"\xC0\xAF\"\n", "not UTF-8"},
                                           ParseCase{"id_too_big", "70000 \"a\"\n", "above 65535"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringSource, EscapesAndBlanksAreKept) {
    // The blank before the closing quote belongs to the text and must not be trimmed. The second
    // line covers the three escapes for newline, quote and backslash.
    const auto s = parseStringSource("x.txt", 0x0407, "76 \"German (Germany) \"\n5 \"a\\nb\\\"c\\\\\"\n");
    EXPECT_EQ(s.texts.at(76), "German (Germany) ");
    EXPECT_EQ(s.texts.at(5), "a\nb\"c\\");
}

struct ConversionCase {
    const char* name;
    const char* text;
    std::vector<std::string> conversions;
};

class PrintfConversions : public ::testing::TestWithParam<ConversionCase> {};

// Order and repetition count: two %d must be listed twice, so that translations can be compared
// position by position.
TEST_P(PrintfConversions, FoundInOrder) {
    EXPECT_EQ(qmsim::printfConversions(GetParam().text), GetParam().conversions);
}

// "%%" prints a percent sign and takes no argument, so it is left out. A percent sign with no
// valid conversion after it is reported as "%?". In "50% off" the blank is a printf flag and the o
// a conversion, so the text yields "% o", although it reads like plain prose.
INSTANTIATE_TEST_SUITE_P(Cases, PrintfConversions,
                         ::testing::Values(ConversionCase{"none", "plain", {}},
                                           ConversionCase{"long_int", "%ld KB", {"%ld"}},
                                           ConversionCase{"precision", "%0.2f MB", {"%0.2f"}},
                                           ConversionCase{"two", "try %d more, after %d", {"%d", "%d"}},
                                           ConversionCase{"percent_sign", "100%% done %s", {"%s"}},
                                           ConversionCase{"lone_percent", "50%!", {"%?"}},
                                           ConversionCase{"space_flag_is_a_conversion", "50% off", {"% o"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds a source without parsing. The file name uses the decimal language number, so 0x409
// becomes "lang1033".
qmsim::StringSource source(uint16_t lang, std::map<unsigned, std::string> texts) {
    qmsim::StringSource s;
    s.language = lang;
    s.fileName = "lang" + std::to_string(lang);
    s.texts = std::move(texts);
    return s;
}

// Compares a second language with English for ids 1 to 3 and a 16-byte buffer. Each faulty case
// has a single defect and must give exactly one problem, so a defect reported twice fails too.
// Swapped conversions count as a fault because printf takes its arguments by position. A text of
// exactly 16 bytes is already too long.
TEST(StringSet, ProblemsAreNamed) {
    const auto en = source(0x409, {{1, "a"}, {2, "%d of %s"}, {3, "c"}});
    struct Case {
        const char* name;
        qmsim::StringSource other;
        const char* problem; // empty: none
    } cases[] = {
        {"complete", source(0x407, {{1, "x"}, {2, "%d von %s"}, {3, "y"}}), ""},
        {"missing", source(0x407, {{1, "x"}, {2, "%d von %s"}}), "id 3 is missing"},
        {"swapped", source(0x407, {{1, "x"}, {2, "%s von %d"}, {3, "y"}}), "id 2 has printf"},
        {"dropped", source(0x407, {{1, "x"}, {2, "von %s"}, {3, "y"}}), "id 2 has printf"},
        {"outside", source(0x407, {{1, "x"}, {2, "%d %s"}, {3, "y"}, {4, "z"}}), "id 4 is outside"},
        {"too_long", source(0x407, {{1, std::string(16, 'x')}, {2, "%d %s"}, {3, "y"}}),
         "over the 16-byte buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problems = qmsim::checkStringSet({en, c.other}, 0x409, 1, 3, 16);
        if (!*c.problem) {
            EXPECT_TRUE(problems.empty());
            continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    }
    // 0x411 is named as the reference but is not in the list, and that must be reported rather
    // than pass as a clean result.
    EXPECT_FALSE(qmsim::checkStringSet({en}, 0x411, 1, 3, 16).empty()) << "no reference";
}

// Decodes entry `entry` of a block: each entry is a 16-bit length and that many UTF-16 units.
std::u16string entryOf(const unsigned char* data, size_t size, unsigned entry) {
    size_t pos = 0;
    // The loop has no end condition: it leaves by returning the wanted entry or by throwing when
    // the block runs out. Lengths vary, so the earlier entries have to be walked through.
    for (unsigned i = 0;; ++i) {
        if (pos + 2 > size)
            throw std::runtime_error("block ends early");
        const size_t n = data[pos] | (data[pos + 1] << 8);
        pos += 2;
        // n counts UTF-16 units, so the entry takes 2 * n bytes. The check comes before reading or
        // skipping them.
        if (pos + 2 * n > size)
            throw std::runtime_error("entry runs past the block");
        if (i == entry) {
            std::u16string s;
            for (size_t k = 0; k < n; ++k)
                s.push_back(char16_t(data[pos + 2 * k] | (data[pos + 2 * k + 1] << 8)));
            return s;
        }
        pos += 2 * n;
    }
}

TEST(StringBlocks, SixteenLengthPrefixedEntriesPerBlock) {
    // The ids sit on block edges: 15 is the last entry of block 1 and 16 the first of block 2. Id
    // 76 falls in block 76 / 16 + 1 = 5, at entry 76 % 16 = 12.
    const auto s = source(0x409, {{1, "OK"}, {15, "f"}, {16, "g"}, {76, "English (U.S.)"}});
    const auto blocks = qmsim::buildStringBlocks(s);
    ASSERT_EQ(blocks.size(), 3u); // ids 1-15 in block 1, 16-31 in 2, 64-79 in 5
    const auto& b1 = blocks.at(1);
    EXPECT_EQ(entryOf(b1.data(), b1.size(), 0), u""); // id 0 exists in no table
    EXPECT_EQ(entryOf(b1.data(), b1.size(), 1), u"OK");
    EXPECT_EQ(entryOf(b1.data(), b1.size(), 15), u"f");
    EXPECT_EQ(entryOf(blocks.at(2).data(), blocks.at(2).size(), 0), u"g");
    // Only entry 12 has text here. The sixteen length words take 32 bytes and the 14 characters
    // 28, so the block has 60.
    const auto& b5 = blocks.at(5);
    EXPECT_EQ(entryOf(b5.data(), b5.size(), 76 % 16), u"English (U.S.)");
    // 16 entries exactly: the block ends after entry 15.
    EXPECT_EQ(b5.size(), 16 * 2 + 2 * std::u16string(u"English (U.S.)").size());
}

TEST(StringBlocks, NonBmpTextBecomesSurrogatePairs) {
    // The four bytes are U+1F600. Less 0x10000 that leaves 0xF600, whose upper ten bits give D83D
    // and lower ten DE00. The entry's length must therefore be 2, not 1.
    const auto blocks = qmsim::buildStringBlocks(source(0x409, {{1, "\xF0\x9F\x98\x80"}}));
    const auto& b = blocks.at(1);
    EXPECT_EQ(entryOf(b.data(), b.size(), 1), std::u16string({char16_t(0xD83D), char16_t(0xDE00)}));
}

// The tables the build compiled from res/strings.
TEST(ProgramStrings, EveryLanguageHasEveryIdAndTheProbeNames) {
    const auto table = qmsim::programStringTables();
    std::map<uint16_t, std::set<uint16_t>> blocksByLanguage;
    const std::map<uint16_t, std::u16string> probe = {
        {0x0404, u"Chinese (Taiwan)"}, {0x0804, u"Chinese (P.R.C)"},  {0x0407, u"German (Germany) "},
        {0x0409, u"English (U.S.)"},   {0x0C0A, u"Spanish (Modern)"}, {0x040C, u"French (France)"},
        {0x0410, u"Italian (Italy)"},  {0x0411, u"Japanese"}};
    for (size_t i = 0; i < table.count; ++i) {
        const auto& r = table.items[i];
        ASSERT_STREQ(r.type, "#6");
        blocksByLanguage[r.language].insert(r.id);
        // Block 5 holds id 76, the language's own name, which shows that each text was filed under
        // the right language. The German one ends in a blank that must survive the build.
        if (r.id == 5) {
            // Stops at a language outside the list, for which at() on the next line would throw.
            ASSERT_TRUE(probe.count(r.language)) << std::hex << r.language;
            EXPECT_EQ(entryOf(r.data, r.size, 76 % 16), probe.at(r.language));
        }
        if (r.id == 1 && r.language == 0x0409) {
            EXPECT_EQ(entryOf(r.data, r.size, 1), u"OK");
        }
    }
    // Together with the set comparison below, this rules out both missing and extra languages or
    // blocks. Seven blocks are what ids 1 to 101 need, since 101 / 16 + 1 = 7.
    ASSERT_EQ(blocksByLanguage.size(), 8u);
    for (const auto& [lang, blocks] : blocksByLanguage)
        EXPECT_EQ(blocks, (std::set<uint16_t>{1, 2, 3, 4, 5, 6, 7})) << std::hex << lang;
}

TEST(ProgramStrings, SourcesPassTheBuildCheck) {
    const auto sources = qmsim::readStringFolder(std::filesystem::path(QM_SOURCE_DIR) / "res" / "strings");
    EXPECT_EQ(sources.size(), 8u);
    // Comparing with an empty list instead of testing empty() makes a failure print the problems
    // found.
    EXPECT_EQ(qmsim::checkStringSet(sources, 0x0409, 1, 101, 1024), std::vector<std::string>{});
}

// Runs the command through the shell, so redirections in it work. Returns the exit code, or -1
// when the process did not end normally, for example by a signal, so a crash cannot be mistaken
// for a refusal.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The compiler fails (and writes nothing) when a language lacks an id.
TEST(Qmres, FailsOnAMissingIdAndLeavesNoOutput) {
    qmtest::TempDir dir("qmres");
    const auto strings = dir.path() / "strings";
    std::filesystem::create_directories(strings);
    std::filesystem::copy_file(std::filesystem::path(QM_SOURCE_DIR) / "res/strings/0409.txt",
                               strings / "0409.txt");
    {
        // The inner block closes the stream, which writes the text to disk before the compiler
        // reads it. Only id 1 is given, so id 2 is the first one missing against English.
        std::ofstream de(strings / "0407.txt");
        de << "1 \"OK\"\n";
    }
    const auto out = dir.path() / "out.cpp";
    const std::string log = (dir.path() / "log").string();
    // Exit code 1 stands for input that was refused; the message goes to the log, which is read
    // back below.
    EXPECT_EQ(
        run(std::string(QMRES_BINARY) + " strings " + strings.string() + " " + out.string() + " f 2>" + log),
        1);
    EXPECT_FALSE(std::filesystem::exists(out));
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("0407.txt: id 2 is missing"), std::string::npos) << text;

    // With the incomplete file gone, the same command must succeed. This shows that the failure
    // came from that file and not from the paths or arguments.
    std::filesystem::remove(strings / "0407.txt");
    EXPECT_EQ(
        run(std::string(QMRES_BINARY) + " strings " + strings.string() + " " + out.string() + " f 2>" + log),
        0);
    EXPECT_TRUE(std::filesystem::exists(out));
}

TEST(Qmres, HelpActsOnNothing) {
    qmtest::TempDir dir("qmres");
    const auto out = dir.path() / "out.cpp";
    // The arguments before --help form a full command, so the option has to win even when it comes
    // last.
    EXPECT_EQ(run(std::string(QMRES_BINARY) + " artwork " + out.string() + " f --help >/dev/null"), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    // An unknown command exits with 2, which keeps wrong usage apart from the 1 for bad input.
    EXPECT_EQ(run(std::string(QMRES_BINARY) + " bogus 2>/dev/null"), 2);
}

} // namespace
