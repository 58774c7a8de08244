// The toolkit's volume utilities and device utilities over drives plugged into a machine:
// locking and dismounting volumes (with the current directory moved aside), volume state
// masks, device sizes, and the bounded waits for access and readiness.
#include "ChildProcess.h"
#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "DiskUtils.h"
#include "DriveVolume.h"
#include "DiscoverySupport.h"
#include "Logger.h"
#include "MachineFixture.h"
#include "PlatformFactory.h"
#include "SDKInitFlags.h"
#include "SDKUtils.h"
#include "StatusCallback.h"
#include "WinEvent.h"
#include "ToolkitMachine.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveStore.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

namespace {

using LineSink = zyktest::CapturingSink;

// The helpers share m_params: plugFormatted and plugBlank plug a drive and then call describe,
// which points m_params at it, and handle() builds a device handle from that description. Each
// test therefore works on the drive described last, although drives plugged before it stay on
// their letters.
class VolumeToolkitTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // The toolkit's process-wide decisions (platform, access mode) are taken for this
        // machine, whatever a test before left.
        zyktest::adoptMachine();
        zyk::CLogger* logger = zyk::CLogger::Instance();
        // The logger is one for the whole process, while m_log belongs to this fixture. TearDown
        // has to remove the sink again, or the logger would keep a pointer to a destroyed object.
        logger->addSink("test", &m_log);
        logger->setFormat("%M");
        // -1 sets every bit of the mask, so no message the tests count is dropped for its
        // severity.
        logger->enableSeverities(-1);
        SetCurrentDirectoryA("C:\\");
    }
    void TearDown() override {
        zyk::CLogger::Instance()->removeSink("test");
        // A test may end with its current directory on a plugged volume, so it goes back to C:
        // before the machine is taken down.
        SetCurrentDirectoryA("C:\\");
        MachineTest::TearDown();
    }

    // A formatted drive on `letter`, its descriptor naming that letter.
    void plugFormatted(char letter) {
        std::string message;
        ASSERT_TRUE(qmtest::DriveVolume::make(machine(), "stick", letter, "32M", &m_drive, &message))
            << message;
        // Comes after the plug, because it only fills in m_params and plugs nothing. An ASSERT
        // that fails above leaves this helper only; the calling test runs on.
        describe(letter, "4.52");
    }
    // An unformatted drive made in-process with the given profile and state lines.
    void plugBlank(char letter, const qmsim::DriveProfile& profile, const std::string& stateLines = "") {
        qmsim::DriveBus& bus = machine().server()->service().bus();
        // Counts up so that one test can plug several drives, named blank1, blank2 and so on,
        // without their folders meeting.
        std::string name = "blank" + std::to_string(++m_blanks), error;
        std::string folder = bus.driveFolder(name).string();
        ASSERT_TRUE(qmsim::createDriveFolder(folder, profile, error)) << error;
        // The extra lines are added to the state file before the drive is plugged, so the drive
        // starts with them. The text createDriveFolder wrote is kept in front of them.
        if (!stateLines.empty()) {
            std::string text;
            ASSERT_TRUE(qmsim::readTextFile(qmsim::joinPath(folder, qmsim::STATE_FILE), text, error));
            ASSERT_TRUE(qmsim::writeFileAtomically(qmsim::joinPath(folder, qmsim::STATE_FILE),
                                                   text + stateLines, error));
        }
        std::vector<qmsim::BusUnit> units;
        ASSERT_EQ(bus.plug(name, letter, &units, &error), 0u) << error;
        m_blankName = name;
        describe(letter, profile.firmware.c_str());
    }
    std::shared_ptr<qmsim::DriveFirmware> blankFirmware() {
        qmsim::DriveBus& bus = machine().server()->service().bus();
        // Finds the drive plugged by the latest plugBlank through its name, since firmware() wants
        // the plug's id. The result is null when no such drive is on the bus.
        for (const auto& d : bus.drives())
            if (d.name == m_blankName)
                return bus.firmware(d.plugId);
        return nullptr;
    }
    void describe(char letter, const char* firmware) {
        // Cleared so that no path of a letter described earlier stays in the reused object.
        m_params.clearPaths();
        // Bit 0 stands for A, so 'E' gives 1 << 4 = 0x10.
        m_params.m_nDriveMask = 1u << (letter - 'A');
        m_params.m_firmwareVersion = zyk::CVersion(firmware);
        m_params.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
        m_params.m_nKind = 0;
    }
    // Returns an unopened handle on m_params, so describe must have run before. A test that writes
    // *handle() uses a temporary that is destroyed at the end of that statement.
    std::unique_ptr<zyk::CDeviceHandle> handle() {
        return std::make_unique<zyk::CDeviceHandle>(&m_params, true, GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE);
    }
    static std::string cwd() {
        // Zeroed, so a failing call gives an empty string and not stray bytes.
        char text[MAX_PATH] = {};
        GetCurrentDirectoryA(sizeof text, text);
        return text;
    }

    qmtest::DriveVolume m_drive;
    zyk::CDeviceParams m_params;
    LineSink m_log;
    int m_blanks = 0;
    std::string m_blankName;
};

