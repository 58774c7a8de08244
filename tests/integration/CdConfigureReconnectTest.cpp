// CD configuration end to end on temporary machines with a scaled clock: the toolkit started, a
// listener counting what it hears, a drive that changes its units at the re-attach that follows
// a configuration (or comes back too late).
#include "CD.h"
#include "ChildProcess.h"
#include "DiscoverySupport.h"
#include "DriveFixture.h"
#include "SDK.h"
#include "SecureSession.h"
#include "RecordingCallback.h"
#include "StatusCallback.h"
#include "ToolkitMachine.h"
#include "TransparentReconnectionsManager.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace {

using zyktest::RecordingListener;

constexpr uint64_t MiB = 1ull << 20;

using ReportingCallback = zyktest::RecordingCallback;

class CdConfigureReconnectTest : public zyktest::ToolkitMachineTest {
protected:
    // Slow enough that the reconnection's 60 s (machine time) outlast a busy host's delays: the
    // returning drive's two units are identified within them also while other tests run.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.timeScale = "1/4";
        return o;
    }
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        // One arrival for the plug, so that every later event belongs to the reconnection.
        machine().editProfile([](qmsim::Profile& prof) { prof.installChurn = false; });
        zyktest::adoptMachine(0);
        unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        m_listener.stopListening();
        zyk::ZYKSDKFini();
        ToolkitMachineTest::TearDown();
    }
    // A 256 MiB "4.30" drive with a 16 MiB CD area in the given state, plugged and attached.
    void plugDrive(const std::string& serial, const std::vector<std::string>& state) {
        qmsim::DriveProfile p = qmtest::testDriveProfile(serial, 16 * MiB);
        p.capacityBytes = 256 * MiB;
        p.firmware = "4.30";
        p.hid = false;
        qmtest::makeDrive(machine(), "cd", p);
        std::vector<std::string> argv = {QMSIM_BINARY, "drive", "state", "cd", "config_flags=65280"};
        argv.insert(argv.end(), state.begin(), state.end());
        ASSERT_EQ(qmtest::runProgram(argv), 0);
        m_listener.startListening();
        ASSERT_FALSE(qmtest::plugDrive("cd", 'E').empty());
        ASSERT_TRUE(m_listener.waitFor(0, 1));
        m_device.attach(m_listener.heard().front().device);
        m_cd = zyk::CCD(m_device);
    }
    std::shared_ptr<qmsim::DriveFirmware> firmware() {
        qmsim::DriveBus& bus = machine().server()->service().bus();
        for (const auto& d : bus.drives())
            if (d.name == "cd" && d.plugged)
                return bus.firmware(d.plugId);
        return nullptr;
    }
    // The letter the bus gave the drive's CD-ROM unit; 0 without one.
    char cdLetter() {
        for (const auto& d : machine().server()->service().bus().drives())
            if (d.name == "cd")
                for (const auto& u : d.units)
                    if (u.kind == qmsim::UnitKind::CdRom)
                        return u.letter;
        return 0;
    }
    // The answered private commands among `wanted`, in order.
    static std::vector<uint16_t> answered(qmsim::DriveFirmware& fw, const std::set<uint16_t>& wanted) {
        std::vector<uint16_t> codes;
        for (const auto& e : fw.commandLog().entries())
            if (e.id.kind == qmsim::CommandKind::Private && e.status == 0 && wanted.count(e.id.code))
                codes.push_back(e.id.code);
        return codes;
    }
    std::string cdDrive() {
        char buffer[16] = {};
        unsigned int size = sizeof(buffer);
        ZYKStatus status = m_cd.getCDDrive(buffer, size);
        return status == ZYK_OK ? std::string(buffer) : "status " + std::to_string(status);
    }

    RecordingListener m_listener;
    zyk::CZYK m_device;
    zyk::CCD m_cd;
};

