// The drive's cipher engine (0x0114, 0x0116, 0x0117), its random bytes (0x0307), its layout
// word (0x0410) and its signature of a challenge under the exponent 3 on every firmware.
#include "DriveTestSupport.h"
#include "sim/drive/DriveKeys.h"
#include "sim/drive/SessionState.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <vector>

namespace {

using namespace drivetest;
using Bytes = std::vector<uint8_t>;

// Sends the drive's private commands as a host would and checks the answers against libcrypto or
// the profile. make builds a drive for one firmware and cipher type. pieceIn then sends key and
// piece in a single data phase, and pieceOut fetches the result, which the drive gives out once
// and only for the length of the last piece. reference works out the bytes to expect from the same
// key, so a test can compare both sides. The key travels with each piece, so no key has to be
// loaded beforehand.
class CryptoDriveTest : public DriveTest {
protected:
    // Tests call this again halfway to go on with another firmware or type; keys and pieces live
    // in the test and carry over.
    void make(const char* firmware, uint32_t cryptoType, uint32_t modeFlags = 0, uint32_t layout = 1) {
        qmsim::DriveProfile p = testProfile(firmware);
        p.cryptoType = cryptoType;
        p.modeFlags = modeFlags;
        p.layoutInfo = layout;
        makeDrive(p);
    }
    // Two 16-bit words, low byte first: params16(1, 520) gives 01 00 08 02.
    static std::vector<uint8_t> params16(uint16_t a, uint16_t b = 0) {
        return {uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8)};
    }
    // Mode 1 enciphers and 0 deciphers. The command names the length of the piece alone, while the
    // data phase also carries the key in front: with a 24-byte key, a piece of 512 makes 536
    // bytes.
    qmsim::ScsiResult pieceIn(uint16_t mode, const Bytes& key, const Bytes& piece) {
        Bytes data = key;
        data.insert(data.end(), piece.begin(), piece.end());
        return out(vendorCdb(0x0116, params16(mode, uint16_t(piece.size()))), data);
    }
    // The host's buffer is 512 bytes, the largest piece, whatever length is asked for, so callers
    // cut the reply to the piece before they compare it.
    Reply pieceOut(uint16_t length) { return in(vendorCdb(0x0117, params16(length)), 512); }

    // The piece run by libcrypto on the test's side, each piece on its own with a zero IV.
    static Bytes reference(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& piece, bool encipher) {
        // The EVP calls may write a block more than they were given, hence the slack; the resize
        // at the end cuts it to what was written.
        Bytes result(piece.size() + 32);
        unsigned char iv[16] = {};
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        int n = 0, tail = 0;
        EXPECT_EQ(EVP_CipherInit_ex(c, cipher, nullptr, key.data(), iv, encipher ? 1 : 0), 1);
        // Without this, enciphering 8 bytes with triple DES would give 16, and deciphering would
        // look for padding the drive does not add. The final call then fails unless the piece is a
        // whole number of blocks.
        EVP_CIPHER_CTX_set_padding(c, 0);
        EXPECT_EQ(EVP_CipherUpdate(c, result.data(), &n, piece.data(), int(piece.size())), 1);
        EXPECT_EQ(EVP_CipherFinal_ex(c, result.data() + n, &tail), 1);
        EVP_CIPHER_CTX_free(c);
        result.resize(size_t(n + tail));
        return result;
    }
    static Bytes randomBytes(size_t n) {
        Bytes b(n);
        RAND_bytes(b.data(), int(n));
        return b;
    }
};

// The type goes into the profile's cryptoType. The piece has to be a multiple of the cipher's
// block, 16 bytes for type 0 and 8 for the others, because reference runs without padding.
struct CipherCase {
    const char* name;
    uint32_t type;
    size_t piece;
};

class CipherEngineTest : public CryptoDriveTest, public ::testing::WithParamInterface<CipherCase> {};

