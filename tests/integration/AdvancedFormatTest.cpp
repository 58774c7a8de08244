// Formatting the zone a drive shows through the Advanced API over a simulated drive on an XP
// SP2 machine with raw device access: the file system it writes is checked with fsck.fat and
// mtools, the drive's commands with its log, and every refusal with its code.
#include "AdvancedImpl.h"
#include "CaseNames.h"
#include "ChildProcess.h"
#include "DeviceHandle.h"
#include "DriveVolume.h"
#include "FormatParams.h"
#include "StatusCallback.h"
#include "ToolkitMachine.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using qmsim::privateCommand;
using qmsim::scsiCommand;
using qmtest::runQmsim;
using qmtest::runTool;

// The tests create a simulated drive, plug it in as E: and call the format code in-process, then
// judge the outcome by its status code, by the drive's flash image read directly as a partitioned
// disk, and by the firmware's command log. makeDrive has to run first, because it fills the
// firmware pointer and the API objects that the other helpers and the tests use. A test that
// checks the log clears it just before the call under test, so that setup traffic does not count.
constexpr const char* kSerial = "5E55104A11CE0031";
constexpr uint8_t OP_REQUEST_SENSE = 0x03;
constexpr uint8_t OP_WRITE_10 = 0x2A;

class Progress : public zyk::CProgressCallback {
public:
    // The reported values are added up, so they are treated as steps and not as running
    // percentages; FormatTypeTest expects the sum to end between 1 and 100.
    void progress(int percent) override { total += percent; }
    int total = 0;
};

class AdvancedFormatTest : public zyktest::ToolkitMachineTest {
protected:
    // Returns void because the ASSERT macros can only be used in void functions. The serial,
    // version and letter given to the API objects must match those the drive is created and
    // plugged with.
    void makeDrive(const std::string& capacity) {
        ASSERT_EQ(0, runQmsim("drive create z --firmware 4.30 --capacity " + capacity +
                              " --cd 16M --serial " + kSerial)
                         .status);
        ASSERT_EQ(0, runQmsim("plug z --letter E").status);
        m_fw = machine().pluggedFirmware("z");
        ASSERT_TRUE(m_fw);
        zyk::CDeviceParams p = zyktest::removableParams(kSerial, zyk::CVersion("4.30"), 'E');
        m_impl = std::make_unique<zyk::CZYKImpl>(p);
        m_advanced = std::make_unique<zyk::CAdvancedImpl>(m_impl.get());
    }
    std::string image() { return (machine().folder().drivesDir() / "z" / "flash.img").string(); }
    // The Public Zone's first partition as the image holds it now.
    qmtest::DriveVolume volume() {
        // Reads the partition table anew on each call, since a format may change it. If the image
        // cannot be read, the buffer stays zero and so do the type, start and size.
        qmtest::DriveVolume v;
        v.name = "z";
        v.letter = 'E';
        v.image = image();
        std::ifstream in(image(), std::ios::binary);
        unsigned char mbr[512] = {};
        in.read(reinterpret_cast<char*>(mbr), sizeof mbr);
        // Partition table numbers are little-endian: the bytes 3F 00 00 00 give 63.
        auto le32 = [&](int at) {
            return uint32_t(mbr[at]) | uint32_t(mbr[at + 1]) << 8 | uint32_t(mbr[at + 2]) << 16 |
                   uint32_t(mbr[at + 3]) << 24;
        };
        // A side effect that FormatTypeTest relies on: the type is as old as the last volume()
        // call, which listing() and expectClean() both make. Entry 1 starts at 0x1BE, with its
        // type at +4, first sector at +8 and sector count at +12.
        m_partitionType = mbr[0x1BE + 4];
        v.partitionStart = le32(0x1BE + 8);
        v.partitionSectors = le32(0x1BE + 12);
        return v;
    }
    // Puts a file on the Public Zone with mtools (the drive unplugged meanwhile).
    void putFile(const std::string& name) {
        // mcopy changes the image file behind the firmware's back, so the drive must be off the
        // bus until the copy is done.
        ASSERT_EQ(0, runQmsim("unplug z").status);
        std::filesystem::path file = machine().root() / "note.txt";
        std::ofstream(file) << "kept before the format\n";
        qmtest::ToolResult r = runTool("MTOOLS_SKIP_CHECK=1 mcopy -i '" + volume().mtoolsImage() + "' '" +
                                       file.string() + "' ::" + name + " 2>&1");
        ASSERT_EQ(0, r.status) << r.output;
        std::filesystem::remove(file);
        ASSERT_EQ(0, runQmsim("plug z --letter E").status);
        // The replug calls for a fresh firmware pointer; logs, faults and states set through the
        // old one should not be relied on afterwards.
        m_fw = machine().pluggedFirmware("z");
        ASSERT_TRUE(m_fw);
    }
    std::string listing() {
        // Reads the image and not the E: volume, so it adds no commands to the drive's log. EXPECT
        // is used because a function that returns a string cannot hold an ASSERT.
        qmtest::ToolResult r =
            runTool("MTOOLS_SKIP_CHECK=1 mdir -i '" + volume().mtoolsImage() + "' :: 2>&1");
        EXPECT_EQ(0, r.status) << r.output;
        return r.output;
    }
    void expectClean() {
        std::string output;
        EXPECT_EQ(volume().fsck(&output), 0) << output;
    }
    // Position of the first log entry of the command, or -1.
    long firstOf(const qmsim::CommandId& id) {
        // Positions can be compared only while the log is not cleared between the lookups.
        std::vector<qmsim::CommandLogEntry> entries = m_fw->commandLog().entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].id == id)
                return long(i);
        return -1;
    }
    long lastOf(const qmsim::CommandId& id) {
        std::vector<qmsim::CommandLogEntry> entries = m_fw->commandLog().entries();
        // The test comes before the decrement, so the unsigned index never wraps within the body:
        // three entries are visited as 2, 1, 0, and an empty log skips the loop.
        for (size_t i = entries.size(); i-- > 0;)
            if (entries[i].id == id)
                return long(i);
        return -1;
    }
    void fault(const std::string& rule) {
        std::string error;
        // A rule that is not accepted fails here, so a test cannot go on unnoticed without its
        // fault.
        ASSERT_TRUE(m_fw->faults().apply(rule, error)) << error;
    }

    std::shared_ptr<qmsim::DriveFirmware> m_fw;
    std::unique_ptr<zyk::CZYKImpl> m_impl;
    // Built on a raw pointer to m_impl, so it is declared after it and destroyed before it.
    std::unique_ptr<zyk::CAdvancedImpl> m_advanced;
    unsigned m_partitionType = 0;
};

