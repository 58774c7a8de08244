/*
 * Computes on unsigned numbers word by word with explicit carries and builds up from there to
 * modular powers and a prime search. The shift and multiply-subtract loops carry mpDivide, which
 * gives mpMontR2 the value R^2 mod n. With that value and an odd modulus, mpModExp replaces every
 * division by products in Mont, which work modulo the word size. mpIsProbablePrime prepares these
 * constants and raises small bases to p - 1, and mpNextPrime sieves candidates by small primes
 * before it pays for that test. A caller of mpModExp must have r2 ready for the same n and k.
 */
#include "MultiPrecision.h"

#include <cstring>
#include <vector>

namespace zyk {

// Used as trial divisors, as Fermat bases and as the whole answer for numbers up to 256, so a
// prime missing here would be reported as composite.
const MPWord MP_SMALL_PRIMES[55] = {2,   3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,
                                    47,  53,  59,  61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107,
                                    109, 113, 127, 131, 137, 139, 149, 151, 157, 163, 167, 173, 179, 181,
                                    191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251, 0};

namespace {

// Gives 0 for the number zero, which callers use as their zero test.
inline int significantWords(const MPWord* a, int n) {
    while (n > 0 && a[n - 1] == 0)
        --n;
    return n;
}

// The builtin is undefined for 0, hence the separate answer of 32.
inline int leadingZeros(MPWord w) {
    return w == 0 ? 32 : __builtin_clz(w);
}

} // namespace

MPWord mpAdd(MPWord* r, const MPWord* a, int na, const MPWord* b, int nb) {
    int n = na > nb ? na : nb;
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        // At most 2 * (2^32 - 1) + 1 = 2^33 - 1, so the carry is 0 or 1. Words past the end of the
        // shorter operand count as zero.
        uint64_t s = uint64_t(i < na ? a[i] : 0) + (i < nb ? b[i] : 0) + carry;
        r[i] = static_cast<MPWord>(s);
        carry = s >> 32;
    }
    return static_cast<MPWord>(carry);
}

MPWord mpSub(MPWord* r, const MPWord* a, int na, const MPWord* b, int nb) {
    int n = na > nb ? na : nb;
    MPWord borrow = 0;
    for (int i = 0; i < n; ++i) {
        // A negative difference wraps in 64 bits and sets bit 32: 0 - 1 gives the word 0xFFFFFFFF
        // and a borrow of 1.
        uint64_t d = uint64_t(i < na ? a[i] : 0) - (i < nb ? b[i] : 0) - borrow;
        r[i] = static_cast<MPWord>(d);
        borrow = static_cast<MPWord>((d >> 32) & 1);
    }
    return borrow;
}

int mpCompare(const MPWord* a, int na, const MPWord* b, int nb) {
    if (na <= 0 || nb <= 0)
        return -1;
    // Without leading zero words the longer number is the larger one, so words need comparing only
    // at equal lengths.
    na = significantWords(a, na);
    nb = significantWords(b, nb);
    if (na != nb)
        return na > nb ? 1 : 3;
    for (int i = na - 1; i >= 0; --i) {
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : 3;
    }
    return 2;
}

MPWord mpMulAddWord(MPWord* r, const MPWord* a, int n, MPWord w) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        // Cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 - 1.
        uint64_t t = uint64_t(a[i]) * w + r[i] + carry;
        r[i] = static_cast<MPWord>(t);
        carry = t >> 32;
    }
    return static_cast<MPWord>(carry);
}

MPWord mpMulSubWord(MPWord* r, const MPWord* a, int n, MPWord w) {
    uint64_t carry = 0; // product carry plus borrow
    for (int i = 0; i < n; ++i) {
        uint64_t p = uint64_t(a[i]) * w + carry;
        MPWord lo = static_cast<MPWord>(p);
        carry = p >> 32;
        // The borrow joins the product's high word, so a single carry takes both to the next word.
        if (r[i] < lo)
            ++carry;
        r[i] -= lo;
    }
    return static_cast<MPWord>(carry);
}

void mpMul(MPWord* r, const MPWord* a, int na, const MPWord* b, int nb) {
    // The rows below accumulate into r, so it must start at zero. Row i puts its carry in r[i +
    // na], a word no earlier row has touched.
    std::memset(r, 0, sizeof(MPWord) * (na + nb));
    for (int i = 0; i < nb; ++i)
        r[i + na] = mpMulAddWord(r + i, a, na, b[i]);
}

