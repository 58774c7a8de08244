/*
 * Creates, stores and applies a drive's 512-bit RSA key pair with libcrypto big numbers.
 * driveKeyPair reads the pair from the drive's folder, or generates one and saves it before
 * handing it out; rsaPublic, rsaPrivate and rsaSignE3 each choose an exponent and pass it to
 * modExp. Blocks, modulus and private exponent are little-endian byte arrays of RSA_BLOCK bytes
 * throughout. The three operations zero their result when they fail, so callers must look at the
 * return value.
 */
#include "sim/drive/DriveKeys.h"

#include "sim/drive/DriveStore.h"
#include "sim/drive/FirmwareVersion.h"
#include "sim/protocol/TextFile.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qmsim {

namespace {

// The clearing variant wipes the number's memory before release, because some of these hold primes
// or private exponents.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

// Null when libcrypto cannot allocate; callers test for that before use.
Bn fromLe(const uint8_t* bytes) {
    return Bn(BN_lebin2bn(bytes, int(RSA_BLOCK), nullptr));
}

// Pads with zeros up to the block size, and fails if the number needs more bytes than that.
bool toLe(const BIGNUM* n, uint8_t* out) {
    return BN_bn2lebinpad(n, out, int(RSA_BLOCK)) == int(RSA_BLOCK);
}

std::string hexOf(const RsaBlock& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// Accepts exactly what hexOf writes, lower-case digits only: "3a" gives 3 * 16 + 10 = 58, while
// "3A" is refused. On failure out may be partly overwritten.
bool blockOfHex(const std::string& hex, RsaBlock& out) {
    if (hex.size() != 2 * RSA_BLOCK) {
        return false;
    }
    for (size_t i = 0; i < RSA_BLOCK; ++i) {
        unsigned v = 0;
        for (size_t j = 0; j < 2; ++j) {
            char c = hex[2 * i + j];
            unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                                                : 99;
            if (d > 15) {
                return false;
            }
            v = v * 16 + d;
        }
        out[i] = uint8_t(v);
    }
    return true;
}

// A 256-bit prime p with p - 1 prime to 3 and to 65537.
bool makePrime(BIGNUM* p) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (!BN_generate_prime_ex(p, 256, 0, nullptr, nullptr, nullptr)) {
            return false;
        }
        // p mod e == 1 would make e divide p - 1.
        BN_ULONG m3 = BN_mod_word(p, 3);
        BN_ULONG m65537 = BN_mod_word(p, 65537);
        // BN_mod_word signals an error with all bits set, which would otherwise pass the test
        // below as a good remainder.
        if (m3 == static_cast<BN_ULONG>(-1) || m65537 == static_cast<BN_ULONG>(-1)) {
            return false;
        }
        // Both exponents are excluded whichever one the pair uses, because rsaSignE3 needs an
        // inverse of 3 for a 65537 key too. As a small example, 7 mod 3 is 1 and 6 is divisible by
        // 3, so 7 is rejected; 11 mod 3 is 2, so 11 passes that test.
        if (m3 != 1 && m65537 != 1) {
            return true;
        }
    }
    return false;
}

bool generate(uint32_t exponent, DriveKeyPair& out, std::string& error) {
    BnCtx ctx(BN_CTX_new());
    Bn p(BN_new()), q(BN_new()), n(BN_new()), p1(BN_new()), q1(BN_new()), phi(BN_new()), e(BN_new()),
        d(BN_new());
    if (!ctx || !p || !q || !n || !p1 || !q1 || !phi || !e || !d || !BN_set_word(e.get(), exponent)) {
        error = "session key: libcrypto cannot allocate";
        return false;
    }
    for (int tries = 0; tries < 100; ++tries) {
        if (!makePrime(p.get()) || !makePrime(q.get())) {
            error = "session key: no prime found";
            return false;
        }
        // Equal primes would make the modulus a square. Two 256-bit factors can give a 511-bit
        // product, which lacks the top bit that usableModulus demands, so such a pair is drawn
        // again.
        if (BN_cmp(p.get(), q.get()) == 0 || !BN_mul(n.get(), p.get(), q.get(), ctx.get()) ||
            BN_num_bits(n.get()) != 512) {
            continue;
        }
        // The private exponent is the inverse of e modulo (p - 1)(q - 1); it exists because
        // makePrime kept both factors prime to e.
        if (!BN_sub(p1.get(), p.get(), BN_value_one()) || !BN_sub(q1.get(), q.get(), BN_value_one()) ||
            !BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) ||
            !BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get())) {
            error = "session key: libcrypto failed";
            return false;
        }
        out.exponent = exponent;
        if (!toLe(n.get(), out.modulus.data()) || !toLe(d.get(), out.privateExponent.data())) {
            error = "session key: libcrypto failed";
            return false;
        }
        return true;
    }
    error = "session key: no 512-bit modulus found";
    return false;
}

