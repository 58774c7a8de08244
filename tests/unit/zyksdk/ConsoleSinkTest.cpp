// The console sink: lines with a line break to the console, every line to the debugger
// output, and a console of its own for a process that has none.
#include "ConsoleSink.h"
#include "Logger.h"
#include "qmplatform/testing.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ConsoleSinkTest : public ::testing::Test {
protected:
    void TearDown() override {
        qmplat::stopDebugCapture();
        if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr)
            AllocConsole();
    }
};

TEST_F(ConsoleSinkTest, WritesLinesToTheConsoleAndTheDebuggerOutput) {
    zyk::CConsoleSink sink;
    EXPECT_FALSE(sink.allocatedConsole()) << "the process has a console";
    EXPECT_EQ(sink.consoleHandle(), GetStdHandle(STD_OUTPUT_HANDLE));
    qmplat::startDebugCapture();
    testing::internal::CaptureStdout();
    sink.write(zyk::LOG_INFO, "first line");
    sink.writeIfEnabled(zyk::LOG_ERROR, "second line");
    sink.writeIfEnabled(zyk::LOG_ERROR, nullptr);
    sink.setEnabled(false);
    sink.writeIfEnabled(zyk::LOG_ERROR, "not written");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "first line\r\nsecond line\r\n");
    EXPECT_EQ(qmplat::takeDebugCapture(), (std::vector<std::string>{"first line", "second line"}));
}

TEST_F(ConsoleSinkTest, AProcessWithoutAConsoleGetsOneForTheSinksLifetime) {
    ASSERT_TRUE(FreeConsole());
    {
        zyk::CConsoleSink sink;
        EXPECT_TRUE(sink.allocatedConsole());
        ASSERT_NE(sink.consoleHandle(), nullptr);
        EXPECT_EQ(sink.consoleHandle(), GetStdHandle(STD_OUTPUT_HANDLE));
        testing::internal::CaptureStdout();
        sink.write(zyk::LOG_INFO, "on its own console");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "on its own console\r\n");
    }
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), nullptr) << "freed with the sink";

    // The console gone under the sink: nothing reaches the old handle, the lines still reach
    // the debugger output.
    ASSERT_TRUE(AllocConsole());
    zyk::CConsoleSink sink;
    EXPECT_FALSE(sink.allocatedConsole());
    ASSERT_TRUE(FreeConsole());
    qmplat::startDebugCapture();
    testing::internal::CaptureStdout();
    sink.write(zyk::LOG_INFO, "debugger only");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(qmplat::takeDebugCapture(), (std::vector<std::string>{"debugger only"}));
}

} // namespace
