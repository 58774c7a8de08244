// The program's INI file: its path beside the program copy, integer values read as the C
// library's base-10 conversion reads them, and "%ld" writes.
#include "IniSettings.h"

#include "CaseNames.h"
#include "MachineFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Checks how CIniSettings derives its file path from a program path and how integers travel to and
// from that file. The path is shared static state, so the fixture sets it again before each test.
// Tests write raw INI text on the host side to control what ReadInt sees, or call WriteInt and
// inspect the stored text.
std::string hostText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class IniSettingsTest : public qmtest::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // The folder has to be there first: writing a profile value creates a missing file but not
        // a missing folder. The base SetUp runs earlier because c() asks the machine for its
        // drive.
        std::filesystem::create_directories(c() / "Apps" / "Quillmark+");
        CIniSettings::SetIniPath("C:\\Apps\\Quillmark+\\Quillmark+.exe");
    }
    std::filesystem::path c() { return machine().folder().driveC(); }
    std::filesystem::path iniHost() { return c() / "Apps" / "Quillmark+" / "Quillmark+.ini"; }
    // Replaces the whole file, and the unnamed stream closes before the function returns.
    void writeIni(const std::string& text) { std::ofstream(iniHost(), std::ios::binary) << text; }
};

TEST_F(IniSettingsTest, PathIsTheProgramFolderWithTheIniName)
{
    EXPECT_STREQ(CIniSettings::GetIniPath(), "C:\\Apps\\Quillmark+\\Quillmark+.ini");
    EXPECT_TRUE(CIniSettings::SetIniPath("E:\\Quillmark+.exe"));
    EXPECT_STREQ(CIniSettings::GetIniPath(), "E:\\Quillmark+.ini");
    // A program named without a folder keeps the file in the current folder.
    EXPECT_TRUE(CIniSettings::SetIniPath("Quillmark+.exe"));
    // The leading ".\" matters because the Windows profile functions look for a bare file name in
    // the Windows folder, not in the current one.
    EXPECT_STREQ(CIniSettings::GetIniPath(), ".\\Quillmark+.ini");
    CIniSettings settings;
    // An object answers with the same shared path that was set through the class.
    EXPECT_STREQ(settings.GetIniPath(), ".\\Quillmark+.ini");
}

TEST_F(IniSettingsTest, RelativeDefaultPathUsesTheCurrentFolder)
{
    std::filesystem::create_directories(c() / "Work");
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Work"));
    CIniSettings::SetIniPath("Quillmark+.exe");
    ASSERT_TRUE(CIniSettings::WriteInt("DoNotDisplayLangDlg", 1));
    EXPECT_TRUE(std::filesystem::exists(c() / "Work" / "Quillmark+.ini"));
    EXPECT_EQ(CIniSettings::ReadInt("DoNotDisplayLangDlg"), 1);
    // The current folder belongs to the whole process, so it is moved back for the tests that
    // follow.
    SetCurrentDirectoryA("C:\\");
}

TEST_F(IniSettingsTest, WriteUsesTheSectionAndDecimalText)
{
    ASSERT_TRUE(CIniSettings::WriteInt("LrrgeFontsMessage", 1));
    ASSERT_TRUE(CIniSettings::WriteInt("DoNotDisplayLangDlg", -42));
    char text[64] = {0};
    // Reads the stored text without ReadInt, so that a matching error in writing and reading could
    // not hide.
    GetPrivateProfileStringA("Quillmark+", "DoNotDisplayLangDlg", "", text, sizeof text,
                             "C:\\Apps\\Quillmark+\\Quillmark+.ini");
    EXPECT_STREQ(text, "-42");
    EXPECT_EQ(CIniSettings::ReadInt("LrrgeFontsMessage"), 1);
    EXPECT_EQ(CIniSettings::ReadInt("DoNotDisplayLangDlg"), -42);
    EXPECT_NE(hostText(iniHost()).find("[Quillmark+]"), std::string::npos);
}

TEST_F(IniSettingsTest, WriteToAReadOnlyFileFails)
{
    writeIni("[Quillmark+]\r\nDoNotDisplayLangDlg=1\r\n");
    ASSERT_TRUE(SetFileAttributesA("C:\\Apps\\Quillmark+\\Quillmark+.ini", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(CIniSettings::WriteInt("DoNotDisplayLangDlg", 0));
    // The refused write must leave the earlier value readable.
    EXPECT_EQ(CIniSettings::ReadInt("DoNotDisplayLangDlg"), 1);
    SetFileAttributesA("C:\\Apps\\Quillmark+\\Quillmark+.ini", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(IniSettingsTest, MissingFileAndKeyReadZero)
{
    EXPECT_EQ(CIniSettings::ReadInt("DoNotDisplayLangDlg"), 0);
    // The same key under another section must not be picked up.
    writeIni("[Other]\r\nDoNotDisplayLangDlg=5\r\n");
    EXPECT_EQ(CIniSettings::ReadInt("DoNotDisplayLangDlg"), 0);
}

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
// The stored text goes into the file unchanged.
struct ReadCase {
    const char* name;
    const char* stored;
    int expected;
};

class IniSettingsReadTest : public IniSettingsTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniSettingsReadTest, ConvertsLikeBaseTenConversion)
{
    writeIni(std::string("[Quillmark+]\r\nDoNotDisplayLangDlg=") + GetParam().stored + "\r\n");
    EXPECT_EQ(CIniSettings::ReadInt("DoNotDisplayLangDlg"), GetParam().expected) << GetParam().stored;
}

// Reading stops at the first character that is not a decimal digit: "2x" gives 2, "12 34" gives
// 12, and "0x10" gives 0 because the x ends it. A value beyond the 32-bit range is held at
// 2147483647 instead of wrapping.
INSTANTIATE_TEST_SUITE_P(IniSettings, IniSettingsReadTest,
                         ::testing::Values(ReadCase{"letters", "abc", 0}, ReadCase{"digitsThenLetter", "2x", 2},
                                           ReadCase{"negative", "-15", -15}, ReadCase{"plusSign", "+7", 7},
                                           ReadCase{"empty", "", 0}, ReadCase{"hexIsNotRead", "0x10", 0},
                                           ReadCase{"large", "2147483647", 2147483647},
                                           ReadCase{"beyond32Bits", "99999999999", 2147483647},
                                           ReadCase{"blankInside", "12 34", 12}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

} // namespace
