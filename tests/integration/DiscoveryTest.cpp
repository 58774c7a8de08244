// The toolkit's start and stop, the poll thread and its window, device events and readiness
// over temporary machines with simulated drives.
#include "DiscoverySupport.h"
#include "ChildProcess.h"
#include "ToolkitMachine.h"

#include "DevicePoll.h"
#include "DevicePollImpl.h"
#include "DeviceParams.h"
#include "RegistryHandler.h"
#include "SDK.h"
#include "ZYKSDK.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zyktest::CapturingSink;
using zyktest::Heard;
using zyktest::RecordingListener;

// Polls the condition every machine quarter second, a bounded number of times.
template <class Pred> bool waitUntil(Pred pred, int tries = 2000) {
    for (int i = 0; i < tries; ++i) {
        if (pred())
            return true;
        Sleep(250);
    }
    return pred();
}

// True once the poll thread has worked off every queued device event and the registry holds
// `connected` drives. A plug returns once the windows took its broadcasts; a first installation
// also leaves and comes back once, and under load the poll thread may report that in between,
// so a listener's first connection call does not mean the plug has settled.
bool settled(size_t connected) {
    zyk::CDevicePollImpl* impl = zyk::CDevicePoll::Instance()->impl();
    return impl != nullptr && impl->pendingCount() == 0 &&
           zyk::CZYKSDK::Instance()->connectedCount() == connected;
}

zyk::CDeviceParams markerOf(const std::string& serial, int deviceType) {
    zyk::CDeviceParams params;
    params.setVendorString("Q-Trn");
    params.setProductString("Pocketron");
    params.setSerialNumber(serial.c_str());
    params.m_nDeviceType = deviceType;
    return params;
}

// A machine with the toolkit started on it, and the toolkit's log captured.
class DiscoveryTest : public zyktest::ToolkitMachineTest {
protected:
    virtual unsigned int initFlags() const { return 0; }

    void SetUp() override {
        ToolkitMachineTest::SetUp();
        zyktest::adoptMachine(initFlags());
        zyk::CLogger* logger = zyk::CLogger::Instance();
        m_oldFormat = logger->getFormat();
        logger->addSink("discovery-test", &m_sink);
        unsigned int flags = initFlags();
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        zyk::ZYKSDKFini();
        zyk::CLogger* logger = zyk::CLogger::Instance();
        logger->removeSink("discovery-test");
        logger->setFormat(m_oldFormat.c_str());
        ToolkitMachineTest::TearDown();
    }

    CapturingSink m_sink;

    // The toolkit's log so far, for failure messages.
    std::string logText() {
        std::string out;
        for (const std::string& line : m_sink.lines()) out += line + "\n";
        return out;
    }

private:
    std::string m_oldFormat;
};

TEST_F(DiscoveryTest, InitAndFiniWithoutListenerLeaveNoThreadAndLogBothLines) {
    EXPECT_STREQ(zyk::ZYKSDKGetVersion(), "4.3.2.18");
    EXPECT_EQ(*zyk::ZYKSDKGetInitFlags(), 0u);
    EXPECT_FALSE(zyk::CDevicePoll::Instance()->isRunning());
    zyk::ZYKSDKFini();
    EXPECT_FALSE(zyk::CDevicePoll::Instance()->isRunning());
    EXPECT_TRUE(m_sink.contains("ZYK SDK init, library version 4.3.2.18, process "));
    EXPECT_TRUE(m_sink.contains("ZYK SDK fini, process "));
    bool prefixed = false;
    for (const std::string& line : m_sink.lines())
        if (line.rfind("[ZYKSDK] [", 0) == 0 && line.find("]: ZYK SDK init") != std::string::npos)
            prefixed = true;
    EXPECT_TRUE(prefixed);
}

TEST_F(DiscoveryTest, InitStoresTheCallersFlagWord) {
    unsigned int flags = 0x1800;
    zyk::ZYKSDKInit(&flags);
    EXPECT_EQ(*zyk::ZYKSDKGetInitFlags(), 0x1800u);
    flags = 0;
    zyk::ZYKSDKInit(&flags);
    EXPECT_EQ(*zyk::ZYKSDKGetInitFlags(), 0u);
}

