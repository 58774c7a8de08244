// The toolkit's own road to a plugged drive: a descriptor's device handle, the executors,
// command sets and sector I/O the factories hand out for the machine's platform and access
// mode, down through the platform layer and the machine service to the drive's firmware.
#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "FatServices.h"
#include "FormatParams.h"
#include "HIDHandleMgr.h"
#include "HidDrive.h"
#include "PlatformFactory.h"
#include "PrivateCommands.h"
#include "SCSICommands.h"
#include "SCSIExec.h"
#include "SectorIO.h"
#include "ToolkitMachine.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "win32.h"
#include "CaseNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using zyk::CDeviceHandle;
using zyk::CDeviceParams;

// Passed to every CDeviceHandle built in this file, because the tests write sectors as well as
// read them through one handle.
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Goes into the simulated drive's profile and into the descriptor alike. The two must agree, since
// the descriptor has to describe the very drive that is plugged.
constexpr const char* kSerial = "00A1B2C3D4E5F607";

// Finds the firmware object behind a plugged drive by walking the machine's bus and looking up the
// plug id of the matching entry. Call it after plugDrive: a drive that exists but is not plugged
// is passed over and gives null, so callers assert the result before using it.
std::shared_ptr<qmsim::DriveFirmware> firmwareOf(qmtest::TempMachine& machine, const std::string& name) {
    qmsim::DriveBus& bus = machine.server()->service().bus();
    for (const auto& d : bus.drives())
        if (d.name == name && d.plugged)
            return bus.firmware(d.plugId);
    return nullptr;
}

// A 32 MiB drive plugged on E: of a machine of the profile, and its descriptor as discovery
// leaves it: the drive letters, and on Windows Me the SCSI address the connect event finds.
class ToolkitRoadTest : public zyktest::ToolkitMachineTest,
                        public ::testing::WithParamInterface<const char*> {
protected:
    // The test parameter is the profile name, so each TEST_P body below runs once for every
    // profile in the instantiation.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.profile = GetParam();
        return o;
    }
    // The order matters: the base class must have made the machine before a drive can be created
    // on it, and the drive must be plugged before its letters and its firmware can be looked up.
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        qmsim::DriveProfile p = qmtest::testDriveProfile(kSerial);
        // 32 MiB in sectors of 512 bytes is 65536 sectors, so the valid addresses are 0 to 65535
        // and the capacity is 32768 KB. The limits used in the tests below follow from this
        // figure.
        p.capacityBytes = 32ull << 20;
        qmtest::makeDrive(current(), "stick", p);
        m_params.setSerialNumber(kSerial);
        m_params.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
        // One bit per drive letter, counted from A: a unit on E gives 1 << 4 = 0x10, and a second
        // one on F would make the mask 0x30.
        for (const auto& u : qmtest::plugDrive("stick", 'E'))
            m_params.m_nDriveMask |= 1u << (u.letter - 'A');
        // An empty mask means that plugging gave no lettered unit. Stopping here keeps that from
        // showing up later as an unexplained failure to open.
        ASSERT_NE(m_params.m_nDriveMask, 0u);
        if (std::string(GetParam()) == "winme") {
            // Host adapter 1, target 0 (the machine's only drive).
            m_params.setPath("000001", 0, -1);
            // Paths are kept per open mode, so the address is stored twice: for mode 0, which
            // execute uses for a closed handle, and for mode 6, which the tests pass to open
            // themselves.
            m_params.setPath("000001", 6, -1);
        }
        m_firmware = firmwareOf(current(), "stick");
        ASSERT_TRUE(m_firmware);
    }
    // The test's share in the firmware is given up before the base class takes the machine down,
    // so that no firmware object outlives its machine on account of this fixture.
    void TearDown() override {
        m_firmware.reset();
        ToolkitMachineTest::TearDown();
    }

    // Handles are given a pointer to this descriptor, and opening one can write the path it found
    // back into it. It therefore has to outlive the handles, which are locals of the test bodies.
    CDeviceParams m_params;
    std::shared_ptr<qmsim::DriveFirmware> m_firmware;
};

