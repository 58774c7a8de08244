// Discovery on the older platforms, whole: Windows 98 SE (a drive is ready once identified and
// gets its marker), Windows Me (the drive is found through its ASPI host adapter and the SCSI
// enumeration key's drive letter) and NT 4 (no connect event exists: a plug is dropped safely).
#include "CaseNames.h"
#include "DiscoverySupport.h"
#include "ToolkitMachine.h"

#include "DeviceParams.h"
#include "RegistryHandler.h"
#include "SDK.h"
#include "ZYKSDK.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zyktest::CapturingSink;
using zyktest::RecordingListener;

zyk::CDeviceParams markerOf(const std::string& serial, int deviceType) {
    zyk::CDeviceParams params;
    params.setVendorString("Q-Trn");
    params.setProductString("Pocketron");
    params.setSerialNumber(serial.c_str());
    params.m_nDeviceType = deviceType;
    return params;
}

class DiscoveryPlatformsTest : public zyktest::ToolkitMachineTest,
                               public ::testing::WithParamInterface<const char*> {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.profile = GetParam();
        return o;
    }
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        zyktest::adoptMachine(0);
        zyk::CLogger::Instance()->addSink("platforms-test", &m_sink);
        unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        zyk::ZYKSDKFini();
        zyk::CLogger::Instance()->removeSink("platforms-test");
        ToolkitMachineTest::TearDown();
    }
    // A drive without CD area and HID interface, plugged on E:.
    void plugStick(const std::string& serial) {
        qmsim::DriveProfile profile = qmtest::testDriveProfile(serial, 0);
        profile.hid = false;
        qmtest::makeDrive(machine(), "stick", profile);
        ASSERT_FALSE(qmtest::plugDrive("stick", 'E').empty());
    }

    CapturingSink m_sink;
};

TEST_P(DiscoveryPlatformsTest, PluggedDriveIsReportedAsThePlatformAllows) {
    const std::string platform = GetParam();
    const std::string serial = "PLAT00000000000" + std::string(platform == "win98se" ? "1"
                                                               : platform == "winme" ? "2"
                                                                                     : "3");
    RecordingListener listener;
    listener.startListening();
    plugStick(serial);
    if (platform == "nt4") {
        // No connect event on this platform: the arrival is dropped and nothing is reported.
        Sleep(20000); // machine time: longer than any window of readiness
        EXPECT_EQ(listener.count(0), 0u);
        EXPECT_EQ(zyk::CZYKSDK::Instance()->connectedCount(), 0u);
        return;
    }
    ASSERT_TRUE(listener.waitFor(0, 1)) << "the drive was not reported";
    auto heard = listener.heard();
    EXPECT_EQ(heard.front().serial, serial);
    EXPECT_EQ(heard.front().status, 0);
    if (platform == "winme") {
        EXPECT_TRUE(m_sink.contains("this seems like a Pocketron"));
        EXPECT_TRUE(m_sink.contains("it has the same drive letter assignment we are looking for - BINGO!"));
    } else {
        EXPECT_TRUE(m_sink.contains("writing device info into the registry"));
        EXPECT_TRUE(zyk::CRegistryHandler::exists(markerOf(serial, zyk::DEVICE_TYPE_REMOVABLE)));
    }
}

INSTANTIATE_TEST_SUITE_P(Platforms, DiscoveryPlatformsTest, ::testing::Values("win98se", "winme", "nt4"),
                         qmtest::TextCaseName());

} // namespace