// From removable only to a CD area and back: the commands in order, one reconnection each,
// the CD-ROM volume in between.
TEST_F(CdConfigureReconnectTest, CdAreaComesAndGoesThroughOneReconnectionEach) {
    plugDrive("CDCF000000000001", {"config_mode=3"});
    auto before = firmware();
    ASSERT_TRUE(before);
    ASSERT_EQ(cdLetter(), 0);
    before->commandLog().clear();

    ASSERT_EQ(m_cd.configureCD(8 * MiB, false, nullptr, nullptr), ZYK_OK);
    EXPECT_EQ(answered(*before, {0x004A, 0x0361, 0x0041, 0x0048}),
              (std::vector<uint16_t>{0x004A, 0x0361, 0x0041, 0x0048}));
    // Told as reconnected (once for each returning unit), never as gone or new.
    ASSERT_TRUE(m_listener.waitFor(2, 1));
    EXPECT_EQ(m_listener.count(0), 1u);
    EXPECT_EQ(m_listener.count(1), 0u);
    EXPECT_GE(m_listener.count(2), 1u);
    for (const auto& h : m_listener.heard())
        EXPECT_EQ(h.device, m_device.impl());
    EXPECT_EQ(m_device.getStatus(), ZYK_OK);
    auto after = firmware();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state().configMode, 2u);
    EXPECT_EQ(after->state().cdSectors, 16384u);
    const char letter = cdLetter();
    ASSERT_NE(letter, 0) << "the drive came back with its CD-ROM unit";
    EXPECT_EQ(cdDrive(), std::string(1, letter) + ":\\");
    uint64_t size = 0;
    EXPECT_EQ(m_cd.getCDSize(size), ZYK_OK);
    EXPECT_EQ(size, 8 * MiB);

    // Already so: 1, onDone from a thread of its own, nothing sent to change it.
    after->commandLog().clear();
    ReportingCallback callback;
    bool handedOn = false;
    EXPECT_EQ(m_cd.configureCDAsync(8 * MiB, false, nullptr, nullptr, &callback, &handedOn), ZYK_OK_ALREADY);
    EXPECT_TRUE(handedOn);
    ASSERT_TRUE(callback.waitReport());
    EXPECT_EQ(callback.status.load(), 0);
    EXPECT_NE(callback.thread.load(), GetCurrentThreadId());
    EXPECT_EQ(answered(*after, {0x0361, 0x0048}), std::vector<uint16_t>{});

    const size_t reconnected = m_listener.count(2);
    ASSERT_EQ(m_cd.configureRemovableOnly(nullptr, nullptr), ZYK_OK);
    ASSERT_TRUE(m_listener.waitFor(2, reconnected + 1));
    EXPECT_EQ(m_listener.count(0), 1u);
    EXPECT_EQ(m_listener.count(1), 0u);
    EXPECT_EQ(cdLetter(), 0);
    EXPECT_EQ(cdDrive(), "status " + std::to_string(ZYK_PATH_ERROR));
    EXPECT_EQ(m_cd.getCDSize(size), ZYK_WRONG_STATE);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(zyk::CTransparentReconnectionsManager::Instance()->isRegistered("CDCF000000000001"));
}

// A secure CD area changes inside a session the client's keys open, started with 0x0BB8.
TEST_F(CdConfigureReconnectTest, SecureCdAreaChangesInsideASession) {
    plugDrive("CDCF000000000002", {"config_mode=3", "cd_open=0"});
    auto before = firmware();
    ASSERT_TRUE(before);
    before->commandLog().clear();
    zyk::CSecureSession keys(m_device.impl());
    ASSERT_TRUE(keys.hasHostKeys());
    ASSERT_EQ(m_cd.configureCD(8 * MiB, false, keys.hostModulus(), keys.hostPrivateExponent()), ZYK_OK);
    const std::vector<uint16_t> expected = {0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106,
                                            0x0107, 0x0108, 0x0BB8, 0x0361, 0x0048};
    EXPECT_EQ(answered(*before, {0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106, 0x0107, 0x0108, 0x0BB8,
                                 0x0361, 0x0048}),
              expected);
    ASSERT_TRUE(m_listener.waitFor(2, 1));
    EXPECT_NE(cdLetter(), 0);
}

// A drive that comes back after the reconnection's 60 s: 300 from the waiting form, onError
// (300) from the reconnection for the callback's.
TEST_F(CdConfigureReconnectTest, DriveBackTooLateIsReported) {
    plugDrive("CDCF000000000003", {"config_mode=3"});
    ASSERT_EQ(qmtest::runProgram({QMSIM_BINARY, "drive", "set", "cd", "reattach_ms=70000"}), 0);
    EXPECT_EQ(m_cd.configureCD(8 * MiB, false, nullptr, nullptr), ZYK_NOT_CONNECTED);
    // Reported gone, then found again when it does come back.
    ASSERT_TRUE(m_listener.waitFor(1, 1));
    ASSERT_TRUE(m_listener.waitFor(0, 2));
    EXPECT_EQ(m_device.getStatus(), ZYK_OK);
    EXPECT_NE(cdLetter(), 0) << "the configuration took";

    ReportingCallback callback;
    bool handedOn = false;
    EXPECT_EQ(m_cd.configureRemovableOnlyAsync(nullptr, nullptr, &callback, &handedOn), ZYK_OK);
    EXPECT_TRUE(handedOn);
    ASSERT_TRUE(callback.waitReport());
    EXPECT_EQ(callback.status.load(), int(ZYK_NOT_CONNECTED));
    EXPECT_EQ(callback.message, "Device didn't reconnect after detaching");
    EXPECT_EQ(callback.reports.load(), 1);
}

} // namespace
