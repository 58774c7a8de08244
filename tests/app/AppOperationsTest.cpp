// Copying the program to the computer and to a drive: the host folder under AppData, the
// product-version rule, a target in use, and the process-wide program path.
#include "AppOperations.h"

#include "PluggedStick.h"
#include "MachineFixture.h"
#include "sim/machine/VersionRecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The Windows name of the folder that hostFolder() gives as a path on the real disk; a change to
// one needs the same change in the other.
const char kHostFolder[] = "C:\\Documents and Settings\\User\\Application Data\\Quillmark+";

class AppOperationsTest : public qmtest::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // The program path belongs to the whole process and would pass from one test to the next,
        // so it is emptied before and after each.
        CAppOperations::SetAppPath("");
        std::filesystem::create_directories(c() / "Source");
    }
    void TearDown() override
    {
        CAppOperations::SetAppPath("");
        MachineTest::TearDown();
    }
    std::filesystem::path c() { return machine().folder().driveC(); }
    std::filesystem::path hostFolder()
    {
        return c() / "Documents and Settings" / "User" / "Application Data" / "Quillmark+";
    }

    // A program file: a body text and an embedded product version (none when `version` is 0).
    static void writeProgram(const std::filesystem::path& at, const std::string& body, const uint16_t* version)
    {
        std::filesystem::create_directories(at.parent_path());
        std::ofstream out(at, std::ios::binary);
        out << body;
        if (version) {
            qmsim::VersionRecord r;
            // File and product version get the same four words, so these tests do not show which
            // of the two is compared.
            for (int i = 0; i < 4; ++i)
                r.productVersion[i] = r.fileVersion[i] = version[i];
            std::vector<uint8_t> bytes = qmsim::encodeVersionRecord(r);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    // Returns the first 8 bytes, exactly the length of markers such as "SOURCE01", so the version
    // record behind them is left out. A file that cannot be opened gives an empty string.
    static std::string bodyOf(const std::filesystem::path& at)
    {
        std::ifstream in(at, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str().substr(0, 8);
    }
};

TEST_F(AppOperationsTest, CopyToHostCopiesIntoTheAppDataFolder)
{
    const uint16_t v[4] = {1, 0, 0, 0};
    writeProgram(c() / "Source" / "Quillmark+.exe", "SOURCE01", v);
    // Three answers are told apart in these tests: 2 when a copy was made, 1 when the program is
    // already in the host folder, and -1 on failure.
    EXPECT_EQ(CAppOperations::CopyToHost("C:\\Source\\Quillmark+.exe"), 2);
    EXPECT_EQ(bodyOf(hostFolder() / "Quillmark+.exe"), "SOURCE01");
    // After the copy the program path names the copy in the host folder, no longer the source.
    EXPECT_EQ(std::string(CAppOperations::GetAppPath()), std::string(kHostFolder) + "\\Quillmark+.exe");
    EXPECT_STREQ(CAppOperations::GetAppFileName(), "Quillmark+.exe");
}

TEST_F(AppOperationsTest, CopyToHostFromTheHostFolderCopiesNothing)
{
    writeProgram(hostFolder() / "Quillmark+.exe", "HOSTCOPY", nullptr);
    const std::string path = std::string(kHostFolder) + "\\Quillmark+.exe";
    // The path given is the host copy itself, so it is remembered as the program path and the file
    // keeps its contents.
    EXPECT_EQ(CAppOperations::CopyToHost(path.c_str()), 1);
    EXPECT_EQ(std::string(CAppOperations::GetAppPath()), path);
    EXPECT_EQ(bodyOf(hostFolder() / "Quillmark+.exe"), "HOSTCOPY");
}

TEST_F(AppOperationsTest, CopyToHostFailsForAMissingProgram)
{
    EXPECT_EQ(CAppOperations::CopyToHost("C:\\Source\\absent.exe"), -1);
    // A failed copy leaves the program path as SetUp set it, empty.
    EXPECT_STREQ(CAppOperations::GetAppPath(), "");
}

// One source and target pair with the expected outcome, version words running from most to least
// significant. When targetHasVersion is false the target is written without a record and its words
// are not used.
struct VersionCase {
    const char* name;
    uint16_t source[4];
    uint16_t target[4];
    bool targetHasVersion;
    bool copied;
};

class AppOperationsVersionTest : public AppOperationsTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(AppOperationsVersionTest, TargetIsKeptOnlyWhenStrictlyNewer)
{
    const VersionCase& k = GetParam();
    writeProgram(c() / "Source" / "Quillmark+.exe", "SOURCE01", k.source);
    writeProgram(c() / "Target" / "Quillmark+.exe", "TARGET01", k.targetHasVersion ? k.target : nullptr);
    // The answer is true whether the file was copied or kept, so only the marker in the target
    // tells which of the two happened.
    EXPECT_TRUE(CAppOperations::CopyIfNewer("C:\\Source\\Quillmark+.exe", "C:\\Target"));
    EXPECT_EQ(bodyOf(c() / "Target" / "Quillmark+.exe"), k.copied ? "SOURCE01" : "TARGET01");
}

INSTANTIATE_TEST_SUITE_P(
    AppOperations, AppOperationsVersionTest,
    ::testing::Values(VersionCase{"targetNewerLastWord", {1, 2, 3, 4}, {1, 2, 3, 5}, true, false},
                      VersionCase{"targetNewerFirstWord", {1, 9, 9, 9}, {2, 0, 0, 0}, true, false},
                      VersionCase{"equal", {1, 2, 3, 4}, {1, 2, 3, 4}, true, true},
                      VersionCase{"targetOlderLastWord", {1, 2, 3, 5}, {1, 2, 3, 4}, true, true},
                      VersionCase{"targetOlderHighHalf", {1, 3, 0, 0}, {1, 2, 9, 9}, true, true},
                      VersionCase{"targetWithoutVersion", {1, 0, 0, 0}, {0, 0, 0, 0}, false, true}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(AppOperationsTest, CopyIfNewerMakesTheTargetFolderAndClearsReadOnly)
{
    const uint16_t v[4] = {1, 0, 0, 0};
    writeProgram(c() / "Source" / "Quillmark+.exe", "SOURCE01", v);
    // Neither "New" nor "Deep" exists yet, so more than one folder level has to be made.
    EXPECT_TRUE(CAppOperations::CopyIfNewer("C:\\Source\\Quillmark+.exe", "C:\\New\\Deep"));
    EXPECT_EQ(bodyOf(c() / "New" / "Deep" / "Quillmark+.exe"), "SOURCE01");

    // The version stays the same and only the marker changes. Equal versions are copied, which
    // leaves the read-only attribute as the one obstacle.
    writeProgram(c() / "Source" / "Quillmark+.exe", "SOURCE02", v);
    ASSERT_TRUE(SetFileAttributesA("C:\\New\\Deep\\Quillmark+.exe", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(CAppOperations::CopyIfNewer("C:\\Source\\Quillmark+.exe", "C:\\New\\Deep"));
    EXPECT_EQ(bodyOf(c() / "New" / "Deep" / "Quillmark+.exe"), "SOURCE02");
}

TEST_F(AppOperationsTest, TargetInUseCountsAsCopied)
{
    const uint16_t v[4] = {1, 0, 0, 0};
    writeProgram(c() / "Source" / "Quillmark+.exe", "SOURCE01", v);
    writeProgram(c() / "Target" / "Quillmark+.exe", "TARGET01", nullptr);
    // Share mode 0 refuses other opens of the target while this handle lives, as a running copy of
    // the program might.
    HANDLE busy = CreateFileA("C:\\Target\\Quillmark+.exe", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CAppOperations::CopyIfNewer("C:\\Source\\Quillmark+.exe", "C:\\Target"));
    // The call reports success, yet the sharing error is still the last error. It is read before
    // CloseHandle, which could replace it.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(busy);
    // The old marker proves that nothing was written in spite of the true answer.
    EXPECT_EQ(bodyOf(c() / "Target" / "Quillmark+.exe"), "TARGET01");
}

TEST_F(AppOperationsTest, CopyIfNewerFailsForAMissingSourceOrABadFolder)
{
    EXPECT_FALSE(CAppOperations::CopyIfNewer("C:\\Source\\absent.exe", "C:\\Target"));
    // A plain file takes the name that the path "C:\file\sub" needs for a folder, so the target
    // folder cannot be made.
    std::ofstream(c() / "file") << "x";
    const uint16_t v[4] = {1, 0, 0, 0};
    writeProgram(c() / "Source" / "Quillmark+.exe", "SOURCE01", v);
    EXPECT_FALSE(CAppOperations::CopyIfNewer("C:\\Source\\Quillmark+.exe", "C:\\file\\sub"));
    EXPECT_FALSE(CAppOperations::CopyIfNewer("C:\\Source\\Quillmark+.exe", ""));
}

TEST_F(AppOperationsTest, CopyToDrivePutsTheProgramInTheDriveRoot)
{
    qmtest::DriveVolume drive;
    ASSERT_TRUE(qmtest::plugStick(machine(), drive));
    const uint16_t v[4] = {1, 0, 0, 0};
    writeProgram(hostFolder() / "Quillmark+.exe", "HOSTCOPY", v);
    // CopyToDrive takes only the drive letter; its source is the process-wide program path, which
    // must be set first.
    CAppOperations::SetAppPath((std::string(kHostFolder) + "\\Quillmark+.exe").c_str());
    EXPECT_TRUE(CAppOperations::CopyToDrive("E"));
    // The drive's contents lie outside the folder that c() stands for, so the result is read
    // through the Windows calls and not with bodyOf.
    HANDLE f = CreateFileA("E:\\Quillmark+.exe", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // One byte more than is read, and zeroed, so the 8-character marker is terminated for the
    // comparison.
    char body[9] = {0};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(f, body, 8, &got, nullptr));
    CloseHandle(f);
    EXPECT_STREQ(body, "HOSTCOPY");
    EXPECT_FALSE(CAppOperations::CopyToDrive(""));
}

TEST_F(AppOperationsTest, FileNameIsThePartAfterTheLastBackslash)
{
    CAppOperations::SetAppPath("C:\\A\\B\\Quillmark+.exe");
    EXPECT_STREQ(CAppOperations::GetAppFileName(), "Quillmark+.exe");
    // Without a backslash the whole path is the file name, and an empty path gives an empty name,
    // not null.
    CAppOperations::SetAppPath("Quillmark+.exe");
    EXPECT_STREQ(CAppOperations::GetAppFileName(), "Quillmark+.exe");
    CAppOperations::SetAppPath("");
    EXPECT_STREQ(CAppOperations::GetAppFileName(), "");
}

} // namespace
