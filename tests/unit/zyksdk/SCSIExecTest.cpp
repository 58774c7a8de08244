// The platform SCSI executors, the command sets and the sector operations over in-process
// drives reached through the platform's device handles.
#include "CaptureSink.h"
#include "DriverWin98.h"
#include "FileVersionInfo.h"
#include "FirmwareTarget.h"
#include "MachineFixture.h"
#include "PrivateCommands.h"
#include "SCSICommands.h"
#include "SCSIExecWin98.h"
#include "SCSIExecWinMe.h"
#include "SCSIExecWinNT.h"
#include "SectorIO.h"
#include "SectorIOSCSIOps.h"
#include "ZYKCommandSet.h"
#include "ZYKProtocol.h"
#include "sim/machine/StorageDriver.h"
#include "CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace proto = zyk::protocol;
using qmtest::FirmwareTarget;

// A line counts when the text occurs anywhere in it, so a short text such as "fResult" also
// matches lines that carry a longer condition.
bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// One executor of each platform family, each over its own in-process drive and handle.
struct Road {
    const char* profile;
    std::shared_ptr<FirmwareTarget> target;
    std::unique_ptr<zyk::CSCSIExec> exec;
    // Nothing in this struct closes the handle. The fixture does that in TearDown, except on
    // winme, where the value is an address and not an open handle.
    HANDLE handle = INVALID_HANDLE_VALUE;
};

class ExecutorTest : public zyktest::LoggerCaptureTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        LoggerCaptureTest::SetUp();
        qmtest::MachineOptions o;
        o.profile = GetParam();
        m_machine = std::make_unique<qmtest::TempMachine>(o);
        m_road.profile = GetParam();
        std::string p = GetParam();
        // The second argument is true for profiles whose name starts with "win98", the same prefix
        // that selects the Windows 98 executor below. Both choices have to stay in step.
        m_road.target =
            std::make_shared<FirmwareTarget>(qmtest::smallDriveProfile(), p.rfind("win98", 0) == 0);
        if (p == "winme") {
            qmplat::setAspiBus(std::make_shared<qmtest::FirmwareAspiBus>(
                std::vector<std::shared_ptr<qmplat::ScsiTarget>>{m_road.target}));
            auto me = std::make_unique<zyk::CSCSIExecWinMe>();
            // A failure leaves SetUp at once and GoogleTest skips the test body, but TearDown
            // still runs. It copes, as there is no handle to close on winme and resetting an empty
            // executor does nothing.
            ASSERT_TRUE(me->init());
            m_road.exec = std::move(me);
            // The high byte is the target and the low byte the host adapter, so 0x0001 splits into
            // target 0 and adapter 1.
            m_road.handle = reinterpret_cast<HANDLE>(0x0001); // target 0 on host adapter 1
        } else {
            if (p.rfind("win98", 0) == 0) {
                m_road.exec = std::make_unique<zyk::CSCSIExecWin98>();
            } else {
                m_road.exec = std::make_unique<zyk::CSCSIExecWinNT>();
            }
            m_road.handle = qmplat::openScsiTargetHandle(m_road.target);
        }
    }
    void TearDown() override {
        if (std::string(GetParam()) != "winme") {
            CloseHandle(m_road.handle);
        }
        // The executor goes before the bus and the machine it was built on, in the reverse order
        // of SetUp. The bus is set through a free function and outlives the fixture, so it is
        // cleared here to keep it from reaching the next test.
        m_road.exec.reset();
        qmplat::setAspiBus(nullptr);
        m_machine.reset();
        LoggerCaptureTest::TearDown();
    }
    zyk::CSCSIExec& exec() { return *m_road.exec; }
    HANDLE handle() { return m_road.handle; }
    FirmwareTarget& target() { return *m_road.target; }

    std::unique_ptr<qmtest::TempMachine> m_machine;
    Road m_road;
};

