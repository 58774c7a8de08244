// Init flag 0x400 in a process of its own: the waiting form of the write protection returns
// the reported status while the caller's window keeps being served; refusals come at once; a
// WM_QUIT ends the wait and stays queued; after ZYKSDKFini the handle of an id is detached.
#include "ChildProcess.h"
#include "ToolkitMachine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SyncModeTest : public zyktest::ToolkitMachineTest {
protected:
    // Slow enough that a reconnection's 60 s (machine time) outlast the real work of the drive's
    // detach and return on a busy host.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.timeScale = "1/4";
        return o;
    }
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
    }
    void plug(const std::string& name, const char* serial, const char* firmware) {
        qmsim::DriveProfile profile = qmtest::testDriveProfile(serial, 0);
        profile.firmware = firmware;
        profile.hid = false;
        qmtest::makeDrive(machine(), name, profile);
        ASSERT_FALSE(qmtest::plugDrive(name).empty());
    }
    static qmtest::ToolResult child(const std::string& scenario) {
        return qmtest::runTool(std::string(ZYK_TEST_HELPER) + " sync " + scenario);
    }
    static bool has(const std::string& output, const std::string& line) {
        return output.find(line + "\n") != std::string::npos;
    }
    // Drives below 4.3 take the setting through a transparent reconnection.
    static bool withoutReconnection(const std::string& output) {
        return output.find("no transparent reconnection available") != std::string::npos;
    }
};

// In place on 4.52: the report comes from a thread; the second call finds the state already
// set (its own result 1) and returns the reported 0.
TEST_F(SyncModeTest, WriteProtectionReturnsTheReportedStatus) {
    plug("cur", "SYNC000000000452", "4.52");
    qmtest::ToolResult result = child("toggle");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(has(result.output, "protection status 0 enabled 0")) << result.output;
    EXPECT_EQ(result.output.find("\nstatus 1\n"), std::string::npos) << result.output;
    size_t first = result.output.find("\nstatus 0\n");
    ASSERT_NE(first, std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\nstatus 0\n", first + 1), std::string::npos) << result.output;
    EXPECT_TRUE(has(result.output, "leaving")) << result.output;
}

// 2.50 cannot be protected: the refusal reports nothing and comes at once.
TEST_F(SyncModeTest, RefusalReturnsAtOnce) {
    plug("old", "SYNC000000000250", "2.50");
    qmtest::ToolResult result = child("toggle");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(has(result.output, "status 501")) << result.output;
    EXPECT_TRUE(has(result.output, "leaving")) << result.output;
}

TEST_F(SyncModeTest, AfterFiniTheHandleOfAnIdIsDetached) {
    plug("cur", "SYNC00000000F1N1", "4.52");
    qmtest::ToolResult result = child("fini");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(has(result.output, "device 1")) << result.output;
    EXPECT_TRUE(has(result.output, "status 300")) << result.output;
}

// Through the reconnection on 4.2: the wait lasts until the drive is back, and a message
// posted to the caller's window beforehand is dispatched meanwhile.
TEST_F(SyncModeTest, WaitThroughAReconnectionDispatchesTheCallersMessages) {
    plug("old", "SYNC000000000420", "4.2");
    qmtest::ToolResult result = child("toggle");
    ASSERT_EQ(result.status, 0) << result.output;
    if (withoutReconnection(result.output))
        GTEST_SKIP() << "the transparent reconnection is not available in this build";
    EXPECT_TRUE(has(result.output, "dispatched 1")) << result.output;
    size_t first = result.output.find("\nstatus 0\n");
    ASSERT_NE(first, std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\nstatus 0\n", first + 1), std::string::npos) << result.output;
}

TEST_F(SyncModeTest, DriveThatNeverReturnsGives300AfterTheTimeOut) {
    plug("old", "SYNC00000000420N", "4.2");
    qmtest::ToolResult set = qmtest::runQmsim("drive set old reattach_ms=never");
    if (set.status != 0)
        GTEST_SKIP() << "the drive cannot be kept away in this build: " << set.output;
    qmtest::ToolResult result = child("toggle");
    ASSERT_EQ(result.status, 0) << result.output;
    if (withoutReconnection(result.output))
        GTEST_SKIP() << "the transparent reconnection is not available in this build";
    EXPECT_TRUE(has(result.output, "status 300")) << result.output;
}

// A second request while the reconnection of the first runs is refused at once.
TEST_F(SyncModeTest, OppositeRequestDuringAReconnectionGives104AtOnce) {
    plug("old", "SYNC00000000420O", "4.2");
    qmtest::ToolResult result = child("opposite");
    ASSERT_EQ(result.status, 0) << result.output;
    if (withoutReconnection(result.output))
        GTEST_SKIP() << "the transparent reconnection is not available in this build";
    size_t first = result.output.find("\nstatus 0\n");
    ASSERT_NE(first, std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\nstatus 104\n", first), std::string::npos) << result.output;
    EXPECT_TRUE(has(result.output, "late-report 0")) << result.output;
}

// A WM_QUIT during the wait: 104, the quit message still queued, and the report that comes
// later touches nothing of the caller's (the helper runs under the sanitizers in their build).
TEST_F(SyncModeTest, QuitDuringAWaitGives104AndTheLateReportIsHarmless) {
    plug("old", "SYNC00000000420Q", "4.2");
    qmtest::ToolResult result = child("quit");
    ASSERT_EQ(result.status, 0) << result.output;
    if (withoutReconnection(result.output))
        GTEST_SKIP() << "the transparent reconnection is not available in this build";
    EXPECT_TRUE(has(result.output, "status 104")) << result.output;
    EXPECT_TRUE(has(result.output, "quit-queued 1")) << result.output;
    EXPECT_TRUE(has(result.output, "leaving")) << result.output;
}

} // namespace