// Any failure, from a missing file to a malformed value, is a plain false, which driveKeyPair
// takes as a reason to generate a new pair. out is written only on success.
bool readKeyFile(const std::string& path, uint32_t exponent, DriveKeyPair& out) {
    std::string text, error;
    if (!readTextFile(path, text, error)) {
        return false;
    }
    std::istringstream in(text);
    std::string line;
    bool haveE = false, haveN = false, haveD = false;
    DriveKeyPair k;
    while (std::getline(in, line)) {
        size_t eq = line.find(" = ");
        if (eq == std::string::npos) {
            // Lines without the separator are skipped, which lets the heading that writeKeyFile
            // puts first pass.
            continue;
        }
        std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        if (key == "e") {
            // A file made for the other exponent counts as unusable. If a key is repeated, its
            // last line decides.
            haveE = value == std::to_string(exponent);
        } else if (key == "n") {
            haveN = blockOfHex(value, k.modulus);
        } else if (key == "d") {
            haveD = blockOfHex(value, k.privateExponent);
        }
    }
    OPENSSL_cleanse(text.data(), text.size());
    OPENSSL_cleanse(line.data(), line.size());
    if (!haveE || !haveN || !haveD || !usableModulus(k.modulus.data())) {
        return false;
    }
    k.exponent = exponent;
    out.exponent = k.exponent;
    out.modulus = k.modulus;
    out.privateExponent = k.privateExponent;
    return true;
}

bool writeKeyFile(const std::string& path, const DriveKeyPair& k, std::string& error) {
    std::string text =
        "# The drive's session key pair; private to the drive.\ne = " + std::to_string(k.exponent) +
        "\nn = " + hexOf(k.modulus) + "\nd = " + hexOf(k.privateExponent) + "\n";
    // writeFileAtomically creates the file with mode 0600.
    bool ok = writeFileAtomically(path, text, error);
    OPENSSL_cleanse(text.data(), text.size());
    // A failed chmod is reported as a failure although the file has already been written.
    if (ok && ::chmod(path.c_str(), 0600) != 0) {
        error = "cannot restrict " + path + ": " + std::strerror(errno);
        return false;
    }
    return ok;
}

} // namespace

// Only the private exponent is wiped; the modulus and the public exponent are not secret.
DriveKeyPair::~DriveKeyPair() {
    OPENSSL_cleanse(privateExponent.data(), privateExponent.size());
}

uint32_t driveKeyExponent(const std::string& firmware) {
    // Firmware 4.2 gets 65537; 4.3 and later get 3.
    return FirmwareVersion(firmware).below("4.3") ? 65537u : 3u;
}

bool driveKeyPair(const std::string& folder, uint32_t exponent, DriveKeyPair& out, std::string& error) {
    // makePrime guarantees an inverse for these two exponents only.
    if (exponent != 3 && exponent != 65537) {
        error = "session key: exponent must be 3 or 65537";
        return false;
    }
    std::string path = joinPath(folder, KEY_FILE);
    // A firmware change from 4.2 to 4.3 changes the exponent, so the stored pair no longer matches
    // and is replaced.
    if (readKeyFile(path, exponent, out)) {
        return true;
    }
    DriveKeyPair fresh;
    // Saving comes before out is filled, so a pair that could not be stored is not handed out.
    if (!generate(exponent, fresh, error) || !writeKeyFile(path, fresh, error)) {
        return false;
    }
    out.exponent = fresh.exponent;
    out.modulus = fresh.modulus;
    out.privateExponent = fresh.privateExponent;
    return true;
}