TEST_P(ExecutorTest, StandardCommandsAnswer) {
    zyk::CSCSIInquiry inquiry;
    ASSERT_TRUE(exec().run(handle(), inquiry));
    EXPECT_EQ(inquiry.getVendor(), "Q-Trn   ");
    EXPECT_EQ(inquiry.getPeripheralType(), 0);

    zyk::CSCSIReportDeviceIdentifier identifier;
    // The length must be adjusted before the run, because the executor requests the transfer
    // length the command has at that moment.
    identifier.adjustLength(zyk::CVersion("4.52"));
    ASSERT_TRUE(exec().run(handle(), identifier));
    EXPECT_EQ(identifier.getSerialNumber(), "0123456789ABCDEF");
    EXPECT_EQ(identifier.getFirmwareVersion(), "4.52");

    zyk::CSCSIReadCapacity10 capacity;
    ASSERT_TRUE(exec().run(handle(), capacity));
    // The answer holds the last sector, not the count: 32767 means 32768 sectors, or 32768 * 512 /
    // 1024 = 16384 KB, the figures expected from the sector operations.
    EXPECT_EQ(capacity.getLastLBA(), 32767u);
    EXPECT_EQ(capacity.getBlockLength(), 512u);

    zyk::CSCSIModeSense10 mode;
    ASSERT_TRUE(exec().run(handle(), mode));
    EXPECT_GT(mode.getHeads(), 0);
    EXPECT_GT(mode.getSectorsPerTrack(), 0);
}

TEST_P(ExecutorTest, SectorsWrittenAreReadBack) {
    std::vector<BYTE> out(255 * 512), in(255 * 512, 0);
    for (size_t i = 0; i < out.size(); ++i) {
        // The term i * 7 repeats every 256 bytes and would make all sectors equal. Adding i / 512
        // shifts each sector by one, so sector n starts with the byte n, and all 255 sectors
        // differ. A sector stored in the wrong place is therefore noticed.
        out[i] = BYTE(i * 7 + i / 512);
    }
    ASSERT_EQ(zyk::sectorio::write(exec(), handle(), out.data(), 100, 255), ZYK_OK);
    ASSERT_EQ(zyk::sectorio::read(exec(), handle(), in.data(), 100, 255), ZYK_OK);
    EXPECT_EQ(in, out);
    EXPECT_EQ(zyk::sectorio::sectorCount(exec(), handle()), 32768u);
    EXPECT_EQ(zyk::sectorio::capacityKB(exec(), handle()), 16384u);
    BYTE spt = 0, heads = 0;
    WORD cylinders = 0;
    EXPECT_EQ(zyk::sectorio::geometry(exec(), handle(), spt, cylinders, heads), ZYK_OK);
    // The cast keeps the product out of signed int. The largest values, 255 * 65535 * 255 =
    // 4261413375, overflow an int but still fit 32 unsigned bits.
    EXPECT_GT(uint32_t(spt) * cylinders * heads, 0u);
    // Beyond the end the drive refuses, and nothing of the outputs is changed.
    EXPECT_EQ(zyk::sectorio::read(exec(), handle(), in.data(), 32767, 2), ZYK_COMM_FAILURE);
}

TEST_P(ExecutorTest, PrivateCommandsGoInsideTheVendorBlock) {
    zyk::CPrivateCommand0040 sizes;
    ASSERT_TRUE(zyk::CZYKCommandSetSCSI::send(exec(), handle(), sizes));
    EXPECT_EQ(sizes.getTotalSectors(), 32768u);
    EXPECT_EQ(sizes.getLoggedIn(), 0u);
    zyk::CPrivateCommand0360 config;
    ASSERT_TRUE(zyk::CZYKCommandSetSCSI::send(exec(), handle(), config));
    // The target hands back its newest request, so this has to follow the send of the
    // configuration command directly. Another command in between would be examined in its place.
    qmtest::RecordedRequest sent = target().last();
    ASSERT_EQ(sent.cdb.size(), proto::VENDOR_CDB_SIZE);
    EXPECT_EQ(sent.cdb[0], proto::VENDOR_OPCODE);
    EXPECT_EQ(sent.cdb[1], 0x60);
    EXPECT_EQ(sent.cdb[2], 0x03);
    EXPECT_TRUE(std::equal(proto::VENDOR_GUARD, proto::VENDOR_GUARD + 4, sent.cdb.begin() + 10));
    EXPECT_EQ(sent.dataLength, 32u);
    EXPECT_EQ(sent.direction, qmsim::DataDirection::In);
}

TEST_P(ExecutorTest, ParameterBytesFillBlockBytesThreeToNine) {
    zyk::CPrivateCommand command(20, 0x0040, 1);
    const BYTE params[3] = {0x11, 0x22, 0x33};
    command.setParams(params, 3);
    ASSERT_TRUE(zyk::CZYKCommandSetSCSI::send(exec(), handle(), command));
    std::vector<uint8_t> cdb = target().last().cdb;
    // The range covers bytes 3 to 9, seven in all: the three parameters and four zeros. It stops
    // before the guard at byte 10.
    EXPECT_EQ(std::vector<uint8_t>(cdb.begin() + 3, cdb.begin() + 10),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0, 0, 0, 0}));
}