struct TypeCase {
    const char* name;
    const char* capacity;
    int fsType;
    bool fat32; // the partition type written
};

class FormatTypeTest : public AdvancedFormatTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(FormatTypeTest, WritesACleanFileSystemWithItsLabelAndPulsesTheDrive) {
    const TypeCase& c = GetParam();
    makeDrive(c.capacity);
    putFile("OLD.TXT");
    // Shows that the marker file is there beforehand; without this its absence after the format
    // would prove nothing.
    ASSERT_NE(listing().find("OLD"), std::string::npos);
    zyk::CFormatParams params(c.fsType);
    params.setLabel("FRESH");
    Progress progress;
    m_fw->commandLog().clear();
    ASSERT_EQ(m_advanced->formatEntry(params, &progress, true), ZYK_OK);

    expectClean();
    std::string files = listing();
    EXPECT_NE(files.find("FRESH"), std::string::npos) << files;
    EXPECT_EQ(files.find("OLD"), std::string::npos) << "the old file system is gone: " << files;
    // 0x0B and 0x0C are the two FAT32 partition types, with CHS and with LBA addressing.
    // m_partitionType was refreshed by the listing() call above.
    const bool fat32 = m_partitionType == 0x0B || m_partitionType == 0x0C;
    EXPECT_EQ(fat32, c.fat32) << "partition type " << m_partitionType;
    EXPECT_GT(progress.total, 0);
    EXPECT_LT(progress.total, 101);
    // The drive is asked for its state before the first write, and pulsed after the last.
    const long sense = firstOf(scsiCommand(OP_REQUEST_SENSE));
    const long firstWrite = firstOf(scsiCommand(OP_WRITE_10));
    // A missing command has position -1, which would pass the less-than check below, so both must
    // be found first.
    ASSERT_GE(sense, 0);
    ASSERT_GE(firstWrite, 0);
    EXPECT_LT(sense, firstWrite);
    // A pulse that was never sent gives -1 and fails here, as the write position is at least 0.
    EXPECT_GT(lastOf(privateCommand(0x0043)), lastOf(scsiCommand(OP_WRITE_10)));
}