namespace {

// A shift by 1 to 31 bits does work; any other count copies `a` to `r` unshifted (and an
// empty number does nothing).
bool shiftable(MPWord* r, const MPWord* a, int n, int bits) {
    if (n <= 0)
        return false;
    // The callers also shift by 32 - bits; a count of 0 would make that 32, which is undefined for
    // a 32-bit word.
    if (bits <= 0 || bits > 31) {
        if (r != a)
            std::memmove(r, a, sizeof(MPWord) * n);
        return false;
    }
    return true;
}

} // namespace

MPWord mpShiftLeft(MPWord* r, const MPWord* a, int n, int bits) {
    if (!shiftable(r, a, n, bits))
        return 0;
    // Taken before the loop, which overwrites a[n - 1] when r is a. The loop runs from the top
    // down so that a[i - 1] is still unshifted when it is read.
    MPWord out = a[n - 1] >> (32 - bits);
    for (int i = n - 1; i > 0; --i)
        r[i] = (a[i] << bits) | (a[i - 1] >> (32 - bits));
    r[0] = a[0] << bits;
    return out;
}

MPWord mpShiftRight(MPWord* r, const MPWord* a, int n, int bits) {
    if (!shiftable(r, a, n, bits))
        return 0;
    // Runs the opposite way to the left shift, again so that in-place work reads unshifted
    // neighbours. Shifting 11 right by 2 leaves 2 and returns 0xC0000000.
    MPWord out = a[0] << (32 - bits);
    for (int i = 0; i < n - 1; ++i)
        r[i] = (a[i] >> bits) | (a[i + 1] << (32 - bits));
    r[n - 1] = a[n - 1] >> bits;
    return out;
}

MPWord mpDivWord(MPWord* q, const MPWord* a, int n, MPWord d) {
    if (d == 0)
        return 0;
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
        // rem is below d, so cur / d fits in one word. Keeping cur lets q be the same array as a.
        uint64_t cur = (rem << 32) | a[i];
        if (q)
            q[i] = static_cast<MPWord>(cur / d);
        rem = cur % d;
    }
    return static_cast<MPWord>(rem);
}

MPWord mpModWord(const MPWord* a, int n, MPWord d) {
    return mpDivWord(nullptr, a, n, d);
}

bool mpDivide(MPWord* rem, MPWord* quot, int* quotLen, const MPWord* num, int nn, const MPWord* den, int nd) {
    if (nn <= 0 || nd <= 0)
        return false;
    const int ndFull = nd;
    const int nnFull = nn;
    nd = significantWords(den, nd);
    if (nd == 0)
        return false;
    nn = significantWords(num, nn);
    if (quot)
        std::memset(quot, 0, sizeof(MPWord) * nnFull);
    std::memset(rem, 0, sizeof(MPWord) * ndFull);

    // A numerator with fewer words is smaller than the denominator: it is the remainder itself and
    // the quotient stays zero.
    if (nn < nd) {
        std::memcpy(rem, num, sizeof(MPWord) * nn);
        if (quotLen)
            *quotLen = 0;
        return true;
    }
    if (nd == 1) {
        rem[0] = mpDivWord(quot, num, nn, den[0]);
    } else {
        // Knuth's algorithm D: normalise so the denominator's top bit is set, then find one
        // quotient digit per step from the top two words of the running remainder.
        const int s = leadingZeros(den[nd - 1]);
        // u has one word more than the numerator to hold the bits that normalising shifts out.
        // Both numbers shift by the same s, which leaves the quotient unchanged and scales the
        // remainder by 2^s.
        std::vector<MPWord> v(nd), u(nn + 1);
        mpShiftLeft(v.data(), den, nd, s);
        u[nn] = mpShiftLeft(u.data(), num, nn, s);
        const uint64_t vTop = v[nd - 1];
        const uint64_t vNext = v[nd - 2];
        for (int j = nn - nd; j >= 0; --j) {
            uint64_t top = (uint64_t(u[j + nd]) << 32) | u[j + nd - 1];
            uint64_t qhat;
            uint64_t rhat;
            // Here the division would give a digit of 2^32 or more, so the estimate is capped at
            // the largest word.
            if (u[j + nd] >= vTop) {
                qhat = 0xFFFFFFFFull;
                rhat = top - qhat * vTop;
            } else {
                qhat = top / vTop;
                rhat = top % vTop;
            }
            // Checks the estimate against the denominator's second word, after which it is at most
            // one too large. Once rhat needs more than 32 bits the inequality cannot hold, and
            // rhat << 32 would overflow.
            while (rhat <= 0xFFFFFFFFull && qhat * vNext > ((rhat << 32) | u[j + nd - 2])) {
                --qhat;
                rhat += vTop;
            }
            MPWord borrow = mpMulSubWord(u.data() + j, v.data(), nd, static_cast<MPWord>(qhat));
            int64_t topWord = int64_t(u[j + nd]) - int64_t(borrow);
            while (topWord < 0) { // the digit was too large: add the denominator back
                --qhat;
                // The carry out of the addition cancels the borrow that made topWord negative.
                topWord += mpAdd(u.data() + j, u.data() + j, nd, v.data(), nd);
            }
            u[j + nd] = static_cast<MPWord>(topWord);
            if (quot)
                quot[j] = static_cast<MPWord>(qhat);
        }
        // Undoes the scaling by 2^s. The remainder is below the denominator, so it lies entirely
        // in the low nd words of u.
        mpShiftRight(rem, u.data(), nd, s);
    }
    if (quotLen)
        *quotLen = quot ? significantWords(quot, nnFull) : 0;
    return true;
}

