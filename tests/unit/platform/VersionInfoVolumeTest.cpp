// Version resources of program files on a drive's volume: read through the file functions, as
// the files of C: are read from the host folder.
#include "win32.h"

#include "ChildProcess.h"
#include "MachineFixture.h"
#include "sim/machine/VersionRecord.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks that a version record survives a copy from C: to a plugged drive and that lookups without
// a record fail with the right error. SetUp creates a drive and plugs it as G: through the
// command-line tool, so each test starts with an empty volume beside the host-backed C:. The tests
// write a file into the C: folder directly, copy it with CopyFileA, and then query it by its drive
// path.
class VersionInfoOnVolumeTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        qmtest::ToolResult r = qmtest::runQmsim("drive create stick --capacity 64M --cd 0");
        ASSERT_EQ(r.status, 0) << r.output;
        r = qmtest::runQmsim("plug stick --letter G");
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // A program file on C: carrying a record of product version 2.5.7.9, with bytes around it.
    void writeProgram(const std::string& name) {
        qmsim::VersionRecord record;
        const uint16_t product[4] = {2, 5, 7, 9};
        for (int i = 0; i < 4; ++i) {
            record.productVersion[i] = product[i];
            record.fileVersion[i] = uint16_t(i + 1);
        }
        // The record starts at offset 3000 and 500 more bytes follow it, so a reader has to find
        // it inside the file, not at either end.
        std::vector<uint8_t> bytes(3000, 0x5A);
        const std::vector<uint8_t> rec = qmsim::encodeVersionRecord(record);
        bytes.insert(bytes.end(), rec.begin(), rec.end());
        bytes.insert(bytes.end(), 500, 0xA5);
        std::ofstream out(machine().folder().driveC() / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
};

TEST_F(VersionInfoOnVolumeTest, AProgramCopiedOntoTheVolumeKeepsItsVersion) {
    writeProgram("prog.exe");
    ASSERT_TRUE(CopyFileA("C:\\prog.exe", "G:\\prog.exe", FALSE)) << GetLastError();

    // The third path names the copy in another letter case, which must find the same file.
    for (const char* path : {"C:\\prog.exe", "G:\\prog.exe", "g:\\PROG.EXE"}) {
        SCOPED_TRACE(path);
        // Starts at 1 so that the zero expected below proves the call wrote it.
        DWORD handle = 1;
        const DWORD size = GetFileVersionInfoSizeA(path, &handle);
        ASSERT_GT(size, 0u) << GetLastError();
        EXPECT_EQ(handle, 0u);
        std::vector<uint8_t> block(size);
        ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // fixed points into block, so block has to stay alive and unchanged while the fields are
        // read.
        ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
        ASSERT_NE(fixed, nullptr);
        // Each field packs two parts, the first in the high word: 2.5 gives 0x00020005 and 7.9
        // gives 0x00070009.
        EXPECT_EQ(fixed->dwProductVersionMS, (2u << 16) | 5u);
        EXPECT_EQ(fixed->dwProductVersionLS, (7u << 16) | 9u);
    }
}

TEST_F(VersionInfoOnVolumeTest, MissingFileAndFileWithoutRecordAnswerNothing) {
    {
        // The inner scope closes the stream, so the text is on disk before CopyFileA reads it.
        std::ofstream out(machine().folder().driveC() / "plain.txt");
        out << "no version here";
    }
    ASSERT_TRUE(CopyFileA("C:\\plain.txt", "G:\\plain.txt", FALSE)) << GetLastError();
    SetLastError(0xdeadbeef);
    // A file that exists but holds no record gets its own error; a missing file, and a path on a
    // drive letter the fixture does not plug, both count as file not found.
    EXPECT_EQ(GetFileVersionInfoSizeA("G:\\plain.txt", nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileVersionInfoSizeA("G:\\missing.exe", nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileVersionInfoSizeA("Q:\\nowhere.exe", nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

} // namespace