// Enciphering is held against libcrypto; the drive's own output is then sent back and has to give
// the plain text again.
TEST_P(CipherEngineTest, PieceMatchesLibcryptoBothWaysAndIsAnsweredOnce) {
    const CipherCase& c = GetParam();
    make("4.30", c.type);
    const EVP_CIPHER* cipher = c.type == 0   ? EVP_aes_192_cbc()
                               : c.type == 1 ? EVP_des_ede3_ecb()
                                             : EVP_des_ede3_cbc();
    Bytes key = randomBytes(24), plain = randomBytes(c.piece);
    ASSERT_TRUE(pieceIn(1, key, plain).good());
    Reply enc = pieceOut(uint16_t(c.piece));
    ASSERT_TRUE(enc.result.good());
    Bytes got(enc.data.begin(), enc.data.begin() + long(c.piece));
    EXPECT_EQ(got, reference(cipher, key, plain, true));
    // The same length as before, so the refusal shows that the first fetch used the answer up.
    EXPECT_SENSE(pieceOut(uint16_t(c.piece)).result, qmsim::CommandSequenceError);

    ASSERT_TRUE(pieceIn(0, key, got).good());
    Reply dec = pieceOut(uint16_t(c.piece));
    ASSERT_TRUE(dec.result.good());
    EXPECT_EQ(Bytes(dec.data.begin(), dec.data.begin() + long(c.piece)), plain);
}

