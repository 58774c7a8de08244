/*
 * Checks the toolkit's 512-bit RSA with libcrypto as an independent reference. Numbers travel as
 * vectors of 32-bit words, lowest word first, and are converted to libcrypto's BIGNUMs or
 * big-endian bytes for each comparison. Keys come from both sides: toolkit keys are examined
 * arithmetically and used for round trips, and libcrypto keys are fed to the toolkit's private
 * operations. The private operation exists in a plain form with d and in a CRT form with the
 * primes, and both must agree. Unusable moduli and primes must be refused with a zeroed result.
 */
#include "RSAContext.h"

#include "BigNumOracle.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <vector>

using namespace zyk;
using zyktest::Bn;
using zyktest::BnCtx;
using zyktest::toBn;
using zyktest::toWords;
using zyktest::WordSource;
using Words = std::vector<uint32_t>;

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key made by libcrypto, the way `openssl genpkey -algorithm RSA` makes one.
Pkey opensslKey(unsigned e) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 512);
    // The set1 call below keeps its own copy of the exponent, so E may be freed when this function
    // returns.
    Bn E(BN_new());
    BN_set_word(E.get(), e);
    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, E.get());
    // Stays null if the generation fails; the caller has to test the returned pointer.
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return Pkey(key);
}

Words param(const EVP_PKEY* key, const char* name, int words) {
    // Starting from null makes libcrypto allocate the number, which then belongs to the caller;
    // owned frees it after the conversion.
    BIGNUM* b = nullptr;
    EVP_PKEY_get_bn_param(key, name, &b);
    Bn owned(b);
    return toWords(b, words);
}

Pkey opensslPublicKey(const Words& n, unsigned e) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // The builder only refers to pushed numbers until OSSL_PARAM_BLD_to_param copies them, so N
    // and E must live at least that long.
    Bn N = toBn(n), E(BN_new());
    BN_set_word(E.get(), e);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, N.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, E.get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // Imports only n and e, so the key can do the public operation and nothing else. It keeps its
    // own data, and the parameters can be freed below.
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(key);
}

// libcrypto's raw RSA (no padding) on a 16-word block: big-endian in and out, so the toolkit's
// little-endian strings are reversed on the way.
Words opensslRaw(EVP_PKEY* key, const Words& block, bool publicOp) {
    std::vector<unsigned char> in(64), out(64);
    // Byte b of word i goes to position 63 - (4 * i + b): the lowest byte of word 0 ends up at 63
    // and the highest byte of word 15 at 0.
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 4; ++b)
            in[63 - (4 * i + b)] = static_cast<unsigned char>(block[i] >> (8 * b));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t outLen = out.size();
    int ok;
    if (publicOp) {
        EVP_PKEY_encrypt_init(ctx);
        // Without padding libcrypto wants a full 64-byte input whose value is below the modulus,
        // which is why the tests draw their blocks with blockBelow.
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        ok = EVP_PKEY_encrypt(ctx, out.data(), &outLen, in.data(), in.size());
    } else {
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        ok = EVP_PKEY_decrypt(ctx, out.data(), &outLen, in.data(), in.size());
    }
    EVP_PKEY_CTX_free(ctx);
    // A failure gives an empty vector. It can never equal a 16-word result, so the caller's
    // comparison fails.
    if (ok != 1 || outLen != 64)
        return {};
    // The words start at zero because the loop puts each one together with |=.
    Words w(16);
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 4; ++b)
            w[i] |= uint32_t(out[63 - (4 * i + b)]) << (8 * b);
    return w;
}

// A random block below n.
Words blockBelow(WordSource& src, const Words& n) {
    Words m = src.words(16, false);
    // The remainder makes the top word smaller than that of n, so the block is below n whatever
    // the other 15 words are. It needs a nonzero top word in n, which a 512-bit modulus has.
    m[15] %= n[15];
    return m;
}

// n and d take 16 words each. crt takes 40, five parts of 8 words: p, q, the CRT coefficient, d
// mod p-1 and d mod q-1, in this order.
struct KeyPair {
    Words n, d, crt;
};

KeyPair generate(const CRSAContext& rsa) {
    KeyPair k{Words(16), Words(16), Words(40)};
    EXPECT_TRUE(rsa.generateKeyPair(k.n.data(), k.d.data(), k.crt.data()));
    return k;
}

} // namespace

