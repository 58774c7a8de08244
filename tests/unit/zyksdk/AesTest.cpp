/*
 * Encrypts and decrypts with the toolkit's AES-128 and compares the results with published vectors
 * and with libcrypto, which acts as the reference for random input. Most checks go through
 * CRijndeal in the order setKey, encrypt or decrypt, release; one drives the block functions
 * beneath it with a key schedule of its own. Blocks are independent of each other (ECB), so a long
 * run must equal the same blocks done singly. The random generators have fixed seeds, so a failure
 * repeats with the same data. The count of keyed objects is shared by all CRijndeal objects, so it
 * is compared with a starting value.
 */
#include "AesCore.h"
#include "Rijndeal.h"

#include "CaptureSink.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using zyk::CRijndeal;

namespace {

// Takes two digits per byte, so "69c4" gives 0x69 and 0xC4. An odd digit at the end is dropped.
std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// libcrypto's AES-128-ECB without padding.
std::vector<unsigned char> opensslEcb(const std::vector<unsigned char>& key,
                                      const std::vector<unsigned char>& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The spare block covers the most that EVP_CipherUpdate may write; the final resize cuts the
    // buffer to what was produced. With padding off, the input must be whole blocks.
    std::vector<unsigned char> out(in.size() + 16);
    int len = 0;
    int fin = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(len + fin);
    return out;
}

std::vector<unsigned char> randomBytes(std::mt19937& rng, size_t n) {
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

} // namespace

// Decryption starts from the published cipher text, not from the output just made, so matching
// errors in both directions cannot cancel out.
TEST(Rijndeal, KnownAnswersBothWays) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        // FIPS-197 appendix C.1 and appendix B.
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        CRijndeal aes;
        aes.setKey(fromHex(c.key).data());
        auto plain = fromHex(c.plain);
        auto cipher = fromHex(c.cipher);
        std::vector<unsigned char> out(16);
        ASSERT_TRUE(aes.encrypt(plain.data(), out.data(), 16));
        EXPECT_EQ(out, cipher);
        ASSERT_TRUE(aes.decrypt(cipher.data(), out.data(), 16));
        EXPECT_EQ(out, plain);
    }
}

TEST(Rijndeal, MatchesLibcryptoOnRandomKeysAndData) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        auto key = randomBytes(rng, 16);
        // Gives 1 to 40 blocks, that is 16 to 640 bytes.
        auto data = randomBytes(rng, 16 * (1 + rng() % 40));
        CRijndeal aes;
        aes.setKey(key.data());
        std::vector<unsigned char> enc(data.size()), dec(data.size());
        ASSERT_TRUE(aes.encrypt(data.data(), enc.data(), data.size()));
        ASSERT_EQ(enc, opensslEcb(key, data, true)) << "round " << round;
        // Decrypts the random data itself instead of enc, which checks this direction against
        // libcrypto on its own.
        ASSERT_TRUE(aes.decrypt(data.data(), dec.data(), data.size()));
        ASSERT_EQ(dec, opensslEcb(key, data, false)) << "round " << round;
    }
}

TEST(Rijndeal, InPlaceMultiBlockEqualsSeparateBlocks) {
    std::mt19937 rng(7);
    auto key = randomBytes(rng, 16);
    auto data = randomBytes(rng, 48);
    CRijndeal aes;
    aes.setKey(key.data());

    std::vector<unsigned char> separate(48);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(aes.encrypt(data.data() + 16 * i, separate.data() + 16 * i, 16));
    std::vector<unsigned char> buf = data;
    // Source and destination are the same buffer, so no block may be overwritten before it has
    // been read.
    ASSERT_TRUE(aes.encrypt(buf.data(), buf.data(), buf.size()));
    EXPECT_EQ(buf, separate);
    ASSERT_TRUE(aes.decrypt(buf.data(), buf.data(), buf.size()));
    EXPECT_EQ(buf, data);
}

