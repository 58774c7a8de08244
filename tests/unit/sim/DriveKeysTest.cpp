// The drive's session key pair: made once, kept private in the drive folder, and usable as
// raw RSA with the exponent of its firmware.
#include "sim/drive/DriveKeys.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <sys/stat.h>

using namespace qmsim;

namespace {

struct ExponentCase {
    const char* name;
    const char* firmware;
    uint32_t exponent;
};

class DriveKeysTest : public ::testing::TestWithParam<ExponentCase> {};

TEST_P(DriveKeysTest, PairIsKeptPrivatelyAndInvertsItself) {
    qmtest::TempDir dir("drive-keys");
    // The firmware version decides the exponent: 4.52 uses 3 and 4.20 uses 65537.
    EXPECT_EQ(driveKeyExponent(GetParam().firmware), GetParam().exponent);
    DriveKeyPair keys;
    std::string error;
    ASSERT_TRUE(driveKeyPair(dir.str(), GetParam().exponent, keys, error)) << error;
    EXPECT_TRUE(usableModulus(keys.modulus.data()));

    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / KEY_FILE).c_str(), &st), 0);
    // The mask keeps the permission bits alone. The file holds the private exponent, so only its
    // owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second reading finds the same pair.
    DriveKeyPair again;
    ASSERT_TRUE(driveKeyPair(dir.str(), GetParam().exponent, again, error)) << error;
    EXPECT_EQ(again.modulus, keys.modulus);
    EXPECT_EQ(again.privateExponent, keys.privateExponent);

    for (int round = 0; round < 4; ++round) {
        RsaBlock message{}, signature{}, back{};
        ASSERT_EQ(RAND_bytes(message.data(), 63), 1);
        // Blocks are little-endian, so the last byte is the highest. Zero there keeps the random
        // number below the modulus, as rsaPublic requires of its input.
        message[63] = 0;
        ASSERT_TRUE(rsaPrivate(keys, message.data(), signature.data()));
        ASSERT_TRUE(rsaPublic(signature.data(), keys.modulus.data(), GetParam().exponent, back.data()));
        EXPECT_EQ(back, message);
    }
}

INSTANTIATE_TEST_SUITE_P(Firmware, DriveKeysTest,
                         ::testing::Values(ExponentCase{"Current", "4.52", 3},
                                           ExponentCase{"Older", "4.20", 65537}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriveKeys, PairOfAnotherExponentIsReplacedAndBadInputRefused) {
    qmtest::TempDir dir("drive-keys");
    DriveKeyPair three, other;
    std::string error;
    ASSERT_TRUE(driveKeyPair(dir.str(), 3, three, error)) << error;
    // The same folder is asked for another exponent. The stored pair does not fit it, so a new
    // pair with a new modulus takes its place.
    ASSERT_TRUE(driveKeyPair(dir.str(), 65537, other, error)) << error;
    EXPECT_NE(three.modulus, other.modulus);
    // 5 is the exponent of neither firmware generation, and the refusal comes with a reason.
    EXPECT_FALSE(driveKeyPair(dir.str(), 5, other, error));
    EXPECT_FALSE(error.empty());

    RsaBlock even = three.modulus, out{};
    // Byte 0 is the lowest, so clearing its lowest bit makes the modulus even.
    even[0] &= 0xFE;
    // The number 1 is below the modulus, so the refusal that follows can only come from the
    // modulus being even.
    RsaBlock one{};
    one[0] = 1;
    EXPECT_FALSE(rsaPublic(one.data(), even.data(), 3, out.data()));
    EXPECT_FALSE(usableModulus(even.data()));
    // A block not below the modulus is refused.
    EXPECT_FALSE(rsaPublic(three.modulus.data(), three.modulus.data(), 3, out.data()));
    // Neither refused call has left anything in the output block.
    EXPECT_EQ(out, RsaBlock{});
}

} // namespace