// Checks the concrete classes by dynamic_cast, which also gives null for a null pointer, so a
// factory that returns nothing fails the same expectation. Raw access is expected because the
// fixture's SetUp adopts the machine with init flags 0.
TEST_P(ToolkitRoadTest, FactoriesHandOutThePlatformsRoad) {
    EXPECT_EQ(zyk::CVersionFactory::Instance()->accessMode(), zyk::CVersionFactory::ACCESS_RAW);
    EXPECT_NE(dynamic_cast<zyk::CSectorIOSCSI*>(zyk::CVersionFactory::Instance()->getSectorIO()), nullptr);
    // The handle stays closed here: choosing a command set takes the descriptor behind it, not an
    // open device.
    CDeviceHandle h(&m_params, true, kReadWrite, kShare);
    EXPECT_NE(dynamic_cast<zyk::CZYKCommandSetSCSI*>(zyk::CVersionFactory::Instance()->getCommandExecutor(h)),
              nullptr);
    ASSERT_NE(zyk::CPlatformFactory::Instance()->getSCSIExec(), nullptr);
    EXPECT_EQ(zyk::CPlatformFactory::Instance()->getSCSIExec(),
              zyk::CPlatformFactory::Instance()->getSCSIExec())
        << "made once";
}

TEST_P(ToolkitRoadTest, SectorsWrittenAndReadBackThroughSectorIO) {
    zyk::CSectorIO* io = zyk::CVersionFactory::Instance()->getSectorIO();
    ASSERT_NE(io, nullptr);
    CDeviceHandle h(&m_params, true, kReadWrite, kShare);
    // Sector I/O works on the handle as it finds it, so the test has to open it first. The last
    // expectation checks that it is still open after all the calls.
    ASSERT_NE(h.open(6, -1), INVALID_HANDLE_VALUE);

    // The input buffer starts as 0xEE, so bytes that a short read left unfilled would differ from
    // the pattern.
    std::vector<BYTE> out(255 * 512), in(255 * 512, 0xEE);
    // i * 7 alone repeats every 256 bytes and would make all sectors alike. Adding the sector
    // number i >> 9 tells them apart: sector 0 begins 0, 7, 14, and sector 1 begins 1, 8, 15, so
    // swapped or repeated sectors are noticed.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = BYTE(i * 7 + (i >> 9));
    ASSERT_EQ(io->writeSectors(h, out.data(), 1000, 255), ZYK_OK);
    ASSERT_EQ(io->readSectors(h, in.data(), 1000, 255), ZYK_OK);
    EXPECT_EQ(in, out);
    // One sector at the very end, then one past it (refused by the drive).
    std::vector<BYTE> one(512, 0x5A), back(512);
    ASSERT_EQ(io->writeSectors(h, one.data(), 65535, 1), ZYK_OK);
    ASSERT_EQ(io->readSectors(h, back.data(), 65535, 1), ZYK_OK);
    EXPECT_EQ(back, one);
    // Address 65536 is one past the last sector. The drive's refusal comes back as a communication
    // failure, for writing and reading alike.
    EXPECT_EQ(io->writeSectors(h, one.data(), 65536, 1), ZYK_COMM_FAILURE);
    EXPECT_EQ(io->readSectors(h, back.data(), 65536, 1), ZYK_COMM_FAILURE);

    // Both sizes describe the same disk: 65536 sectors at two per KB are 32768 KB.
    EXPECT_EQ(io->sectorCount(h), 65536u);
    EXPECT_EQ(io->capacityKB(h), 32768u);
    // The outputs start at 0, so a non-zero value afterwards shows that the call filled them in.
    BYTE spt = 0, heads = 0;
    WORD cylinders = 0;
    EXPECT_EQ(io->geometry(h, spt, cylinders, heads), ZYK_OK);
    EXPECT_NE(spt, 0);
    EXPECT_NE(heads, 0);
    EXPECT_TRUE(h.isOpen()) << "sector I/O neither opens nor closes";
}

