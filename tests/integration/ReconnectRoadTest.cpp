// Transparent reconnection end to end on temporary machines with a scaled clock: the toolkit
// started, a listener counting what it hears, a drive whose firmware detaches on 0x0048 and
// returns after its re-attach time (or never).
#include "ChildProcess.h"
#include "DevicePoll.h"
#include "DevicePollImpl.h"
#include "DiscoverySupport.h"
#include "DriveFixture.h"
#include "SDK.h"
#include "RecordingCallback.h"
#include "StatusCallback.h"
#include "ToolkitMachine.h"
#include "TransparentReconnectionsManager.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/Popups.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using qmsim::privateCommand;
using zyktest::RecordingListener;

using zyktest::RecordingCallback;

// Each test gets a fresh machine and a started toolkit, then plugs a simulated drive and judges
// one reconnection by the listener's counts, the drive's command log and the state of the device
// object taken from the first arrival. The base class builds the machine, so its set-up runs first
// and its tear-down last.
class ReconnectRoadTest : public zyktest::ToolkitMachineTest {
protected:
    // Slow enough that the reconnection's 60 s (machine time) outlast a busy host's delays.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.timeScale = "1/4";
        return o;
    }
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        // The machine has to exist before it is adopted, and adoption comes before the toolkit
        // starts, so that the toolkit's first look at the system already finds this machine.
        zyktest::adoptMachine(0);
        unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        // Stopped while the machine is still there, since the toolkit's calls are served by it.
        zyk::ZYKSDKFini();
        ToolkitMachineTest::TearDown();
    }
    // The bus hands out firmware by plug id, so the name is first resolved through the drive list.
    // An unknown name gives null, which the caller asserts on before use.
    std::shared_ptr<qmsim::DriveFirmware> firmwareOf(const std::string& name) {
        qmsim::DriveBus& bus = machine().server()->service().bus();
        for (const auto& d : bus.drives())
            if (d.name == name)
                return bus.firmware(d.plugId);
        return nullptr;
    }
    // Without a HID interface the drive is known by its volume alone. Tests adjust the re-attach
    // fields on the returned copy before making the drive from it.
    static qmsim::DriveProfile olderDrive(const std::string& serial) {
        qmsim::DriveProfile p = qmtest::testDriveProfile(serial, 0);
        p.firmware = "4.2";
        p.hid = false;
        return p;
    }
    // Stops at the first NUL, so of several mount points only the first is returned; enough for a
    // drive with one letter. A failed query gives the same empty string as an empty list.
    static std::string mountPoints(const zyk::CZYK& device) {
        char buffer[64] = {};
        unsigned int length = sizeof(buffer);
        if (device.getMountPoints(buffer, length) != ZYK_OK)
            return "";
        return buffer;
    }
    // Refused commands are left out, so a code in the result means that the drive accepted it.
    // Code 0x48 becomes "0048".
    static std::vector<std::string> privateCodes(qmsim::DriveFirmware& fw) {
        std::vector<std::string> codes;
        for (const auto& e : fw.commandLog().entries())
            if (e.id.kind == qmsim::CommandKind::Private && e.status == 0) {
                char text[8];
                std::snprintf(text, sizeof(text), "%04X", unsigned(e.id.code));
                codes.push_back(text);
            }
        return codes;
    }
};

// `newLetters` drives the simulated drive's return; `before` and `after` are the mount points
// expected on either side of the reconnection.
struct LetterRow {
    const char* name;
    bool newLetters;
    const char* before;
    const char* after;
};

class ReconnectLetters : public ReconnectRoadTest, public testing::WithParamInterface<LetterRow> {};

TEST_P(ReconnectLetters, OlderFirmwareProtectsThroughOneReconnection) {
    const LetterRow& row = GetParam();
    qmsim::DriveProfile p = olderDrive("RECO000000000001");
    p.reattachNewLetters = row.newLetters;
    qmtest::makeDrive(machine(), "old", p);
    RecordingListener listener;
    listener.startListening();
    ASSERT_FALSE(qmtest::plugDrive("old", 'E').empty());
    // Event kinds are 0 for an arrival, 1 for a removal and 2 for an update or reconnection; the
    // second argument is the total to reach since the listener started, not a number of further
    // events.
    ASSERT_TRUE(listener.waitFor(0, 1));
    zyk::CZYK device;
    device.attach(listener.heard().front().device);
    EXPECT_EQ(mountPoints(device), row.before);
    auto fw = firmwareOf("old");
    ASSERT_TRUE(fw);
    // Validation at the plug also sends private commands; without the clearing they would take the
    // first three places compared below.
    fw->commandLog().clear();

    EXPECT_EQ(device.configureWriteProtection(true, false), ZYK_OK);
    ASSERT_TRUE(listener.waitFor(2, 1));
    // The state, the setting, the detach; whatever follows is the returning drive's validation.
    std::vector<std::string> codes = privateCodes(*fw);
    // Has to be fatal: the range of three below would run past the end of a shorter vector.
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(codes.begin(), codes.begin() + 3),
              (std::vector<std::string>{"004A", "0049", "0048"}));
    // One reconnection, nothing else; the same object now shows where the drive came back.
    EXPECT_EQ(listener.count(0), 1u);
    EXPECT_EQ(listener.count(1), 0u);
    EXPECT_EQ(listener.count(2), 1u);
    EXPECT_EQ(listener.heard().back().device, device.impl());
    EXPECT_EQ(device.getStatus(), ZYK_OK);
    EXPECT_EQ(mountPoints(device), row.after);
    bool protectedNow = false;
    EXPECT_EQ(device.getWriteProtection(protectedNow), ZYK_OK);
    EXPECT_TRUE(protectedNow);
    // The serial's registration must go with the finished reconnection, or a later event of this
    // drive could still be claimed by it.
    EXPECT_FALSE(zyk::CTransparentReconnectionsManager::Instance()->isRegistered("RECO000000000001"));
}