TEST_P(ExecutorTest, WrongGuardIsRefusedAndTheExecutorAnswersFalse) {
    BYTE data[20] = {};
    zyk::CSCSIVendorCommand block(data, 20, 0x0040, 1, 255);
    // Flipping all bits makes the byte differ from the guard whatever its value is.
    block.getCdb()[13] ^= 0xFF;
    EXPECT_FALSE(exec().run(handle(), block));
    // The changed byte was recorded by the target, which shows that the block went out unaltered
    // and that the refusal came from the drive, not from a check in the executor.
    EXPECT_EQ(target().last().cdb[13], BYTE(proto::VENDOR_GUARD[3] ^ 0xFF));
}

TEST_P(ExecutorTest, FailingDriveGivesCommunicationFailureAndZeroCapacity) {
    // One fault is set for two calls, so it must still be in force when capacityKB asks for the
    // capacity again.
    target().firmware().faults().failCommand(qmsim::scsiCommand(proto::OP_READ_CAPACITY_10), 1,
                                             qmsim::sense::InternalTargetFailure, true);
    EXPECT_EQ(zyk::sectorio::sectorCount(exec(), handle()), 0u);
    EXPECT_EQ(zyk::sectorio::capacityKB(exec(), handle()), 0u);
    target().firmware().faults().failCommand(qmsim::scsiCommand(proto::OP_MODE_SENSE_10), 1);
    // The outputs start at 9 to show that a failed call leaves them alone: 9 + 9 + 9 = 27. A
    // caller can therefore keep its earlier values on failure.
    BYTE spt = 9, heads = 9;
    WORD cylinders = 9;
    EXPECT_EQ(zyk::sectorio::geometry(exec(), handle(), spt, cylinders, heads), ZYK_COMM_FAILURE);
    EXPECT_EQ(spt + heads + cylinders, 27);
}

// ASPI reports no residual: there a completed request counts as whole.
bool reportsResidual(const std::string& platform) {
    return platform != "winme";
}

TEST_P(ExecutorTest, ShortAnswerReachesTheCommandObjects) {
    const bool residual = reportsResidual(GetParam());
    // The lengths cover no answer, part of one, an exact one and one longer than the 20-byte
    // buffer. With a residual the expected counts are 0, 7, 20 and 20; without one the count is 20
    // each time.
    for (uint32_t bytes : {0u, 7u, 20u, 64u}) {
        SCOPED_TRACE("answer of " + std::to_string(bytes) + " bytes");
        const DWORD expected = residual ? std::min<DWORD>(bytes, 20) : 20;
        target().firmware().faults().shortAnswer(qmsim::privateCommand(0x0040), 1, bytes);
        zyk::CPrivateCommand0040 sizes;
        ASSERT_TRUE(zyk::CZYKCommandSetSCSI::send(exec(), handle(), sizes));
        EXPECT_EQ(sizes.transferredLength(), expected);
        EXPECT_EQ(sizes.dataLength(), 20u);

        // Scaled by 16, the same lengths give 0, 112, 320 and 1024 bytes for a two-sector read, so
        // the last pass is exactly a whole transfer.
        target().firmware().faults().shortAnswer(qmsim::scsiCommand(proto::OP_READ_10), 1, bytes * 16);
        zyk::CSCSIRead10 read(0, 2);
        ASSERT_TRUE(exec().run(handle(), read));
        EXPECT_EQ(read.TransferredSize(), residual ? std::min<DWORD>(bytes * 16, 1024) : 1024u);
    }
    // Unshortened answers are whole.
    zyk::CSCSIInquiry inquiry;
    ASSERT_TRUE(exec().run(handle(), inquiry));
    EXPECT_EQ(inquiry.TransferredSize(), 96u);
    // The odd start value shows that Exec itself writes the count and does not leave it to the
    // caller to initialise.
    DWORD moved = 12345;
    BYTE data[20] = {};
    zyk::CSCSIVendorCommand block(data, 20, 0x0040, 1, 255);
    ASSERT_TRUE(exec().Exec(handle(), block.getCdb(), block.getCdbSize(), data, 20, 1, 255, &moved));
    EXPECT_EQ(moved, 20u);
}

