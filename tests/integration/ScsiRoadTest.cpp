// The whole SCSI road: a drive plugged into the machine's bus, opened by its device path,
// the Windows 98 driver's symbolic name or its ASPI address, and driven by the toolkit's
// executors, command set and sector I/O through the machine service.
#include "MachineFixture.h"
#include "PrivateCommands.h"
#include "SCSICommands.h"
#include "SCSIExecWin98.h"
#include "SCSIExecWinMe.h"
#include "SCSIExecWinNT.h"
#include "SectorIOSCSIOps.h"
#include "ZYKCommandSet.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/DriveStore.h"
#include "win32.h"
#include "CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

namespace {

// Runs each test once per machine profile, with a fresh temporary machine and one 32 MB drive
// plugged in as E: each time. SetUp pairs an executor with the kind of handle it takes; after that
// the tests send commands only through m_exec and m_handle, so their bodies are the same for each
// profile. Tests that pull the drive or make it slow go round the executor and reach the bus
// through the machine's server.
class ScsiRoadTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        qmtest::MachineOptions o;
        o.profile = GetParam();
        m_machine = std::make_unique<qmtest::TempMachine>(o);
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        // 32 << 20 is 33554432 bytes, or 65536 sectors of 512 bytes; the sector counts and the
        // last LBA expected by the tests follow from this value.
        p.capacityBytes = 32ull << 20;
        p.serial = "00A1B2C3D4E5F607";
        std::string error;
        qmsim::DriveBus& bus = m_machine->server()->service().bus();
        // The drive's folder has to exist before plug, which is given the same name, "stick".
        ASSERT_TRUE(qmsim::createDriveFolder(bus.driveFolder("stick").string(), p, error)) << error;
        std::vector<qmsim::BusUnit> units;
        ASSERT_EQ(bus.plug("stick", 'E', &units, &error), 0u) << error;
        m_serial = p.serial;

        std::string profile = GetParam();
        if (profile == "winme") {
            auto me = std::make_unique<zyk::CSCSIExecWinMe>();
            ASSERT_TRUE(me->init());
            // The drive is on host adapter 1, target 0.
            EXPECT_EQ(me->supportInfo() & 0xFF, 2u);
            // This is the ASPI address itself, with adapter 1 in the low byte, and not a kernel
            // handle. m_opened stays false on this branch so that TearDown does not pass it to
            // CloseHandle.
            m_handle = reinterpret_cast<HANDLE>(0x0001);
            m_exec = std::move(me);
        } else {
            std::string path = profile == "win98se" ? "\\\\.\\" + qmsim::DriveBus::symbolicName(m_serial)
                                                    : std::string("\\\\.\\E:");
            m_handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(m_handle, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
            m_opened = true;
            if (profile == "win98se") {
                m_exec = std::make_unique<zyk::CSCSIExecWin98>();
            } else {
                m_exec = std::make_unique<zyk::CSCSIExecWinNT>();
            }
        }
    }
    // Runs even when an assertion stopped SetUp, so a handle is closed only if one was opened. The
    // machine goes last, after the handle and the executor that work through it.
    void TearDown() override {
        if (m_opened) {
            CloseHandle(m_handle);
        }
        m_exec.reset();
        m_machine.reset();
    }
    std::unique_ptr<qmtest::TempMachine> m_machine;
    std::unique_ptr<zyk::CSCSIExec> m_exec;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_opened = false;
    std::string m_serial;
};

TEST_P(ScsiRoadTest, StandardCommandsAnswer) {
    zyk::CSCSIInquiry inquiry;
    ASSERT_TRUE(m_exec->run(m_handle, inquiry));
    EXPECT_EQ(inquiry.getPeripheralType(), 0);
    zyk::CSCSIReportDeviceIdentifier identifier;
    // The request length depends on the firmware version, so it is set before the command runs.
    // The default profile's version fits because SetUp changes only the capacity and the serial.
    identifier.adjustLength(zyk::CVersion(qmsim::defaultDriveProfile().firmware.c_str()));
    ASSERT_TRUE(m_exec->run(m_handle, identifier));
    EXPECT_EQ(identifier.getSerialNumber(), m_serial);
    zyk::CSCSIReadCapacity10 capacity;
    ASSERT_TRUE(m_exec->run(m_handle, capacity));
    // READ CAPACITY answers the last address and not the count: 65536 sectors end at LBA 65535.
    EXPECT_EQ(capacity.getLastLBA(), 65535u);
    zyk::CSCSIModeSense10 mode;
    EXPECT_TRUE(m_exec->run(m_handle, mode));
}

