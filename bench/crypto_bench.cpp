// AES-128-ECB, RSA-512 key generation and 512-bit modular exponentiation of the toolkit
// against libcrypto.
//
// Goals (one run): AES at least half of libcrypto's software speed, key generation and
// modular exponentiation within 2x of libcrypto. For the software-against-software AES
// comparison turn libcrypto's processor AES instructions off:
//   OPENSSL_ia32cap="~0x200000000000000" build/bench/crypto_bench
// (without it BM_OpenSslAesEcb shows the machine's hardware limit; "~0x200020000000000" also
// turns off its SSSE3 vector-permute code, leaving its plain table code).
#include "MultiPrecision.h"
#include "RSAContext.h"
#include "Rijndeal.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <random>
#include <vector>

namespace {

// A whole number of 16-byte AES blocks (65536 of them), which ECB without padding needs.
const size_t BUFFER = 1 << 20;

// The same seed gives the same bytes on every call, so the AES benchmarks all start from one key
// (seed 1) and one buffer (seed 2). Each byte is the low 8 bits of one generator output.
std::vector<unsigned char> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

// The key is expanded once, before the loop, so only block encryption is timed. It works in place:
// each iteration encrypts the previous one's output, and the buffer needs no refill.
void BM_AesEcb(benchmark::State& state) {
    auto key = randomBytes(16, 1);
    auto buf = randomBytes(BUFFER, 2);
    zyk::CRijndeal aes;
    aes.setKey(key.data());
    for (auto _ : state) {
        aes.encrypt(buf.data(), buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BUFFER);
}
BENCHMARK(BM_AesEcb);

// The buffer is random rather than real ciphertext, which ECB permits: every 16-byte block
// decrypts to something, and no result is checked.
void BM_AesEcbDecrypt(benchmark::State& state) {
    auto key = randomBytes(16, 1);
    auto buf = randomBytes(BUFFER, 2);
    zyk::CRijndeal aes;
    aes.setKey(key.data());
    for (auto _ : state) {
        aes.decrypt(buf.data(), buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BUFFER);
}
BENCHMARK(BM_AesEcbDecrypt);

void BM_OpenSslAesEcb(benchmark::State& state) {
    auto key = randomBytes(16, 1);
    auto buf = randomBytes(BUFFER, 2);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int len = 0;
        // Each update takes whole blocks, so the context carries no partial block into the next
        // iteration and no final call is needed.
        EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * BUFFER);
}
BENCHMARK(BM_OpenSslAesEcb);

void BM_RsaKeyGen512(benchmark::State& state) {
    // Public exponent 3, as in the libcrypto benchmark; the cost of finding primes depends on it,
    // so change both together.
    zyk::CRSAContext rsa = zyk::CRSAContext::forExponent(3);
    zyk::MPWord n[16], d[16];
    for (auto _ : state) {
        if (!rsa.generateKeyPair(n, d))
            state.SkipWithError("key generation failed");
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_RsaKeyGen512)->Unit(benchmark::kMillisecond);

void BM_OpenSslRsaKeyGen512(benchmark::State& state) {
    BIGNUM* e = BN_new();
    BN_set_word(e, 3);
    for (auto _ : state) {
        // A new context per key, so its creation and setup count in the measured time.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 512);
        // The set1 form leaves `e` owned by this function, which is why one number serves every
        // iteration and is freed once after the loop.
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e);
        EVP_PKEY* key = nullptr;
        if (EVP_PKEY_keygen(ctx, &key) != 1)
            state.SkipWithError("key generation failed");
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(ctx);
    }
    BN_free(e);
}
BENCHMARK(BM_OpenSslRsaKeyGen512)->Unit(benchmark::kMillisecond);

// A 512-bit odd modulus with its top bit set, a base below it and a full 512-bit exponent.
struct ModExpInput {
    std::vector<zyk::MPWord> n, base, exp, r2;
    zyk::MPWord nPrime;
    // Words run from least to most significant, so index 0 holds the lowest bits and index 15 the
    // highest. The fixed seed gives both exponentiation benchmarks the same numbers.
    ModExpInput() : n(16), base(16), exp(16), r2(16) {
        std::mt19937 rng(512);
        for (int i = 0; i < 16; ++i) {
            n[i] = static_cast<zyk::MPWord>(rng());
            base[i] = static_cast<zyk::MPWord>(rng());
            exp[i] = static_cast<zyk::MPWord>(rng());
        }
        // Montgomery reduction works only with an odd modulus.
        n[0] |= 1;
        n[15] |= 0x80000000u;
        // With bit 511 clear here and set in the modulus, the base is smaller without a reduction.
        base[15] &= 0x7FFFFFFFu;
        exp[15] |= 0x80000000u;
        // Both constants derive from the modulus, so they must come after its bits are forced.
        zyk::mpMontR2(r2.data(), n.data(), 16);
        nPrime = zyk::mpMontConstant(n[0]);
    }
};

// Writes each word low byte first, so a first word of 0x11223344 becomes 44 33 22 11. The caller
// frees the result.
BIGNUM* toBn(const std::vector<zyk::MPWord>& w) {
    std::vector<unsigned char> bytes(4 * w.size());
    for (size_t i = 0; i < w.size(); ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(w[i] >> (8 * b));
    return BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}

void BM_ModExp512(benchmark::State& state) {
    ModExpInput in;
    zyk::MPWord r[16];
    for (auto _ : state) {
        zyk::mpModExp(r, in.base.data(), in.exp.data(), 16, in.n.data(), 16, in.nPrime, in.r2.data());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ModExp512)->Unit(benchmark::kMicrosecond);

void BM_OpenSslModExp512(benchmark::State& state) {
    ModExpInput in;
    BIGNUM *n = toBn(in.n), *base = toBn(in.base), *exp = toBn(in.exp), *r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    // Prepared before the loop, as `r2` and `nPrime` are for the toolkit, so neither side's timing
    // includes the Montgomery setup.
    BN_MONT_CTX_set(mont, n, ctx);
    for (auto _ : state) {
        BN_mod_exp_mont(r, base, exp, n, ctx, mont);
        benchmark::DoNotOptimize(r);
    }
    BN_MONT_CTX_free(mont);
    BN_CTX_free(ctx);
    BN_free(n);
    BN_free(base);
    BN_free(exp);
    BN_free(r);
}
BENCHMARK(BM_OpenSslModExp512)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
