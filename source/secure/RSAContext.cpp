/*
 * Does 512-bit RSA on little-endian word arrays: public and private operations and key generation.
 * A context holds just its exponent, which also decides whether privateOp takes the plain or the
 * CRT path. Both paths and publicOp end in modExp, whose Montgomery arithmetic needs an odd
 * modulus, so they call isUsableModulus first. The byte overloads convert to words, call the word
 * versions and convert back. Multi-word intermediates sit in Secret buffers, so early returns wipe
 * them too.
 */
#include "RSAContext.h"

#include <cstring>

namespace zyk {

namespace {

const int N = RSA_MODULUS_WORDS;
const int P = RSA_PRIME_WORDS;

// Temporary numbers holding key material, wiped when they go out of scope.
template <int K> struct Secret {
    MPWord w[K];
    Secret() { std::memset(w, 0, sizeof(w)); }
    ~Secret() { secureWipe(w, sizeof(w)); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    operator MPWord*() { return w; }
};

void zero(MPWord* r, int k) {
    if (r)
        std::memset(r, 0, sizeof(MPWord) * k);
}

// r = base^exp mod n over k words; n must be usable.
bool modExp(MPWord* r, const MPWord* base, int nb, const MPWord* exp, int ne, const MPWord* n, int k) {
    // A base longer than the modulus is divided down first; this happens in the CRT path, where a
    // 16-word block meets an 8-word prime. A shorter base keeps the zeros that Secret put in its
    // upper words.
    Secret<N> reduced, r2;
    if (nb > k) {
        if (!mpDivide(reduced, nullptr, nullptr, base, nb, n, k))
            return false;
    } else {
        std::memcpy(reduced.w, base, sizeof(MPWord) * nb);
    }
    if (!mpMontR2(r2, n, k))
        return false;
    return mpModExp(r, reduced, exp, ne, n, k, mpMontConstant(n[0]), r2);
}

// Square-and-multiply. The 64-bit products cannot overflow because m is at most 65537 here, so
// each factor is at most 65536.
MPWord powModWord(uint64_t base, uint64_t exp, uint64_t m) {
    uint64_t result = 1 % m;
    base %= m;
    while (exp) {
        if (exp & 1)
            result = result * base % m;
        base = base * base % m;
        exp >>= 1;
    }
    return static_cast<MPWord>(result);
}

// One 256-bit prime for the key: random with the top two bits set, then the next suitable prime.
bool makePrime(MPWord* prime, MPWord e) {
    for (;;) {
        Secret<P> start;
        if (!mpRandomFill(start, P))
            return false;
        // With both top bits set each prime is at least 0.75 * 2^256, so the product of two is at
        // least 0.5625 * 2^512 and fills the 512 bits that isUsableModulus demands.
        start.w[P - 1] |= 0xC0000000u;
        if (mpNextPrime(prime, start, P, 10, e) == MP_PROBABLE_PRIME)
            return true;
        // The search left 256 bits: start again from new random words.
    }
}

void toWords(const unsigned char* bytes, MPWord* w, int k) {
    for (int i = 0; i < k; ++i)
        w[i] = MPWord(bytes[4 * i]) | (MPWord(bytes[4 * i + 1]) << 8) | (MPWord(bytes[4 * i + 2]) << 16) |
               (MPWord(bytes[4 * i + 3]) << 24);
}

void toBytes(const MPWord* w, unsigned char* bytes, int k) {
    for (int i = 0; i < k; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(w[i] >> (8 * b));
}

} // namespace

CRSAContext::CRSAContext(const CVersion& version) : m_e(version >= CVersion("4.3") ? 3 : 65537) {}

// Anything but 3 becomes 65537, so m_e is prime either way; the inverse in generateKeyPair relies
// on that.
CRSAContext::CRSAContext(ExponentTag, MPWord publicExponent) : m_e(publicExponent == 3 ? 3 : 65537) {}

CRSAContext CRSAContext::forExponent(MPWord publicExponent) {
    return CRSAContext(ExponentTag(), publicExponent);
}

bool CRSAContext::isUsableModulus(const MPWord* n, int k) {
    return n && k > 0 && (n[0] & 1) != 0 && (n[k - 1] & 0x80000000u) != 0;
}

bool CRSAContext::publicOp(const MPWord* block, const MPWord* modulus, MPWord* result) const {
    if (!result)
        return false;
    if (!block || !isUsableModulus(modulus, N)) {
        zero(result, N);
        return false;
    }
    // The result is copied out only at the end, so it may share storage with the block.
    Secret<N> out;
    if (!modExp(out, block, N, &m_e, 1, modulus, N)) {
        zero(result, N);
        return false;
    }
    std::memcpy(result, out.w, sizeof(out.w));
    return true;
}

bool CRSAContext::rsaPublicOp3(const MPWord* block, const MPWord* modulus, MPWord* result) {
    return forExponent(3).publicOp(block, modulus, result);
}

bool CRSAContext::privateOp(const MPWord* block, const MPWord* privateKey, const MPWord* modulus,
                            MPWord* result) const {
    return usesPlainPrivateKey() ? privateOpPlain(block, privateKey, modulus, result)
                                 : privateOpCrt(block, privateKey, result);
}

bool CRSAContext::privateOpPlain(const MPWord* block, const MPWord* d, const MPWord* modulus,
                                 MPWord* result) {
    if (!result)
        return false;
    Secret<N> out;
    if (!block || !d || !isUsableModulus(modulus, N) || !modExp(out, block, N, d, N, modulus, N)) {
        zero(result, N);
        return false;
    }
    std::memcpy(result, out.w, sizeof(out.w));
    return true;
}

bool CRSAContext::privateOpCrt(const MPWord* block, const MPWord* crtKey, MPWord* result) {
    if (!result)
        return false;
    // Clears the result before the block is read, so here the result must not overlap the block or
    // the key.
    zero(result, N);
    if (!block || !crtKey)
        return false;
    const MPWord* p = crtKey;
    const MPWord* q = crtKey + P;
    const MPWord* qInv = crtKey + 2 * P;
    const MPWord* dP = crtKey + 3 * P;
    const MPWord* dQ = crtKey + 4 * P;
    if (!isUsableModulus(p, P) || !isUsableModulus(q, P))
        return false;

    // m1 = c^dP mod p, m2 = c^dQ mod q.
    Secret<P> m1, m2, h, t, r2;
    if (!modExp(m1, block, N, dP, P, p, P) || !modExp(m2, block, N, dQ, P, q, P))
        return false;
    // h = qInv * (m1 - m2) mod p; m2 reduced modulo p first, so one addition of p suffices.
    if (!mpDivide(t, nullptr, nullptr, m2, P, p, P))
        return false;
    // A borrow means m1 < t and h has wrapped; adding p brings it back into 0..p-1. With p = 11,
    // m1 = 3 and t = 7, -4 becomes 7.
    if (mpSub(h, m1, P, t, P))
        mpAdd(h, h, P, p, P);
    if (!mpMontR2(r2, p, P))
        return false;
    const MPWord pPrime = mpMontConstant(p[0]);
    // A Montgomery product of two plain numbers carries a stray factor R^-1; the second product,
    // with R^2, cancels it and leaves h in plain form.
    mpMontMul(t, qInv, h, p, pPrime, P);
    mpMontMul(h, t, r2, p, pPrime, P);
    // m = m2 + h * q < p * q.
    Secret<N> m, m2Wide;
    // For p = 11, q = 5, m1 = 3 and m2 = 2, qInv is 9, h is 9 * 1 = 9 and m is 2 + 9 * 5 = 47,
    // which is 3 mod 11 and 2 mod 5.
    mpMul(m, h, P, q, P);
    std::memcpy(m2Wide.w, m2.w, sizeof(m2.w));
    mpAdd(m, m, N, m2Wide, N);
    std::memcpy(result, m.w, sizeof(m.w));
    return true;
}

bool CRSAContext::generateKeyPair(MPWord* modulus, MPWord* privateExponent) const {
    return generateKeyPair(modulus, privateExponent, nullptr);
}

bool CRSAContext::generateKeyPair(MPWord* modulus, MPWord* privateExponent, MPWord* crtKey) const {
    if (!modulus)
        return false;
    // Outputs are cleared before any step that can fail, so a failed call leaves no half-made key.
    zero(modulus, N);
    zero(privateExponent, N);
    zero(crtKey, RSA_CRT_KEY_WORDS);

    Secret<P> p, q, pm1, qm1;
    if (!makePrime(p, m_e))
        return false;
    // Equal primes would break the phi formula and leave q without an inverse modulo p, so q is
    // drawn again.
    do {
        if (!makePrime(q, m_e))
            return false;
    } while (mpCompare(p, P, q, P) == 2);

    const MPWord one = 1;
    mpSub(pm1, p, P, &one, 1);
    mpSub(qm1, q, P, &one, 1);
    // phi = (p - 1)(q - 1); t = phi mod e; u = t^-1 mod e (e is prime); d = (1 + (e - u) phi) / e.
    Secret<N> phi, d;
    Secret<N + 1> num;
    mpMul(phi, pm1, P, qm1, P);
    const MPWord t = static_cast<MPWord>(uint64_t(mpModWord(pm1, P, m_e)) * mpModWord(qm1, P, m_e) % m_e);
    // Fermat's little theorem: for prime e, t^(e-2) is the inverse of t. It needs t nonzero, which
    // holds as e divides neither p - 1 nor q - 1.
    const MPWord u = powModWord(t, m_e - 2, m_e);
    // Makes k * phi equal to -1 modulo e, so the division below is exact. With p = 5, q = 11 and e
    // = 3, phi is 40, t and u are 1, k is 2 and d is 81 / 3 = 27.
    const MPWord k = m_e - u;
    // k * phi can pass 512 bits; the carry becomes the extra top word. Since k < e, the quotient
    // fits 16 words again.
    num.w[N] = mpMulAddWord(num, phi, N, k);
    mpAdd(num, num, N + 1, &one, 1);
    Secret<N + 1> dWide;
    const MPWord rest = mpDivWord(dWide, num, N + 1, m_e);
    if (rest != 0 || dWide.w[N] != 0)
        return false; // cannot happen for primes that suit e
    std::memcpy(d.w, dWide.w, sizeof(d.w));

    mpMul(modulus, p, P, q, P);
    if (privateExponent)
        std::memcpy(privateExponent, d.w, sizeof(d.w));
    if (crtKey) {
        // qInv = q^(p - 2) mod p, p prime; dP = d mod (p - 1), dQ = d mod (q - 1).
        Secret<P> pm2;
        mpSub(pm2, pm1, P, &one, 1);
        std::memcpy(crtKey, p.w, sizeof(p.w));
        std::memcpy(crtKey + P, q.w, sizeof(q.w));
        modExp(crtKey + 2 * P, q, P, pm2, P, p, P);
        // Exponents modulo a prime p count only modulo p - 1, so these 8-word remainders give the
        // same powers as the full d.
        mpDivide(crtKey + 3 * P, nullptr, nullptr, d, N, pm1, P);
        mpDivide(crtKey + 4 * P, nullptr, nullptr, d, N, qm1, P);
    }
    return true;
}

bool CRSAContext::publicOp(const unsigned char* block, const unsigned char* modulus,
                           unsigned char* result) const {
    if (!result)
        return false;
    Secret<N> b, n, r;
    if (block)
        toWords(block, b, N);
    if (modulus)
        toWords(modulus, n, N);
    // A null operand or a refused operation leaves r at zero, so the conversion below also clears
    // the caller's result.
    bool ok = block && modulus && publicOp(b, n, r);
    toBytes(r, result, N);
    return ok;
}

bool CRSAContext::privateOp(const unsigned char* block, const unsigned char* privateKey,
                            const unsigned char* modulus, unsigned char* result) const {
    if (!result)
        return false;
    Secret<N> b, n, r;
    Secret<RSA_CRT_KEY_WORDS> key;
    if (block)
        toWords(block, b, N);
    if (modulus)
        toWords(modulus, n, N);
    // Reads 64 bytes for a plain key but 160 for a CRT key, so the caller's buffer must match the
    // context's exponent.
    if (privateKey)
        toWords(privateKey, key, usesPlainPrivateKey() ? N : RSA_CRT_KEY_WORDS);
    bool ok = block && privateKey && (modulus || !usesPlainPrivateKey()) && privateOp(b, key, n, r);
    toBytes(r, result, N);
    return ok;
}

bool CRSAContext::generateKeyPair(unsigned char* modulus, unsigned char* privateExponent) const {
    if (!modulus)
        return false;
    Secret<N> n, d;
    bool ok = generateKeyPair(n, d);
    toBytes(n, modulus, N);
    if (privateExponent)
        toBytes(d, privateExponent, N);
    return ok;
}

} // namespace zyk