MPWord mpMontConstant(MPWord w) {
    // Newton's iteration doubles the correct low bits of the inverse each step (w odd).
    MPWord inv = w;
    // An odd w is its own inverse modulo 8, so inv starts with 3 correct bits, then has 6, 12, 24
    // and 48. For w = 3 the first step gives -21, and 3 * -21 = -63, which is 1 modulo 64.
    for (int i = 0; i < 5; ++i)
        inv *= 2 - w * inv;
    // Negated so that adding m * n in Mont::mul cancels the low limb instead of doubling it.
    return 0u - inv;
}

bool mpMontR2(MPWord* r2, const MPWord* n, int k) {
    if (k <= 0)
        return false;
    // R^2 = 2^(64k): exact for every modulus, whether or not it fills its words.
    std::vector<MPWord> num(2 * k + 1, 0);
    // Word 2k has weight 2^(64k). mpDivide rejects a zero n, and that becomes this function's
    // false.
    num[2 * k] = 1;
    return mpDivide(r2, nullptr, nullptr, num.data(), 2 * k + 1, n, k);
}

namespace {

// Montgomery arithmetic over limbs L with double-width D. 32-bit limbs serve every length;
// even lengths run on 64-bit limbs (the same R, so the same Montgomery form). A non-zero K
// fixes the length at compile time so the loops unroll (the RSA and prime sizes).
template <class L, class D, int K = 0> struct Mont {
    static constexpr int BITS = sizeof(L) * 8;

    const L* n;
    int kRun;
    // Minus the inverse of n[0] modulo 2^BITS, so it must match the limb size: the 32-bit constant
    // does not serve 64-bit limbs.
    L nPrime;

    int len() const { return K ? K : kRun; }

    // r = a * b * R^-1 mod n; t is scratch of k + 2 limbs. r may be a or b.
    // Each step adds a_i * b and m * n in one pass (m chosen so the low limb becomes 0) and
    // drops the low limb; the two carry chains are independent, which keeps the pass short.
    void mul(L* r, const L* a, const L* b, L* t) const {
        const int k = len();
#pragma GCC unroll 16
        for (int i = 0; i < k + 1; ++i)
            t[i] = 0;
#pragma GCC unroll 16
        for (int i = 0; i < k; ++i) {
            const L ai = a[i];
            D s1 = D(ai) * b[0] + t[0];
            D c1 = s1 >> BITS;
            // Only the low limb matters: s1 + m * n[0] becomes a multiple of 2^BITS, so s2 below
            // is kept for its carry alone.
            const L m = L(s1) * nPrime;
            D s2 = D(m) * n[0] + L(s1);
            D c2 = s2 >> BITS;
#pragma GCC unroll 16
            for (int j = 1; j < k; ++j) {
                s1 = D(ai) * b[j] + t[j] + c1;
                c1 = s1 >> BITS;
                s2 = D(m) * n[j] + L(s1) + c2;
                c2 = s2 >> BITS;
                // Storing one place lower is the division by 2^BITS. t[j] has been read already,
                // so the shift needs no second buffer.
                t[j - 1] = L(s2);
            }
            // With b below n, t stays below n + b, hence below 2n, and t[k] ends as 0 or 1. That
            // bound is why one subtraction in finish is enough.
            const D top = D(t[k]) + c1 + c2;
            t[k - 1] = L(top);
            t[k] = L(top >> BITS);
        }
        finish(r, t);
    }

    // Subtract n once when t (k limbs plus carry limb t[k]) is at least n.
    void finish(L* r, const L* t) const {
        const int k = len();
        // A set carry limb means t is at least R and so above n. Otherwise the highest differing
        // limb decides, and equality counts as at least n so that t = n gives 0.
        bool ge = t[k] != 0;
        if (!ge) {
            ge = true;
            for (int i = k - 1; i >= 0; --i) {
                if (t[i] != n[i]) {
                    ge = t[i] > n[i];
                    break;
                }
            }
        }
        if (ge) {
            // A borrow left after the last limb is cancelled by t[k] and can be dropped.
            L borrow = 0;
            for (int i = 0; i < k; ++i) {
                D d = D(t[i]) - n[i] - borrow;
                r[i] = L(d);
                borrow = L(d >> BITS) & 1;
            }
        } else {
            for (int i = 0; i < k; ++i)
                r[i] = t[i];
        }
    }
};

inline bool exponentBit(const MPWord* e, int bit) {
    return (e[bit >> 5] >> (bit & 31)) & 1;
}

template <class L, class D, int K = 0>
void modExpT(L* r, const L* base, const MPWord* exp, int topBit, const L* n, int k, L nPrime, const L* r2) {
    Mont<L, D, K> m{n, k, nPrime};
    // Wider windows save multiplications but need a bigger table, which pays off only for long
    // exponents. The exponent 65537 has topBit 16 and uses width 1, plain square and multiply.
    const int w = topBit < 24 ? 1 : topBit < 80 ? 3 : topBit < 240 ? 4 : 5;
    const int tableSize = 1 << (w - 1);
    // table[i] = base^(2i + 1) in Montgomery form, then acc and scratch.
    std::vector<L> mem(size_t(k) * (tableSize + 2) + k + 2);
    L* table = mem.data();
    L* acc = table + size_t(k) * tableSize;
    L* sq = acc + k;
    L* t = sq + k;

    // base must be the first factor: it may be any k-limb value, while the second factor has to be
    // below n, as r2 is.
    m.mul(table, base, r2, t);
    if (tableSize > 1) {
        // sq holds base^2, so each product steps from one odd power to the next.
        m.mul(sq, table, table, t);
        for (int i = 1; i < tableSize; ++i)
            m.mul(table + size_t(k) * i, table + size_t(k) * (i - 1), sq, t);
    }
    bool started = false;
    int i = topBit;
    // topBit is a set bit, so the first pass takes the window branch and acc is filled before
    // anything squares it.
    while (i >= 0) {
        if (!exponentBit(exp, i)) {
            m.mul(acc, acc, acc, t);
            --i;
            continue;
        }
        // The window takes up to w bits and then drops its trailing zeros, so its value is odd and
        // present in the table. With w = 3 the bits 110 shrink to 11, value 3, found at table[1].
        int j = i - w + 1 > 0 ? i - w + 1 : 0;
        while (!exponentBit(exp, j))
            ++j;
        unsigned value = 0;
        for (int b = i; b >= j; --b)
            value = (value << 1) | unsigned(exponentBit(exp, b));
        const L* power = table + size_t(k) * (value >> 1);
        if (!started) {
            for (int c = 0; c < k; ++c)
                acc[c] = power[c];
            started = true;
        } else {
            // One squaring for each bit of the window makes room for its value.
            for (int b = i; b >= j; --b)
                m.mul(acc, acc, acc, t);
            m.mul(acc, acc, power, t);
        }
        i = j - 1;
    }
    // Leave Montgomery form: the product with 1.
    for (int c = 0; c < k; ++c)
        sq[c] = 0;
    sq[0] = 1;
    m.mul(r, acc, sq, t);
}

// k32 must be even, since an odd last word would be left out. Shifts rather than a memory copy
// keep the result independent of byte order.
void pack64(uint64_t* d, const MPWord* s, int k32) {
    for (int i = 0; i < k32 / 2; ++i)
        d[i] = uint64_t(s[2 * i]) | (uint64_t(s[2 * i + 1]) << 32);
}

void unpack64(MPWord* d, const uint64_t* s, int k32) {
    for (int i = 0; i < k32 / 2; ++i) {
        d[2 * i] = static_cast<MPWord>(s[i]);
        d[2 * i + 1] = static_cast<MPWord>(s[i] >> 32);
    }
}

} // namespace

