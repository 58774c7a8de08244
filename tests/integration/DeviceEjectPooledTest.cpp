// Eject of a drive the toolkit keeps in its pool (unplugged since it was seen): whatever the
// machine's SetupAPI offers, there is no device node to eject, so the answer is 104 and the
// out flag is left as it was.
#include "DiscoverySupport.h"
#include "DriveFixture.h"
#include "SDK.h"
#include "ToolkitMachine.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zyktest::RecordingListener;

struct PooledRow {
    const char* name;
    const char* setupApi;
};

class EjectOfPooledDrive : public zyktest::ToolkitMachineTest, public testing::WithParamInterface<PooledRow> {
protected:
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        const std::string setupApi = GetParam().setupApi;
        machine().editProfile([&](qmsim::Profile& p) {
            p.setupApi = setupApi;
            p.installChurn = false;
        });
        unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        zyk::ZYKSDKFini();
        ToolkitMachineTest::TearDown();
    }
};

TEST_P(EjectOfPooledDrive, Answers104AndLeavesTheFlag) {
    qmsim::DriveProfile p = qmtest::testDriveProfile("P00L000000000001", 0);
    p.hid = false;
    qmtest::makeDrive(machine(), "pool", p);
    RecordingListener listener;
    listener.startListening();
    ASSERT_FALSE(qmtest::plugDrive("pool", 'E').empty());
    ASSERT_TRUE(listener.waitFor(0, 1));
    zyk::CZYK device;
    device.attach(listener.heard().front().device);
    ASSERT_EQ(qmtest::unplugDrive("pool"), 0u);
    ASSERT_TRUE(listener.waitFor(1, 1));
    ASSERT_EQ(device.getStatus(), ZYK_NOT_CONNECTED);

    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag ? "flag set before" : "flag clear before");
        bool ejected = flag;
        EXPECT_EQ(device.eject(ejected), ZYK_ERROR_OCCURED);
        EXPECT_EQ(ejected, flag);
    }
    EXPECT_EQ(device.getStatus(), ZYK_NOT_CONNECTED);
    EXPECT_EQ(listener.count(1), 1u);
    // Plugged again it is the same drive, connected, and the eject of its node works where
    // the machine offers it.
    ASSERT_FALSE(qmtest::plugDrive("pool", 'E').empty());
    ASSERT_TRUE(listener.waitFor(0, 2));
    EXPECT_EQ(listener.heard().back().device, device.impl());
    bool ejected = false;
    const bool canEject = std::string(GetParam().setupApi) == "full";
    EXPECT_EQ(device.eject(ejected), canEject ? ZYK_OK : ZYK_ERROR_OCCURED);
    EXPECT_EQ(ejected, canEject);
}

INSTANTIATE_TEST_SUITE_P(SetupApi, EjectOfPooledDrive,
                         testing::Values(PooledRow{"Full", "full"}, PooledRow{"NoEject", "no-eject"},
                                         PooledRow{"None", "none"}),
                         [](const testing::TestParamInfo<PooledRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
