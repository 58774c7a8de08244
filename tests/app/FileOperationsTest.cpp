// Existence tests, folder chains and shell deletes on the machine's C: drive.
#include "FileOperations.h"

#include "MachineFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Runs the static CFileOperations calls on Windows paths and checks the outcome through the host
// folder that stands behind C:. Files are prepared on the host side, and the two views must agree.
// Both success and refusal are covered for each call.
class FileOperationsTest : public qmtest::MachineTest {
protected:
    std::filesystem::path c() { return machine().folder().driveC(); }
};

TEST_F(FileOperationsTest, ExistsForFilesAndFoldersOnly)
{
    std::filesystem::create_directories(c() / "Dir");
    std::ofstream(c() / "Dir" / "file.txt") << "x";
    EXPECT_TRUE(CFileOperations::Exists("C:\\Dir"));
    EXPECT_TRUE(CFileOperations::Exists("C:\\Dir\\file.txt"));
    // Names match without regard to case, as Windows file names do.
    EXPECT_TRUE(CFileOperations::Exists("c:\\dir\\FILE.TXT"));
    EXPECT_FALSE(CFileOperations::Exists("C:\\Dir\\other.txt"));
    // Empty and null paths are valid questions that answer false.
    EXPECT_FALSE(CFileOperations::Exists(""));
    EXPECT_FALSE(CFileOperations::Exists(nullptr));
}

TEST_F(FileOperationsTest, ExistsIgnoresTheReadOnlyAttribute)
{
    std::ofstream(c() / "ro.txt") << "x";
    ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(CFileOperations::Exists("C:\\ro.txt"));
}

TEST_F(FileOperationsTest, CreateDirectoryChainMakesEveryMissingParent)
{
    // None of the three folders exists yet, so a call that made just the last one would fail.
    EXPECT_TRUE(CFileOperations::CreateDirectoryChain("C:\\One\\Two\\Three"));
    EXPECT_TRUE(std::filesystem::is_directory(c() / "One" / "Two" / "Three"));
    // An existing folder is fine as it is.
    EXPECT_TRUE(CFileOperations::CreateDirectoryChain("C:\\One\\Two"));
    EXPECT_TRUE(CFileOperations::CreateDirectoryChain("C:\\One\\Two\\Three"));
}

TEST_F(FileOperationsTest, CreateDirectoryChainFailsBelowAFileOrAMissingDrive)
{
    std::ofstream(c() / "blocker") << "x";
    // The parent here is a file, so no folder can be made below it. The other two paths have no
    // drive and no name to start from.
    EXPECT_FALSE(CFileOperations::CreateDirectoryChain("C:\\blocker\\sub"));
    EXPECT_FALSE(CFileOperations::CreateDirectoryChain("Q:\\Nowhere\\Deep"));
    EXPECT_FALSE(CFileOperations::CreateDirectoryChain(""));
}

TEST_F(FileOperationsTest, DeleteRemovesTheFileSilently)
{
    std::ofstream(c() / "gone.trd") << "token";
    // The three flags are 0x4, 0x10 and 0x400. Together they make the 0x414 used in the calls
    // below, which keeps the shell from opening windows that would stall the test.
    EXPECT_TRUE(CFileOperations::Delete("C:\\gone.trd", FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI));
    EXPECT_FALSE(std::filesystem::exists(c() / "gone.trd"));
    // Nothing to delete is a failure.
    EXPECT_FALSE(CFileOperations::Delete("C:\\gone.trd", 0x414));
    EXPECT_FALSE(CFileOperations::Delete("", 0x414));
}

TEST_F(FileOperationsTest, DeleteTakesOnlyTheOneNameGiven)
{
    std::ofstream(c() / "a.trd") << "a";
    std::ofstream(c() / "ab.trd") << "b";
    EXPECT_TRUE(CFileOperations::Delete("C:\\a.trd", 0x414));
    EXPECT_FALSE(std::filesystem::exists(c() / "a.trd"));
    // The neighbour's name starts with the same letter, so a delete that treated the name as a
    // prefix would take it too.
    EXPECT_TRUE(std::filesystem::exists(c() / "ab.trd"));
}

} // namespace
