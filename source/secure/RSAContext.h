// 512-bit RSA over the multi-precision arithmetic. Numbers are 16-word arrays (64-byte
// little-endian strings); the byte overloads take those strings directly.
//
// The public exponent is 3 for firmware "4.3" or later and 65537 for older firmware. The
// private key is then a 16-word exponent d (3) or a 40-word CRT key p, q, q^-1 mod p,
// d mod (p - 1), d mod (q - 1), 8 words each (65537).
//
// Every operation checks the numbers it is given: a modulus that is zero, even or does not
// fill its 512 bits (a prime that does not fill its 256 bits) is refused; refused operations
// answer false and zero the result. No state is shared; any thread may use any context.
#pragma once

#include "MultiPrecision.h"
#include "Version.h"

namespace zyk {

const int RSA_MODULUS_WORDS = 16;
const int RSA_PRIME_WORDS = 8;
const int RSA_CRT_KEY_WORDS = 40;
const int RSA_BLOCK_BYTES = 64;

class CRSAContext {
public:
    // The context for a drive's firmware version.
    explicit CRSAContext(const CVersion& version);
    // The context for a public exponent: 3 (firmware "4.3" or later), else 65537.
    static CRSAContext forExponent(MPWord publicExponent);

    MPWord publicExponent() const { return m_e; }
    // True when the private key is the 16-word exponent (e = 3), false for the CRT key.
    bool usesPlainPrivateKey() const { return m_e == 3; }

    // result = block^e mod modulus.
    bool publicOp(const MPWord* block, const MPWord* modulus, MPWord* result) const;
    // result = block^d mod modulus (plain key) or by the CRT key (the modulus operand then
    // unused and may be null).
    bool privateOp(const MPWord* block, const MPWord* privateKey, const MPWord* modulus,
                   MPWord* result) const;
    // A new key pair for this context's exponent: modulus and private exponent d, 16 words each.
    // P and Q are distinct 256-bit probable primes with the top two bits set, e divides neither
    // P - 1 nor Q - 1. False when the random source failed.
    bool generateKeyPair(MPWord* modulus, MPWord* privateExponent) const;
    // The same key pair with the private key also in CRT form (40 words); either output but
    // the modulus may be null.
    bool generateKeyPair(MPWord* modulus, MPWord* privateExponent, MPWord* crtKey) const;

    bool publicOp(const unsigned char* block, const unsigned char* modulus, unsigned char* result) const;
    bool privateOp(const unsigned char* block, const unsigned char* privateKey, const unsigned char* modulus,
                   unsigned char* result) const;
    bool generateKeyPair(unsigned char* modulus, unsigned char* privateExponent) const;

    // result = block^3 mod modulus, whatever the firmware.
    static bool rsaPublicOp3(const MPWord* block, const MPWord* modulus, MPWord* result);
    // The two private operations on their own.
    static bool privateOpPlain(const MPWord* block, const MPWord* d, const MPWord* modulus, MPWord* result);
    static bool privateOpCrt(const MPWord* block, const MPWord* crtKey, MPWord* result);
    // A modulus of k words the operations accept: odd and filling its words.
    static bool isUsableModulus(const MPWord* n, int k);

private:
    struct ExponentTag {};
    CRSAContext(ExponentTag, MPWord publicExponent);

    MPWord m_e;
};

} // namespace zyk
