// libcrypto BIGNUM as the oracle for the toolkit's word arrays (least significant word first).
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace zyktest {

// Lets a BIGNUM be owned by a unique_ptr, so a test that returns early still frees it.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// Lays out each word low byte first whatever the host's byte order, so the words {1, 2} become
// 0x0000000200000001.
inline Bn toBn(const uint32_t* w, int n) {
    std::vector<unsigned char> bytes(4 * n);
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(w[i] >> (8 * b));
    return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

inline Bn toBn(const std::vector<uint32_t>& w) {
    return toBn(w.data(), static_cast<int>(w.size()));
}

// n words; the value must fit.
inline std::vector<uint32_t> toWords(const BIGNUM* b, int n) {
    // Smaller values are padded with zeros to n words. A value that needs more than 4 * n bytes
    // makes the conversion fail, and the result is an empty vector.
    std::vector<unsigned char> bytes(4 * n);
    if (BN_bn2lebinpad(b, bytes.data(), static_cast<int>(bytes.size())) < 0)
        return {};
    std::vector<uint32_t> w(n);
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b)
            w[i] |= uint32_t(bytes[4 * i + b]) << (8 * b);
    return w;
}

// Random words that favour the values where carries and quotient estimates go wrong.
class WordSource {
public:
    explicit WordSource(uint32_t seed) : m_rng(seed) {}
    uint32_t word() {
        // Each of the four edge values comes up in about one draw of eight; the other half of the
        // draws are plain random words.
        switch (m_rng() % 8) {
        case 0:
            return 0;
        case 1:
            return 0xFFFFFFFFu;
        case 2:
            return 0x80000000u;
        case 3:
            return 1;
        default:
            return static_cast<uint32_t>(m_rng());
        }
    }
    uint32_t uniform() { return static_cast<uint32_t>(m_rng()); }
    // Gives 0 to n - 1; n must be above zero.
    int below(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }
    // With edgy off, the words are evenly distributed.
    std::vector<uint32_t> words(int n, bool edgy = true) {
        std::vector<uint32_t> w(n);
        for (auto& x : w)
            x = edgy ? word() : uniform();
        return w;
    }

private:
    std::mt19937 m_rng;
};

} // namespace zyktest