// A never-seen drive on XP with raw access: ready only after the quiet window of a removable
// disk (8 x 1500 ms machine time), then remembered by a marker; its HID interface is dropped
// (the SCSI command set cannot carry 0x0007 over HID), so it is reported once.
TEST_F(DiscoveryTest, NeverSeenDriveConnectsAfterItsWindowAndComesBackAsTheSameDevice) {
    const std::string serial = "DISC000000000001";
    qmsim::DriveProfile profile = qmtest::testDriveProfile(serial, 0);
    profile.hid = false;
    qmtest::makeDrive(machine(), "d1", profile);
    RecordingListener listener;
    listener.startListening();

    DWORD plugged = GetTickCount();
    ASSERT_FALSE(qmtest::plugDrive("d1").empty());
    ASSERT_TRUE(listener.waitFor(0, 1));
    Heard first = listener.heard().front();
    EXPECT_EQ(first.serial, serial);
    EXPECT_EQ(first.status, 0);
    // Arrival, removal, arrival while Windows installs it. How many of the churn's events the
    // poll thread counts (0 when they merge into the pending arrival before its readiness
    // starts, up to 2) depends on how the scaled clock runs against the real work; the marker
    // is written once either way.
    EXPECT_GE(first.tick - plugged, 24000u);
    int counted = -1;
    for (const std::string& line : m_sink.lines()) {
        const std::string key = "writing device info into the registry, ";
        const size_t at = line.find(key);
        if (at != std::string::npos) counted = std::atoi(line.c_str() + at + key.size());
    }
    EXPECT_GE(counted, 0) << "the marker is written";
    EXPECT_LE(counted, 2);
    EXPECT_TRUE(zyk::CRegistryHandler::exists(markerOf(serial, zyk::DEVICE_TYPE_REMOVABLE)));

    ASSERT_EQ(qmtest::unplugDrive("d1"), 0u);
    ASSERT_TRUE(listener.waitFor(1, 1)) << logText();
    EXPECT_EQ(listener.count(0), 1u);
    Heard gone = listener.heard().back();
    EXPECT_EQ(gone.kind, 1);
    EXPECT_EQ(gone.device, first.device);
    EXPECT_EQ(gone.status, 300);

    ASSERT_FALSE(qmtest::plugDrive("d1").empty());
    ASSERT_TRUE(listener.waitFor(0, 2));
    Heard back = listener.heard().back();
    EXPECT_EQ(back.device, first.device);
    // Known by its marker this time: it is not written again.
    size_t writes = 0;
    for (const std::string& line : m_sink.lines())
        writes += line.find("writing device info into the registry") != std::string::npos ? 1 : 0;
    EXPECT_EQ(writes, 1u);
}

TEST_F(DiscoveryTest, WithoutInstallationChurnOneArrivalWaitsOneWindow) {
    machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
    const std::string serial = "DISC00000000000C";
    qmsim::DriveProfile profile = qmtest::testDriveProfile(serial, 0);
    profile.hid = false;
    qmtest::makeDrive(machine(), "c", profile);
    RecordingListener listener;
    listener.startListening();
    DWORD plugged = GetTickCount();
    ASSERT_FALSE(qmtest::plugDrive("c").empty());
    ASSERT_TRUE(listener.waitFor(0, 1));
    EXPECT_GE(listener.heard().front().tick - plugged, 12000u);
    EXPECT_TRUE(m_sink.contains("writing device info into the registry, 0 events received"));
    EXPECT_TRUE(zyk::CRegistryHandler::exists(markerOf(serial, zyk::DEVICE_TYPE_REMOVABLE)));
}

TEST_F(DiscoveryTest, ReplugEndsConnected) {
    const std::string serial = "DISC000000000002";
    qmtest::makeDrive(machine(), "d2", qmtest::testDriveProfile(serial, 0));
    RecordingListener listener;
    listener.startListening();
    ASSERT_FALSE(qmtest::plugDrive("d2").empty());
    ASSERT_TRUE(listener.waitFor(0, 1));

    std::string output;
    ASSERT_EQ(qmtest::runProgram({QMSIM_BINARY, "replug", "d2"}, &output), 0) << output;
    ASSERT_TRUE(listener.waitFor(1, 1));
    ASSERT_TRUE(listener.waitFor(0, 2));
    EXPECT_EQ(zyk::CZYKSDK::Instance()->connectedCount(), 1u);
    EXPECT_EQ(listener.heard().back().kind, 0);
}