TEST_P(ExecutorTest, FailedCommandMovedNothing) {
    zyk::CPrivateCommand0040 sizes;
    ASSERT_TRUE(zyk::CZYKCommandSetSCSI::send(exec(), handle(), sizes));
    ASSERT_EQ(sizes.transferredLength(), 20u);
    // The same object run again on a refusing drive no longer claims the earlier answer.
    target().firmware().faults().failCommand(qmsim::privateCommand(0x0040), 1);
    EXPECT_FALSE(zyk::CZYKCommandSetSCSI::send(exec(), handle(), sizes));
    // The object is reused, so the count from the first run must be cleared on failure. Otherwise
    // a caller would take the 20 old bytes in the buffer for a fresh answer.
    EXPECT_EQ(sizes.transferredLength(), 0u);

    BYTE data[20] = {};
    zyk::CSCSIVendorCommand block(data, 20, 0x0040, 1, 255);
    block.getCdb()[13] ^= 0xFF; // a wrong guard is refused
    DWORD moved = 12345;
    EXPECT_FALSE(exec().Exec(handle(), block.getCdb(), block.getCdbSize(), data, 20, 1, 255, &moved));
    EXPECT_EQ(moved, 0u);
}

// The names do more than label the runs, as SetUp picks the executor from them. A name that
// neither is "winme" nor starts with "win98" runs on the NT executor.
INSTANTIATE_TEST_SUITE_P(Platforms, ExecutorTest, ::testing::Values("xp-sp2", "win98se", "winme"),
                         qmtest::TextCaseName());

// --- NT pass-through request forms

TEST(NTRequest, FormsFollowTheDataPhase) {
    // The same request is filled three times without being cleared, so each build has to set every
    // field checked after it and may not rely on zeros.
    zyk::CSCSIExecWinNT::Request r;
    const BYTE tur[6] = {0, 0, 0, 0, 0, 0};
    zyk::CSCSIExecWinNT::buildRequest(r, tur, 6, nullptr, 0, 0);
    EXPECT_EQ(r.header.Length, sizeof(SCSI_PASS_THROUGH));
    // Without data the pointer field carries the number 80, an offset that must not be
    // dereferenced. With a caller's buffer, as in the second build, the field holds the real
    // address.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(r.header.DataBuffer),
              80u); // buffered: data offset after the request
    EXPECT_EQ(r.header.DataTransferLength, 0u);
    // The sense bytes are found by their offset from the start of the request. A change to the
    // layout of Request has to move this value along with the member.
    EXPECT_EQ(r.header.SenseInfoOffset, offsetof(zyk::CSCSIExecWinNT::Request, sense));
    EXPECT_EQ(r.header.SenseInfoLength, 24);
    EXPECT_EQ(r.header.TargetId, 1);
    EXPECT_EQ(r.header.PathId, 0);
    EXPECT_EQ(r.header.TimeOutValue, 10u);

    BYTE data[512];
    zyk::CSCSIRead10 read(data, 0, 1);
    zyk::CSCSIExecWinNT::buildRequest(r, read.getCdb(), read.getCdbSize(), data, 512, 1);
    EXPECT_EQ(r.header.DataBuffer, data);
    EXPECT_EQ(r.header.DataTransferLength, 512u);
    EXPECT_EQ(r.header.DataIn, SCSI_IOCTL_DATA_IN);
    EXPECT_EQ(r.header.CdbLength, 10);
    EXPECT_EQ(r.header.Cdb[0], proto::OP_READ_10);
    // A longer block is cut to 16 bytes.
    BYTE longCdb[20] = {};
    // The pass-through header has room for 16 command bytes. Copying all 20 would write over
    // whatever follows it.
    zyk::CSCSIExecWinNT::buildRequest(r, longCdb, 20, nullptr, 0, 0);
    EXPECT_EQ(r.header.CdbLength, 16);
}

// --- Windows 98 driver and its version

TEST(Win98Request, LunSelectsTheLongerForm) {
    W98STOR_REQUEST_LUN r;
    ULONG status;
    BYTE cdb[6] = {};
    BYTE data[8];
    // The return value is the size of the form that was filled in. LUN 255 stands for no LUN, so
    // only the shorter request at the front of the larger structure is used.
    EXPECT_EQ(zyk::CSCSIExecWin98::buildRequest(r, cdb, 6, data, 8, 1, 255, &status),
              sizeof(W98STOR_REQUEST));
    EXPECT_EQ(r.Request.Kind, ULONG_PTR(W98STOR_KIND_PASS_THROUGH));
    EXPECT_EQ(r.Request.DataIn, 1u);
    // The request keeps the address of the status variable, not its value, so the variable has to
    // stay alive until the request has finished.
    EXPECT_EQ(r.Request.Status, ULONG_PTR(&status));
    EXPECT_EQ(zyk::CSCSIExecWin98::buildRequest(r, cdb, 6, data, 8, 0, 1, &status),
              sizeof(W98STOR_REQUEST_LUN));
    EXPECT_EQ(r.Request.Kind, ULONG_PTR(W98STOR_KIND_PASS_THROUGH_LUN));
    EXPECT_EQ(r.Request.DataIn, 0u);
    EXPECT_EQ(r.Lun, 1u);
}

