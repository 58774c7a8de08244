// A volume that runs out of space: writes fail with ERROR_DISK_FULL as soon as the data cannot
// fit, a write-back that fails at the close fails CloseHandle, and the volume keeps its old
// files and a sound file system (fsck.fat) through all of it.
#include "ChildProcess.h"
#include "DriveVolume.h"
#include "MachineFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Runs a program to its end with its stderr joined to its stdout (qmsim reports there).
int runWithErrors(std::vector<std::string> argv, std::string* output) {
    // With sh -c, the first argument after the script becomes $0 and the rest become $@, so
    // {"mdir", "-i"} runs as exec "mdir" "-i". The quotes keep arguments with spaces whole, and
    // exec replaces the shell, so the status returned is the program's own.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    return qmtest::runProgram(argv, output);
}

// The bytes repeat after 251, a length that does not divide a sector or cluster: byte 512 is seed
// + 10, not seed again. Data stored one sector off therefore compares unequal, as does data made
// with another seed.
std::string pattern(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i % 251);
    return s;
}

class VolumeSpaceTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        std::string message;
        ASSERT_TRUE(qmtest::DriveVolume::make(machine(), "small", 'E', "1M", &m_drive, &message)) << message;
        // The old file goes in before the free space is measured, so m_free already leaves out the
        // room it takes.
        ASSERT_EQ(write("E:\\keep.bin", m_keep), 0u);
        m_free = freeBytes();
        // The tests subtract up to 16384 from m_free in unsigned arithmetic, which would wrap on a
        // nearly full volume. A failed mdir, reported as 0, is stopped here as well.
        ASSERT_GT(m_free, 100000u) << "the test needs some room on the volume";
    }

    // CreateFileA, one WriteFile and CloseHandle: the first failing call's error, 0 when all
    // succeed.
    static DWORD write(const char* path, const std::string& bytes, DWORD disposition = CREATE_ALWAYS) {
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        DWORD written = 0;
        // The error is taken before CloseHandle runs, since that call may change the last error.
        DWORD e = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) ? 0 : GetLastError();
        // The handle is closed whether or not the write succeeded. A failing close counts only
        // when the write went well, so the first error is the one returned.
        if (!CloseHandle(h) && e == 0)
            e = GetLastError();
        return e;
    }
    static std::string read(const char* path) {
        HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // A failed open returns text such as "<error 2>", which differs from the expected bytes
        // and shows its reason in the failure message.
        if (h == INVALID_HANDLE_VALUE)
            return "<error " + std::to_string(GetLastError()) + ">";
        std::string all;
        char buffer[65536];
        DWORD got = 0;
        // Ends on a failed read as well as at the end of the file; a read that breaks off shows up
        // as missing bytes in the caller's comparison.
        while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
            all.append(buffer, got);
        CloseHandle(h);
        return all;
    }
    // What mdir reports free on the volume, read beside the platform.
    uint64_t freeBytes() const {
        std::string out;
        // The environment keeps the host's mtools configuration out and turns off mtools' own
        // geometry checks. The exit status is not looked at: output without the free line gives 0.
        runWithErrors({"/usr/bin/env", "MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null", "mdir", "-i",
                       m_drive.mtoolsImage(), "::/"},
                      &out);
        size_t at = out.find(" bytes free");
        if (at == std::string::npos)
            return 0;
        size_t start = out.rfind('\n', at);
        std::string digits;
        // mdir groups the digits with spaces, so they are collected from the start of the line up
        // to the words: "723 968 bytes free" gives 723968.
        for (size_t i = start == std::string::npos ? 0 : start; i < at; ++i)
            if (out[i] >= '0' && out[i] <= '9')
                digits.push_back(out[i]);
        return digits.empty() ? 0 : std::stoull(digits);
    }
    void expectSoundWithOldFile() {
        std::string now = read("E:\\keep.bin");
        // Compared inside EXPECT_TRUE so that a failure prints the size and the first 40 bytes,
        // not 300000 bytes twice.
        EXPECT_TRUE(now == m_keep) << "a file that was there before changed: " << now.size() << " bytes, "
                                   << now.substr(0, 40);
        std::string output;
        EXPECT_EQ(m_drive.fsck(&output), 0) << output;
    }
    std::string hostFile(const std::string& name, const std::string& bytes) {
        std::string path = (machine().root() / name).string();
        // The temporary stream is destroyed at the end of this statement, which closes the file,
        // so its bytes are written out before the path is handed to another program.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    qmtest::DriveVolume m_drive;
    const std::string m_keep = pattern(300000, 'k');
    // Measured once in SetUp and not updated afterwards; the tests work out their sizes from this
    // starting value.
    uint64_t m_free = 0;
};

