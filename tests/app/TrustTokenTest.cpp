// Trust files: one per drive serial under AppData, holding the 64 token bytes; serials that
// could lead the path elsewhere are refused.
#include "TrustToken.h"

#include "AccountTestSupport.h"
#include "CaseNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Spells as a machine path the same folder that trustFolder() reaches as a host path. The two have
// to stay in step: the tests write through one and check the result through the other.
const char kAppData[] = "C:\\Documents and Settings\\User\\Application Data";

// Fixes the "TrustToken" argument, so that a test names just the text it expects.
bool capturedError(const std::vector<std::string>& lines, const std::string& text)
{
    return qmtest::hasErrorLine(lines, "TrustToken", text);
}

// Tests drive CTrustToken with machine paths and then look at the files from the host side.
// Reading back through CTrustToken alone would not do: a wrong folder, or a mistake made alike in
// Write and Read, would go unnoticed.
class TrustTokenTest : public qmtest::MachineTest {
protected:
    // The capture is stopped here and not in the tests, because a failed ASSERT leaves a test
    // before it reaches takeDebugCapture(). It ends before the base class takes the machine down.
    void TearDown() override
    {
        qmplat::stopDebugCapture();
        MachineTest::TearDown();
    }
    std::filesystem::path c() { return machine().folder().driveC(); }
    // Only computes the path. A test that needs the folder before any Write has made it must
    // create it itself.
    std::filesystem::path trustFolder()
    {
        return c() / "Documents and Settings" / "User" / "Application Data" /
               std::string(CTrustToken::GetApplicationName());
    }
    // Opened as binary so that no token byte is changed as a line end. A missing file gives an
    // empty string, which then fails the comparison with 64 bytes.
    static std::string hostBytes(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Steps of 7 wrap at 256 without repeating within 64 bytes, so a shifted or swapped byte
    // shows. Seed 3 gives 3, 10, 17 and so on up to 188, which is 444 less 256. Two different
    // seeds differ at every position.
    static std::vector<BYTE> token(BYTE seed)
    {
        std::vector<BYTE> t(64);
        for (int i = 0; i < 64; ++i)
            t[i] = BYTE(seed + i * 7);
        return t;
    }
    // Every file under C:, relative.
    std::vector<std::string> filesOnC()
    {
        std::vector<std::string> all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(c()))
            if (e.is_regular_file())
                all.push_back(std::filesystem::relative(e.path(), c()).string());
        // Directory iteration has no promised order; without the sort two equal listings could
        // compare as different. Folders are left out, so a new empty folder does not count as a
        // change.
        std::sort(all.begin(), all.end());
        return all;
    }
};

TEST_F(TrustTokenTest, NamesFollowTheSerialAndTheApplication)
{
    CTrustToken trust;
    const CString app = CTrustToken::GetApplicationName();
    ASSERT_FALSE(app.IsEmpty());
    // The name becomes one folder level in the path: a backslash would add a level, and ".exe"
    // would mean that the module's file name was used uncut. Find answers -1 when there is no
    // match.
    EXPECT_LT(app.Find('\\'), 0);
    EXPECT_LT(app.Find(".exe"), 0);
    // The directory depends on the application name alone, so it is already known before a serial
    // is set.
    EXPECT_EQ(std::string(trust.GetTrustFileDirectory()), std::string(kAppData) + "\\" + std::string(app));
    EXPECT_TRUE(trust.SetSerialNumber("AA11BB22CC33"));
    EXPECT_STREQ(trust.GetTrustFileName(), "AA11BB22CC33.trd");
    EXPECT_EQ(std::string(trust.GetTrustFilePath()),
              std::string(kAppData) + "\\" + std::string(app) + "\\AA11BB22CC33.trd");
}