void mpMontMul(MPWord* r, const MPWord* a, const MPWord* b, const MPWord* n, MPWord nPrime, int k) {
    if (k <= 0)
        return;
    std::vector<MPWord> t(k + 2);
    Mont<MPWord, uint64_t>{n, k, nPrime}.mul(r, a, b, t.data());
}

bool mpModExp(MPWord* r, const MPWord* base, const MPWord* exp, int ne, const MPWord* n, int k, MPWord nPrime,
              const MPWord* r2) {
    // An even n has no inverse modulo the word size, so no n' exists for it.
    if (k <= 0 || ne <= 0 || (n[0] & 1) == 0)
        return false;
    int topWord = significantWords(exp, ne);
    if (topWord == 0) {
        // base^0 = 1: R mod n out of Montgomery form.
        std::vector<MPWord> one(k, 0), t(k);
        one[0] = 1;
        mpMontMul(t.data(), r2, one.data(), n, nPrime, k);
        mpMontMul(r, t.data(), one.data(), n, nPrime, k);
        return true;
    }
    // For 65537 in one word there are 15 leading zeros, so topBit is 31 - 15 = 16.
    const int topBit = 32 * (topWord - 1) + (31 - leadingZeros(exp[topWord - 1]));
    if (k % 2 == 0) {
        const int k64 = k / 2;
        std::vector<uint64_t> buf(4 * k64);
        uint64_t* n64 = buf.data();
        uint64_t* b64 = n64 + k64;
        uint64_t* r264 = b64 + k64;
        uint64_t* out = r264 + k64;
        pack64(n64, n, k);
        pack64(b64, base, k);
        pack64(r264, r2, k);
        // The 64-bit n' comes from n itself (Newton's iteration, 6 steps for 64 bits).
        uint64_t inv = n64[0];
        for (int i = 0; i < 6; ++i)
            inv *= 2 - n64[0] * inv;
        const uint64_t nPrime64 = 0ull - inv;
        // 8 and 4 limbs are moduli of 512 and 256 bits. Other even lengths take the same path with
        // the length known only at run time.
        if (k64 == 8)
            modExpT<uint64_t, unsigned __int128, 8>(out, b64, exp, topBit, n64, k64, nPrime64, r264);
        else if (k64 == 4)
            modExpT<uint64_t, unsigned __int128, 4>(out, b64, exp, topBit, n64, k64, nPrime64, r264);
        else
            modExpT<uint64_t, unsigned __int128>(out, b64, exp, topBit, n64, k64, nPrime64, r264);
        unpack64(r, out, k);
    } else {
        modExpT<MPWord, uint64_t>(r, base, exp, topBit, n, k, nPrime, r2);
    }
    return true;
}

