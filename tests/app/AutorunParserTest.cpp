// One section of a drive's "Autorun.inf": the root with its backslash, key names by index,
// sections and values.
#include "AutorunParser.h"

#include "MachineFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Drives CAutorunParser against the machine's C: drive and checks both what the parser answers and
// what lands in the file on the host. The parser holds a current section, which SetSection swaps
// and which decides where ReadKey and WriteKey look. A test therefore picks its section before
// touching the keys. Tests that need existing content write the host file first, then reach the
// same file through the parser's "C:" path.
class AutorunParserTest : public qmtest::MachineTest {
protected:
    std::filesystem::path c() { return machine().folder().driveC(); }
    std::string hostText()
    {
        // Binary mode keeps the line ends as stored. If the file is absent the stream yields
        // nothing and the result is an empty string.
        std::ifstream in(c() / "Autorun.inf", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(AutorunParserTest, RootGetsItsBackslashAndTheDefaultSection)
{
    CAutorunParser bare("C:");
    EXPECT_STREQ(bare.GetFilePath(), "C:\\Autorun.inf");
    EXPECT_STREQ(bare.GetSection(), "Launcher");
    CAutorunParser withSlash("C:\\");
    EXPECT_STREQ(withSlash.GetFilePath(), "C:\\Autorun.inf");
}

TEST_F(AutorunParserTest, SetSectionAnswersThePreviousOne)
{
    CAutorunParser parser("C:");
    EXPECT_STREQ(parser.SetSection("Launcher PC"), "Launcher");
    EXPECT_STREQ(parser.SetSection("autorun"), "Launcher PC");
    EXPECT_STREQ(parser.GetSection(), "autorun");
}

TEST_F(AutorunParserTest, KeysByIndex)
{
    const char* names[] = {"open", "icon", "defaulticon", "shell", "shell\\verb", "shell\\verb\\command"};
    // The index is the position in the list, so 0 is "open" and 5 is "shell\verb\command". The
    // bounds -1 and 6 must give null instead of a name.
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(CAutorunParser::KeyName(i), names[i]) << i;
    EXPECT_EQ(CAutorunParser::KeyName(6), nullptr);
    EXPECT_EQ(CAutorunParser::KeyName(-1), nullptr);
}

TEST_F(AutorunParserTest, WrittenValuesReadBackInTheirSection)
{
    CAutorunParser parser("C:");
    parser.SetSection("Launcher PC");
    EXPECT_TRUE(parser.WriteKey(CAutorunParser::KEY_OPEN, "Quillmark+.exe"));
    EXPECT_TRUE(parser.WriteKey(CAutorunParser::KEY_SHELL_VERB_COMMAND, "run.exe /x"));
    EXPECT_STREQ(parser.ReadKey(CAutorunParser::KEY_OPEN), "Quillmark+.exe");
    EXPECT_STREQ(parser.ReadKey(CAutorunParser::KEY_SHELL_VERB_COMMAND), "run.exe /x");
    EXPECT_NE(hostText().find("[Launcher PC]"), std::string::npos);
    EXPECT_NE(hostText().find("open=Quillmark+.exe"), std::string::npos);

    // A second parser starts in "Launcher", where no "open" was written, so it reads empty
    // although the file has that key elsewhere. The lower-case section name then finds "[Launcher
    // PC]".
    CAutorunParser other("C:\\");
    EXPECT_STREQ(other.ReadKey(CAutorunParser::KEY_OPEN), "");
    other.SetSection("launcher pc");
    EXPECT_STREQ(other.ReadKey(CAutorunParser::KEY_OPEN), "Quillmark+.exe");
}

TEST_F(AutorunParserTest, EmptyValueClearsTheEntryAndKeepsOtherLines)
{
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // parser reads it.
    std::ofstream(c() / "Autorun.inf", std::ios::binary)
        << "[autorun]\r\nopen=setup.exe\r\n[Launcher PC]\r\nopen=Quillmark+.exe\r\n";
    CAutorunParser parser("C:");
    parser.SetSection("Launcher PC");
    EXPECT_TRUE(parser.WriteKey(CAutorunParser::KEY_OPEN, ""));
    EXPECT_STREQ(parser.ReadKey(CAutorunParser::KEY_OPEN), "");
    parser.SetSection("autorun");
    EXPECT_STREQ(parser.ReadKey(CAutorunParser::KEY_OPEN), "setup.exe");
}

TEST_F(AutorunParserTest, MissingFileUnknownIndexAndLongValues)
{
    CAutorunParser parser("C:");
    EXPECT_STREQ(parser.ReadKey(CAutorunParser::KEY_ICON), "");
    // An unknown index must be refused before the file is touched, as the existence check below
    // shows.
    EXPECT_FALSE(parser.WriteKey(9, "x"));
    EXPECT_STREQ(parser.ReadKey(9), "");
    EXPECT_FALSE(std::filesystem::exists(c() / "Autorun.inf"));
    const std::string longValue(1500, 'v');
    EXPECT_TRUE(parser.WriteKey(CAutorunParser::KEY_ICON, longValue.c_str()));
    // Writing takes all 1500 characters, but reading back stops at 1023.
    EXPECT_EQ(parser.ReadKey(CAutorunParser::KEY_ICON).GetLength(), 1023);
}

TEST_F(AutorunParserTest, ReadOnlyFileRefusesWrites)
{
    std::ofstream(c() / "Autorun.inf", std::ios::binary) << "[Launcher]\r\nopen=a.exe\r\n";
    ASSERT_TRUE(SetFileAttributesA("C:\\Autorun.inf", FILE_ATTRIBUTE_READONLY));
    CAutorunParser parser("C:");
    EXPECT_FALSE(parser.WriteKey(CAutorunParser::KEY_OPEN, "b.exe"));
    EXPECT_STREQ(parser.ReadKey(CAutorunParser::KEY_OPEN), "a.exe");
}

} // namespace
