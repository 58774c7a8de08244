// A removal merged into a pending arrival of the same drive is the drive's latest state: the
// drive ends removed unless it arrives again within the arrival's quiet window. The pending
// arrival here is the one a resume from suspend makes for a connected drive whose marker is
// gone, so that it waits its whole window.
#include "ChildProcess.h"
#include "DevicePoll.h"
#include "DevicePollImpl.h"
#include "DiscoverySupport.h"
#include "DriveFixture.h"
#include "RegistryHandler.h"
#include "SDK.h"
#include "ToolkitMachine.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "ZYKSDK.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zyktest::CapturingSink;
using zyktest::RecordingListener;

template <class Pred> bool waitUntil(Pred pred, int tries = 20000) {
    for (int i = 0; i < tries; ++i) {
        if (pred())
            return true;
        Sleep(250); // machine time
    }
    return pred();
}

struct LatestRow {
    const char* name;
    const char* verb; // what the drive does while its arrival waits
    bool endsConnected;
};

class DiscoveryLatestState : public zyktest::ToolkitMachineTest,
                             public testing::WithParamInterface<LatestRow> {
protected:
    // The arrival's window (12 machine seconds) is long in real time: the drive's removal
    // comes within it however busy the computer is.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.timeScale = "1/10";
        return o;
    }
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        zyktest::adoptMachine(0);
        zyk::CLogger::Instance()->addSink("latest-state", &m_sink);
        unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        zyk::ZYKSDKFini();
        zyk::CLogger::Instance()->removeSink("latest-state");
        ToolkitMachineTest::TearDown();
    }
    static size_t pending() {
        zyk::CDevicePollImpl* impl = zyk::CDevicePoll::Instance()->impl();
        return impl != nullptr ? impl->pendingCount() : 0;
    }

    CapturingSink m_sink;
};

TEST_P(DiscoveryLatestState, RemovalAfterAPendingArrivalEndsTheDriveUnlessItComesBack) {
    const LatestRow& row = GetParam();
    const std::string serial = "1A7E000000000001";
    qmsim::DriveProfile profile = qmtest::testDriveProfile(serial, 0);
    profile.hid = false;
    qmtest::makeDrive(machine(), "late", profile);
    RecordingListener listener;
    listener.startListening();
    ASSERT_FALSE(qmtest::plugDrive("late", 'E').empty());
    ASSERT_TRUE(listener.waitFor(0, 1));
    zyk::CZYK device;
    device.attach(listener.heard().front().device);
    zyk::CDeviceParams marker;
    marker.setVendorString("Q-Trn");
    marker.setProductString("Pocketron");
    marker.setSerialNumber(serial.c_str());
    marker.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    ASSERT_TRUE(zyk::CRegistryHandler::remove(marker));
    ASSERT_TRUE(waitUntil([] { return pending() == 0; }));
    const size_t updates = listener.count(2);

    qmtest::ToolResult resume = qmtest::runQmsim("event resume");
    ASSERT_EQ(resume.status, 0) << resume.output;
    ASSERT_TRUE(waitUntil([&] { return m_sink.contains("System is back from suspend") && pending() == 1; }));
    qmtest::ToolResult verb = qmtest::runQmsim(std::string(row.verb) + " late");
    ASSERT_EQ(verb.status, 0) << verb.output;

    if (row.endsConnected) {
        ASSERT_TRUE(listener.waitFor(2, updates + 1));
        EXPECT_EQ(listener.count(1), 0u);
        EXPECT_EQ(device.getStatus(), ZYK_OK);
        EXPECT_EQ(zyk::CZYKSDK::Instance()->connectedCount(), 1u);
    } else {
        ASSERT_TRUE(listener.waitFor(1, 1)) << "the removal was lost in the pending arrival";
        EXPECT_EQ(listener.heard().back().device, device.impl());
        EXPECT_EQ(device.getStatus(), ZYK_NOT_CONNECTED);
        EXPECT_EQ(zyk::CZYKSDK::Instance()->connectedCount(), 0u);
        EXPECT_EQ(listener.count(2), updates) << "the arrival of a drive that left is not reported";
        EXPECT_TRUE(m_sink.contains("the drive left after its arrival, processing the removal"));
    }
    EXPECT_TRUE(waitUntil([] { return pending() == 0; }));
    EXPECT_EQ(listener.count(0), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, DiscoveryLatestState,
                         testing::Values(LatestRow{"Unplugged", "unplug", false},
                                         LatestRow{"Replugged", "replug", true}),
                         [](const testing::TestParamInfo<LatestRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