namespace {

// Needs an odd, nonzero modulus and a block smaller than it, since a larger block could not be
// recovered from the result. The inputs are copied into big numbers first, so result may be the
// same buffer as block.
bool modExp(const uint8_t* block, const BIGNUM* exp, const uint8_t* modulus, uint8_t* result) {
    BnCtx ctx(BN_CTX_secure_new());
    Bn b = fromLe(block), n = fromLe(modulus), r(BN_new());
    if (!ctx || !b || !n || !r || BN_is_zero(n.get()) || !BN_is_odd(n.get()) ||
        BN_cmp(b.get(), n.get()) >= 0 || !BN_mod_exp(r.get(), b.get(), exp, n.get(), ctx.get()) ||
        !toLe(r.get(), result)) {
        std::memset(result, 0, RSA_BLOCK);
        return false;
    }
    return true;
}

} // namespace

bool rsaPublic(const uint8_t* block, const uint8_t* modulus, uint32_t e, uint8_t* result) {
    Bn exp(BN_new());
    if (!exp || !BN_set_word(exp.get(), e)) {
        std::memset(result, 0, RSA_BLOCK);
        return false;
    }
    return modExp(block, exp.get(), modulus, result);
}

bool rsaPrivate(const DriveKeyPair& keys, const uint8_t* block, uint8_t* result) {
    Bn d = fromLe(keys.privateExponent.data());
    if (!d) {
        std::memset(result, 0, RSA_BLOCK);
        return false;
    }
    // This flag makes BN_mod_exp take its constant-time path, so timing depends less on the
    // private exponent.
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    return modExp(block, d.get(), keys.modulus.data(), result);
}

// Signs with exponent 3 under the same modulus, even when the pair was made for 65537.
bool rsaSignE3(const DriveKeyPair& keys, const uint8_t* block, uint8_t* result) {
    if (keys.exponent == 3) {
        return rsaPrivate(keys, block, result);
    }
    // e * d - 1 is a multiple of lambda(n); 3 does not divide lambda(n) (p - 1 and q - 1 are
    // prime to 3), so that multiple with its factors 3 removed still is one, and the inverse
    // of 3 modulo it is a private exponent for e = 3.
    BnCtx ctx(BN_CTX_secure_new());
    Bn d = fromLe(keys.privateExponent.data()), m(BN_secure_new()), d3(BN_secure_new()), three(BN_new()),
       rem(BN_new());
    bool ok = ctx && d && m && d3 && three && rem && BN_set_word(three.get(), 3) &&
              BN_copy(m.get(), d.get()) != nullptr && BN_mul_word(m.get(), keys.exponent) &&
              BN_sub_word(m.get(), 1);
    // Worked small: p = 5, q = 11, e = 11, d = 11 give m = 120, reduced to 40, and the inverse of
    // 3 is 27, as 3 * 27 = 81 = 2 * 40 + 1. The zero test stops the loop from dividing 0 by 3 for
    // ever.
    while (ok && BN_mod_word(m.get(), 3) == 0 && !BN_is_zero(m.get())) {
        ok = BN_div_word(m.get(), 3) != static_cast<BN_ULONG>(-1);
    }
    ok = ok && BN_mod_inverse(d3.get(), three.get(), m.get(), ctx.get()) != nullptr;
    if (!ok) {
        std::memset(result, 0, RSA_BLOCK);
        return false;
    }
    BN_set_flags(d3.get(), BN_FLG_CONSTTIME);
    return modExp(block, d3.get(), keys.modulus.data(), result);
}

// In little-endian order the first byte holds the lowest bit, which must be set for an odd number,
// and the last byte the highest, set at full length. A last byte of 0x80 passes and 0x7f does not.
bool usableModulus(const uint8_t* modulus) {
    return (modulus[0] & 1) != 0 && (modulus[RSA_BLOCK - 1] & 0x80) != 0;
}

} // namespace qmsim