TEST(Win98Request, LunNeedsADriverAbove6_0_1873_0) {
    struct Case {
        const char* version;
        bool lun;
    } cases[] = {{"6.0.1873.0", false}, {"6.0.1873.1", true}, {"6.1.0.0", true},
                 {"6.0.1872.9", false}, {"6.0.1874.0", true}, {"7.0.0.0", true},
                 {"5.9.9999.9", false}, {"6.0", false},       {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(zyk::CSCSIExecWin98::versionSupportsLun(c.version), c.lun);
    }
}

class Win98MachineTest : public zyktest::LoggerCaptureTest {
protected:
    void SetUp() override {
        LoggerCaptureTest::SetUp();
        qmtest::MachineOptions o;
        o.profile = "win98se";
        m_machine = std::make_unique<qmtest::TempMachine>(o);
    }
    void TearDown() override {
        m_machine.reset();
        LoggerCaptureTest::TearDown();
    }
    // A failed assertion here leaves only this helper and the calling test goes on. The helper
    // rewrites the driver file in the machine's folder, so it is called before the executor that
    // should see the new version is created.
    void driverVersion(const std::string& v) {
        std::string error;
        ASSERT_TRUE(qmsim::writeStorageDriverFile(m_machine->folder(), v, &error)) << error;
    }
    std::unique_ptr<qmtest::TempMachine> m_machine;
};

TEST_F(Win98MachineTest, InstalledDriverIsFoundAndItsVersionRead) {
    zyk::CDriverWin98 driver(zyk::CSCSIExecWin98::VENDOR_ID);
    EXPECT_STREQ(driver.best().driverFile, qmsim::STORAGE_DRIVER_FILE);
    EXPECT_STREQ(driver.providerName(), "QTronics");
    EXPECT_EQ(driver.driverVersion(), qmsim::STORAGE_DRIVER_VERSION);

    zyk::CFileVersionInfo::Record record;
    std::string path = "C:\\WINDOWS\\SYSTEM\\" + std::string(qmsim::STORAGE_DRIVER_FILE);
    // The path is handed over with blanks on both sides, which readVersion has to ignore to find
    // the file.
    ASSERT_TRUE(zyk::CFileVersionInfo::readVersion(("  " + path + " ").c_str(), record));
    EXPECT_STREQ(record.productVersionText, qmsim::STORAGE_DRIVER_VERSION);
    EXPECT_STREQ(record.originalFilename, qmsim::STORAGE_DRIVER_FILE);
    EXPECT_EQ(record.fileVersion[0], 6);
    EXPECT_EQ(record.fileVersion[2], 2600);
    EXPECT_FALSE(zyk::CFileVersionInfo::readVersion("C:\\WINDOWS\\SYSTEM\\missing.sys", record));
    // A missing file gives an empty text and no error. versionSupportsLun turns that text into
    // false, so an unreadable driver means that no LUN is sent.
    EXPECT_EQ(zyk::CFileVersionInfo::productVersionText("C:\\WINDOWS\\SYSTEM\\missing.sys"), "");
}

TEST_F(Win98MachineTest, LunGatingFollowsTheDriverFile) {
    auto target = std::make_shared<FirmwareTarget>(qmtest::smallDriveProfile(), true);
    HANDLE h = qmplat::openScsiTargetHandle(target);
    driverVersion("6.0.1873.0");
    {
        m_sink.clear();
        zyk::CSCSIExecWin98 exec;
        EXPECT_FALSE(exec.driverSupportsLun());
        EXPECT_TRUE(hasLine(m_sink.lines(), "fResult"));
        zyk::CSCSIInquiry noLun;
        // The count is taken before the refused run. If it is unchanged afterwards, the executor
        // stopped the command itself and the drive did not merely reject it.
        size_t before = target->count();
        {
            // LUN 0 is a named LUN just like 1; only 255 leaves it out. That makes this command
            // need the longer request, which the older driver does not support.
            zyk::CSCSICommand command(96, 6, proto::OP_INQUIRY, 1, 0);
            command.getCdb()[4] = 96;
            EXPECT_FALSE(exec.run(h, command));
            EXPECT_EQ(target->count(), before); // no request reached the driver
        }
        EXPECT_TRUE(exec.run(h, noLun)); // LUN 255 still goes
    }
    driverVersion("6.0.1873.1");
    {
        m_sink.clear();
        zyk::CSCSIExecWin98 exec;
        EXPECT_TRUE(exec.driverSupportsLun());
        EXPECT_FALSE(hasLine(m_sink.lines(), "fResult"));
        zyk::CSCSICommand command(96, 6, proto::OP_INQUIRY, 1, 0);
        // Byte 4 of the INQUIRY block is the allocation length. The plain command is given just an
        // operation code, so the length has to be set by hand to match the 96-byte buffer.
        command.getCdb()[4] = 96;
        EXPECT_TRUE(exec.run(h, command));
        EXPECT_EQ(target->last().lun, 0);
        EXPECT_TRUE(exec.testReady(h));
        target->firmware().setNotReady(true);
        EXPECT_FALSE(exec.testReady(h));
    }
    CloseHandle(h);
}

TEST_F(Win98MachineTest, BestDriverEntryHasTheHighestProductId) {
    auto entry = [](const char* key, const char* id) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &k), ERROR_SUCCESS);
        const char* names[] = {"MatchingDeviceId", "DevLoader",  "DriverDate", "DriverDesc",  "EnumName",
                               "InfPath",          "InfSection", "KVRTDriver", "ProviderName"};
        for (const char* n : names) {
            // All values except the device id combine their own name with the id, which keeps the
            // entries of the two products distinct in every field.
            std::string v = std::string(n) == "MatchingDeviceId" ? id : std::string(n) + "-" + id;
            // The size includes the terminating zero, as REG_SZ data requires.
            RegSetValueExA(k, n, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD(v.size() + 1));
        }
        RegCloseKey(k);
    };
    const char* base = "System\\CurrentControlSet\\Services\\Class\\USB\\";
    // Both orders are tried so that the result cannot depend on which key is enumerated first. A
    // search that took the first or the last match would fail in one of the passes.
    for (bool highFirst : {true, false}) {
        SCOPED_TRACE(highFirst);
        // All three keys are removed in each pass, so that only the two entries written below
        // compete. A key may be absent, and for that reason the results are ignored.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(base) + "0001").c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(base) + "0002").c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(base) + "0003").c_str());
        entry((std::string(base) + "0002").c_str(),
              highFirst ? "USB\\VID_0A3F&PID_0200" : "USB\\VID_0A3F&PID_0100");
        entry((std::string(base) + "0003").c_str(),
              highFirst ? "USB\\VID_0A3F&PID_0100" : "USB\\VID_0A3F&PID_0200");
        zyk::CDriverWin98 driver(0x0A3F);
        EXPECT_STREQ(driver.best().matchingDeviceId, "USB\\VID_0A3F&PID_0200");
    }
    // Another maker's entry is never taken.
    zyk::CDriverWin98 other(0x1234);
    // Without a match best() still returns a usable entry, with zero ids in its text, and the
    // version is empty. Callers can read the strings without checking for a missing entry first.
    EXPECT_STREQ(other.best().matchingDeviceId, "USB\\VID_0&PID_0");
    EXPECT_EQ(other.driverVersion(), "");
}