TEST_P(ScsiRoadTest, SectorsAndPrivateCommandsTravelThroughTheService) {
    std::vector<BYTE> out(255 * 512), in(255 * 512);
    for (size_t i = 0; i < out.size(); ++i) {
        // Mixes the sector number into each byte so that sectors differ: byte 0 of sector 0 is 0,
        // of sector 1 (i = 512) is 1, of sector 2 is 2. A sector that lands in the wrong place
        // would show in the comparison.
        out[i] = BYTE(i ^ (i >> 9));
    }
    ASSERT_EQ(zyk::sectorio::write(*m_exec, m_handle, out.data(), 4000, 255), ZYK_OK);
    ASSERT_EQ(zyk::sectorio::read(*m_exec, m_handle, in.data(), 4000, 255), ZYK_OK);
    EXPECT_EQ(in, out);
    EXPECT_EQ(zyk::sectorio::sectorCount(*m_exec, m_handle), 65536u);

    zyk::CPrivateCommand0040 sizes;
    ASSERT_TRUE(zyk::CZYKCommandSetSCSI::send(*m_exec, m_handle, sizes));
    EXPECT_EQ(sizes.getTotalSectors(), 65536u);
    zyk::CPrivateCommand0360 config;
    EXPECT_TRUE(zyk::CZYKCommandSetSCSI::send(*m_exec, m_handle, config));

    BYTE data[20] = {};
    zyk::CSCSIVendorCommand wrongGuard(data, 20, 0x0040, 1, 255);
    // Flipping a bit after construction makes byte 10 differ from whatever the constructor put
    // there. The command then goes straight to the executor, which must report the refusal as
    // false.
    wrongGuard.getCdb()[10] ^= 0x01;
    EXPECT_FALSE(m_exec->run(m_handle, wrongGuard));
}

TEST_P(ScsiRoadTest, UnpluggedDriveFailsTheExecutor) {
    std::string error;
    ASSERT_EQ(m_machine->server()->service().bus().unplug("stick", &error), 0u) << error;
    zyk::CSCSIInquiry inquiry;
    EXPECT_FALSE(m_exec->run(m_handle, inquiry));
}

TEST_P(ScsiRoadTest, ARequestHeldByADriveThatLeavesEnds) {
    // The drive holds its answer back for ten hours and is unplugged once it has the
    // request: every executor ends the request with a failure (ASPI has no time-out of its
    // own and relies on the machine's module to end it).
    qmsim::DriveBus& bus = m_machine->server()->service().bus();
    // Shared ownership keeps the firmware and its command log usable by the unplugging thread,
    // even while the drive leaves the bus.
    std::shared_ptr<qmsim::DriveFirmware> firmware;
    for (const auto& d : bus.drives())
        if (d.name == "stick")
            firmware = bus.firmware(d.plugId);
    ASSERT_TRUE(firmware);
    const qmsim::CommandId inquiryId = qmsim::scsiCommand(0x12);
    // Inquiries logged before this point must not set off the unplugging, so the thread waits for
    // the count to move away from this value.
    const size_t before = firmware->commandLog().count(inquiryId);
    std::string error;
    ASSERT_TRUE(firmware->faults().apply("delay scsi:0x12 1 36000000", error)) << error;
    // A second thread is needed because run blocks this one until the request ends. The wait is
    // bounded at 100000 sleeps of 10 ms, 1000 seconds, after which the drive is unplugged anyway,
    // long before the ten hours are over.
    std::thread unplug([&] {
        for (int i = 0; i < 100000 && firmware->commandLog().count(inquiryId) == before; ++i)
            Sleep(10);
        std::string e;
        bus.unplug("stick", &e);
    });
    zyk::CSCSIInquiry inquiry;
    // A non-fatal check on purpose: returning from here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_FALSE(m_exec->run(m_handle, inquiry));
    unplug.join();
}

// Each string is both the machine's profile and the key SetUp branches on; a name other than
// "winme" and "win98se" takes the drive letter path and the NT executor.
INSTANTIATE_TEST_SUITE_P(Profiles, ScsiRoadTest, ::testing::Values("xp-sp2", "win98se", "winme"),
                         qmtest::TextCaseName());

} // namespace