TEST_P(ToolkitRoadTest, PrivateCommandsThroughTheSCSICommandSet) {
    CDeviceHandle h(&m_params, true, kReadWrite, kShare);
    zyk::CZYKCommandSet* set = zyk::CVersionFactory::Instance()->getCommandExecutor(h);
    ASSERT_NE(set, nullptr);
    zyk::CPrivateCommand0040 sizes;
    ASSERT_TRUE(set->execute(h, sizes));
    // The drive was made without a zone, so the total is the whole 65536 sectors and the secure
    // part is 0.
    EXPECT_EQ(sizes.getTotalSectors(), 65536u);
    EXPECT_EQ(sizes.getSecureSectors(), 0u);
    zyk::CPrivateCommand0360 config;
    ASSERT_TRUE(set->execute(h, config));
    EXPECT_EQ(config.getDword(0), 2u) << "the drive's configuration mode: its CD area configured";

    // The parameter bytes travel in CDB bytes 3..9.
    m_firmware->commandLog().clear();
    zyk::CPrivateCommand0040 withParams;
    const BYTE params[3] = {0x11, 0x22, 0x33};
    withParams.setParams(params, 3);
    // The log was emptied after the earlier commands, so its last entry belongs to this call.
    ASSERT_TRUE(set->execute(h, withParams));
    auto log = m_firmware->commandLog().entries();
    ASSERT_FALSE(log.empty());
    // Refers into the local copy of the log, which stays alive to the end of the test.
    const auto& cdb = log.back().cdb;
    EXPECT_EQ(cdb[3], 0x11);
    EXPECT_EQ(cdb[4], 0x22);
    EXPECT_EQ(cdb[5], 0x33);
    // Three parameters fill bytes 3 to 5. The four remaining parameter bytes must go out as zero,
    // not as leftovers.
    for (int i = 6; i <= 9; ++i)
        EXPECT_EQ(cdb[i], 0) << "byte " << i;
}

TEST_P(ToolkitRoadTest, ExecuteOpensAClosedHandleWithModeZeroAndLeavesAnOpenOneOpen) {
    // The handle is a temporary that is gone after this statement. The set it selected is used on
    // with other handles, so a command set is not tied to the handle it was chosen for.
    zyk::CZYKCommandSet* set = zyk::CVersionFactory::Instance()->getCommandExecutor(
        CDeviceHandle(&m_params, true, kReadWrite, kShare));
    zyk::CSCSIExec* exec = zyk::CPlatformFactory::Instance()->getSCSIExec();
    ASSERT_NE(set, nullptr);
    ASSERT_NE(exec, nullptr);
    const bool me = std::string(GetParam()) == "winme";

    // Closed: opened by mode 0 (its path slot is the one filled), closed again.
    CDeviceParams fresh = m_params;
    // Without stored paths, execute has to find the device from the drive letter, and the slot it
    // fills tells which mode it used. On Windows Me the paths hold the SCSI address the fixture
    // supplied, so they are kept.
    if (!me) {
        fresh.clearPaths();
        // The mask is put back after the clearing, so the open still has a letter to start from
        // whatever clearPaths resets.
        fresh.m_nDriveMask = m_params.m_nDriveMask;
    }
    CDeviceHandle closed(&fresh, true, kReadWrite, kShare);
    zyk::CPrivateCommand0040 sizes;
    EXPECT_TRUE(set->execute(closed, sizes));
    EXPECT_FALSE(closed.isOpen());
    EXPECT_STRNE(fresh.m_paths.m_szPath[zyk::CDevicePaths::slotOf(0)], "");
    if (!me) {
        // Left out on Windows Me, where the fixture filled the slots for both modes beforehand.
        EXPECT_STREQ(fresh.m_paths.m_szPath[zyk::CDevicePaths::slotOf(6)], "") << "not opened by mode 6";
    }
    // The SCSI executor must treat a closed handle as the command set does: open it, send, close
    // it again.
    zyk::CSCSIInquiry inquiry;
    EXPECT_TRUE(exec->execute(closed, inquiry));
    EXPECT_FALSE(closed.isOpen());

    // Open: the same handle afterwards, still usable.
    CDeviceHandle open(&m_params, true, kReadWrite, kShare);
    // The raw value is kept for comparison: a handle that was closed and reopened could still
    // report itself as open, but would probably carry another value.
    HANDLE raw = open.open(6, -1);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(set->execute(open, sizes));
    EXPECT_TRUE(exec->execute(open, inquiry));
    EXPECT_TRUE(open.isOpen());
    EXPECT_EQ(open.handle(), raw);
    // run takes the raw handle and opens nothing itself, so its success shows that the device
    // behind the value is really still open.
    zyk::CSCSIReadCapacity10 capacity;
    EXPECT_TRUE(exec->run(open.handle(), capacity));

    // A descriptor without a path: nothing to open, nothing sent.
    CDeviceParams nowhere;
    CDeviceHandle none(&nowhere, true, kReadWrite, kShare);
    EXPECT_FALSE(set->execute(none, sizes));
    EXPECT_FALSE(exec->execute(none, inquiry));
    EXPECT_FALSE(none.isOpen());
}