TEST_F(DiscoveryTest, ResumeFromSuspendReportsConnectedDrivesAsReconnected) {
    qmsim::DriveProfile profile = qmtest::testDriveProfile("DISC00000000000R", 0);
    profile.hid = false;
    qmtest::makeDrive(machine(), "r", profile);
    RecordingListener listener;
    listener.startListening();
    ASSERT_FALSE(qmtest::plugDrive("r").empty());
    ASSERT_TRUE(listener.waitFor(0, 1));

    std::string output;
    ASSERT_EQ(qmtest::runProgram({QMSIM_BINARY, "event", "resume"}, &output), 0) << output;
    ASSERT_TRUE(listener.waitFor(2, 1));
    EXPECT_EQ(listener.heard().back().device, listener.heard().front().device);
    EXPECT_EQ(listener.count(0), 1u);
    EXPECT_TRUE(m_sink.contains("System is back from suspend"));
}

TEST_F(DiscoveryTest, ReplugVerbRefusesInWords) {
    qmtest::makeDrive(machine(), "u", qmtest::testDriveProfile("DISC00000000000U", 0));
    struct Row {
        const char* args;
        int exitCode;
        const char* says;
    } rows[] = {
        {"replug --help", 0, "replug NAME"},
        {"replug", 2, "expected a drive name"},
        {"replug nosuch", 1, "no drive 'nosuch'"},
        {"replug u", 1, "not plugged in"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        qmtest::ToolResult result = qmtest::runQmsim(row.args);
        EXPECT_EQ(result.status, row.exitCode) << result.output;
        EXPECT_NE(result.output.find(row.says), std::string::npos) << result.output;
    }
}

TEST_F(DiscoveryTest, LateListenerHearsConnectedDrivesInSerialOrderFirst) {
    RecordingListener early;
    early.startListening();
    qmtest::makeDrive(machine(), "b", qmtest::testDriveProfile("DISC00000000000B", 0));
    qmtest::makeDrive(machine(), "a", qmtest::testDriveProfile("DISC00000000000A", 0));
    ASSERT_FALSE(qmtest::plugDrive("b").empty());
    ASSERT_FALSE(qmtest::plugDrive("a").empty());
    ASSERT_TRUE(early.waitFor(0, 2));
    ASSERT_TRUE(waitUntil([] { return settled(2); })) << logText();

    RecordingListener late;
    late.startListening();
    ASSERT_TRUE(late.waitFor(0, 2));
    auto heard = late.heard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].serial, "DISC00000000000A");
    EXPECT_EQ(heard[1].serial, "DISC00000000000B");

    ASSERT_EQ(qmtest::unplugDrive("a"), 0u);
    ASSERT_TRUE(late.waitFor(1, 1));
    EXPECT_EQ(late.heard().back().serial, "DISC00000000000A");
}

class ThrowingListener : public RecordingListener {
public:
    ~ThrowingListener() override { stopListening(); }
    void deviceConnected(const zyk::CZYK& device) override {
        RecordingListener::deviceConnected(device);
        throw std::runtime_error("listener failure");
    }
};

TEST_F(DiscoveryTest, ListenerThrowingInTheReplayIsLoggedAndTheToolkitGoesOn) {
    RecordingListener early;
    early.startListening();
    qmtest::makeDrive(machine(), "t", qmtest::testDriveProfile("DISC00000000000T", 0));
    ASSERT_FALSE(qmtest::plugDrive("t").empty());
    ASSERT_TRUE(early.waitFor(0, 1));

    ThrowingListener thrower;
    thrower.startListening();
    ASSERT_TRUE(thrower.waitFor(0, 1));
    // Registered after the replay all the same: it hears the removal, and so does the other.
    ASSERT_EQ(qmtest::unplugDrive("t"), 0u);
    ASSERT_TRUE(thrower.waitFor(1, 1));
    ASSERT_TRUE(early.waitFor(1, 1));
    EXPECT_TRUE(m_sink.contains("listener failure"));
}