TEST_F(TrustTokenTest, WrittenTokenIsExactlyTheSixtyFourBytesAndReadsBack)
{
    CTrustToken trust;
    ASSERT_TRUE(trust.SetSerialNumber("SERIAL0001"));
    // Setting the serial only chooses the name; no file appears until Write.
    EXPECT_FALSE(trust.Exists());
    std::vector<BYTE> t = token(3);
    ASSERT_TRUE(trust.Write(t.data()));
    EXPECT_TRUE(trust.Exists());
    // The whole content is compared, so a header, a trailing byte or a changed length would fail
    // as well as a wrong token byte.
    EXPECT_EQ(hostBytes(trustFolder() / "SERIAL0001.trd"), std::string(t.begin(), t.end()));
    BYTE back[64] = {0};
    ASSERT_TRUE(trust.Read(back));
    EXPECT_EQ(std::memcmp(back, t.data(), 64), 0);
    // A new token replaces the old one whole.
    std::vector<BYTE> t2 = token(100);
    // The second write must cut the file first: appending would leave 128 bytes, and the
    // comparison below would fail.
    ASSERT_TRUE(trust.Write(t2.data()));
    EXPECT_EQ(hostBytes(trustFolder() / "SERIAL0001.trd"), std::string(t2.begin(), t2.end()));
}

TEST_F(TrustTokenTest, ShortFileReadsAndLeavesTheRestAsTheCallerHadIt)
{
    std::filesystem::create_directories(trustFolder());
    // Ten bytes instead of 64. Read still answers true and hands back no count, so its result does
    // not tell a caller that the token was short.
    std::ofstream(trustFolder() / "SHORT.trd", std::ios::binary) << "0123456789";
    CTrustToken trust;
    trust.SetSerialNumber("SHORT");
    BYTE back[64] = {0};
    ASSERT_TRUE(trust.Read(back));
    EXPECT_EQ(std::memcmp(back, "0123456789", 10), 0);
    for (int i = 10; i < 64; ++i)
        EXPECT_EQ(back[i], 0) << i;
}

TEST_F(TrustTokenTest, TwoDrivesHaveTwoFiles)
{
    CTrustToken first, second;
    first.SetSerialNumber("DRIVE-A");
    second.SetSerialNumber("DRIVE-B");
    std::vector<BYTE> a = token(1), b = token(2);
    ASSERT_TRUE(first.Write(a.data()));
    ASSERT_TRUE(second.Write(b.data()));
    EXPECT_EQ(hostBytes(trustFolder() / "DRIVE-A.trd"), std::string(a.begin(), a.end()));
    EXPECT_EQ(hostBytes(trustFolder() / "DRIVE-B.trd"), std::string(b.begin(), b.end()));
    // Delete acts on the file of its own serial only: the second drive's file survives it.
    // Repeating it answers false, since there is nothing left to remove.
    EXPECT_TRUE(first.Delete());
    EXPECT_FALSE(first.Exists());
    EXPECT_TRUE(second.Exists());
    EXPECT_FALSE(first.Delete());
}

TEST_F(TrustTokenTest, FailuresAreLoggedAndAnsweredFalse)
{
    qmplat::startDebugCapture();
    CTrustToken trust;
    BYTE buffer[64] = {0};
    // Without a serial there is no file name, and so none of the four file operations can succeed.
    EXPECT_STREQ(trust.GetTrustFileName(), "");
    EXPECT_FALSE(trust.Write(buffer));
    EXPECT_FALSE(trust.Read(buffer));
    EXPECT_FALSE(trust.Exists());
    EXPECT_FALSE(trust.Delete());
    // With a serial set, the null buffers and the absent file become the reasons for failure
    // instead of the empty name.
    trust.SetSerialNumber("NOFILE");
    EXPECT_FALSE(trust.Write(nullptr));
    EXPECT_FALSE(trust.Read(nullptr));
    EXPECT_FALSE(trust.Read(buffer));
    // An empty serial is answered with true although an error line is logged for it; the refusal
    // tested further down answers false.
    EXPECT_TRUE(trust.SetSerialNumber(""));
    auto lines = qmplat::takeDebugCapture();
    // These texts must follow the logged messages to the letter, spelling included; a reworded
    // message has to be changed here too.
    EXPECT_TRUE(capturedError(lines, "GetTrustFileName - no serial number"));
    EXPECT_TRUE(capturedError(lines, "Trust empty file name"));
    EXPECT_TRUE(capturedError(lines, "no output bufeer"));
    EXPECT_TRUE(capturedError(lines, "no input bufeer"));
    EXPECT_TRUE(capturedError(lines, "fail to read"));
    EXPECT_TRUE(capturedError(lines, "Serial number set is empty"));
}