INSTANTIATE_TEST_SUITE_P(Letters, ReconnectLetters,
                         testing::Values(LetterRow{"SameLetters", false, "E:\\", "E:\\"},
                                         LetterRow{"NewLetters", true, "E:\\", "F:\\"}),
                         [](const testing::TestParamInfo<LetterRow>& info) {
                             // Becomes part of the test's name, where the framework accepts only
                             // letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// The system's windows that open as the drive leaves are closed while the reconnection waits.
TEST_F(ReconnectRoadTest, WindowsOpenedByTheDetachAreClosed) {
    machine().editProfile([](qmsim::Profile& prof) {
        prof.popups = {"settings-change", "unsafe-removal", "new-hardware"};
    });
    qmtest::makeDrive(machine(), "pop", olderDrive("RECO000000000004"));
    RecordingListener listener;
    listener.startListening();
    ASSERT_FALSE(qmtest::plugDrive("pop", 'J').empty());
    ASSERT_TRUE(listener.waitFor(0, 1));
    zyk::CZYK device;
    device.attach(listener.heard().front().device);
    EXPECT_EQ(device.configureWriteProtection(true, false), ZYK_OK);
    ASSERT_TRUE(listener.waitFor(2, 1));
    qmsim::PopupDesk& desk = machine().server()->service().popups();
    // Zero open windows would also hold if none had opened, so the log lines below prove that each
    // did and how it was closed.
    EXPECT_EQ(desk.openCount(), 0u);
    auto log = desk.log();
    // Compares whole lines, so a changed title or coordinate fails the test; the order of the
    // lines is not checked.
    auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(has("SC_CLOSE to \"System Settings Change\""));
    EXPECT_TRUE(has("WM_LBUTTONDBLCLK (5, 5) at \"&No\""));
    EXPECT_TRUE(has("WM_LBUTTONUP (5, 5) at \"&No\""));
    EXPECT_TRUE(has("SC_CLOSE to \"Unsafe Removal of Device\""));
    EXPECT_TRUE(has("SC_CLOSE to \"Found New Hardware Wizard\""));
    EXPECT_EQ(listener.count(1), 0u);
}

// The reconnection must run into its time-out, report the error once to the callback's owner and
// turn into a removal; a later plug then has to bring the same device object back to life.
TEST_F(ReconnectRoadTest, DriveThatNeverReturnsIsReportedGoneAndRevivedByAPlug) {
    qmsim::DriveProfile p = olderDrive("RECO000000000002");
    p.reattachNever = true;
    qmtest::makeDrive(machine(), "never", p);
    RecordingListener listener;
    listener.startListening();
    ASSERT_FALSE(qmtest::plugDrive("never", 'G').empty());
    ASSERT_TRUE(listener.waitFor(0, 1));
    zyk::CZYK device;
    device.attach(listener.heard().front().device);

    RecordingCallback callback;
    DWORD started = GetTickCount();
    EXPECT_EQ(device.configureWriteProtectionAsync(true, &callback, false), ZYK_OK);
    ASSERT_TRUE(callback.waitReport());
    // Machine milliseconds, so the full 60 s time-out has to pass. The unsigned difference stays
    // right even if the tick counter wraps in between.
    EXPECT_GE(GetTickCount() - started, 60000u);
    EXPECT_EQ(callback.status.load(), int(ZYK_NOT_CONNECTED));
    EXPECT_EQ(callback.message, "Device didn't reconnect after detaching");
    // The removal is queued for the poll thread, which tells the listeners there.
    ASSERT_TRUE(listener.waitFor(1, 1));
    EXPECT_EQ(listener.heard().back().device, device.impl());
    EXPECT_EQ(device.getStatus(), ZYK_NOT_CONNECTED);
    // A failed reconnection must not also be announced as a successful one.
    EXPECT_EQ(listener.count(2), 0u);

    // The second plug makes the arrival total 2, and the object held since the first plug is the
    // one reported.
    ASSERT_FALSE(qmtest::plugDrive("never", 'G').empty());
    ASSERT_TRUE(listener.waitFor(0, 2));
    EXPECT_EQ(listener.heard().back().device, device.impl());
    EXPECT_EQ(device.getStatus(), ZYK_OK);
}

TEST_F(ReconnectRoadTest, FiniWhileAReconnectionWaitsReportsItsError) {
    qmsim::DriveProfile p = olderDrive("RECO000000000003");
    p.reattachNever = true;
    qmtest::makeDrive(machine(), "fini", p);
    RecordingListener listener;
    listener.startListening();
    ASSERT_FALSE(qmtest::plugDrive("fini", 'H').empty());
    ASSERT_TRUE(listener.waitFor(0, 1));
    zyk::CZYK device;
    device.attach(listener.heard().front().device);
    RecordingCallback callback;
    // Returns while the reconnection is still to come, so the loop below waits for the serial to
    // be registered; stopping earlier could miss the case under test.
    EXPECT_EQ(device.configureWriteProtectionAsync(true, &callback, false), ZYK_OK);
    for (int i = 0;
         i < 100000 && !zyk::CTransparentReconnectionsManager::Instance()->isRegistered("RECO000000000003");
         ++i)
        Sleep(10);
    listener.stopListening();
    zyk::ZYKSDKFini();
    // Nothing waits between the stop and this check, so the report has to be delivered before
    // `ZYKSDKFini` returns. The fixture's tear-down calls it a second time, which it must accept.
    EXPECT_EQ(callback.reports.load(), 1);
    EXPECT_EQ(callback.status.load(), int(ZYK_NOT_CONNECTED));
    EXPECT_EQ(zyk::CTransparentReconnectionsManager::Instance()->runningCount(), 0u);
}

// Windows 98 SE re-reads a drive in mode 2 (a CD area) as two volumes: two removals and two
// arrivals are claimed by one reconnection.
class ReconnectOn98 : public ReconnectRoadTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        // Built on the base options to keep the slowed clock; only the system profile changes.
        qmtest::MachineOptions o = ReconnectRoadTest::machineOptions();
        o.profile = "win98se";
        return o;
    }
};