// The two 256M cases differ only in the requested type, so they show that FAT32 is written there
// on request and not when the choice is left to the code.
INSTANTIATE_TEST_SUITE_P(
    Types, FormatTypeTest,
    ::testing::Values(TypeCase{"DecideOn256M", "256M", zyk::CFormatParams::FS_DECIDE, false},
                      TypeCase{"Fat16On64M", "64M", zyk::CFormatParams::FS_FAT, false},
                      TypeCase{"Fat32On256M", "256M", zyk::CFormatParams::FS_FAT32, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* rule; // a drive fault, or empty
    bool notReady;    // the drive answers "becoming ready"
    int fsType;
    ZYKStatus expected;
    bool written; // whether sectors were written before the refusal
};

class FormatRefusalTest : public AdvancedFormatTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FormatRefusalTest, ReportsTheFailureAndLeavesTheVolumeAsItWas) {
    const RefusalCase& c = GetParam();
    makeDrive("64M");
    putFile("OLD.TXT");
    if (*c.rule != 0) {
        // Faults and the not-ready state are set after putFile, because its replug would otherwise
        // come between them and the format.
        fault(c.rule);
    }
    if (c.notReady)
        m_fw->setNotReady(true);
    zyk::CFormatParams params(c.fsType);
    params.setLabel("FRESH");
    m_fw->commandLog().clear();
    EXPECT_EQ(m_advanced->formatEntry(params, nullptr, true), c.expected);
    m_fw->setNotReady(false);
    // After a failed write the old contents are no longer promised, so the volume is checked only
    // where no sector was to be written.
    if (!c.written) {
        EXPECT_EQ(m_fw->commandLog().count(scsiCommand(OP_WRITE_10)), 0u);
        EXPECT_NE(listing().find("OLD"), std::string::npos);
        expectClean();
    }
    EXPECT_EQ(m_fw->commandLog().count(privateCommand(0x0043)), 0u) << "no pulse after a failure";
}

// The same status can come with or without writes: an unknown type and a failed write both give
// ZYK_FORMAT_FAILURE, but only the second gets as far as WRITE(10).
INSTANTIATE_TEST_SUITE_P(
    Refusals, FormatRefusalTest,
    ::testing::Values(RefusalCase{"SenseFails", "fail scsi:0x03 1 persistent", false, 0, ZYK_COMM_FAILURE,
                                  false},
                      RefusalCase{"NotReady", "", true, 0, ZYK_WRONG_STATE, false},
                      RefusalCase{"UnknownType", "", false, 7, ZYK_FORMAT_FAILURE, false},
                      RefusalCase{"WriteFails", "fail scsi:0x2A 1", false, 0, ZYK_FORMAT_FAILURE, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdvancedFormatTest, AFileHeldOpenOnTheVolumeKeepsItFromBeingDismounted) {
    makeDrive("64M");
    putFile("OLD.TXT");
    HANDLE file =
        CreateFileA("E:\\OLD.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    zyk::CFormatParams params;
    m_fw->commandLog().clear();
    EXPECT_EQ(m_advanced->formatEntry(params, nullptr, true), ZYK_LOCK_FAILURE);
    EXPECT_EQ(m_fw->commandLog().count(scsiCommand(OP_WRITE_10)), 0u);
    // The handle has to be closed before the second format below, which expects to get the volume.
    CloseHandle(file);
    EXPECT_NE(listing().find("OLD"), std::string::npos);
    // Once the file is closed the volume can be had.
    EXPECT_EQ(m_advanced->formatEntry(params, nullptr, true), ZYK_OK);
    expectClean();
}

TEST_F(AdvancedFormatTest, AnUnpluggedDriveIsACommunicationFailure) {
    makeDrive("64M");
    ASSERT_EQ(0, runQmsim("unplug z").status);
    zyk::CFormatParams params;
    // The API objects still hold the parameters from when the drive was plugged in, so the failure
    // arises in the call itself.
    EXPECT_EQ(m_advanced->formatEntry(params, nullptr, false), ZYK_COMM_FAILURE);
}

TEST_F(AdvancedFormatTest, FormatVolumeWithoutPulseLeavesTheHandleOpenAndSendsNoPulse) {
    makeDrive("64M");
    zyk::CDeviceParams params = m_impl->snapshot();
    // The test opens this handle and keeps ownership of it; formatVolume works through it and must
    // hand it back open when no pulse is asked for.
    zyk::CDeviceHandle handle(&params, true, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(handle.open(zyk::DEVICE_TYPE_ANY, -1), INVALID_HANDLE_VALUE);
    zyk::CFormatParams format(zyk::CFormatParams::FS_FAT);
    format.setLabel("NOPULSE");
    m_fw->commandLog().clear();
    ASSERT_EQ(m_advanced->formatVolume(handle, format, nullptr, false), ZYK_OK);
    EXPECT_TRUE(handle.isOpen());
    // Closing before the count means that a pulse sent by the close would be caught too.
    handle.close();
    EXPECT_EQ(m_fw->commandLog().count(privateCommand(0x0043)), 0u);
    expectClean();
    EXPECT_NE(listing().find("NOPULSE"), std::string::npos);
}

} // namespace