TEST(RSAContext, PublicExponentFollowsTheFirmware) {
    struct Case {
        const char* version;
        uint32_t e;
    };
    // The change lies between 4.29 and 4.3, so 4.29 counts as the lower version although 29 is
    // greater than 3. A letter behind the number, as in 4.70E, changes nothing.
    const Case cases[] = {{"2.72", 65537}, {"4.2", 65537}, {"4.29", 65537}, {"4.3", 3},
                          {"4.30", 3},     {"4.70E", 3},   {"5.0", 3}};
    for (const Case& c : cases) {
        CRSAContext rsa{CVersion(c.version)};
        EXPECT_EQ(rsa.publicExponent(), c.e) << c.version;
        // The exponent also decides the form of the private key: plain d with 3, the CRT parts
        // with 65537.
        EXPECT_EQ(rsa.usesPlainPrivateKey(), c.e == 3) << c.version;
    }
    EXPECT_EQ(CRSAContext::forExponent(3).publicExponent(), 3u);
    EXPECT_EQ(CRSAContext::forExponent(65537).publicExponent(), 65537u);
    EXPECT_TRUE(CRSAContext::forExponent(3).usesPlainPrivateKey());
    EXPECT_FALSE(CRSAContext::forExponent(65537).usesPlainPrivateKey());
}

TEST(RSAContext, GeneratedKeyPairsAreSound) {
    BnCtx ctx(BN_CTX_new());
    WordSource src(42);
    for (uint32_t e : {3u, 65537u}) {
        CRSAContext rsa = CRSAContext::forExponent(e);
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << "e=" << e << " round " << round);
            KeyPair k = generate(rsa);
            Bn N = toBn(k.n), D = toBn(k.d);
            Bn p = toBn(k.crt.data(), 8), q = toBn(k.crt.data() + 8, 8);
            // Two 256-bit primes can have a product of only 511 bits, so the length of n is
            // checked separately from that of p and q.
            EXPECT_EQ(BN_num_bits(N.get()), 512);
            EXPECT_EQ(BN_num_bits(p.get()), 256);
            EXPECT_EQ(BN_num_bits(q.get()), 256);
            EXPECT_NE(BN_cmp(p.get(), q.get()), 0);
            EXPECT_EQ(BN_check_prime(p.get(), ctx.get(), nullptr), 1);
            EXPECT_EQ(BN_check_prime(q.get(), ctx.get(), nullptr), 1);
            // BN_sub_word changes its operand, so p - 1 and q - 1 are made from copies; p and q
            // are still needed for the product.
            Bn pq(BN_new()), pm1(BN_dup(p.get())), qm1(BN_dup(q.get())), phi(BN_new()), de(BN_new());
            BN_mul(pq.get(), p.get(), q.get(), ctx.get());
            EXPECT_EQ(BN_cmp(pq.get(), N.get()), 0);
            BN_sub_word(pm1.get(), 1);
            BN_sub_word(qm1.get(), 1);
            // If e divided p - 1 or q - 1, it would have no inverse modulo phi and no d could
            // exist. Both exponents are prime, so a nonzero remainder is enough.
            EXPECT_NE(BN_mod_word(pm1.get(), e), 0u);
            EXPECT_NE(BN_mod_word(qm1.get(), e), 0u);
            BN_mul(phi.get(), pm1.get(), qm1.get(), ctx.get());
            // Multiplies D in place and so spoils it; the operations below take d from k.d, which
            // is unchanged.
            BN_mul_word(D.get(), e);
            BN_mod(de.get(), D.get(), phi.get(), ctx.get());
            EXPECT_TRUE(BN_is_one(de.get())); // d * e = 1 mod phi

            EXPECT_EQ(mpIsProbablePrime(k.crt.data(), 8, 10), MP_PROBABLE_PRIME);
            Words product(16);
            // The toolkit's own test must reject p * q. The number is a hard case for it, having
            // no small factor that would give it away.
            mpMul(product.data(), k.crt.data(), 8, k.crt.data() + 8, 8);
            EXPECT_EQ(mpIsProbablePrime(product.data(), 16, 10), MP_COMPOSITE);

            for (int i = 0; i < 5; ++i) {
                Words m = blockBelow(src, k.n), c(16), back(16), viaCrt(16), sig(16), check(16);
                // Encrypts once and decrypts in both private forms; each must give back the same
                // block.
                ASSERT_TRUE(rsa.publicOp(m.data(), k.n.data(), c.data()));
                ASSERT_TRUE(CRSAContext::privateOpPlain(c.data(), k.d.data(), k.n.data(), back.data()));
                EXPECT_EQ(back, m);
                ASSERT_TRUE(CRSAContext::privateOpCrt(c.data(), k.crt.data(), viaCrt.data()));
                EXPECT_EQ(viaCrt, m);
                // The context's own private key form.
                const Words& key = rsa.usesPlainPrivateKey() ? k.d : k.crt;
                // The other direction, as for a signature: private operation first, public
                // operation second. The key passed must have the form the context expects.
                ASSERT_TRUE(rsa.privateOp(m.data(), key.data(), k.n.data(), sig.data()));
                ASSERT_TRUE(rsa.publicOp(sig.data(), k.n.data(), check.data()));
                EXPECT_EQ(check, m);
            }
        }
    }
}

