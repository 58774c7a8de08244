// The Direct Communication API over a simulated drive on an XP SP2 machine: commands on
// temporary and exclusive handles, a kept handle across a replug, and enciphered commands in a
// session of the API's own.
#include "ChildProcess.h"
#include "DirectCommunication.h"
#include "DirectCommunicationImpl.h"
#include "CDCommands.h"
#include "PrivateCommands.h"
#include "SCSICommands.h"
#include "SecureSessionHandle.h"
#include "ToolkitMachine.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qmtest::runQmsim;
using qmtest::runTool;

// Both the simulated drive and the CDeviceParams built in makeDrive carry this serial, so the
// parameters describe the very drive that is plugged.
constexpr const char* kSerial = "5E55104A11CE0003";

// Gives each test one simulated drive on E: and an API object bound to it directly, without
// discovery. Tests call makeDrive first, because m_fw, m_impl and m_direct are empty until then.
class DirectCommunicationTest : public zyktest::ToolkitMachineTest {
protected:
    // The order matters: the drive is created, put into its mode while still unplugged, plugged,
    // and only then are the firmware and the API objects fetched or built. `extra` is appended to
    // the create command line, so it must begin with a space. Mode 0 means that config_mode is
    // left as creation set it.
    void makeDrive(const std::string& extra, int mode = 0) {
        ASSERT_EQ(0, runQmsim("drive create z --firmware 4.30 --capacity 256M --serial " +
                              std::string(kSerial) + extra)
                         .status);
        if (mode != 0) {
            ASSERT_EQ(0, runQmsim("drive state z config_mode=" + std::to_string(mode)).status);
        }
        ASSERT_EQ(0, runQmsim("plug z --letter E").status);
        refreshFirmware();
        zyk::CDeviceParams p = zyktest::removableParams(kSerial, zyk::CVersion("4.30"), 'E');
        m_impl = std::make_unique<zyk::CZYKImpl>(p);
        m_direct = std::make_unique<zyk::CDirectCommunicationImpl>(m_impl.get());
    }
    // Fetches the firmware object of the drive as now plugged. A test that replugs calls this
    // again, so that m_fw does not stay with the earlier attach.
    void refreshFirmware() {
        m_fw = machine().pluggedFirmware("z");
        ASSERT_TRUE(m_fw);
    }
    // Returns the private command codes in the order in which the drive logged them. Other kinds
    // of command are left out, so they cannot disturb a comparison of sequences.
    std::vector<uint16_t> codes() {
        std::vector<uint16_t> out;
        for (const auto& e : m_fw->commandLog().entries())
            if (e.id.kind == qmsim::CommandKind::Private)
                out.push_back(e.id.code);
        return out;
    }

    std::shared_ptr<qmsim::DriveFirmware> m_fw;
    std::unique_ptr<zyk::CZYKImpl> m_impl;
    // Holds a raw pointer to m_impl. Members are destroyed in reverse order, so declaring this one
    // last makes it go first.
    std::unique_ptr<zyk::CDirectCommunicationImpl> m_direct;
};

TEST_F(DirectCommunicationTest, CommandsRunOnTemporaryHandlesAndRefusalsAre200) {
    makeDrive("");
    zyk::CPrivateCommand0040 sizes;
    ASSERT_EQ(m_direct->executePrivate(sizes), ZYK_OK);
    // A mebibyte is 2048 sectors of 512 bytes, so 256M gives 524288 sectors. The capacity command
    // below reports the last address instead, counted from zero: 524287.
    EXPECT_EQ(sizes.getTotalSectors(), 256u * 2048);
    zyk::CSCSIReadCapacity10 capacity;
    ASSERT_EQ(m_direct->executeSCSI(capacity), ZYK_OK);
    EXPECT_EQ(capacity.getLastLBA(), 256u * 2048 - 1);
    // Switching sides on a drive without a Privacy Zone is refused by the drive.
    BYTE block[16] = {'x'};
    zyk::CPrivateCommand0042 refused(block);
    EXPECT_EQ(m_direct->executePrivate(refused), ZYK_COMM_FAILURE);
}