TEST_F(VolumeSpaceTest, WriteLargerThanTheFreeSpaceFailsAtOnce) {
    HANDLE h =
        CreateFileA("E:\\big.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    // One write of 4096 bytes more than the volume has left.
    std::string big = pattern(size_t(m_free) + 4096, 'b');
    DWORD written = 12345;
    SetLastError(0xDEADBEEF);
    EXPECT_FALSE(WriteFile(h, big.data(), DWORD(big.size()), &written, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u) << "none of a write that cannot fit is taken";
    // What fits still goes in after the refusal.
    std::string fits = pattern(size_t(m_free) / 2, 'f');
    // The same handle is used without a seek. The refused write must have left the position at 0,
    // or the content read back below would not equal fits.
    EXPECT_TRUE(WriteFile(h, fits.data(), DWORD(fits.size()), &written, nullptr)) << GetLastError();
    EXPECT_TRUE(CloseHandle(h)) << GetLastError();
    EXPECT_TRUE(read("E:\\big.bin") == fits);
    expectSoundWithOldFile();
}

TEST_F(VolumeSpaceTest, GrowingPastTheFreeSpaceFailsForEveryWayOfGrowing) {
    struct Way {
        const char* name;
        // Each way tries to make the file exactly `to` bytes long and returns false at the first
        // call that fails, leaving its error for GetLastError. The lambdas capture nothing, so
        // they convert to plain function pointers.
        bool (*grow)(HANDLE h, uint64_t to);
    } ways[] = {
        {"SetEndOfFile",
         [](HANDLE h, uint64_t to) {
             // SetFilePointer takes the distance in two halves: the low 32 bits as an argument,
             // the high ones through this variable.
             LONG high = LONG(to >> 32);
             return SetFilePointer(h, LONG(to), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                    SetEndOfFile(h) != FALSE;
         }},
        {"SetFilePointer past the end, then WriteFile",
         [](HANDLE h, uint64_t to) {
             // One byte written at to - 1 makes the file end at `to`, the same size the other way
             // asks for.
             LONG high = LONG((to - 1) >> 32);
             DWORD written = 0;
             return SetFilePointer(h, LONG(to - 1), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                    WriteFile(h, "x", 1, &written, nullptr) != FALSE;
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        HANDLE h = CreateFileA("E:\\grow.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        SetLastError(0xDEADBEEF);
        EXPECT_FALSE(way.grow(h, m_free + 65536));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
        // The refused growth must leave the handle usable and reserve nothing; half the free space
        // then still fits.
        EXPECT_TRUE(way.grow(h, m_free / 2)) << GetLastError();
        EXPECT_TRUE(CloseHandle(h)) << GetLastError();
        // Removed so that the next way starts with the same free space.
        EXPECT_TRUE(DeleteFileA("E:\\grow.bin")) << GetLastError();
    }
    expectSoundWithOldFile();
}

TEST_F(VolumeSpaceTest, ReplacingAFileMayReuseItsOwnClusters) {
    // More than the free space, but less than the free space and the old file together.
    std::string bigger = pattern(m_keep.size() + size_t(m_free) - 8192, 'r');
    ASSERT_EQ(write("E:\\keep.bin", bigger), 0u);
    EXPECT_TRUE(read("E:\\keep.bin") == bigger);
    std::string output;
    // Checked directly, since expectSoundWithOldFile would expect the content of keep.bin that was
    // just replaced.
    EXPECT_EQ(m_drive.fsck(&output), 0) << output;
}

TEST_F(VolumeSpaceTest, FilesOpenTogetherShareTheFreeSpace) {
    HANDLE a = CreateFileA("E:\\a.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    HANDLE b = CreateFileA("E:\\b.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // Three quarters of the free space for each file: one fits, two would need one and a half
    // times what there is.
    std::string most = pattern(size_t(m_free) * 3 / 4, 'a');
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(a, most.data(), DWORD(most.size()), &written, nullptr)) << GetLastError();
    // Each would fit alone; both together would not, though neither is written back yet.
    EXPECT_FALSE(WriteFile(b, most.data(), DWORD(most.size()), &written, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_TRUE(CloseHandle(a)) << GetLastError();
    // b took nothing from its refused write, so it is closed as an empty file without an error.
    EXPECT_TRUE(CloseHandle(b)) << GetLastError();
    EXPECT_TRUE(read("E:\\a.bin") == most);
    expectSoundWithOldFile();
}

TEST_F(VolumeSpaceTest, WriteBackThatNoLongerFitsFailsTheCloseAndKeepsTheOldFile) {
    HANDLE h = CreateFileA("E:\\keep.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    // The new content begins with the old, so the write covers the whole file from position 0 and
    // lengthens it by half of the free space.
    std::string grown = m_keep + pattern(size_t(m_free) / 2, 'g');
    DWORD written = 0;
    // Succeeds because the room is still there at this moment; the shortage arises only before the
    // write-back.
    ASSERT_TRUE(WriteFile(h, grown.data(), DWORD(grown.size()), &written, nullptr)) << GetLastError();
    // Something beside this file's handle takes the room meanwhile.
    std::string filler = hostFile("filler.bin", pattern(size_t(m_free) - 16384, 'z'));
    // mcopy writes into the image itself, so the open handle is not told that the space has gone.
    std::string out;
    ASSERT_EQ(runWithErrors({"/usr/bin/env", "MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null", "mcopy", "-i",
                             m_drive.mtoolsImage(), filler, "::/filler.bin"},
                            &out),
              0)
        << out;
    SetLastError(0xDEADBEEF);
    // The failed flush does not use up the error: the data is still unwritten, and the close below
    // must fail for the same reason.
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    SetLastError(0xDEADBEEF);
    EXPECT_FALSE(CloseHandle(h)) << "a file that could not be written back was reported as kept";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(CloseHandle(h), FALSE) << "the handle is closed all the same";
    expectSoundWithOldFile();
}

TEST_F(VolumeSpaceTest, CopyThatDoesNotFitFailsAndLeavesNothing) {
    std::string source = pattern(size_t(m_free) + 50000, 'c');
    ASSERT_EQ(write("C:\\program.exe", source), 0u);
    SetLastError(0xDEADBEEF);
    // FALSE allows an existing target to be replaced, so the copy can fail only for want of space
    // and not because of a name already there.
    EXPECT_FALSE(CopyFileA("C:\\program.exe", "E:\\program.exe", FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(GetFileAttributesA("E:\\program.exe"), INVALID_FILE_ATTRIBUTES);
    expectSoundWithOldFile();
}

TEST_F(VolumeSpaceTest, QmsimPutOfAFileThatDoesNotFitExitsOneAndKeepsTheVolume) {
    // 2000000 bytes exceed the whole 1M volume, so the put onto keep.bin fails even if the old
    // file's clusters are counted as free.
    std::string big = hostFile("big.bin", pattern(2000000, 'p'));
    struct Case {
        const char* target;
    } cases[] = {{"new.bin"}, {"keep.bin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::string out;
        int rc = runWithErrors({QMSIM_BINARY, "files", "E:", "put", big, c.target}, &out);
        EXPECT_EQ(rc, 1) << out;
        // The exit status alone could stand for another failure; the text pins it to the full
        // disk.
        EXPECT_NE(out.find("There is not enough space on the disk."), std::string::npos) << out;
    }
    EXPECT_EQ(GetFileAttributesA("E:\\new.bin"), INVALID_FILE_ATTRIBUTES) << "an empty leftover stayed";
    expectSoundWithOldFile();
    // A file that fits still goes in.
    std::string small = pattern(50000, 's');
    std::string out;
    EXPECT_EQ(
        runWithErrors({QMSIM_BINARY, "files", "E:", "put", hostFile("small.bin", small), "small.bin"}, &out),
        0)
        << out;
    EXPECT_TRUE(read("E:\\small.bin") == small);
}

} // namespace

namespace {

// Volume files are written beside the firmware, as qmsim's help says: a rule failing every
// write of the drive does not stop them, and the drive's log shows none of them.
TEST_F(VolumeSpaceTest, VolumeFilesAreWrittenBesideTheFirmwareAsHelpSays) {
    std::string out;
    ASSERT_EQ(runWithErrors({QMSIM_BINARY, "drive", "fault", "small", "fail-writes", "0", "4096"}, &out), 0)
        << out;
    auto firmware = m_drive.firmware(machine());
    ASSERT_TRUE(firmware);
    // Formatting and other work may have logged writes already, so the count is compared with this
    // one and not with 0. 0x2A is WRITE(10).
    size_t writesBefore = firmware->commandLog().count(qmsim::scsiCommand(0x2A));
    std::string bytes = pattern(20000, 'w');
    EXPECT_EQ(runWithErrors({QMSIM_BINARY, "files", "E:", "put", hostFile("w.bin", bytes), "w.bin"}, &out), 0)
        << out;
    // Shows that the put really stored the file, so the unchanged write count below cannot come
    // from a put that did nothing.
    EXPECT_TRUE(read("E:\\w.bin") == bytes);
    EXPECT_EQ(firmware->commandLog().count(qmsim::scsiCommand(0x2A)), writesBefore);
    ASSERT_EQ(runWithErrors({QMSIM_BINARY, "help"}, &out), 0);
    EXPECT_NE(out.find("files of a volume are written beside the firmware"), std::string::npos) << out;
}

} // namespace