TEST_F(VolumeToolkitTest, CurrentDirectoryMovesOffTheVolumeWhileLockedAndComesBack) {
    plugFormatted('E');
    ASSERT_TRUE(CreateDirectoryA("E:\\work", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA("E:\\work"));
    {
        zyk::CDiskUtils utils(true);
        // The process itself stands in E:\work, which would keep the volume in use, so the call
        // has to move the directory away before it can lock.
        ASSERT_TRUE(utils.dismountAll(m_params, false));
        EXPECT_EQ(cwd(), "C:\\WINDOWS");
        ASSERT_NE(utils.findOpenVolume(zyk::DEVICE_TYPE_REMOVABLE), nullptr);
        EXPECT_EQ(utils.findOpenVolume(zyk::DEVICE_TYPE_CDROM), nullptr);
        // Locked: another process cannot reach the volume's files.
        int rc = qmtest::runProgram({QMSIM_BINARY, "files", "E:", "ls"});
        EXPECT_EQ(rc, 1);
        EXPECT_TRUE(utils.unlockAll(m_params));
        EXPECT_EQ(cwd(), "E:\\work");
        EXPECT_EQ(utils.findOpenVolume(0), nullptr);
    }
    // The same command that failed under the lock now succeeds, which shows that the refusal came
    // from the lock and not from the command.
    EXPECT_EQ(qmtest::runProgram({QMSIM_BINARY, "files", "E:", "ls"}), 0);
}

TEST_F(VolumeToolkitTest, DismountFailsWhileAFileIsHeldAndRestoresTheDirectory) {
    plugFormatted('E');
    std::ofstream(machine().root() / "doc.txt") << "open document";
    ASSERT_EQ(qmtest::runProgram(
                  {QMSIM_BINARY, "files", "E:", "put", (machine().root() / "doc.txt").string(), "doc.txt"}),
              0);
    ASSERT_TRUE(SetCurrentDirectoryA("E:\\"));
    qmtest::ChildProcess holder({QMSIM_BINARY, "files", "E:", "hold", "doc.txt", "1000000"});
    std::string line;
    // Blocks until the child has printed a line, so the attempt to lock does not run before the
    // child has started its work.
    ASSERT_TRUE(holder.readLine(&line));
    {
        zyk::CDiskUtils utils(true);
        EXPECT_FALSE(utils.dismountAll(m_params, false));
        // The directory has to be back on the volume after a failure too, and no half-locked
        // volume may remain open, as the next check shows.
        EXPECT_EQ(cwd(), "E:\\");
        EXPECT_EQ(utils.findOpenVolume(0), nullptr);
        EXPECT_EQ(utils.openAll(m_params, 0), ZYK_LOCK_FAILURE);
    }
    holder.kill();
    holder.wait();
    bool done = false;
    // The file may stay held for a moment after the process has died, so the dismount is tried up
    // to 500 times, each with a new CDiskUtils that carries nothing over from the last.
    for (int i = 0; i < 500 && !done; ++i) {
        zyk::CDiskUtils utils(true);
        done = utils.dismountAll(m_params, true);
        if (!done)
            Sleep(5000); // machine time: 5 ms at the test scale
    }
    EXPECT_TRUE(done);
    // unlockAll is not called here: the directory must be back once the CDiskUtils has gone out of
    // scope.
    EXPECT_EQ(cwd(), "E:\\");
}

TEST_F(VolumeToolkitTest, RemovableVolumeWithoutAnswerOrWithSenseNeedsNoDismount) {
    // A REQUEST SENSE that fails, or a sense such as the plug's unit attention, leaves
    // nothing to dismount: the volume is still locked and the answer is true.
    qmsim::DriveProfile p = qmsim::defaultDriveProfile();
    p.capacityBytes = 4ull << 20;
    p.cdAreaBytes = 0;
    plugBlank('E', p);
    auto firmware = blankFirmware();
    const qmsim::CommandId requestSense = qmsim::scsiCommand(0x03);
    std::string error;
    // The first pass makes REQUEST SENSE fail; the second removes that rule, so the drive gives a
    // real answer.
    for (const char* fault : {"fail scsi:0x03 1 persistent", "clear"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(firmware->faults().apply(fault, error)) << error;
        size_t before = firmware->commandLog().count(requestSense);
        zyk::CDiskUtils utils(true);
        EXPECT_TRUE(utils.dismountAll(m_params, false));
        // Exactly one REQUEST SENSE for each pass: neither the failure nor the sense leads to a
        // second try.
        EXPECT_EQ(firmware->commandLog().count(requestSense) - before, 1u);
        EXPECT_NE(utils.findOpenVolume(zyk::DEVICE_TYPE_REMOVABLE), nullptr);
        // Releases the volume so that the next pass can lock it anew.
        EXPECT_TRUE(utils.unlockAll(m_params));
    }
}

namespace {

// Records what enableRemovableDisk reports. onDone signals an event, so it does not matter whether
// it comes before or after the test starts waiting, and the wait is bounded. The test reads
// m_error only after waitDone has returned.
class DoneFlag : public zyk::CStatusCallback {
public:
    void onDone() override { m_done.set(); }
    void onError(ZYKStatus, const char*) override { m_error = true; }
    bool waitDone() { return m_done.wait(60000); }
    bool m_error = false;

private:
    zyk::CWinEvent m_done{true, false, nullptr};
};

} // namespace

TEST_F(VolumeToolkitTest, EnableRemovableDiskTakesTheHandleOnlyToReconnect) {
    plugFormatted('E');
    // Already a removable disk: the caller keeps its open handle and the callback is told.
    std::unique_ptr<zyk::CDeviceHandle> holder = handle();
    ASSERT_NE(holder->open(0, -1), INVALID_HANDLE_VALUE);
    // enableRemovableDisk gets the unique_ptr by reference and may empty it. The raw pointer shows
    // whether the caller still owns the same object, not merely some handle.
    zyk::CDeviceHandle* kept = holder.get();
    DoneFlag done;
    EXPECT_TRUE(zyk::CSDKUtils::enableRemovableDisk(holder, m_params, &done));
    EXPECT_TRUE(done.waitDone());
    EXPECT_FALSE(done.m_error);
    ASSERT_EQ(holder.get(), kept);
    EXPECT_TRUE(holder->isOpen());
    EXPECT_TRUE(zyk::CSDKUtils::enableRemovableDisk(holder, m_params, nullptr));
    EXPECT_EQ(holder.get(), kept);

    // Not yet a removable disk and no raw access: the reconnection takes the handle.
    zyk::setSdkInitFlags(zyk::INIT_FLAG_NO_RAW_ACCESS);
    // The access mode is decided once for the process, so it must be reset after the flag changes
    // for the flag to count.
    zyk::CSDKUtils::resetPrivilegedAccess();
    m_params.m_nDeviceType = zyk::DEVICE_TYPE_CDROM;
    // The result is left unchecked on purpose of the ownership test: what matters is that the
    // handle is gone from the caller afterwards.
    zyk::CSDKUtils::enableRemovableDisk(holder, m_params, nullptr);
    EXPECT_EQ(holder, nullptr);
    std::unique_ptr<zyk::CDeviceHandle> empty;
    EXPECT_FALSE(zyk::CSDKUtils::enableRemovableDisk(empty, m_params, nullptr));
    // Flags and access mode belong to the process, not to the fixture, so both are put back for
    // what runs next.
    zyk::setSdkInitFlags(0);
    zyk::CSDKUtils::resetPrivilegedAccess();
}

TEST_F(VolumeToolkitTest, DeviceWithoutLettersHasNothingToLock) {
    zyk::CDiskUtils utils(true);
    // Default parameters with no drive described. Having no letters counts as success for
    // dismountAll and unlockAll, which have nothing to do, but as a path error for openAll, which
    // has nothing to open.
    zyk::CDeviceParams none;
    EXPECT_TRUE(utils.dismountAll(none, true));
    EXPECT_EQ(utils.openAll(none, 0), ZYK_PATH_ERROR);
    EXPECT_TRUE(utils.unlockAll(none));
}

TEST_F(VolumeToolkitTest, VolumeStateMasks) {
    struct Case {
        // The line of the table row, printed by SCOPED_TRACE so that a failure points at its case.
        int line;
        const char* firmware;
        const char* state;
        int mask;
    } cases[] = {
        {__LINE__, "4.52", "config_mode = 1\n", 1 | 2},
        {__LINE__, "4.52", "config_mode = 2\n", 2},
        {__LINE__, "4.52", "config_mode = 3\n", 0},
        {__LINE__, "4.52", "config_mode = 3\nconfig_flags = 65536\n", 4},
        {__LINE__, "4.52", "config_mode = 3\nconfig_flags = 256\n", 8},
        {__LINE__, "4.52", "config_mode = 1\nconfig_flags = 16777216\n", 1 | 2}, // byte 3 counts for nothing
        {__LINE__, "4.30", "config_mode = 2\nconfig_flags = 65792\n", 2 | 4 | 8},
    };
    // The drives stay plugged until the test ends, so each needs a letter of its own. Steps of two
    // use G to S for the seven cases, which leaves U and Y free for the checks after the loop.
    char letter = 'G';
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        p.capacityBytes = 4ull << 20;
        p.cdAreaBytes = 1ull << 20;
        p.firmware = c.firmware;
        plugBlank(letter, p, c.state);
        auto h = handle();
        // -1 is none of the expected masks, so a call that returns true without filling in the
        // mask is noticed.
        int mask = -1;
        EXPECT_TRUE(zyk::CSDKUtils::getVolumeState(*h, mask));
        EXPECT_EQ(mask, c.mask);
        letter = char(letter + 2);
    }
    // Older firmware has no configuration: nothing is asked.
    qmsim::DriveProfile old = qmsim::defaultDriveProfile();
    old.capacityBytes = 4ull << 20;
    old.firmware = "4.2";
    plugBlank('U', old);
    int mask = -1;
    EXPECT_TRUE(zyk::CSDKUtils::getVolumeState(*handle(), mask));
    EXPECT_EQ(mask, 0);
    // The log is empty, so the answer of 0 came from the firmware version alone, without a command
    // to the drive.
    EXPECT_EQ(blankFirmware()->commandLog().entries().size(), 0u);
    // A device that cannot be reached.
    describe('Y', "4.52");
    // No drive was plugged on Y; only m_params names it.
    EXPECT_FALSE(zyk::CSDKUtils::getVolumeState(*handle(), mask));
}

TEST_F(VolumeToolkitTest, DeviceSizesAboveFourGiB) {
    for (const char* firmware : {"4.52", "2.4"}) {
        SCOPED_TRACE(firmware);
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        p.capacityBytes = 6ull << 30;
        p.cdAreaBytes = 0;
        p.firmware = firmware;
        // Both drives are plugged at the same time, so the first character of the version picks
        // the letter: H for 4.52, J for 2.4.
        plugBlank(firmware[0] == '4' ? 'H' : 'J', p);
        uint64_t bytes = 0;
        // The device object opens the handle before asking (sector I/O never opens one).
        auto h = handle();
        ASSERT_NE(h->open(0, -1), INVALID_HANDLE_VALUE);
        ASSERT_TRUE(zyk::CSDKUtils::getDeviceSize(*h, bytes));
        // 6442450944 bytes; a size cut to 32 bits would come out as 2147483648.
        EXPECT_EQ(bytes, 6ull << 30);
    }
    // 4 GiB exactly: 2^32 bytes, never cut to 32 bits.
    qmsim::DriveProfile p = qmsim::defaultDriveProfile();
    p.capacityBytes = 4ull << 30;
    p.cdAreaBytes = 0;
    plugBlank('L', p);
    uint64_t bytes = 0;
    ASSERT_TRUE(zyk::CSDKUtils::getDeviceSize(*handle(), bytes));
    EXPECT_EQ(bytes, 4294967296ull);
    // The sizes are stored in m_params, which the handle was built on, and zoneGeometry reads them
    // from there. It has to run first.
    EXPECT_EQ(zyk::CDiskUtils::readDeviceSizes(*handle()), ZYK_OK);
    unsigned total = 0, unit = 0;
    m_params.zoneGeometry(total, unit);
    // 4294967296 bytes / 512 = 8388608 sectors.
    EXPECT_EQ(total, 8388608u);
    EXPECT_EQ(unit, p.allocationUnit);
    unsigned first = 0;
    EXPECT_EQ(zyk::CDiskUtils::splitZonesForSize(*handle(), 1u << 30, first, unit, 0), ZYK_OK);
    // 1 GiB is 2097152 sectors, and the zone is counted in allocation units: with a unit of 64
    // sectors it would be 32768.
    EXPECT_EQ(first, (1u << 30) / 512u / p.allocationUnit);
}

TEST_F(VolumeToolkitTest, WaitForReadyEndsWithinItsBound) {
    qmsim::DriveProfile p = qmsim::defaultDriveProfile();
    p.capacityBytes = 4ull << 20;
    p.cdAreaBytes = 0;
    plugBlank('E', p);
    auto firmware = blankFirmware();
    // The plug's unit attention is reported once, then the drive is ready.
    EXPECT_TRUE(zyk::CSDKUtils::WaitForReady(*handle()));
    EXPECT_EQ(m_log.count("WaitForReady ok"), 1u);

    // No medium: REQUEST SENSE keeps answering NOT READY, and the wait gives up.
    ASSERT_TRUE(firmware->setZones(8192, false));
    const qmsim::CommandId requestSense = qmsim::scsiCommand(0x03);
    // Taken after the successful wait, so the requests sent by that one are not counted below.
    size_t before = firmware->commandLog().count(requestSense);
    DWORD start = GetTickCount();
    EXPECT_FALSE(zyk::CSDKUtils::WaitForReady(*handle()));
    // Unsigned subtraction, so the difference holds even if the tick count wraps to 0 during the
    // wait.
    EXPECT_GE(GetTickCount() - start, DWORD(zyk::CSDKUtils::READY_WAIT_MS));
    EXPECT_EQ(m_log.count("WaitForReady failed"), 1u);
    // At most one REQUEST SENSE per 100 ms of the bound, and more than one.
    size_t asked = firmware->commandLog().count(requestSense) - before;
    EXPECT_GE(asked, 2u);
    // The extra one allows for a request at both ends of the bound: 1000 ms would permit 11.
    EXPECT_LE(asked, size_t(zyk::CSDKUtils::READY_WAIT_MS / 100 + 1));

    // A device that cannot be reached fails at once.
    describe('Y', "4.52");
    EXPECT_FALSE(zyk::CSDKUtils::WaitForReady(*handle()));
}

TEST_F(VolumeToolkitTest, WaitForReadyAssumesReadyForASecureDriveNotLoggedIn) {
    qmsim::DriveProfile p = qmsim::defaultDriveProfile();
    p.capacityBytes = 4ull << 20;
    p.cdAreaBytes = 1ull << 20;
    // 8192 secure sectors of 512 bytes cover the whole 4 MiB capacity, and nothing here logs in.
    plugBlank('E', p, "config_mode = 1\nsecure_sectors = 8192\n");
    EXPECT_TRUE(zyk::CSDKUtils::WaitForReady(*handle()));
    EXPECT_EQ(m_log.count("SECURE flag is on, device is not logged in. Assuming ready."), 1u);
}

TEST_F(VolumeToolkitTest, WaitForAccessTriesTwentyTimes) {
    plugFormatted('E');
    EXPECT_TRUE(zyk::CSDKUtils::WaitForAccess(m_params));
    // Access at the first try logs nothing under this name.
    EXPECT_EQ(m_log.count("CSDKUtils::WaitForAccess"), 0u);

    // Not ready: the volume answers access denied.
    ASSERT_TRUE(m_drive.firmware(machine())->setZones(65536, false));
    DWORD start = GetTickCount();
    EXPECT_FALSE(zyk::CSDKUtils::WaitForAccess(m_params));
    // 4000 ms over twenty tries comes to 200 ms a try.
    EXPECT_GE(GetTickCount() - start, 4000u);
    EXPECT_EQ(m_log.count("Access denied, device mounted at E:\\ is not ready"), 20u);

    // Letters that are no removable disk: the empty path, "Path not found".
    describe('Q', "4.52");
    EXPECT_FALSE(zyk::CSDKUtils::WaitForAccess(m_params));
    // The message ends right after "at " because the path is empty. The missing device is tried
    // twenty times as well; it does not fail at once as in WaitForReady.
    EXPECT_EQ(m_log.count("Path not found, no device is mounted at "), 20u);
}

} // namespace