TEST(RSAContext, PublicOpEqualsLibcryptoRawRsa) {
    WordSource src(7);
    for (uint32_t e : {3u, 65537u}) {
        CRSAContext rsa = CRSAContext::forExponent(e);
        KeyPair k = generate(rsa);
        // Only the modulus and exponent pass to libcrypto, so both sides compute the same power
        // from the same numbers.
        Pkey pub = opensslPublicKey(k.n, e);
        ASSERT_TRUE(pub);
        for (int i = 0; i < 10; ++i) {
            Words m = blockBelow(src, k.n), c(16);
            ASSERT_TRUE(rsa.publicOp(m.data(), k.n.data(), c.data()));
            EXPECT_EQ(c, opensslRaw(pub.get(), m, true)) << "e=" << e;
            if (e == 3) {
                Words c3(16);
                // The static cube function needs no context and must agree with the public
                // operation of an exponent 3 context.
                ASSERT_TRUE(CRSAContext::rsaPublicOp3(m.data(), k.n.data(), c3.data()));
                EXPECT_EQ(c3, c);
            }
        }
    }
    // The cube whatever the context's exponent.
    CRSAContext old = CRSAContext::forExponent(65537);
    KeyPair k = generate(old);
    // This modulus was made for 65537, so 3 may have no matching private exponent. That does not
    // matter here, because the cube modulo n is defined anyway and nothing is decrypted.
    Pkey pub3 = opensslPublicKey(k.n, 3);
    Words m = blockBelow(src, k.n), c3(16);
    ASSERT_TRUE(CRSAContext::rsaPublicOp3(m.data(), k.n.data(), c3.data()));
    EXPECT_EQ(c3, opensslRaw(pub3.get(), m, true));
}

TEST(RSAContext, CrtPrivateOpOnLibcryptoKeysEqualsPlainOp) {
    WordSource src(99);
    for (unsigned e : {3u, 65537u}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << "e=" << e << " round " << round);
            Pkey key = opensslKey(e);
            ASSERT_TRUE(key);
            Words n = param(key.get(), OSSL_PKEY_PARAM_RSA_N, 16);
            Words d = param(key.get(), OSSL_PKEY_PARAM_RSA_D, 16);
            Words crt;
            for (const char* name :
                 {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                  OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2}) {
                Words part = param(key.get(), name, 8);
                // The parts are joined in the order in which privateOpCrt reads them, 5 * 8 = 40
                // words. Each is converted at a fixed width of 8 words, so the next part keeps its
                // place.
                crt.insert(crt.end(), part.begin(), part.end());
            }
            ASSERT_EQ(crt.size(), 40u);
            for (int i = 0; i < 5; ++i) {
                Words c = blockBelow(src, n), plain(16), viaCrt(16);
                // n is odd, so taking 1 from the lowest word never needs a borrow from the next.
                if (i == 0)
                    c = n, c[0] -= 1; // n - 1, the largest block
                ASSERT_TRUE(CRSAContext::privateOpPlain(c.data(), d.data(), n.data(), plain.data()));
                ASSERT_TRUE(CRSAContext::privateOpCrt(c.data(), crt.data(), viaCrt.data()));
                EXPECT_EQ(viaCrt, plain);
                EXPECT_EQ(plain, opensslRaw(key.get(), c, false));
                Words oldForm(16);
                // A context for 65537 takes the CRT parts and no modulus, hence the null. It also
                // works on the keys made with exponent 3, since a private operation does not use
                // the public exponent.
                ASSERT_TRUE(
                    CRSAContext::forExponent(65537).privateOp(c.data(), crt.data(), nullptr, oldForm.data()));
                EXPECT_EQ(oldForm, plain);
            }
        }
    }
}

