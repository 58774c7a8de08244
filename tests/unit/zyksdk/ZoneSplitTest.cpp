// The zone split: firmware branches, geometry search in both directions, refused requests.
#include "DiskUtils.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    int line;
    const char* firmware;
    unsigned sizeBytes;
    unsigned totalSectors;
    unsigned unit;
    int direction;
    ZYKStatus status;
    unsigned first;
    unsigned second;
};

constexpr unsigned MiB512 = 512u * 512u; // bytes of one 512-sector unit

const SplitCase CASES[] = {
    // The worked examples: current firmware and the old one that reports one unit more.
    {__LINE__, "4.52", 512000000u, 2000000u, 512, 0, ZYK_OK, 1953, 1952},
    {__LINE__, "4.20", 512000000u, 2000000u, 512, 0, ZYK_OK, 1953, 1951},
    // The smallest zone old firmware can be given: one unit, asked as one unit and a first
    // count of nothing.
    {__LINE__, "4.20", 1u * 2048u * 512u, 100u * 2048u, 2048, 0, ZYK_OK, 1, 97},
    {__LINE__, "4.20", 1u * MiB512, 3906u * 512u, 512, 0, ZYK_OK, 1, 3903},
    // A first count of nothing is a candidate like any other.
    {__LINE__, "4.52", 0u, 100u * 2048u, 2048, 0, ZYK_OK, 0, 99},
    {__LINE__, "4.30", 1000u, 100u * 2048u, 2048, 0, ZYK_OK, 0, 93},
    // 4.30 to 4.40 keep 7 units aside; the first zone plus them must fit too.
    {__LINE__, "4.30", 50u * 2048u * 512u, 100u * 2048u, 2048, 0, ZYK_OK, 50, 43},
    // The exact-split firmware give the second zone all the rest.
    {__LINE__, "4.70E", 60u * 2048u * 512u, 100u * 2048u, 2048, 0, ZYK_OK, 60, 40},
    {__LINE__, "4.50", 60u * 2048u * 512u, 100u * 2048u, 2048, 0, ZYK_OK, 60, 40},
    {__LINE__, "4.60", 60u * 2048u * 512u, 100u * 2048u, 2048, 0, ZYK_OK, 60, 40},
    // 4.51 with a second zone below 4 units reports no first zone.
    {__LINE__, "4.51", 96u * 2048u * 512u, 100u * 2048u, 2048, 0, ZYK_OK, 0, 3},
    {__LINE__, "4.52", 96u * 2048u * 512u, 100u * 2048u, 2048, 0, ZYK_OK, 96, 3},
    // 1030 units have no geometry; the search moves one unit either way.
    {__LINE__, "4.52", 1030u * MiB512, 3000u * 512u, 512, 0, ZYK_OK, 1031, 1968},
    {__LINE__, "4.52", 1030u * MiB512, 3000u * 512u, 512, 1, ZYK_OK, 1029, 1970},
    // An unknown direction changes nothing, so no candidate fits.
    {__LINE__, "4.52", 1030u * MiB512, 3000u * 512u, 512, 2, ZYK_WRONG_PARAMETERS, 0, 0},
    // Counts this large never have a geometry: nothing fits in 19 candidates.
    {__LINE__, "4.52", 16300u * MiB512, 32600u * 512u, 512, 0, ZYK_WRONG_PARAMETERS, 0, 0},
    // Larger than the device: both counts are the limit.
    {__LINE__, "4.20", 101u * 2048u * 512u, 100u * 2048u, 2048, 0, ZYK_WRONG_PARAMETERS, 100, 100},
    {__LINE__, "4.30", 101u * 2048u * 512u, 100u * 2048u, 2048, 0, ZYK_WRONG_PARAMETERS, 93, 93},
    {__LINE__, "4.30", 100u * 2048u * 512u, 100u * 2048u, 2048, 0, ZYK_WRONG_PARAMETERS, 93, 93},
};

TEST(ZoneSplit, Table) {
    for (const auto& c : CASES) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " firmware " << c.firmware);
        unsigned first = 12345, second = 54321;
        EXPECT_EQ(zyk::CDiskUtils::zoneSplit(zyk::CVersion(c.firmware), c.sizeBytes, c.totalSectors, c.unit,
                                             first, second, c.direction),
                  c.status);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

// A request as large as the device leaves no second zone, and an empty request leaves old
// firmware (which subtracts a unit) a first zone below nothing: both are refused instead of
// wrapping the unsigned counts into a huge "fit".
TEST(ZoneSplit, SplitsBelowNothingAreRefused) {
    struct Case {
        const char* firmware;
        unsigned units;
    } refused[] = {{"4.20", 0}, {"4.20", 100}, {"4.30", 100}, {"4.50", 100}, {"4.52", 100}, {"4.70E", 100}};
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.firmware << ", " << c.units << " units");
        unsigned first = 7, second = 7;
        EXPECT_EQ(zyk::CDiskUtils::zoneSplit(zyk::CVersion(c.firmware), c.units * 2048u * 512u, 100u * 2048u,
                                             2048, first, second, 0),
                  ZYK_WRONG_PARAMETERS);
        EXPECT_TRUE(first < 100 && second < 100) << first << " " << second;
    }
    // Searching towards the second zone never takes the first below nothing.
    unsigned first = 7, second = 7;
    EXPECT_EQ(
        zyk::CDiskUtils::zoneSplit(zyk::CVersion("4.52"), 0u, 1030u * 512u + 512u, 512, first, second, 1),
        ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(zyk::CDiskUtils::zoneSplit(zyk::CVersion("4.52"), 1u << 20, 1u << 20, 0, first, second, 0),
              ZYK_WRONG_PARAMETERS);
}

TEST(ZoneSplit, GeometryFitNeedsADivisorBelow64WithFewerThan1023Cylinders) {
    EXPECT_TRUE(zyk::CDiskUtils::geometryFits(1953, 512));   // 7816 = 8 x 977
    EXPECT_TRUE(zyk::CDiskUtils::geometryFits(1952, 512));   // 7812 = 9 x 868
    EXPECT_FALSE(zyk::CDiskUtils::geometryFits(1030, 512));  // 4124 = 4 x 1031
    EXPECT_FALSE(zyk::CDiskUtils::geometryFits(1030, 2048)); // 2062 = 2 x 1031
    EXPECT_TRUE(zyk::CDiskUtils::geometryFits(1031, 2048));  // 2064 = 3 x 688
    EXPECT_FALSE(zyk::CDiskUtils::geometryFits(40000, 2048));
}

} // namespace
