// Sector reads and writes through a volume handle ("\\.\E:"): whole sectors from the
// partition's first sector and the handle's position, the refusals, and another maker's
// stick made from the command line, which answers only the standard sector commands.
#include "ChildProcess.h"
#include "DriveVolume.h"
#include "MachineFixture.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads the host's image file directly, beside the volume handle, to give an independent answer to
// compare with. The string is sized and zeroed first, so a short read leaves zero bytes at its end
// instead of a shorter string.
std::string imageBytes(const std::string& path, uint64_t offset, size_t length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string out(length, '\0');
    in.read(out.data(), std::streamsize(length));
    return out;
}

// The path has no trailing backslash: "\\.\E:" names the volume itself, while "\\.\E:\" would name
// its root directory. Reading and writing are shared, so several handles can stand on one volume,
// as Refusals needs.
HANDLE openVolume(char letter, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    std::string path = std::string("\\\\.\\") + letter + ":";
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

class VolumeSectorsTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        std::string message;
        ASSERT_TRUE(qmtest::DriveVolume::make(machine(), "stick", 'E', "32M", &m_volume, &message))
            << message;
        // With a start of 0, a read from the disk's first sector and one from the partition's
        // first sector would give the same bytes, and the position test could not tell them apart.
        ASSERT_GT(m_volume.partitionStart, 0u) << "the fixture's volume sits behind a partition table";
    }
    qmtest::DriveVolume m_volume;
};

TEST_F(VolumeSectorsTest, ReadsFollowThePositionFromThePartitionStart) {
    HANDLE h = openVolume('E');
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<char> buffer(1024);
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(h, buffer.data(), 512, &done, nullptr)) << GetLastError();
    EXPECT_EQ(done, 512u);
    auto fw = m_volume.firmware(machine());
    // The flush comes before the image file is read, so the comparison does not depend on anything
    // the firmware still holds back from it.
    ASSERT_TRUE(fw && fw->flush());
    // partitionStart counts 512-byte sectors and the image is addressed in bytes: a start of 63
    // would give offset 32256.
    const uint64_t start = m_volume.partitionStart * 512;
    EXPECT_EQ(std::string(buffer.data(), 512), imageBytes(m_volume.image, start, 512)) << "the boot sector";
    // There is no seek in between: the first read left the position at 512, so these two sectors
    // must match the image from start + 512.
    ASSERT_TRUE(ReadFile(h, buffer.data(), 1024, &done, nullptr)) << GetLastError();
    EXPECT_EQ(done, 1024u);
    EXPECT_EQ(std::string(buffer.data(), 1024), imageBytes(m_volume.image, start + 512, 1024));
    CloseHandle(h);
}

TEST_F(VolumeSectorsTest, Refusals) {
    HANDLE h = openVolume('E');
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<char> buffer(1024);
    // Nothing, part of a sector, one byte short and one byte over. Zero is refused too, although a
    // zero-byte read of an ordinary file succeeds.
    for (DWORD length : {0u, 100u, 511u, 513u}) {
        SCOPED_TRACE(length);
        // Starts at 7 so that the 0 expected below can only come from the refused call.
        DWORD done = 7;
        // A value no call here returns, so the code checked afterwards must have been set by the
        // call under test and not left by an earlier one.
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(ReadFile(h, buffer.data(), length, &done, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(done, 0u);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(WriteFile(h, buffer.data(), length, &done, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    // A handle opened for reading only cannot write.
    HANDLE reader = openVolume('E', GENERIC_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    SetLastError(0xdeadbeef);
    // A whole sector, so the length cannot be the reason for the refusal; only the access of the
    // handle is.
    EXPECT_FALSE(WriteFile(reader, buffer.data(), 512, &done, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // Another handle holds the volume's lock: this one is shut out, the holder is not.
    HANDLE locker = openVolume('E');
    ASSERT_NE(locker, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    // The lock is granted although h and reader are still open on the same volume. They stay valid
    // and are refused at their next transfer.
    ASSERT_TRUE(DeviceIoControl(locker, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
        << GetLastError();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ReadFile(h, buffer.data(), 512, &done, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(WriteFile(h, buffer.data(), 512, &done, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(ReadFile(locker, buffer.data(), 512, &done, nullptr)) << GetLastError();
    CloseHandle(locker);
    // No FSCTL_UNLOCK_VOLUME was sent: closing the locker is enough, and h works again without
    // being reopened.
    EXPECT_TRUE(ReadFile(h, buffer.data(), 512, &done, nullptr)) << "the lock ended with its handle";
    CloseHandle(reader);
    CloseHandle(h);
}

// Sectors can only be written whole, so the boot sector is read, four bytes of it are changed and
// all 512 go back. The rest of the sector must survive, or the volume would no longer be
// recognised.
TEST_F(VolumeSectorsTest, AWrittenBootSectorIsWhatTheVolumeShows) {
    HANDLE h = openVolume('E');
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    unsigned char boot[512];
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(h, boot, 512, &done, nullptr));
    CloseHandle(h);
    // A new volume serial in the boot sector's extended block (FAT16 layout at 0x27).
    ASSERT_EQ(boot[0x26], 0x29);
    // The serial is stored lowest byte first, so 78 56 34 12 on the disk reads back as 0x12345678.
    boot[0x27] = 0x78;
    boot[0x28] = 0x56;
    boot[0x29] = 0x34;
    boot[0x2A] = 0x12;
    // A fresh handle starts at position 0. The first one stood at 512 after its read, and writing
    // through it would have changed the second sector.
    h = openVolume('E');
    ASSERT_TRUE(WriteFile(h, boot, 512, &done, nullptr)) << GetLastError();
    EXPECT_EQ(done, 512u);
    CloseHandle(h);
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationA("E:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(serial, 0x12345678u);
}

TEST_F(VolumeSectorsTest, AnotherMakersStickFromTheCommandLine) {
    qmtest::ToolResult r = qmtest::runQmsim("drive create plain --foreign --capacity 8M");
    ASSERT_EQ(r.status, 0) << r.output;
    r = qmtest::runQmsim("drive show plain");
    EXPECT_NE(r.output.find("foreign = yes"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("hid = no"), std::string::npos) << r.output;
    r = qmtest::runQmsim("plug plain --letter K");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("cdrom"), std::string::npos) << r.output;

    // Sector I/O works; SCSI pass-through of anything else is refused and logged.
    HANDLE h = openVolume('K');
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Only the first byte is 0xA5; the initializer zeroes the other 511.
    unsigned char sector[512] = {0xA5};
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, sector, 512, &done, nullptr)) << GetLastError();
    CloseHandle(h);
    r = qmtest::runQmsim("drive log plain");
    ASSERT_EQ(r.status, 0) << r.output;
    // 0x2A is the SCSI WRITE(10) operation code, so the write through the volume handle reached
    // the drive as a standard command.
    EXPECT_NE(r.output.find("0x2A"), std::string::npos) << r.output;
}

} // namespace
