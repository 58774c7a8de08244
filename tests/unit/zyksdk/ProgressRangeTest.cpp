/*
 * Checks how the progress of one job is mapped into the part of a client's scale that belongs to
 * it. A job reports shares, not positions: the range adds them up, stops the total at 100 and
 * reports low + (high - low) * total / 100. Calling finish reports high if that has not been
 * reached and lets the next job start from 0. A table of short cases compares the complete list of
 * reports, and separate tests cover long runs, repeated jobs, a missing client and a client that
 * throws.
 */
#include "ProgressRange.h"
#include "StatusCallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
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
        // Counted before the throw, so that a test can tell a swallowed exception from a call that
        // never reached the client.
        ++calls;
        throw std::runtime_error("client failure");
    }
    int calls = 0;
};

} // namespace

struct RangeCase {
    const char* name;
    int low, high;
    std::vector<int> increments;
    bool finish; // the job ends after the increments
    // The complete list in order, so a missing or an additional report fails the case as well as a
    // wrong value.
    std::vector<int> reported;
};

class ProgressRangeCases : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ProgressRangeCases, MapsIncrementsIntoTheClientRange) {
    const RangeCase& c = GetParam();
    RecordingProgress client;
    zyk::CProgressRange range(&client, c.low, c.high);
    for (int p : c.increments)
        range.progress(p);
    if (c.finish)
        range.finish();
    EXPECT_EQ(client.reported, c.reported);
}

// For 0..49 the shares 30, 30 and 33 make totals of 30, 60 and 93. The reports are 14, 29 and 45,
// each cut down from 14.7, 29.4 and 45.57, and finish adds the 49. A share keeps only its low 16
// bits, so 0x10005 counts as 5, and the report is cut to a signed 16-bit value. A range may fall:
// from 100 to 0, a share of 10 gives 90. Going past the whole does not start again: after 60 and
// 60, a further 5 still reports 100.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ProgressRangeCases,
    ::testing::Values(RangeCase{"TenthsOfTheUpperHalf", 50, 100, {10, 10, 100}, false, {55, 60, 100}},
                      RangeCase{"WholeJobReachesHigh", 0, 49, {100}, false, {49}},
                      RangeCase{"QuartersReachHigh", 0, 100, {25, 25, 25, 25}, false, {25, 50, 75, 100}},
                      RangeCase{"HundredStartsAgain", 0, 100, {100, 100}, false, {100, 100}},
                      RangeCase{"EmptyRange", 10, 10, {50}, false, {10}},
                      RangeCase{"WideRange", 0, 1000, {33}, false, {330}},
                      RangeCase{"FallingRange", 100, 0, {10}, false, {90}},
                      RangeCase{"SixteenBitReport", 0, 40000, {100}, false, {static_cast<int16_t>(40000)}},
                      RangeCase{"LowSixteenBitsOfTheShare", 0, 100, {0x10005}, false, {5}},
                      // Small shares of a 0..49 range: adding truncated steps would stay at 0 for ever.
                      RangeCase{"SmallSharesAddUp", 0, 49, {1, 1, 1, 1}, false, {0, 0, 1, 1}},
                      RangeCase{"SharesPastTheWholeStopAtHigh", 50, 100, {60, 60, 5}, false, {80, 100, 100}},
                      // The formatter's shares end below 100: the end of the job reports high.
                      RangeCase{"FinishAfterShortShares", 0, 49, {30, 30, 33}, true, {14, 29, 45, 49}},
                      RangeCase{"FinishAfterHighReportsNothingMore", 50, 100, {100}, true, {100}},
                      RangeCase{"FinishWithoutShares", 50, 100, {}, true, {100}},
                      RangeCase{"FinishThenANewJob", 0, 100, {40}, true, {40, 100}}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST(ProgressRangeTest, ManySmallSharesNeverFallAndEndAtHigh) {
    // A large FAT reports a share of 1 per piece; 97 of them, then the end of the job.
    for (const auto& [low, high] : {std::pair{0, 49}, std::pair{50, 100}, std::pair{0, 100}}) {
        SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
        RecordingProgress client;
        zyk::CProgressRange range(&client, low, high);
        for (int i = 0; i < 97; ++i)
            range.progress(1);
        // The 97 shares stop short of the whole, so only this call can bring the last report to
        // high.
        range.finish();
        ASSERT_FALSE(client.reported.empty());
        EXPECT_TRUE(std::is_sorted(client.reported.begin(), client.reported.end()));
        EXPECT_GE(client.reported.front(), low);
        // Index 96 is the report for the last share. For 0..49 it is 47, from 49 * 97 / 100 =
        // 47.53; for 50..100 it is 98. Adding up shares that were each cut to whole numbers would
        // have stayed at low in both.
        EXPECT_EQ(client.reported[96], low + (high - low) * 97 / 100);
        EXPECT_EQ(client.reported.back(), high);
    }
}

TEST(ProgressRangeTest, FinishAgainAfterANewJobReportsHighAgain) {
    RecordingProgress client;
    zyk::CProgressRange range(&client, 0, 100);
    range.progress(50);
    range.finish();
    range.progress(50); // the total started again from 0
    range.finish();
    EXPECT_EQ(client.reported, (std::vector<int>{50, 100, 50, 100}));
}

TEST(ProgressRangeTest, WithoutClientNothingHappens) {
    zyk::CProgressRange range(nullptr, 0, 100);
    range.progress(50); // must not crash
    RecordingProgress client;
    // Each range keeps its own total: the 50 given to the range without a client does not count
    // here, or this would report 100.
    zyk::CProgressRange later(&client, 0, 100);
    later.progress(50);
    EXPECT_EQ(client.reported, std::vector<int>{50});
    zyk::CProgressRange none(nullptr, 0, 100);
    none.finish(); // must not crash either
}

TEST(ProgressRangeTest, CallersSwallowClientExceptions) {
    ThrowingProgress client;
    zyk::CProgressCallbackCaller caller(&client);
    // The client's exception must end inside the caller object, so that a failing display cannot
    // break off the work being reported. The count below proves that the client was really called.
    EXPECT_NO_THROW(caller.progress(10));
    EXPECT_EQ(client.calls, 1);
    zyk::CProgressCallbackCaller none(nullptr);
    EXPECT_NO_THROW(none.progress(10));
}