// --- ASPI

class WinMeTest : public zyktest::LoggerCaptureTest {
protected:
    // No bus is installed here. Each test that needs one sets its own, and TearDown removes it.
    void SetUp() override {
        LoggerCaptureTest::SetUp();
        qmtest::MachineOptions o;
        o.profile = "winme";
        m_machine = std::make_unique<qmtest::TempMachine>(o);
    }
    void TearDown() override {
        qmplat::setAspiBus(nullptr);
        m_machine.reset();
        LoggerCaptureTest::TearDown();
    }
    std::unique_ptr<qmtest::TempMachine> m_machine;
};

TEST_F(WinMeTest, InitWithoutAdaptersSucceedsAndSupportInfoIsZero) {
    struct NoAdapters : qmplat::AspiBus {
        int adapterCount() override { return 0; }
        std::shared_ptr<qmplat::ScsiTarget> target(int, int) override { return nullptr; }
    };
    qmplat::setAspiBus(std::make_shared<NoAdapters>());
    zyk::CSCSIExecWinMe exec;
    EXPECT_TRUE(exec.init());
    EXPECT_TRUE(hasLine(linesAt(zyk::LOG_DEBUG), "CSCSIExecWinMe::init - wnaspi32.dll loaded"));
    EXPECT_EQ(exec.supportInfo(), 0u);
    qmplat::setAspiBus(
        std::make_shared<qmtest::FirmwareAspiBus>(std::vector<std::shared_ptr<qmplat::ScsiTarget>>{}));
    // The bus was replaced without another init, so the information is asked for afresh on each
    // call. In the ASPI layout 0x0101 is status 1 in the high byte and one adapter in the low
    // byte; a bus without drives still has its adapter.
    EXPECT_EQ(exec.supportInfo(), 0x0101u);
    exec.fini();
    EXPECT_TRUE(hasLine(linesAt(zyk::LOG_DEBUG), "CSCSIExecWinMe::fini - wnaspi32.dll unloaded"));
    EXPECT_FALSE(exec.isLoaded());
    // Emptying the sink ties the alert checked below to the call made after fini. Once unloaded,
    // the executor answers 0 or false and does not call into the module.
    m_sink.clear();
    EXPECT_EQ(exec.supportInfo(), 0u);
    EXPECT_TRUE(hasLine(linesAt(zyk::LOG_ALERT), "[false]"));
    BYTE data[4];
    EXPECT_FALSE(exec.Exec(reinterpret_cast<HANDLE>(1), data, 1, data, 4, 1, 255));
}

