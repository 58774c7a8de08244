#include "AesCore.h"

#include <array>
#include <cstring>

namespace zyk {

namespace {

constexpr uint8_t xtime(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// The S-box from the multiplicative inverse in GF(2^8) and the standard's affine map.
constexpr std::array<uint8_t, 256> makeSBox() {
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        uint8_t inv = 0;
        if (x != 0) {
            for (int y = 1; y < 256; ++y) {
                if (gmul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                    inv = static_cast<uint8_t>(y);
                    break;
                }
            }
        }
        uint8_t b = inv;
        uint8_t r = b;
        for (int i = 1; i <= 4; ++i)
            r ^= static_cast<uint8_t>((b << i) | (b >> (8 - i)));
        s[x] = static_cast<uint8_t>(r ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> invert(const std::array<uint8_t, 256>& s) {
    std::array<uint8_t, 256> inv{};
    for (int x = 0; x < 256; ++x)
        inv[s[x]] = static_cast<uint8_t>(x);
    return inv;
}

constexpr uint32_t ror8(uint32_t w) {
    return (w >> 8) | (w << 24);
}

// Round tables: column (c0, c1, c2, c3) of MixColumns (or InvMixColumns) applied to a column
// with a single substituted byte, as a big-endian word; tables 1 to 3 are byte rotations.
using Table = std::array<std::array<uint32_t, 256>, 4>;

constexpr Table makeTables(const std::array<uint8_t, 256>& box, uint8_t c0, uint8_t c1, uint8_t c2,
                           uint8_t c3) {
    Table t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = box[x];
        uint32_t w = (uint32_t(gmul(s, c0)) << 24) | (uint32_t(gmul(s, c1)) << 16) |
                     (uint32_t(gmul(s, c2)) << 8) | uint32_t(gmul(s, c3));
        t[0][x] = w;
        t[1][x] = ror8(w);
        t[2][x] = ror8(ror8(w));
        t[3][x] = ror8(ror8(ror8(w)));
    }
    return t;
}

constexpr std::array<uint8_t, 256> SBOX = makeSBox();
constexpr std::array<uint8_t, 256> INV_SBOX = invert(SBOX);
alignas(64) constexpr Table TE = makeTables(SBOX, 2, 1, 1, 3);
alignas(64) constexpr Table TD = makeTables(INV_SBOX, 14, 9, 13, 11);

static_assert(SBOX[0x00] == 0x63 && SBOX[0x53] == 0xed && SBOX[0xff] == 0x16);
static_assert(INV_SBOX[0x63] == 0x00);

inline uint32_t load32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store32(unsigned char* p, uint32_t w) {
    p[0] = static_cast<unsigned char>(w >> 24);
    p[1] = static_cast<unsigned char>(w >> 16);
    p[2] = static_cast<unsigned char>(w >> 8);
    p[3] = static_cast<unsigned char>(w);
}

inline uint32_t subWord(uint32_t w) {
    return (uint32_t(SBOX[w >> 24]) << 24) | (uint32_t(SBOX[(w >> 16) & 0xff]) << 16) |
           (uint32_t(SBOX[(w >> 8) & 0xff]) << 8) | uint32_t(SBOX[w & 0xff]);
}

inline uint32_t invMixColumn(uint32_t w) {
    // TD applies InvSubBytes first, so feed it S-box outputs to get InvMixColumns alone.
    return TD[0][SBOX[w >> 24]] ^ TD[1][SBOX[(w >> 16) & 0xff]] ^ TD[2][SBOX[(w >> 8) & 0xff]] ^
           TD[3][SBOX[w & 0xff]];
}

} // namespace

void aesSetKey(CAesKeySchedule& s, const unsigned char* key) {
    uint32_t* w = s.enc;
    for (int i = 0; i < 4; ++i)
        w[i] = load32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = 4; i < 4 * (AES_ROUNDS + 1); ++i) {
        uint32_t t = w[i - 1];
        if (i % 4 == 0) {
            t = subWord((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        }
        w[i] = w[i - 4] ^ t;
    }
    // Equivalent inverse cipher: round keys in reverse order, the inner ones through InvMixColumns.
    for (int r = 0; r <= AES_ROUNDS; ++r) {
        for (int c = 0; c < 4; ++c) {
            uint32_t k = s.enc[4 * (AES_ROUNDS - r) + c];
            s.dec[4 * r + c] = (r == 0 || r == AES_ROUNDS) ? k : invMixColumn(k);
        }
    }
    for (int i = 0; i < 4 * (AES_ROUNDS + 1); ++i) {
        store32(s.encBytes + 4 * i, s.enc[i]);
        store32(s.decBytes + 4 * i, s.dec[i]);
    }
    s.keyed = true;
}

namespace {

// One block through the rounds of `rk` with the round tables `T` and the last round's box.
// The cipher takes column c's bytes from columns c, c+1, c+2, c+3 (Shift = 1); the inverse
// cipher from c, c+3, c+2, c+1 (Shift = 3).
template <int Shift, class Tables, class Box>
void cipherBlock(const uint32_t* rk, const Tables& T, const Box& box, const unsigned char* in,
                 unsigned char* out) {
    uint32_t st[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c)
        st[c] = load32(in + 4 * c) ^ rk[c];
    auto col = [](const uint32_t* v, int c, int k) { return v[(c + k * Shift) & 3]; };
    for (int r = 1; r < AES_ROUNDS; ++r) {
        rk += 4;
        uint32_t t[4];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
            t[c] = T[0][col(st, c, 0) >> 24] ^ T[1][(col(st, c, 1) >> 16) & 0xff] ^
                   T[2][(col(st, c, 2) >> 8) & 0xff] ^ T[3][col(st, c, 3) & 0xff] ^ rk[c];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c)
            st[c] = t[c];
    }
    rk += 4;
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        uint32_t o = (uint32_t(box[col(st, c, 0) >> 24]) << 24) |
                     (uint32_t(box[(col(st, c, 1) >> 16) & 0xff]) << 16) |
                     (uint32_t(box[(col(st, c, 2) >> 8) & 0xff]) << 8) | uint32_t(box[col(st, c, 3) & 0xff]);
        store32(out + 4 * c, o ^ rk[c]);
    }
}

} // namespace

void aesEncryptBlock(const CAesKeySchedule& s, const unsigned char* in, unsigned char* out) {
    if (s.keyed)
        cipherBlock<1>(s.enc, TE, SBOX, in, out);
}

void aesDecryptBlock(const CAesKeySchedule& s, const unsigned char* in, unsigned char* out) {
    if (s.keyed)
        cipherBlock<3>(s.dec, TD, INV_SBOX, in, out);
}

void aesTableBlocks(const CAesKeySchedule& s, bool decrypt, const unsigned char* in, unsigned char* out,
                    size_t blocks) {
    if (!s.keyed)
        return;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t at = b * AES_BLOCK_SIZE;
        if (decrypt)
            cipherBlock<3>(s.dec, TD, INV_SBOX, in + at, out + at);
        else
            cipherBlock<1>(s.enc, TE, SBOX, in + at, out + at);
    }
}

namespace {

// A 128-bit register's worth, as the compiler's AES builtins take it.
typedef long long AesVector __attribute__((vector_size(16)));

bool processorHasAes() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// One round and the last round. Functions of their own with the instruction set named, not
// lambdas: a lambda does not inherit its caller's target, and unoptimised builds keep it a call.
template <bool Decrypt>
__attribute__((target("aes,sse2"))) inline AesVector aesRound(AesVector x, AesVector key) {
    if constexpr (Decrypt)
        return __builtin_ia32_aesdec128(x, key);
    else
        return __builtin_ia32_aesenc128(x, key);
}

template <bool Decrypt>
__attribute__((target("aes,sse2"))) inline AesVector aesLast(AesVector x, AesVector key) {
    if constexpr (Decrypt)
        return __builtin_ia32_aesdeclast128(x, key);
    else
        return __builtin_ia32_aesenclast128(x, key);
}

// Several blocks at a time: each round instruction's latency is covered by the others'.
template <bool Decrypt>
__attribute__((target("aes,sse2"))) void
processorBlocks(const unsigned char* keyBytes, const unsigned char* in, unsigned char* out, size_t blocks) {
    AesVector k[AES_ROUNDS + 1];
    std::memcpy(k, keyBytes, sizeof k);
    // Eight in flight: a round takes a few cycles, and a processor that starts two rounds a
    // cycle needs that many to stay busy.
    constexpr size_t kLanes = 8;
    size_t b = 0;
    for (; b + kLanes <= blocks; b += kLanes) {
        AesVector x[kLanes];
        std::memcpy(x, in + b * AES_BLOCK_SIZE, sizeof x);
#pragma GCC unroll 8
        for (size_t i = 0; i < kLanes; ++i)
            x[i] ^= k[0];
        for (int r = 1; r < AES_ROUNDS; ++r) {
#pragma GCC unroll 8
            for (size_t i = 0; i < kLanes; ++i)
                x[i] = aesRound<Decrypt>(x[i], k[r]);
        }
#pragma GCC unroll 8
        for (size_t i = 0; i < kLanes; ++i)
            x[i] = aesLast<Decrypt>(x[i], k[AES_ROUNDS]);
        std::memcpy(out + b * AES_BLOCK_SIZE, x, sizeof x);
    }
    for (; b < blocks; ++b) {
        AesVector x;
        std::memcpy(&x, in + b * AES_BLOCK_SIZE, sizeof x);
        x ^= k[0];
        for (int r = 1; r < AES_ROUNDS; ++r)
            x = aesRound<Decrypt>(x, k[r]);
        x = aesLast<Decrypt>(x, k[AES_ROUNDS]);
        std::memcpy(out + b * AES_BLOCK_SIZE, &x, sizeof x);
    }
    secureWipe(k, sizeof k);
}
#endif

} // namespace

bool aesHasProcessorInstructions() {
    static const bool has = processorHasAes();
    return has;
}

void aesProcessorBlocks(const CAesKeySchedule& s, bool decrypt, const unsigned char* in, unsigned char* out,
                        size_t blocks) {
#if defined(__x86_64__) || defined(__i386__)
    if (!s.keyed || !aesHasProcessorInstructions())
        return;
    if (decrypt)
        processorBlocks<true>(s.decBytes, in, out, blocks);
    else
        processorBlocks<false>(s.encBytes, in, out, blocks);
#else
    (void)s, (void)decrypt, (void)in, (void)out, (void)blocks;
#endif
}

void aesEncryptBlocks(const CAesKeySchedule& s, const unsigned char* in, unsigned char* out, size_t blocks) {
    if (aesHasProcessorInstructions())
        aesProcessorBlocks(s, false, in, out, blocks);
    else
        aesTableBlocks(s, false, in, out, blocks);
}

void aesDecryptBlocks(const CAesKeySchedule& s, const unsigned char* in, unsigned char* out, size_t blocks) {
    if (aesHasProcessorInstructions())
        aesProcessorBlocks(s, true, in, out, blocks);
    else
        aesTableBlocks(s, true, in, out, blocks);
}

void aesRelease(CAesKeySchedule& s) {
    secureWipe(&s, sizeof(s));
}

} // namespace zyk