TEST(RSAContext, PrivateExponentWithLeadingZeroWords) {
    BnCtx ctx(BN_CTX_new());
    WordSource src(5);
    KeyPair k = generate(CRSAContext::forExponent(3));
    // Thirteen of the sixteen words are zero. This d does not belong to the key, which is no
    // obstacle: the result is compared with a plain modular power, not decrypted.
    Words d = {0x12345679, 0xABCDEF01, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The result starts with a pattern, so words that the operation failed to write would show up
    // in the comparison.
    Words m = blockBelow(src, k.n), r(16, 0xEEEEEEEE);
    ASSERT_TRUE(CRSAContext::privateOpPlain(m.data(), d.data(), k.n.data(), r.data()));
    Bn R(BN_new());
    BN_mod_exp(R.get(), toBn(m).get(), toBn(d).get(), toBn(k.n).get(), ctx.get());
    EXPECT_EQ(BN_cmp(toBn(r).get(), R.get()), 0);
}

TEST(RSAContext, RefusesUnusableModuli) {
    WordSource src(1);
    KeyPair k = generate(CRSAContext::forExponent(3));
    // Each starts as a good modulus and gets one defect: the lowest bit cleared, all words zero,
    // the top bit missing, or the top word zero.
    Words even = k.n, zero(16, 0), shortN = k.n, topOnlyZero = k.n;
    even[0] &= ~1u;
    shortN[15] = 0x7FFFFFFF; // 511 bits
    topOnlyZero[15] = 0;     // leading zero word
    const Words* bad[] = {&even, &zero, &shortN, &topOnlyZero};
    Words m = blockBelow(src, k.n);
    for (const Words* n : bad) {
        // The pattern shows that a refusal really clears the result; a caller who ignores the
        // false then gets zeros and not old memory or a half-made value.
        Words r(16, 0xAAAAAAAA);
        EXPECT_FALSE(CRSAContext::forExponent(3).publicOp(m.data(), n->data(), r.data()));
        EXPECT_EQ(r, Words(16, 0));
        r.assign(16, 0xAAAAAAAA);
        EXPECT_FALSE(CRSAContext::rsaPublicOp3(m.data(), n->data(), r.data()));
        EXPECT_EQ(r, Words(16, 0));
        r.assign(16, 0xAAAAAAAA);
        EXPECT_FALSE(CRSAContext::forExponent(3).privateOp(m.data(), k.d.data(), n->data(), r.data()));
        EXPECT_EQ(r, Words(16, 0));
    }
    // CRT keys whose primes are even, zero or short.
    for (int which : {0, 1}) {
        for (int kind = 0; kind < 3; ++kind) {
            Words crt = k.crt;
            // Selects p at words 0 to 7 or q at words 8 to 15, so each prime is tested while the
            // other stays good.
            uint32_t* prime = crt.data() + 8 * which;
            if (kind == 0)
                prime[0] &= ~1u;
            else if (kind == 1)
                std::fill(prime, prime + 8, 0u);
            else
                prime[7] >>= 1;
            Words r(16, 0xAAAAAAAA);
            EXPECT_FALSE(CRSAContext::privateOpCrt(m.data(), crt.data(), r.data()));
            EXPECT_EQ(r, Words(16, 0));
        }
    }
}

TEST(RSAContext, ByteStringsAreLittleEndianWords) {
    WordSource src(3);
    CRSAContext rsa = CRSAContext::forExponent(3);
    std::vector<unsigned char> n(64), d(64);
    // This overload works on 64-byte strings and returns no CRT parts. The exponent 3 context can
    // do without them, as it decrypts with the plain d.
    ASSERT_TRUE(rsa.generateKeyPair(n.data(), d.data()));
    EXPECT_EQ(n[63] & 0x80, 0x80); // the top bit is in the last byte
    EXPECT_EQ(n[0] & 1, 1);
    Words nw(16), dw(16);
    // Byte i belongs to word i / 4 at bit 8 * (i % 4): byte 5 becomes bits 8 to 15 of word 1.
    for (int i = 0; i < 64; ++i) {
        nw[i / 4] |= uint32_t(n[i]) << (8 * (i % 4));
        dw[i / 4] |= uint32_t(d[i]) << (8 * (i % 4));
    }
    Words m = blockBelow(src, nw), cw(16);
    std::vector<unsigned char> mb(64), cb(64), back(64);
    for (int i = 0; i < 64; ++i)
        mb[i] = static_cast<unsigned char>(m[i / 4] >> (8 * (i % 4)));
    ASSERT_TRUE(rsa.publicOp(mb.data(), n.data(), cb.data()));
    // The same block through the word overload. Equal results, byte for byte, fix the byte order;
    // a round trip alone would also pass if both directions swapped bytes in the same way.
    ASSERT_TRUE(rsa.publicOp(m.data(), nw.data(), cw.data()));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(cb[i], static_cast<unsigned char>(cw[i / 4] >> (8 * (i % 4))));
    ASSERT_TRUE(rsa.privateOp(cb.data(), d.data(), n.data(), back.data()));
    EXPECT_EQ(back, mb);
}