// Covers two kinds of failure on one open handle: a drive that is present but refuses its
// capacity, and a drive that has been pulled out. In both cases a size of 0 is how the caller
// learns of it, as these two functions return no status.
TEST_P(ToolkitRoadTest, AFailingDriveHasNoCapacity) {
    zyk::CSectorIO* io = zyk::CVersionFactory::Instance()->getSectorIO();
    CDeviceHandle h(&m_params, true, kReadWrite, kShare);
    ASSERT_NE(h.open(6, -1), INVALID_HANDLE_VALUE);
    std::string error;
    // SCSI command 0x25 is READ CAPACITY (10). The fault is persistent because more than one size
    // query follows.
    ASSERT_TRUE(m_firmware->faults().apply("fail scsi:0x25 1 persistent", error)) << error;
    EXPECT_EQ(io->capacityKB(h), 0u);
    EXPECT_EQ(io->sectorCount(h), 0u);

    // A drive that left: every operation fails, sizes are 0, the geometry outputs untouched.
    ASSERT_EQ(qmtest::unplugDrive("stick"), 0u);
    EXPECT_EQ(io->capacityKB(h), 0u);
    EXPECT_EQ(io->sectorCount(h), 0u);
    BYTE buffer[512] = {};
    EXPECT_EQ(io->readSectors(h, buffer, 0, 1), ZYK_COMM_FAILURE);
    EXPECT_EQ(io->writeSectors(h, buffer, 0, 1), ZYK_COMM_FAILURE);
    // Three different marks, so that an output that was overwritten or mixed up with another would
    // show after the failed call.
    BYTE spt = 77, heads = 88;
    WORD cylinders = 99;
    EXPECT_EQ(io->geometry(h, spt, cylinders, heads), ZYK_COMM_FAILURE);
    EXPECT_EQ(spt, 77);
    EXPECT_EQ(cylinders, 99);
    EXPECT_EQ(heads, 88);
    zyk::CPrivateCommand0040 sizes;
    // A command set is still handed out for a drive that has left; it is the execution that fails.
    EXPECT_FALSE(zyk::CVersionFactory::Instance()->getCommandExecutor(h)->execute(h, sizes));
}

// The profiles take different paths through the platform layer. The name maker is needed because
// gtest does not accept the hyphen of "xp-sp2" in a test name.
INSTANTIATE_TEST_SUITE_P(Profiles, ToolkitRoadTest, ::testing::Values("xp-sp2", "win98se", "winme"),
                         qmtest::TextCaseName());

// Without raw device access (access mode 2): only HID interfaces are reached.
class NoRawAccessTest : public zyktest::ToolkitMachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override { return qmtest::hidExchangeMachine(); }
    // The base class ends its SetUp by adopting the machine with flags 0, so the restricted mode
    // has to be chosen after it. Setting the flag earlier would be undone.
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        zyktest::adoptMachine(zyk::INIT_FLAG_NO_RAW_ACCESS);
    }
    void TearDown() override {
        // The handle manager is process-wide and would carry its HID handles into the next test,
        // so they are closed while their machine still exists.
        zyk::CHIDHandleMgr::Instance()->closeAll();
        // Back to full access while this machine is still there: detecting after it went would
        // look at whatever machine the environment names then.
        zyktest::adoptMachine();
        ToolkitMachineTest::TearDown();
    }
};