TEST_F(WinMeTest, InitFailsWhereTheModuleIsMissing) {
    // The first machine is destroyed before the second is built. Assigning directly would create
    // the new one while the old one still exists.
    m_machine.reset();
    m_machine = std::make_unique<qmtest::TempMachine>("xp-sp2");
    zyk::CSCSIExecWinMe exec;
    EXPECT_FALSE(exec.init());
    EXPECT_TRUE(hasLine(linesAt(zyk::LOG_ERROR), "CSCSIExecWinMe::init - failed to load wnaspi32.dll"));
}

TEST(AspiRequest, HandleIsTargetAndHostAdapter) {
    SRB_ExecSCSICmd srb;
    BYTE cdb[20] = {proto::OP_INQUIRY};
    BYTE data[96];
    HANDLE event = reinterpret_cast<HANDLE>(0x55);
    // The two bytes differ so that a swap would show: 0x0102 is target 1 on host adapter 2. The
    // event is only stored in the request and not waited on here, so a made-up value will do.
    zyk::CSCSIExecWinMe::buildRequest(srb, reinterpret_cast<HANDLE>(0x0102), cdb, 20, data, 96, 1, event);
    EXPECT_EQ(srb.SRB_Cmd, SC_EXEC_SCSI_CMD);
    EXPECT_EQ(srb.SRB_HaId, 2);
    EXPECT_EQ(srb.SRB_Target, 1);
    EXPECT_EQ(srb.SRB_Lun, 0);
    EXPECT_EQ(srb.SRB_Flags, SRB_DIR_IN | SRB_EVENT_NOTIFY);
    EXPECT_EQ(srb.SRB_CDBLen, 16);
    EXPECT_EQ(srb.SRB_SenseLen, 14);
    EXPECT_EQ(srb.SRB_BufLen, 96u);
    EXPECT_EQ(srb.SRB_PostProc, event);
    // A length of 96 without a buffer must become 0, or the request would announce data at a null
    // address.
    zyk::CSCSIExecWinMe::buildRequest(srb, nullptr, cdb, 6, nullptr, 96, 0, event);
    EXPECT_EQ(srb.SRB_Flags, SRB_DIR_OUT | SRB_EVENT_NOTIFY);
    EXPECT_EQ(srb.SRB_BufLen, 0u); // no buffer, no data phase
}

TEST_F(WinMeTest, HandleZeroIsSentAfterTheAssertionLine) {
    auto target = std::make_shared<FirmwareTarget>(qmtest::smallDriveProfile());
    // Adapter 0 carries the drive here.
    struct Bus : qmplat::AspiBus {
        std::shared_ptr<qmplat::ScsiTarget> t;
        int adapterCount() override { return 1; }
        std::shared_ptr<qmplat::ScsiTarget> target(int ha, int id) override {
            // Only adapter 0 with target 0 answers, which is exactly what a null handle splits
            // into. The assertion therefore only logs the odd value, and the request must still be
            // sent.
            return ha == 0 && id == 0 ? t : nullptr;
        }
    };
    auto bus = std::make_shared<Bus>();
    bus->t = target;
    qmplat::setAspiBus(bus);
    zyk::CSCSIExecWinMe exec;
    ASSERT_TRUE(exec.init());
    zyk::CSCSIInquiry inquiry;
    EXPECT_TRUE(exec.run(nullptr, inquiry));
    EXPECT_TRUE(hasLine(linesAt(zyk::LOG_ALERT), "handle != 0 && (int)handle != -1"));
    EXPECT_EQ(inquiry.getVendor(), "Q-Trn   ");
}