TEST_F(DiscoveryTest, ListenerDestroyedWhileQueuedIsNeverCalled) {
    RecordingListener keeper;
    keeper.startListening();
    qmtest::makeDrive(machine(), "q", qmtest::testDriveProfile("DISC00000000000Q", 0));
    ASSERT_FALSE(qmtest::plugDrive("q").empty());
    ASSERT_TRUE(keeper.waitFor(0, 1));
    for (int i = 0; i < 50; ++i) {
        auto* gone = new RecordingListener;
        gone->startListening();
        delete gone; // a call into it after this is a use after free (sanitizers see it)
    }
    // The queue is empty once the poll thread has passed it; no registration is left behind.
    RecordingListener last;
    last.startListening();
    ASSERT_TRUE(last.waitFor(0, 1));
    // Only the two live listeners end up registered.
    EXPECT_TRUE(waitUntil([] { return zyk::CZYKSDK::Instance()->listenerCount(2) == 2u; }));
    EXPECT_EQ(zyk::CDevicePoll::Instance()->queuedRegistrations(), 0u);
    EXPECT_EQ(zyk::CZYKSDK::Instance()->listenerCount(0), 2u);
}

TEST_F(DiscoveryTest, AfterFiniNoWindowNoDevicesAndAPlugIsNotReported) {
    qmtest::makeDrive(machine(), "f", qmtest::testDriveProfile("DISC00000000000F", 0));
    RecordingListener listener;
    listener.startListening();
    ASSERT_NE(FindWindowA("CDevicePollWinHID", nullptr), nullptr);
    ASSERT_FALSE(qmtest::plugDrive("f").empty());
    ASSERT_TRUE(listener.waitFor(0, 1));
    ASSERT_TRUE(waitUntil([] { return settled(1); })) << logText();
    const size_t connectedBefore = listener.count(0);
    const size_t disconnectedBefore = listener.count(1);
    const size_t heardBefore = listener.heard().size();

    zyk::ZYKSDKFini();
    EXPECT_EQ(FindWindowA("CDevicePollWinHID", nullptr), nullptr);
    EXPECT_EQ(zyk::CZYKSDK::Instance()->connectedCount(), 0u);
    EXPECT_EQ(zyk::CZYKSDK::Instance()->pooledCount(), 0u);
    EXPECT_TRUE(m_sink.contains("Stop Device Polling"));

    ASSERT_EQ(qmtest::unplugDrive("f"), 0u);
    ASSERT_FALSE(qmtest::plugDrive("f").empty());
    // A known drive would be reported within a few poll steps; give it many.
    Sleep(5000);
    EXPECT_EQ(listener.count(1), disconnectedBefore);
    EXPECT_EQ(listener.count(0), connectedBefore);
    EXPECT_EQ(listener.heard().size(), heardBefore) << logText();
    listener.stopListening();
}

// A limited user on XP: no raw access, so a removable volume is known only by its volume serial,
// which the registry refuses.
class DiscoveryNoRawAccessTest : public DiscoveryTest {
protected:
    unsigned int initFlags() const override { return 0x800; }
    // HID answers are awaited on the machine clock; a slower clock leaves the reader thread
    // room on a loaded computer.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions options;
        options.timeScale = "1/50";
        return options;
    }
};