TEST_F(ReconnectOn98, ModeTwoDriveCountsTwoRemovalsAndTwoArrivals) {
    qmsim::DriveProfile p = qmtest::testDriveProfile("RECO000000000005", 4ull << 20);
    p.hid = false;
    qmtest::makeDrive(machine(), "w98", p);
    // One arrival for the plug, so that every later event belongs to the reconnection.
    machine().editProfile([](qmsim::Profile& prof) { prof.installChurn = false; });
    // Set before the plug, so that the drive already shows both volumes when it first arrives.
    ASSERT_EQ(qmtest::runProgram({QMSIM_BINARY, "drive", "state", "w98", "config_mode=2"}), 0);
    zyktest::CapturingSink sink;
    zyk::CLogger::Instance()->addSink("reconnect-98", &sink);
    RecordingListener listener;
    listener.startListening();
    ASSERT_FALSE(qmtest::plugDrive("w98", 'E').empty());
    ASSERT_TRUE(listener.waitFor(0, 1));
    zyk::CZYK device;
    device.attach(listener.heard().front().device);
    // Both volumes in (the second arrives as an update), nothing pending: every later event is
    // the reconnection's.
    for (int i = 0; i < 100000 && (std::bitset<32>(device.impl()->driveMask()).count() < 2 ||
                                   zyk::CDevicePoll::Instance()->impl()->pendingCount() != 0);
         ++i)
        Sleep(10);
    // The mask has one bit per letter: a drive on E and F has bits 4 and 5, 0x30, which counts as
    // 2.
    ASSERT_EQ(std::bitset<32>(device.impl()->driveMask()).count(), 2u);
    // The second volume has already raised the update count, so what follows is measured against
    // these baselines instead of zero.
    const size_t connects = listener.count(0), removals = listener.count(1), updates = listener.count(2);
    EXPECT_EQ(device.configureWriteProtection(true, false), ZYK_OK);
    // Each returning volume is reported as its own update, hence two more.
    ASSERT_TRUE(listener.waitFor(2, updates + 2));
    EXPECT_TRUE(sink.contains("CTransparentReconnect::status - device disconnected (2 out of 2)"));
    EXPECT_TRUE(sink.contains("CTransparentReconnect::status - device reconnected (2 out of 2)"));
    EXPECT_FALSE(sink.contains("something went wrong with the transparent reconnection flow"));
    EXPECT_EQ(listener.count(1), removals);
    EXPECT_EQ(listener.count(0), connects);
    EXPECT_EQ(device.getStatus(), ZYK_OK);
    listener.stopListening();
    // The logger holds a pointer to the local sink, which must be withdrawn before the sink goes
    // out of scope.
    zyk::CLogger::Instance()->removeSink("reconnect-98");
}

} // namespace