// 264 bytes are 33 blocks of 8, so the chaining is also tried on a piece shorter than the limit.
INSTANTIATE_TEST_SUITE_P(Types, CipherEngineTest,
                         ::testing::Values(CipherCase{"Aes192Cbc512", 0, 512},
                                           CipherCase{"TripleDesEcb8", 1, 8},
                                           CipherCase{"TripleDesEcb512", 1, 512},
                                           CipherCase{"TripleDesCbc264", 2, 264}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CryptoDriveTest, PiecesOutOfRuleAreRefused) {
    make("4.30", 1);
    Bytes key = randomBytes(24);
    // A length that is no multiple of 8, a piece above 512, a data phase that does not match
    // the piece, a mode other than 0 and 1.
    EXPECT_SENSE(pieceIn(1, key, randomBytes(12)), qmsim::sense::InvalidFieldInCdb);
    Bytes tooLong = key;
    // 520 is a multiple of 8 and the data phase fits it, so the limit of 512 is the one rule
    // broken.
    tooLong.resize(24 + 520);
    EXPECT_SENSE(out(vendorCdb(0x0116, params16(1, 520)), tooLong), qmsim::sense::ParameterListLengthError);
    Bytes data = key;
    // The data phase carries 16 bytes of piece while the command says 8.
    data.resize(24 + 16);
    EXPECT_SENSE(out(vendorCdb(0x0116, params16(1, 8)), data), qmsim::sense::ParameterListLengthError);
    EXPECT_SENSE(pieceIn(2, key, randomBytes(8)), qmsim::sense::InvalidFieldInCdb);
    // 0x0117 without a 0x0116, and for another length than the last piece.
    EXPECT_SENSE(pieceOut(8).result, qmsim::CommandSequenceError);
    // This piece is accepted and waiting, so the refusal of a fetch for 8 is about the length
    // alone.
    ASSERT_TRUE(pieceIn(1, key, randomBytes(16)).good());
    EXPECT_SENSE(pieceOut(8).result, qmsim::CommandSequenceError);

    // With type 3 the opcode itself is refused, although the same piece is in order for type 1.
    make("4.30", 3);
    EXPECT_SENSE(pieceIn(1, key, randomBytes(8)), qmsim::sense::InvalidOpcode);
}

TEST_F(CryptoDriveTest, TypeFlagsAndLayoutWordsComeFromTheProfile) {
    // The flags and the layout differ from the defaults of make, 0 and 1, so fixed answers would
    // be noticed.
    make("5.00", 2, 0x10100, 4);
    Reply info = priv(0x0114, 8);
    ASSERT_TRUE(info.result.good());
    EXPECT_EQ(le32(info.data, 0), 2u);
    EXPECT_EQ(le32(info.data, 4), 0x10100u);
    Reply layout = priv(0x0410, 12);
    ASSERT_TRUE(layout.result.good());
    EXPECT_EQ(le32(layout.data, 4), 4u);
    // 0x0410 is a generation-5 command, 0x0307 one of "4.3" on.
    make("4.30", 2);
    EXPECT_SENSE(priv(0x0410, 12).result, qmsim::sense::InvalidFieldInCdb);
    make("4.20", 2);
    EXPECT_SENSE(priv(0x0307, 64).result, qmsim::sense::InvalidFieldInCdb);
}

TEST_F(CryptoDriveTest, RandomBlocksDiffer) {
    make("4.30", 0);
    Reply a = priv(0x0307, 64), b = priv(0x0307, 64);
    ASSERT_TRUE(a.result.good());
    ASSERT_TRUE(b.result.good());
    EXPECT_NE(a.data, b.data);
    EXPECT_NE(a.data, Bytes(64, 0xEE));
}

class SignExponentTest : public CryptoDriveTest, public ::testing::WithParamInterface<const char*> {};

// The drive's signature is checked with e = 3 whatever the firmware, on the same modulus the
// handshake uses.
TEST_P(SignExponentTest, SignatureOpensWithExponentThree) {
    make(GetParam(), 3);
    Bytes challenge = randomBytes(64);
    // RSA gives a block back unchanged only if its number is below the modulus, so not all 64
    // bytes are left to chance.
    challenge[63] = 0;
    ASSERT_TRUE(out(vendorCdb(0x0103), challenge).good());
    Reply answer = priv(0x0104, 64);
    ASSERT_TRUE(answer.result.good());
    Reply modulus = priv(0x0101, 64);
    ASSERT_TRUE(modulus.result.good());
    qmsim::RsaBlock plain{};
    // All 64 bytes of the opened signature are compared with the challenge, so no padding or hash
    // may lie between them.
    ASSERT_TRUE(qmsim::rsaPublic(answer.data.data(), modulus.data.data(), 3, plain.data()));
    EXPECT_TRUE(std::equal(challenge.begin(), challenge.end(), plain.begin()));
    ASSERT_TRUE(out(vendorCdb(0x0109), {}).good());
    // The modulus stays the drive's one.
    Reply again = priv(0x0101, 64);
    EXPECT_EQ(again.data, modulus.data);
}

// Test names may not contain a dot, so "4.30" becomes fw4_30.
INSTANTIATE_TEST_SUITE_P(Firmware, SignExponentTest, ::testing::Values("3.50", "4.30"), [](const auto& info) {
    std::string s = info.param;
    std::replace(s.begin(), s.end(), '.', '_');
    return "fw" + s;
});

} // namespace

namespace {

TEST_F(CryptoDriveTest, ShortRuleCutsOnlyTheKthAnswer) {
    make("4.30", 1);
    std::string error;
    // The rule names the command, which of its answers to cut, and the bytes to leave: here the
    // second answer is cut to 10.
    ASSERT_TRUE(m_drive->faults().apply("short private:0x0307 2 10", error)) << error;
    EXPECT_EQ(priv(0x0307, 64).result.transferred, 64u);
    Reply cut = priv(0x0307, 64);
    // The cut answer still reports success; the host can tell only from the count transferred.
    EXPECT_TRUE(cut.result.good());
    EXPECT_EQ(cut.result.transferred, 10u);
    EXPECT_EQ(priv(0x0307, 64).result.transferred, 64u);
    // In turn: no byte count, a count that is no number, and an unknown target.
    for (const char* bad : {"short private:0x0307 1", "short private:0x0307 1 many", "short nothing 1 0"})
        EXPECT_FALSE(m_drive->faults().apply(bad, error)) << bad;
}

} // namespace