// A drive that can be unplugged while it holds an answer back.
class LeavingTarget : public FirmwareTarget {
public:
    LeavingTarget() : FirmwareTarget(qmtest::smallDriveProfile()) {}
    bool present() override { return !gone.load(); }
    // The flag is written by the unplugging thread while the executor's request is still pending,
    // so it has to be atomic.
    std::atomic<bool> gone{false};
};

TEST_F(WinMeTest, LongRequestsAreWaitedForWithoutATimeOut) {
    auto target = std::make_shared<LeavingTarget>();
    qmplat::setAspiBus(
        std::make_shared<qmtest::FirmwareAspiBus>(std::vector<std::shared_ptr<qmplat::ScsiTarget>>{target}));
    zyk::CSCSIExecWinMe exec;
    ASSERT_TRUE(exec.init());
    // Two minutes, as writing a CD may take: the answer still arrives.
    target->firmware().faults().delayAnswer(qmsim::scsiCommand(proto::OP_INQUIRY), 1, 120 * 1000);
    zyk::CSCSIInquiry inquiry;
    DWORD before = GetTickCount();
    EXPECT_TRUE(exec.run(reinterpret_cast<HANDLE>(0x0001), inquiry));
    // The subtraction is unsigned, so the elapsed time stays right even if the tick counter wraps
    // between the two readings.
    EXPECT_GE(GetTickCount() - before, 120u * 1000u);
    EXPECT_EQ(inquiry.getVendor(), "Q-Trn   ");
    EXPECT_TRUE(linesAt(zyk::LOG_ERROR).empty());
}

TEST_F(WinMeTest, ARequestHeldByADriveThatLeavesEndsWithAnError) {
    auto target = std::make_shared<LeavingTarget>();
    qmplat::setAspiBus(
        std::make_shared<qmtest::FirmwareAspiBus>(std::vector<std::shared_ptr<qmplat::ScsiTarget>>{target}));
    zyk::CSCSIExecWinMe exec;
    ASSERT_TRUE(exec.init());
    // Held for ten hours unless the drive leaves, which it does once it has the request.
    target->firmware().faults().delayAnswer(qmsim::scsiCommand(proto::OP_INQUIRY), 1, 36000u * 1000u);
    std::thread unplug([&] {
        // The drive leaves only after it has received the request, otherwise the run would fail
        // for a drive that was absent from the start. The loop is bounded at 100000 * 10 ms, about
        // 17 minutes, so the join below returns even if no request arrives.
        for (int i = 0; i < 100000 && target->count() == 0; ++i)
            Sleep(10);
        target->gone = true;
    });
    zyk::CSCSIInquiry inquiry;
    EXPECT_FALSE(exec.run(reinterpret_cast<HANDLE>(0x0001), inquiry));
    // The join has to come before the flag is cleared. A thread still running could set it again
    // and make the second request fail.
    unplug.join();
    // Back again: the next request goes through.
    target->gone = false;
    zyk::CSCSIInquiry again;
    EXPECT_TRUE(exec.run(reinterpret_cast<HANDLE>(0x0001), again));
}

TEST_F(WinMeTest, ACallThatThrowsIsLoggedAndFails) {
    struct Throwing : qmplat::ScsiTarget {
        // The exception must not get out of the executor; the caller sees an ordinary false.
        qmsim::ScsiResult executeScsi(const qmsim::ScsiRequest&) override {
            throw std::runtime_error("bus fault");
        }
    };
    qmplat::setAspiBus(std::make_shared<qmtest::FirmwareAspiBus>(
        std::vector<std::shared_ptr<qmplat::ScsiTarget>>{std::make_shared<Throwing>()}));
    zyk::CSCSIExecWinMe exec;
    ASSERT_TRUE(exec.init());
    zyk::CSCSIInquiry inquiry;
    EXPECT_FALSE(exec.run(reinterpret_cast<HANDLE>(0x0001), inquiry));
    // The whole list is compared, so exactly one error line is allowed. The text of the exception,
    // "bus fault", does not appear in it.
    EXPECT_EQ(linesAt(zyk::LOG_ERROR),
              std::vector<std::string>{"CSCSIExecWinMe::Exec - Exception - SCSI execution failed"});
}

// --- No raw access

TEST(SectorIONone, AnswersNotSupported) {
    // Both calls are answered without a drive, so a null handle and an unfilled buffer are enough.
    // The result is a code of its own, which lets callers tell missing support from a
    // communication failure.
    zyk::CSectorIONone none;
    BYTE data[512];
    EXPECT_EQ(none.read(nullptr, data, 0, 1), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(none.write(nullptr, data, 0, 1), ZYK_NOT_SUPPORTED);
}

} // namespace