namespace {

// Fermat test of an odd p above the small primes' range.
bool fermatPasses(const MPWord* p, int k, int rounds, const MPWord* r2, MPWord nPrime, MPWord* scratch) {
    MPWord* pm1 = scratch;
    MPWord* base = pm1 + k;
    MPWord* res = base + k;
    std::memcpy(pm1, p, sizeof(MPWord) * k);
    pm1[0] -= 1; // p is odd: no borrow
    for (int i = 0; i < rounds && i < MP_SMALL_PRIME_COUNT; ++i) {
        std::memset(base, 0, sizeof(MPWord) * k);
        base[0] = MP_SMALL_PRIMES[i];
        mpModExp(res, base, pm1, k, p, k, nPrime, r2);
        // Both checks are needed for the result to be exactly 1. With k = 1 the second looks at no
        // words and passes.
        if (res[0] != 1 || significantWords(res + 1, k - 1) != 0)
            return false;
    }
    return true;
}

bool isSmallPrime(MPWord v) {
    for (int i = 0; i < MP_SMALL_PRIME_COUNT; ++i) {
        if (MP_SMALL_PRIMES[i] == v)
            return true;
    }
    return false;
}

} // namespace

int mpIsProbablePrime(const MPWord* p, int k, int rounds) {
    if (k > MP_PRIME_MAX_WORDS)
        return MP_REFUSED;
    if (k <= 0)
        return MP_COMPOSITE;
    int len = significantWords(p, k);
    if (len == 0)
        return MP_COMPOSITE;
    // Small numbers must not reach the Fermat test: for p = 3 the base 3 gives 0, not 1, and the
    // prime would be rejected.
    if (len == 1 && p[0] <= 256)
        return isSmallPrime(p[0]) ? MP_PROBABLE_PRIME : MP_COMPOSITE;
    if ((p[0] & 1) == 0)
        return MP_COMPOSITE;
    std::vector<MPWord> r2(len), scratch(3 * len);
    mpMontR2(r2.data(), p, len);
    return fermatPasses(p, len, rounds, r2.data(), mpMontConstant(p[0]), scratch.data()) ? MP_PROBABLE_PRIME
                                                                                         : MP_COMPOSITE;
}