// The processor's instructions and the round tables answer alike, whatever the number of
// blocks (four go together, the rest one by one), in place and apart.
TEST(AesBlocks, BothWaysMatchLibcryptoForEveryRunLength) {
    struct Way {
        const char* name;
        void (*blocks)(const zyk::CAesKeySchedule&, bool, const unsigned char*, unsigned char*, size_t);
        bool present;
    } ways[] = {
        {"the round tables", zyk::aesTableBlocks, true},
        {"the processor's instructions", zyk::aesProcessorBlocks, zyk::aesHasProcessorInstructions()}};
    std::mt19937 rng(11);
    for (const Way& way : ways) {
        // The instructions must not be run on a processor that lacks them, so that way is reported
        // and passed over without failing the test.
        if (!way.present) {
            std::printf("skipped: %s (this processor has no AES instructions)\n", way.name);
            continue;
        }
        // The counts cover each mix of groups and single blocks: 3 has only singles, 8 only groups
        // of four, 7 is one group and three singles, 17 is four groups and one single.
        for (size_t count : {size_t(1), size_t(3), size_t(4), size_t(5), size_t(7), size_t(8), size_t(9),
                             size_t(17), size_t(128)}) {
            auto key = randomBytes(rng, 16);
            auto data = randomBytes(rng, 16 * count);
            zyk::CAesKeySchedule schedule{};
            // One schedule serves both directions, so it is released only after the inner loop.
            zyk::aesSetKey(schedule, key.data());
            for (bool decrypt : {false, true}) {
                std::vector<unsigned char> apart(data.size());
                way.blocks(schedule, decrypt, data.data(), apart.data(), count);
                // The flag is inverted because opensslEcb asks whether to encrypt and the block
                // functions whether to decrypt.
                EXPECT_EQ(apart, opensslEcb(key, data, !decrypt)) << way.name << ", " << count << " blocks";
                std::vector<unsigned char> inPlace = data;
                way.blocks(schedule, decrypt, inPlace.data(), inPlace.data(), count);
                EXPECT_EQ(inPlace, apart) << way.name << " in place, " << count << " blocks";
            }
            zyk::aesRelease(schedule);
        }
    }
}

// A buffer that overlaps itself shifted by a block goes block after block, as it always did.
TEST(Rijndeal, OverlappingBuffersGoBlockAfterBlock) {
    std::mt19937 rng(5);
    auto key = randomBytes(rng, 16);
    auto data = randomBytes(rng, 16 * 9);
    CRijndeal aes;
    aes.setKey(key.data());
    // Written ahead, each result becomes the next input: block 1 is block 0 encrypted, block 2 is
    // block 0 encrypted twice. Code that loaded four blocks at once would read old input there.
    // Written behind, each block is read before it is overwritten.
    for (bool forward : {true, false}) {
        std::vector<unsigned char> expected = data, buf = data;
        unsigned char* src = forward ? expected.data() : expected.data() + 16;
        unsigned char* dst = forward ? expected.data() + 16 : expected.data();
        // Single-block calls fix the order and so build the expected result. Eight blocks shifted
        // by one use all nine of the buffer.
        for (size_t off = 0; off < 16 * 8; off += 16)
            ASSERT_TRUE(aes.encrypt(src + off, dst + off, 16));
        ASSERT_TRUE(aes.encrypt(forward ? buf.data() : buf.data() + 16,
                                forward ? buf.data() + 16 : buf.data(), 16 * 8));
        EXPECT_EQ(buf, expected) << (forward ? "written ahead of its source" : "written behind its source");
    }
}

using RijndealLog = zyktest::LoggerCaptureTest;

TEST_F(RijndealLog, BadLengthsLogTheAssertionAndTouchNothing) {
    std::vector<unsigned char> key(16, 0x42);
    CRijndeal aes;
    aes.setKey(key.data());
    std::vector<unsigned char> src(40, 0xAB), dst(48, 0x5A);
    const auto before = dst;

    EXPECT_TRUE(aes.encrypt(src.data(), dst.data(), 0)); // nothing to do
    EXPECT_EQ(dst, before);
    EXPECT_TRUE(linesAt(zyk::LOG_ALERT).empty());
    // 40 bytes hold two whole blocks, yet not even those may be written: the length is checked
    // before any work. The two refused calls log one alert each, and clearing the sink first keeps
    // the count to this length.
    for (size_t len : {1u, 15u, 17u, 40u}) {
        SCOPED_TRACE(len);
        m_sink.clear();
        EXPECT_FALSE(aes.encrypt(src.data(), dst.data(), len));
        EXPECT_FALSE(aes.decrypt(src.data(), dst.data(), len));
        EXPECT_EQ(dst, before);
        auto alerts = linesAt(zyk::LOG_ALERT);
        ASSERT_EQ(alerts.size(), 2u);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the line open.
        EXPECT_EQ(alerts[0].rfind("zyk_assert --- [size%16 == 0] (", 0), 0u) << alerts[0];
    }
    EXPECT_FALSE(aes.encrypt(nullptr, dst.data(), 16));
    EXPECT_FALSE(aes.encrypt(src.data(), nullptr, 16));
    EXPECT_EQ(dst, before);
}