TEST_F(NoRawAccessTest, ARemovableDiskFailsAtOnceAndAHidInterfaceGetsReports) {
    ASSERT_EQ(zyk::CVersionFactory::Instance()->accessMode(), zyk::CVersionFactory::ACCESS_NONE);

    qmtest::makeDrive(current(), "stick", qmtest::testDriveProfile(kSerial));
    CDeviceParams disk;
    disk.setSerialNumber(kSerial);
    disk.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    for (const auto& u : qmtest::plugDrive("stick", 'E'))
        disk.m_nDriveMask |= 1u << (u.letter - 'A');
    auto firmware = firmwareOf(current(), "stick");
    ASSERT_TRUE(firmware);
    // Plugging may already have sent commands. Emptying the log here lets the later check for an
    // empty log speak for the refused command alone.
    firmware->commandLog().clear();
    CDeviceHandle diskHandle(&disk, true, kReadWrite, kShare);
    zyk::CZYKCommandSet* none = zyk::CVersionFactory::Instance()->getCommandExecutor(diskHandle);
    // Without raw access the factory still returns an object, one that refuses, so callers get a
    // failed command where they would otherwise meet a null pointer.
    EXPECT_NE(dynamic_cast<zyk::CZYKCommandSetNone*>(none), nullptr);
    zyk::CPrivateCommand0040 sizes;
    EXPECT_FALSE(none->execute(diskHandle, sizes));
    EXPECT_FALSE(diskHandle.isOpen());
    EXPECT_TRUE(firmware->commandLog().entries().empty()) << "nothing reached the drive";

    zyk::CSectorIO* io = zyk::CVersionFactory::Instance()->getSectorIO();
    EXPECT_NE(dynamic_cast<zyk::CSectorIONone*>(io), nullptr);
    BYTE sector[512] = {};
    BYTE spt = 0, heads = 0;
    WORD cylinders = 0;
    // The handle was never opened, yet the answer is "not supported" and not a communication
    // failure: the refusal comes before any attempt to reach the device.
    EXPECT_EQ(io->readSectors(diskHandle, sector, 0, 1), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(io->writeSectors(diskHandle, sector, 0, 1), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(io->geometry(diskHandle, spt, cylinders, heads), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(io->capacityKB(diskHandle), 0u);
    EXPECT_EQ(io->sectorCount(diskHandle), 0u);
    // The FAT builder of this process: no size to decide by, and no sectors to write.
    EXPECT_EQ(zyk::CFatServices::createFatServices(diskHandle, 0, 0), nullptr);
    // With a size given, the builder is created and belongs to the caller. Its format then fails
    // with the same status that sector I/O gives above.
    std::unique_ptr<zyk::CFatServices> fat(zyk::CFatServices::createFatServices(diskHandle, 1, 0));
    ASSERT_NE(fat, nullptr);
    EXPECT_EQ(fat->format(zyk::CFormatParams(1), nullptr, 0), ZYK_NOT_SUPPORTED);

    // The same command for a HID interface goes out as reports and is answered.
    qmtest::HidDrive hid("00112233445566AA");
    ASSERT_TRUE(hid.ok());
    CDeviceParams hidParams;
    hidParams.setSerialNumber(hid.serial().c_str());
    hidParams.m_nDeviceType = zyk::DEVICE_TYPE_HID;
    // A HID interface has no drive letter, so the descriptor must carry the interface's path,
    // filed under the HID type.
    hidParams.setPath(hid.path().c_str(), zyk::DEVICE_TYPE_HID, -1);
    CDeviceHandle hidHandle(&hidParams, true, kReadWrite, kShare);
    zyk::CZYKCommandSet* set = zyk::CVersionFactory::Instance()->getCommandExecutor(hidHandle);
    // The same factory in the same access mode now gives a working set; the descriptor's device
    // type makes the difference.
    EXPECT_NE(dynamic_cast<zyk::CZYKCommandSetHID*>(set), nullptr);
    // Compared with the count after the command, so reports sent earlier cannot pass for this
    // one's.
    const uint64_t before = hid.endpoint().outputReports();
    zyk::CPrivateCommand0040 hidSizes;
    ASSERT_TRUE(set->execute(hidHandle, hidSizes));
    EXPECT_EQ(hidSizes.getTotalSectors(), 32768u);
    EXPECT_GT(hid.endpoint().outputReports(), before);
    EXPECT_FALSE(hidHandle.isOpen()) << "opened for the command and closed again";
}

} // namespace