// Makes a drive as "qmsim drive create" does (formatted, with a volume serial) and plugs it.
void makeFactoryDrive(const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {QMSIM_BINARY, "drive", "create", name, "--capacity", "16M"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string output;
    ASSERT_EQ(qmtest::runProgram(argv, &output), 0) << output;
    ASSERT_EQ(qmtest::runProgram({QMSIM_BINARY, "plug", name}, &output), 0) << output;
}

TEST_F(DiscoveryNoRawAccessTest, RemovableVolumeIsNotReported) {
    RecordingListener listener;
    listener.startListening();
    makeFactoryDrive("n", {"--no-hid"});
    // The arrival is identified in its first test; the refusal is logged then.
    EXPECT_TRUE(
        waitUntil([this] { return m_sink.contains("CZYKSDK::DeviceConnected - wierd serial number"); }));
    EXPECT_EQ(listener.count(0), 0u);
    EXPECT_FALSE(m_sink.contains("writing device info into the registry"));
}

// Without raw access the HID interface carries the drive: kind HID, firmware from 0x0007, its
// marker of type 4 replacing those of the volume types.
TEST_F(DiscoveryNoRawAccessTest, HidInterfaceIsReportedWithItsMarker) {
    RecordingListener listener;
    listener.startListening();
    makeFactoryDrive("h", {"--firmware", "4.52"});
    bool heardIt = listener.waitFor(0, 1, 20);
    if (!heardIt)
        for (const std::string& line : m_sink.lines())
            std::fprintf(stderr, "%s\n", line.c_str());
    ASSERT_TRUE(heardIt);
    Heard heard = listener.heard().front();
    ASSERT_EQ(heard.serial.size(), 16u);
    char version[16] = {};
    unsigned int length = sizeof(version);
    zyk::CZYK handle;
    handle.attach(heard.device);
    ASSERT_EQ(handle.getFirmwareVersion(version, length), 0u);
    EXPECT_STREQ(version, "4.52");
    // The marker is keyed by the HID strings.
    char vendor[32] = {}, product[32] = {};
    unsigned int vendorLength = sizeof(vendor), productLength = sizeof(product);
    ASSERT_EQ(handle.getVendorName(vendor, vendorLength), 0u);
    ASSERT_EQ(handle.getProductName(product, productLength), 0u);
    zyk::CDeviceParams marker;
    marker.setVendorString(vendor);
    marker.setProductString(product);
    marker.setSerialNumber(heard.serial.c_str());
    marker.m_nDeviceType = zyk::DEVICE_TYPE_HID;
    EXPECT_TRUE(zyk::CRegistryHandler::exists(marker)) << vendor << "/" << product;
    marker.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    EXPECT_FALSE(zyk::CRegistryHandler::exists(marker));
    marker.m_nDeviceType = zyk::DEVICE_TYPE_CDROM;
    EXPECT_FALSE(zyk::CRegistryHandler::exists(marker));
}

// Two HID drives plugged together stay two pending events: both are reported.
TEST_F(DiscoveryNoRawAccessTest, TwoHidDrivesPluggedTogetherAreBothReported) {
    RecordingListener listener;
    listener.startListening();
    makeFactoryDrive("h1", {});
    makeFactoryDrive("h2", {});
    ASSERT_TRUE(listener.waitFor(0, 2));
    auto heard = listener.heard();
    EXPECT_NE(heard[0].serial, heard[1].serial);
    EXPECT_EQ(zyk::CZYKSDK::Instance()->connectedCount(), 2u);
}

} // namespace

namespace {

// Process-wide choices in a process of their own: the flag word before start, and a process
// that ends with the poll thread still running.
class DiscoveryChildTest : public zyktest::ToolkitMachineTest {};

TEST_F(DiscoveryChildTest, ChildHearsADrivePresentAtStartAndEndsCleanlyWithAndWithoutFini) {
    machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
    qmsim::DriveProfile profile = qmtest::testDriveProfile("DISC00000000000K", 0);
    profile.hid = false;
    qmtest::makeDrive(machine(), "k", profile);
    ASSERT_FALSE(qmtest::plugDrive("k").empty());
    for (const char* ending : {"fini", "no-fini"}) {
        SCOPED_TRACE(ending);
        qmtest::ToolResult result =
            qmtest::runTool(std::string(ZYK_TEST_HELPER) + " listen 1000 1 " + ending);
        const std::string& output = result.output;
        EXPECT_EQ(result.status, 0) << output;
        EXPECT_NE(output.find("flags before init 0\n"), std::string::npos) << output;
        EXPECT_NE(output.find("flags after init 1000\n"), std::string::npos) << output;
        EXPECT_NE(output.find("connected DISC00000000000K\n"), std::string::npos) << output;
        EXPECT_NE(output.find("leaving\n"), std::string::npos) << output;
    }
}

} // namespace
