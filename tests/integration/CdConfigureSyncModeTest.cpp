// Init flag 0x400 in a process of its own: CCD::configureCD waits for the reconnection's report
// while the caller's window keeps being served, and returns the code reported.
#include "ChildProcess.h"
#include "DriveFixture.h"
#include "ToolkitMachine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CdConfigureSyncModeTest : public zyktest::ToolkitMachineTest {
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
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        qmsim::DriveProfile profile = qmtest::testDriveProfile("SYNC0000000CD430", 16ull << 20);
        profile.capacityBytes = 256ull << 20;
        profile.firmware = "4.30";
        profile.hid = false;
        qmtest::makeDrive(machine(), "cd", profile);
        ASSERT_EQ(
            qmtest::runProgram({QMSIM_BINARY, "drive", "state", "cd", "config_mode=3", "config_flags=65280"}),
            0);
        ASSERT_FALSE(qmtest::plugDrive("cd").empty());
    }
    static qmtest::ToolResult child() { return qmtest::runTool(std::string(ZYK_TEST_HELPER) + " sync cd"); }
    static bool has(const std::string& output, const std::string& line) {
        return output.find(line + "\n") != std::string::npos;
    }
};

struct SyncCase {
    const char* name;
    const char* reattachMs;
    const char* status; // the line the child prints for the call
};

class CdConfigureSyncModeCases : public CdConfigureSyncModeTest,
                                 public ::testing::WithParamInterface<SyncCase> {};

TEST_P(CdConfigureSyncModeCases, ReturnsTheReportedCode) {
    const SyncCase& c = GetParam();
    ASSERT_EQ(
        qmtest::runProgram({QMSIM_BINARY, "drive", "set", "cd", std::string("reattach_ms=") + c.reattachMs}),
        0);
    qmtest::ToolResult result = child();
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(has(result.output, c.status)) << result.output;
    EXPECT_TRUE(has(result.output, "dispatched 1")) << "the window was served during the wait\n"
                                                    << result.output;
    EXPECT_TRUE(has(result.output, "leaving")) << result.output;
    // Either way the drive took the configuration before it left.
    qmtest::ToolResult state = qmtest::runQmsim("drive state cd");
    EXPECT_NE(state.output.find("config_mode = 2"), std::string::npos) << state.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, CdConfigureSyncModeCases,
                         ::testing::Values(SyncCase{"BackInTime", "3000", "status 0"},
                                           SyncCase{"BackTooLate", "70000", "status 300"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