int mpNextPrime(MPWord* result, const MPWord* start, int k, int rounds, MPWord e) {
    if (k > MP_PRIME_MAX_WORDS || k <= 0)
        return MP_REFUSED;
    // start is copied, so result may be the same array, and result is written only on success.
    std::vector<MPWord> base(start, start + k), cand(k), r2(k), scratch(3 * k);
    if ((base[0] & 1) == 0) {
        MPWord one = 1;
        if (mpAdd(base.data(), base.data(), k, &one, 1))
            return MP_REFUSED;
    }
    MPWord rem[MP_SMALL_PRIME_COUNT];
    // Residues are taken once from the base; each candidate base + d is then tested with short
    // divisions only.
    for (int i = 0; i < MP_SMALL_PRIME_COUNT; ++i)
        rem[i] = mpModWord(base.data(), k, MP_SMALL_PRIMES[i]);
    // (base - 1) mod e, from base mod e.
    uint64_t remE = 0;
    // Adding e - 1 instead of subtracting 1 keeps the value from going below zero when base mod e
    // is 0.
    if (e != 0)
        remE = (uint64_t(mpModWord(base.data(), k, e)) + e - 1) % e;
    const bool tiny = significantWords(base.data(), k) <= 1;

    for (uint64_t d = 0; d < (uint64_t(1) << 32); d += 2) {
        MPWord dWords[2] = {static_cast<MPWord>(d), static_cast<MPWord>(d >> 32)};
        bool skip = false;
        for (int i = 0; i < MP_SMALL_PRIME_COUNT && !skip; ++i) {
            // A small prime divides itself, so a one-word candidate equal to it is let through.
            // From 25: 25 falls to 5, 27 to 3, and 29 is kept although 29 divides it.
            if ((rem[i] + d) % MP_SMALL_PRIMES[i] == 0)
                skip = !(tiny && uint64_t(base[0]) + d == MP_SMALL_PRIMES[i]);
        }
        if (skip || (e != 0 && (remE + d) % e == 0))
            continue;
        if (mpAdd(cand.data(), base.data(), k, dWords, k >= 2 ? 2 : 1))
            return MP_REFUSED; // ran out of k words
        if (k == 1 && dWords[1] != 0)
            return MP_REFUSED;
        // The sieve removes multiples of small primes only; the candidates that remain still need
        // the Fermat test.
        if (mpIsProbablePrime(cand.data(), k, rounds) == MP_PROBABLE_PRIME) {
            std::memcpy(result, cand.data(), sizeof(MPWord) * k);
            return MP_PROBABLE_PRIME;
        }
    }
    return MP_REFUSED;
}

} // namespace zyk