TEST_F(DirectCommunicationTest, KeptHandleDiesWithAReplugAndCloseExclusiveBringsTemporaryHandlesBack) {
    makeDrive("");
    // From here commands use the kept handle; the success before the replug shows that the later
    // failure comes from the replug and not from the handle itself.
    ASSERT_EQ(m_direct->openExclusive(0), ZYK_OK);
    zyk::CPrivateCommand0040 sizes;
    ASSERT_EQ(m_direct->executePrivate(sizes), ZYK_OK);
    ASSERT_EQ(0, runQmsim("replug z").status);
    refreshFirmware();
    zyk::CPrivateCommand0040 again;
    EXPECT_EQ(m_direct->executePrivate(again), ZYK_COMM_FAILURE)
        << "the kept handle belongs to the old attach";
    EXPECT_EQ(m_direct->closeExclusive(), ZYK_OK);
    // The same command object is sent again after its failure. Only closeExclusive came between,
    // so dropping the stale handle is what restores access: execution does not fall back to a
    // temporary handle by itself.
    EXPECT_EQ(m_direct->executePrivate(again), ZYK_OK);
    EXPECT_EQ(m_direct->closeExclusive(), ZYK_OK) << "closing without a handle";
}

TEST_F(DirectCommunicationTest, CdVolumeHandleWithoutCdAreaIs104AndCommandsStillWork) {
    makeDrive("");
    // The drive was created without --cd, so there is no CD volume to open. The failed open must
    // not leave a kept handle behind, or the two commands below would not run on temporary ones.
    EXPECT_EQ(m_direct->openExclusive(1), ZYK_ERROR_OCCURED);
    zyk::CPrivateCommand0040 sizes;
    EXPECT_EQ(m_direct->executePrivate(sizes), ZYK_OK);
    zyk::CSCSIReadCapacity10 capacity;
    EXPECT_EQ(m_direct->executeSCSI(capacity), ZYK_OK);
}

TEST_F(DirectCommunicationTest, SecureCommandsOpenASessionOnlyWhenNoneIsActive) {
    // Mode 1: the drive takes 0x0041 only enciphered in a started session.
    makeDrive(" --cd 16M", 1);
    zyk::CSecureSessionHandle session(0);
    ASSERT_EQ(m_direct->getSecureSession(session), ZYK_OK);
    ASSERT_NE(session.session(), nullptr);

    // Clearing the log just before the call makes the comparison cover executeSecure alone.
    m_fw->commandLog().clear();
    zyk::CPrivateCommand0041 zone(0, nullptr);
    ASSERT_EQ(m_direct->executeSecure(zone, session), ZYK_OK);
    // The handle has a session object but has not been opened, so executeSecure brackets the
    // command itself: 0x0101 to 0x0108 and 0x0352 come before 0x0041, and 0x0109 follows it. The
    // whole list is compared, so an extra, missing or reordered command fails the test.
    const std::vector<uint16_t> expected{0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106,
                                         0x0107, 0x0108, 0x0352, 0x0041, 0x0109};
    EXPECT_EQ(codes(), expected);

    ASSERT_TRUE(session.open());
    // Cleared after open(), so that the codes of the opening are not counted and 0x0041 must stand
    // alone.
    m_fw->commandLog().clear();
    zyk::CPrivateCommand0041 again(0, nullptr);
    EXPECT_EQ(m_direct->executeSecure(again, session), ZYK_OK);
    EXPECT_EQ(codes(), std::vector<uint16_t>{0x0041}) << "the open session carries the command alone";
    session.close();

    // Twenty bytes cannot be enciphered: refused before anything is sent.
    m_fw->commandLog().clear();
    zyk::CPrivateCommand0040 twenty;
    EXPECT_EQ(m_direct->executeSecure(twenty, session), ZYK_WRONG_PARAMETERS);
    // An empty log also shows that no session was started for the refused command.
    EXPECT_TRUE(codes().empty());

    // 0x0104 is the fourth code of the session start listed above. Spoiling it makes the start
    // fail, which is reported as a session failure and not as a failure of 0x0041. The session was
    // closed earlier, so this call has to start one.
    ASSERT_EQ(0, runQmsim("drive fault z 'corrupt private:0x0104 1'").status);
    zyk::CPrivateCommand0041 third(0, nullptr);
    EXPECT_EQ(m_direct->executeSecure(third, session), ZYK_SESSION_FAILURE);
}

} // namespace

