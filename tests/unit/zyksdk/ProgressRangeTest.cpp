#include "ProgressRange.h"
#include "StatusCallback.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

class RecordingProgress : public zyk::CProgressCallback {
public:
    void progress(int percent) override { reported.push_back(percent); }
    std::vector<int> reported;
};

class ThrowingProgress : public zyk::CProgressCallback {
public:
    void progress(int) override {
        ++calls;
        throw std::runtime_error("client failure");
    }
    int calls = 0;
};

} // namespace

TEST(ProgressRangeTest, MapsIncrementsIntoTheClientRange) {
    struct Case {
        int low, high;
        std::vector<int> increments;
        std::vector<int> reported;
    } cases[] = {
        // The single-precision 0.01 makes whole products one less.
        {50, 100, {10, 10, 100}, {54, 58, 107}},
        {0, 49, {100}, {48}},
        {0, 100, {25, 25, 25, 25}, {24, 48, 72, 96}},
        {0, 100, {100, 100}, {99, 99}}, // 100 resets the total
        {10, 10, {50}, {10}},
        {0, 1000, {33}, {329}},
        {100, 0, {10}, {91}}, // a falling range: -9.99... truncated toward zero
        {0, 40000, {100}, {static_cast<int16_t>(39999)}},
        {0, 100, {0x10005}, {4}}, // only the low 16 bits of the share count
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        RecordingProgress client;
        zyk::CProgressRange range(&client, c.low, c.high);
        for (int p : c.increments)
            range.progress(p);
        EXPECT_EQ(client.reported, c.reported);
    }
}

TEST(ProgressRangeTest, WithoutClientNothingHappens) {
    zyk::CProgressRange range(nullptr, 0, 100);
    range.progress(50); // must not crash
    RecordingProgress client;
    zyk::CProgressRange later(&client, 0, 100);
    later.progress(50);
    EXPECT_EQ(client.reported, std::vector<int>{49});
}

TEST(ProgressRangeTest, CallersSwallowClientExceptions) {
    ThrowingProgress client;
    zyk::CProgressCallbackCaller caller(&client);
    EXPECT_NO_THROW(caller.progress(10));
    EXPECT_EQ(client.calls, 1);
    zyk::CProgressCallbackCaller none(nullptr);
    EXPECT_NO_THROW(none.progress(10));
}