TEST(Rijndeal, UnkeyedAndReleasedObjectsRefuseWork) {
    std::vector<unsigned char> key(16, 0x11), buf(16, 0x22);
    const auto before = buf;
    CRijndeal aes;
    EXPECT_FALSE(aes.isKeyed());
    EXPECT_FALSE(aes.encrypt(buf.data(), buf.data(), 16));
    EXPECT_EQ(buf, before);

    // Other objects in the process may be keyed, so only the difference from this value is
    // checked.
    const int baseCount = CRijndeal::keyedCount();
    aes.setKey(key.data());
    aes.setKey(key.data()); // re-keying one object counts once
    EXPECT_EQ(CRijndeal::keyedCount(), baseCount + 1);
    aes.release();
    EXPECT_EQ(CRijndeal::keyedCount(), baseCount);
    EXPECT_FALSE(aes.isKeyed());
    EXPECT_FALSE(aes.decrypt(buf.data(), buf.data(), 16));
    EXPECT_EQ(buf, before);
    aes.release(); // a second release is harmless
    EXPECT_EQ(CRijndeal::keyedCount(), baseCount);
}

TEST(Rijndeal, ReleaseWipesTheSchedule) {
    std::vector<unsigned char> key(16, 0x77);
    // Placing the object in a plain byte array lets the test inspect its memory after release.
    // alignas is needed because a char array promises no suitable alignment.
    alignas(CRijndeal) unsigned char storage[sizeof(CRijndeal)];
    auto* aes = new (storage) CRijndeal;
    aes->setKey(key.data());
    aes->release();
    // The object holds its schedule inline: after release every byte of it is zero.
    bool allZero = true;
    for (unsigned char b : storage)
        allZero = allZero && b == 0;
    EXPECT_TRUE(allZero);
    // An object made by placement new needs its destructor called by hand; the storage itself
    // belongs to the stack.
    aes->~CRijndeal();
}

TEST(Rijndeal, TwoUsersKeyedDifferentlyKeepTheirKeys) {
    std::mt19937 rng(99);
    auto keyA = randomBytes(rng, 16);
    auto keyB = randomBytes(rng, 16);
    auto data = randomBytes(rng, 64);
    CRijndeal a, b;
    a.setKey(keyA.data());
    b.setKey(keyB.data()); // a second keyed user must not take over a's key
    std::vector<unsigned char> outA(64), outB(64);
    ASSERT_TRUE(a.encrypt(data.data(), outA.data(), 64));
    ASSERT_TRUE(b.encrypt(data.data(), outB.data(), 64));
    EXPECT_EQ(outA, opensslEcb(keyA, data, true));
    EXPECT_EQ(outB, opensslEcb(keyB, data, true));
    // Releasing one object must leave the other's key in place, which the decryption back to the
    // original data shows.
    b.release();
    ASSERT_TRUE(a.decrypt(outA.data(), outA.data(), 64));
    EXPECT_EQ(outA, data);
}

TEST(Rijndeal, ConcurrentUsersOnThreads) {
    std::mt19937 rng(5);
    const int threads = 4;
    // got has its full size before the threads start, so each thread writes its own element and
    // nothing is moved or needs a lock.
    std::vector<std::vector<unsigned char>> keys, data, expected, got(threads);
    for (int t = 0; t < threads; ++t) {
        keys.push_back(randomBytes(rng, 16));
        data.push_back(randomBytes(rng, 4096));
        expected.push_back(opensslEcb(keys[t], data[t], true));
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and stays alive until the joins.
        pool.emplace_back([&, t] {
            std::vector<unsigned char> out(4096);
            for (int rep = 0; rep < 20; ++rep) {
                CRijndeal aes;
                aes.setKey(keys[t].data());
                for (size_t off = 0; off < out.size(); off += 64)
                    aes.encrypt(data[t].data() + off, out.data() + off, 64);
                aes.release();
                // Stopping at the first mismatch keeps the wrong output in out, so the comparison
                // after the joins sees it and a later good round cannot hide it.
                if (out != expected[t])
                    break;
            }
            got[t] = out;
        });
    }
    for (auto& th : pool)
        th.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(got[t], expected[t]) << "thread " << t;
}
