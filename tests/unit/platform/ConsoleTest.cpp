// The process's console: standard handles, detaching and attaching, console output.
#include "win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Leaves the process attached to its console whatever a test did.
class ConsoleTest : public ::testing::Test {
protected:
    // The console belongs to the whole process, so a test that stopped while detached would spoil
    // the ones after it. A null output handle is the sign of being detached.
    void TearDown() override {
        if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr)
            AllocConsole();
    }
};

TEST_F(ConsoleTest, StandardHandlesOfAnAttachedProcess) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out) << "the same handle while attached";
    EXPECT_NE(GetStdHandle(STD_ERROR_HANDLE), out);
    EXPECT_NE(GetStdHandle(STD_INPUT_HANDLE), nullptr);
    SetLastError(0xdeadbeef);
    // An unknown handle number answers INVALID_HANDLE_VALUE, which differs from the null of a
    // detached process.
    EXPECT_EQ(GetStdHandle(7), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(AllocConsole()) << "a console already";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

    testing::internal::CaptureStdout();
    DWORD written = 0;
    // The result is kept and checked only after the capture has ended, so that a failure message
    // can't land in the captured text.
    BOOL ok = WriteConsoleA(out, "hello console", 13, &written, nullptr);
    std::string captured = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_EQ(written, 13u);
    EXPECT_EQ(captured, "hello console");

    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WriteConsoleA(GetStdHandle(STD_INPUT_HANDLE), "x", 1, &written, nullptr)) << "input handle";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    // A valid handle of another kind must be refused as well, not just closed or input handles.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(WriteConsoleA(event, "x", 1, &written, nullptr)) << "not a console";
    CloseHandle(event);
}

// Goes through a full detach and attach, and checks that the old handle stays dead while the new
// one works.
TEST_F(ConsoleTest, FreeDetachesAndAllocAttachesAgain) {
    HANDLE before = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(FreeConsole());
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), nullptr);
    // Starts at 7 so that the check for 0 proves the failed write cleared it.
    DWORD written = 7;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WriteConsoleA(before, "x", 1, &written, nullptr)) << "closed with the console";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(written, 0u);
    // Detaching twice fails with another error than attaching twice, which gives
    // ERROR_ACCESS_DENIED in the test above.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(FreeConsole());
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    ASSERT_TRUE(AllocConsole());
    HANDLE after = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before) << "handles are not reused";
    testing::internal::CaptureStdout();
    BOOL ok = WriteConsoleA(after, "back", 4, &written, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "back");
    EXPECT_TRUE(ok);
}

} // namespace
