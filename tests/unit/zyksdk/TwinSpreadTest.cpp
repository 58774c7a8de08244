// The spreading of the 14-byte computer identity into 16 bytes of seven bits each.
#include "TwinImpl.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using zyk::CTwinImpl;

namespace {

struct SpreadCase {
    const char* name;
    std::array<unsigned char, 14> id;
    std::array<unsigned char, 16> spread;
};

std::array<unsigned char, 14> filled(unsigned char b) {
    std::array<unsigned char, 14> a;
    a.fill(b);
    return a;
}

std::array<unsigned char, 16> filled16(unsigned char b) {
    std::array<unsigned char, 16> a;
    a.fill(b);
    return a;
}

const SpreadCase CASES[] = {
    {"AllOnes", filled(0xFF), filled16(0xFE)},
    {"AllZeros", filled(0x00), filled16(0x00)},
    {"TopBitOnly", {0x80}, {0x80}},
    // Bit 7 (the lowest of byte 0) is the first bit of output byte 1.
    {"EighthBit", {0x01}, {0x00, 0x80}},
    // The last identity bit (111) lands in bit 1 of output byte 15.
    {"LastBit",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}},
    // 0xAA 0x55...: alternating bits keep alternating across the seven-bit groups.
    {"Alternating",
     {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
     {0xAA, 0x54, 0xAA, 0x54, 0xAA, 0x54, 0xAA, 0x54, 0xAA, 0x54, 0xAA, 0x54, 0xAA, 0x54, 0xAA, 0x54}},
};

class TwinSpreadTest : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(TwinSpreadTest, SpreadsSevenBitsPerOutputByte) {
    // Two guard bytes after the identity: only 14 bytes may be read.
    unsigned char in[16];
    std::copy(GetParam().id.begin(), GetParam().id.end(), in);
    in[14] = in[15] = 0xFF;
    unsigned char out[16];
    std::fill(out, out + 16, 0x5A);
    ASSERT_EQ(CTwinImpl::spreadPCId(in, out), ZYK_OK);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i], GetParam().spread[i]) << "byte " << i;
        EXPECT_EQ(out[i] & 1, 0) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Identities, TwinSpreadTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TwinObject, NullArgumentsAreRefusedAndACopyIsNotTwinned) {
    unsigned char buf[16] = {};
    EXPECT_EQ(CTwinImpl::spreadPCId(nullptr, buf), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(CTwinImpl::spreadPCId(buf, nullptr), ZYK_WRONG_PARAMETERS);
    CTwinImpl twin;
    EXPECT_FALSE(twin.isTwinned());
    EXPECT_EQ(twin.unregisterTwin(), ZYK_WRONG_STATE) << "a fresh object is not twinned";
    EXPECT_EQ(twin.registerTwin(nullptr, buf), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(twin.getTwinData(buf, nullptr, buf), ZYK_WRONG_PARAMETERS);
}

} // namespace
