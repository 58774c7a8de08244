/*
 * Checks zyk::statusText against the captured log: a code with a text must log no alert, while a
 * code without one must return null and log a single assertion alert.
 */
#include "CaptureSink.h"

#include "ZYKStatus.h"

#include <gtest/gtest.h>

#include <string>

using StatusTest = zyktest::LoggerCaptureTest;

TEST_F(StatusTest, EveryCodeHasItsText) {
    struct Case {
        ZYKStatus code;
        unsigned int value;
        const char* text;
    } cases[] = {
        {ZYK_OK, 0, "Ok"},
        {ZYK_OK_ALREADY, 1, "Ok, the device is already in the requested state"},
        {ZYK_WRONG_PARAMETERS, 100, "Wrong parameters"},
        {ZYK_WRONG_STATE, 101, "Device is not in the required state"},
        {ZYK_CONFIG_ERROR, 102, "Configuration Error"},
        {ZYK_PATH_ERROR, 103, "Path error"},
        {ZYK_ERROR_OCCURED, 104, "Error occured"},
        {ZYK_INTERNAL_ERROR, 105, "ZYK SDK internal error"},
        {ZYK_COMM_FAILURE, 200, "Communication failure"},
        {ZYK_AUTH_FAILURE, 201, "Authentication failure"},
        {ZYK_LOCK_FAILURE, 202, "Device lock failure"},
        {ZYK_FORMAT_FAILURE, 203, "Format failure"},
        {ZYK_HINT_FAILURE, 204, "Hint failure"},
        {ZYK_NOT_CONNECTED, 300, "Device is not connected"},
        {ZYK_NOT_READY, 301, "Device is not ready"},
        {ZYK_WRITE_PROTECTED, 302, "Device is not writable (write protected)"},
        {ZYK_HA_FULL, 400, "Hidden area is full"},
        {ZYK_DATA_NOT_FOUND, 401, "Data not found"},
        {ZYK_NOT_COMPLETED, 402, "Operation is not completed"},
        {ZYK_HA_WRONG_VERSION, 403, "Wrong hidden area version"},
        {ZYK_BUFFER_TOO_SMALL, 500, "Buffer too small"},
        {ZYK_NOT_SUPPORTED, 501, "Command is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Pins the number too, so renumbering a constant fails even when its text still matches.
        EXPECT_EQ(c.code, c.value);
        EXPECT_STREQ(zyk::statusText(c.code), c.text);
    }
    // The sink is not cleared inside the loop, so an alert from any code in the table fails this.
    EXPECT_TRUE(linesAt(zyk::LOG_ALERT).empty());
}

TEST_F(StatusTest, CodesWithoutTextAssertOnceAndGiveNull) {
    EXPECT_EQ(ZYK_SESSION_FAILURE, 205u);
    // 205 has a name but no row in the table above, and 2 falls in the gap between 1 and 100.
    for (ZYKStatus code : {ZYK_SESSION_FAILURE, 2u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        // Without this the second code would also see the first one's alert, giving 2 instead of
        // 1.
        m_sink.clear();
        EXPECT_EQ(zyk::statusText(code), nullptr);
        auto alerts = linesAt(zyk::LOG_ALERT);
        // Must be an ASSERT, because alerts[0] is read below.
        ASSERT_EQ(alerts.size(), 1u);
        // Searching back from position 0 can match only at the start, making this a prefix test.
        EXPECT_EQ(alerts[0].rfind("zyk_assert --- [false] (", 0), 0u) << alerts[0];
        EXPECT_NE(alerts[0].find("ZYKStatus.cpp:"), std::string::npos) << alerts[0];
    }
}