TEST_F(TrustTokenTest, FolderThatCannotBeMadeFailsTheWrite)
{
    // A file stands where the application's folder would be.
    std::ofstream(trustFolder()) << "in the way";
    qmplat::startDebugCapture();
    CTrustToken trust;
    trust.SetSerialNumber("BLOCKED");
    std::vector<BYTE> t = token(9);
    EXPECT_FALSE(trust.Write(t.data()));
    auto lines = qmplat::takeDebugCapture();
    // Either message will do. The failure may be noticed when the folder is made or when the file
    // is opened, and the test only requires that it is logged.
    EXPECT_TRUE(capturedError(lines, "fail to write") || capturedError(lines, "Trust no  directory"));
}

TEST_F(TrustTokenTest, TokenBytesNeverReachTheLog)
{
    qmplat::startDebugCapture();
    CTrustToken trust;
    trust.SetSerialNumber("QUIET");
    // A token of one printable letter is easy to find: a line that carried it as text would hold
    // eight S in a row.
    std::vector<BYTE> t(64, 'S');
    ASSERT_TRUE(trust.Write(t.data()));
    BYTE back[64] = {0};
    ASSERT_TRUE(trust.Read(back));
    // Deleting inside the capture puts the lines of all three operations, write, read and delete,
    // under the check.
    trust.Delete();
    for (const auto& line : qmplat::takeDebugCapture())
        EXPECT_EQ(line.find("SSSSSSSS"), std::string::npos) << line;
}

// Reuses the fixture's helpers with a serial as the parameter, so each serial runs as a test with
// a fixture object of its own.
class TrustTokenSerialTest : public TrustTokenTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TrustTokenSerialTest, SerialThatCouldChangeThePathIsRefused)
{
    // Taken before the first call, so that any file created by the refused serial, in whatever
    // folder of C:, shows up as a difference at the end.
    const std::vector<std::string> before = filesOnC();
    qmplat::startDebugCapture();
    CTrustToken trust;
    // A good serial goes in first to show that a refusal clears it. If it were kept, the Write
    // below would store the token under GOOD1, the wrong drive's name.
    trust.SetSerialNumber("GOOD1");
    EXPECT_FALSE(trust.SetSerialNumber(GetParam()));
    EXPECT_FALSE(CTrustToken::IsSafeSerial(GetParam()));
    EXPECT_STREQ(trust.GetSerialNumber(), "");
    EXPECT_STREQ(trust.GetTrustFileName(), "");
    std::vector<BYTE> t = token(5);
    EXPECT_FALSE(trust.Write(t.data()));
    auto lines = qmplat::takeDebugCapture();
    EXPECT_TRUE(capturedError(lines, "Serial number refused as a file name"));
    EXPECT_EQ(filesOnC(), before);
}

// Separators, a drive colon, double dots, wildcards, other characters that Windows bars from file
// names, a tab and the DEL character. "x..y" shows that two dots are refused inside a name too,
// while a single dot is accepted in the test below.
INSTANTIATE_TEST_SUITE_P(TrustToken, TrustTokenSerialTest,
                         ::testing::Values("..\\..\\evil", "a\\b", "a/b", "C:evil", "..", "x..y", "a*b", "what?",
                                           "pipe|name", "q\"uote", "<lt", "gt>",
                                           "tab\tin", "\x7f"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The index keeps the test names unique even if caseName turns two
                             // serials into the same text.
                             return "case" + std::to_string(info.index) + "_" + qmtest::caseName(info.param);
                         });

TEST(TrustTokenSerialRuleTest, OrdinarySerialsAreAccepted)
{
    // Dashes, underscores, one dot and trailing blanks are all allowed, and so is a single
    // character.
    for (const char* serial : {"0123456789AB", "AA11-BB22_cc.33", "S", "0019E06B9F2C41A8", "PADDED  ", "4660"})
        EXPECT_TRUE(CTrustToken::IsSafeSerial(serial)) << serial;
}

} // namespace