namespace {

// Three threads run commands through the public facade while a fourth reopens and closes
// the kept handle: no command has its handle pulled from under it and every answer is right
// (run under the sanitizers, ThreadSanitizer included).
class DirectConcurrencyTest : public DirectCommunicationTest {};

TEST_F(DirectConcurrencyTest, ThreeThreadsExecuteWhileAFourthReopensTheKeptHandle) {
    makeDrive("");
    zyk::CZYK device;
    device.attach(m_impl.get());
    const zyk::CDirectCommunication direct(device);
    ASSERT_EQ(direct.openExclusive(0), ZYK_OK);
    constexpr int kWorkers = 3;
    constexpr int kCommandsEach = 40;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> done[kWorkers] = {};
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; ++t) {
        // `t` is captured by value because the loop variable changes and ends while the threads
        // run. The rest is captured by reference and stays alive until the joins below.
        workers.emplace_back([&, t] {
            while (!stop.load()) {
                bool ok;
                // Worker 0 takes the SCSI path and workers 1 and 2 the private one, so both run
                // against the reopening.
                if (t == 0) {
                    zyk::CSCSIReadCapacity10 capacity;
                    ok = direct.executeSCSI(capacity) == ZYK_OK && capacity.getLastLBA() == 256u * 2048 - 1;
                } else {
                    zyk::CPrivateCommand0040 sizes;
                    ok = direct.executePrivate(sizes) == ZYK_OK && sizes.getTotalSectors() == 256u * 2048;
                }
                if (!ok)
                    failures.fetch_add(1);
                // Wrong answers count as done too. The reopening loop can then still finish, and
                // `failures` reports them separately.
                done[t].fetch_add(1);
            }
        });
    }
    // The fourth thread (this one) keeps reopening until every worker has run its commands
    // across many reopenings; bounded so that a stuck worker fails the test, not hangs it.
    auto allDone = [&] {
        for (auto& d : done)
            if (d.load() < kCommandsEach)
                return false;
        return true;
    };
    int reopenings = 0;
    // Runs at least 50 passes even if the workers finish early, then goes on until each has done
    // 40 commands, with 100000 passes as the limit.
    for (; reopenings < 100000 && (reopenings < 50 || !allDone()); ++reopenings) {
        // EXPECT and not ASSERT: returning here would destroy threads that are still joinable,
        // which terminates the program.
        EXPECT_EQ(direct.openExclusive(0), ZYK_OK);
        // Passes 2, 5, 8 and so on close the handle, so workers meet temporary handles until the
        // next open. After the other passes the next openExclusive replaces a handle that is still
        // kept.
        if (reopenings % 3 == 2) {
            EXPECT_EQ(direct.closeExclusive(), ZYK_OK);
        }
    }
    // Must come before the joins, since the workers loop until they see it.
    stop.store(true);
    for (std::thread& w : workers)
        w.join();
    EXPECT_TRUE(allDone()) << "after " << reopenings << " reopenings";
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(direct.closeExclusive(), ZYK_OK);
}

} // namespace

namespace {

// One row: `mode` goes to config_mode before the plug and `cdOpen` (0 or 1) to cd_open after it.
// `name` becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores.
struct CdBlockCase {
    const char* name;
    int mode;
    int cdOpen;
    ZYKStatus expected;
};

class CdBlockTest : public DirectCommunicationTest, public ::testing::WithParamInterface<CdBlockCase> {};

// The drive keeps a CD area block only in modes 1 and 2 of an open CD area.
TEST_P(CdBlockTest, DriveTakesACdBlockOnlyInAnOpenCdArea) {
    makeDrive(" --cd 16M", GetParam().mode);
    ASSERT_EQ(0, runQmsim("drive state z cd_open=" + std::to_string(GetParam().cdOpen)).status);
    BYTE block[64] = {1, 2, 3};
    zyk::CPrivateCommand0350 command(block);
    EXPECT_EQ(m_direct->executePrivate(command), GetParam().expected);
}

// The refused rows each differ from CdModeOpen in one value: RemovableOnly has mode 3 instead of
// 2, SecureArea has cd_open 0 instead of 1. Each condition is thus shown to be needed by itself.
INSTANTIATE_TEST_SUITE_P(Areas, CdBlockTest,
                         ::testing::Values(CdBlockCase{"SecureModeOpen", 1, 1, ZYK_OK},
                                           CdBlockCase{"CdModeOpen", 2, 1, ZYK_OK},
                                           CdBlockCase{"RemovableOnly", 3, 1, ZYK_COMM_FAILURE},
                                           CdBlockCase{"SecureArea", 2, 0, ZYK_COMM_FAILURE}),
                         [](const auto& info) { return std::string(info.param.name); });

// 0x0351 only in a session started with 0x0BB8.
TEST_F(DirectCommunicationTest, SecureCdCommandNeedsTheCdAreaSessionStart) {
    makeDrive(" --cd 16M", 2);
    zyk::CPrivateCommand0351 plain;
    EXPECT_EQ(m_direct->executePrivate(plain), ZYK_COMM_FAILURE);
    // Both types yield a session handle successfully; the difference shows only when the command
    // runs, where type 1 is accepted and type 0 refused.
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        zyk::CSecureSessionHandle session(type);
        ASSERT_EQ(m_direct->getSecureSession(session), ZYK_OK);
        zyk::CPrivateCommand0351 command;
        EXPECT_EQ(m_direct->executeSecure(command, session), type == 1 ? ZYK_OK : ZYK_COMM_FAILURE);
    }
}

} // namespace
