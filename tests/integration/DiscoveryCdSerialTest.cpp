// Without raw device access a drive is identified by the file "serial" in the root of its CD
// area: the factory image of "qmsim drive create --cd" holds it (40 bytes); a 39-byte file
// identifies nothing.
#include "ChildProcess.h"
#include "DiscoverySupport.h"
#include "ToolkitMachine.h"

#include "SDK.h"
#include "ZYKSDK.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zyktest::CapturingSink;
using zyktest::RecordingListener;

// Checks before each sleep and once more after the last, so a condition met during the final sleep
// still counts. The default allows 2000 sleeps of 250 ms, 500 seconds of machine time.
template <class Pred> bool waitUntil(Pred pred, int tries = 2000) {
    for (int i = 0; i < tries; ++i) {
        if (pred())
            return true;
        Sleep(250); // machine time
    }
    return pred();
}

class DiscoveryCdSerialTest : public zyktest::ToolkitMachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions options;
        options.timeScale = "1/50";
        return options;
    }
    // The sink is added before ZYKSDKInit so that lines logged during start-up are kept as well.
    // The same 0x800 goes to the machine adoption and to the SDK.
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        zyktest::adoptMachine(0x800); // no raw device access
        zyk::CLogger::Instance()->addSink("cd-serial-test", &m_sink);
        unsigned int flags = 0x800;
        zyk::ZYKSDKInit(&flags);
    }
    // The reverse of SetUp: the SDK is shut down while the sink is still registered, and the sink
    // is unregistered before the member it points to is destroyed.
    void TearDown() override {
        zyk::ZYKSDKFini();
        zyk::CLogger::Instance()->removeSink("cd-serial-test");
        ToolkitMachineTest::TearDown();
    }
    // Runs the simulator with the given arguments; a non-zero status is a fatal failure that
    // prints the program's output.
    void run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QMSIM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        ASSERT_EQ(qmtest::runProgram(argv, &output), 0) << output;
    }

    CapturingSink m_sink;
};

TEST_F(DiscoveryCdSerialTest, FactoryCdImageIdentifiesTheDrive) {
    RecordingListener listener;
    // Listening starts before the plug, so the arrival cannot be missed.
    listener.startListening();
    run({"drive", "create", "cd", "--capacity", "16M", "--no-hid", "--cd", "8M", "--serial",
         "CDSERIAL00000001"});
    run({"plug", "cd"});
    ASSERT_TRUE(listener.waitFor(0, 1)) << "the CD volume was not reported";
    auto heard = listener.heard();
    EXPECT_EQ(heard.front().serial, "CDSERIAL00000001");
    EXPECT_TRUE(m_sink.contains("CDeviceValidatorCD - device CDSERIAL00000001 validation ok"));
    EXPECT_NE(heard.front().device, nullptr);
}

TEST_F(DiscoveryCdSerialTest, SerialFileOfThirtyNineBytesIsAnInvalidDevice) {
    run({"drive", "create", "short", "--capacity", "16M", "--no-hid", "--cd", "8M"});
    const std::filesystem::path dir = machine().root() / "shortcd";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so all 39 bytes are on disk before
    // the next command reads the directory. Binary mode keeps the length exact.
    std::ofstream(dir / "serial", std::ios::binary) << std::string(39, 'S');
    run({"drive", "cd", "short", "put", dir.string()});
    RecordingListener listener;
    listener.startListening();
    run({"plug", "short"});
    // Waiting for the rejection first gives the zero count below its meaning: without it, zero
    // could just mean that the drive had not been examined yet.
    EXPECT_TRUE(waitUntil([this] { return m_sink.contains("invalid device"); }));
    EXPECT_EQ(listener.count(0), 0u);
}

} // namespace
