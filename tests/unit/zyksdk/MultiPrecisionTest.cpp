/*
 * Checks the multi-word integer routines against OpenSSL's BIGNUM on random operands, with tables
 * of fixed values for the edges. Numbers are arrays of 32-bit words, lowest word first. A typical
 * round draws operands from a seeded WordSource, converts them with toBn(), runs the routine and
 * its BIGNUM counterpart, and compares the results. The Montgomery tests depend on an order: an
 * odd modulus first, then its constant and R squared, and then mpMontMul() or mpModExp().
 */
#include "MultiPrecision.h"

#include "BigNumOracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace zyk;
using zyktest::Bn;
using zyktest::BnCtx;
using zyktest::toBn;
using zyktest::toWords;
using zyktest::WordSource;

namespace {

// Bit 0 is set because Montgomery reduction needs an odd modulus. With full the top bit is set
// too; otherwise a zero top word is replaced by a value from 1 to 0xFFFF, so that the modulus
// still has k significant words. For k = 1 this cannot undo the oddness, since n[0] is already
// nonzero.
std::vector<uint32_t> oddModulus(WordSource& src, int k, bool full) {
    auto n = src.words(k);
    n[0] |= 1;
    if (full)
        n[k - 1] |= 0x80000000u;
    else if (n[k - 1] == 0)
        n[k - 1] = 1 + src.uniform() % 0xFFFF;
    return n;
}

// Returns 2^(64k) mod n, the factor that takes a value into Montgomery form. EXPECT is used since
// gtest's ASSERT macros need a function returning void.
std::vector<uint32_t> r2Of(const std::vector<uint32_t>& n) {
    std::vector<uint32_t> r2(n.size());
    EXPECT_TRUE(mpMontR2(r2.data(), n.data(), static_cast<int>(n.size())));
    return r2;
}

} // namespace

TEST(MultiPrecision, CompareIgnoresLeadingZeroWords) {
    // The result codes are 1 for greater, 2 for equal and 3 for less. Value decides, not length:
    // {0, 1} is 2^32 and beats 0xFFFFFFFF, while {7, 0, 0} is less than {7, 1}.
    struct Case {
        std::vector<uint32_t> a, b;
        int expected;
    };
    const Case cases[] = {
        {{5, 0}, {5}, 2},    {{6}, {5}, 1},    {{4}, {5}, 3},          {{0, 1}, {0xFFFFFFFF}, 1},
        {{1, 2}, {2, 2}, 3}, {{0, 0}, {0}, 2}, {{7, 0, 0}, {7, 1}, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mpCompare(c.a.data(), int(c.a.size()), c.b.data(), int(c.b.size())), c.expected);
        // Swapping the operands turns 1 into 3 and 3 into 1, which is 4 minus the code.
        const int mirrored = c.expected == 2 ? 2 : 4 - c.expected;
        EXPECT_EQ(mpCompare(c.b.data(), int(c.b.size()), c.a.data(), int(c.a.size())), mirrored);
    }
    uint32_t x = 1;
    EXPECT_EQ(mpCompare(&x, 0, &x, 1), -1);
    EXPECT_EQ(mpCompare(&x, 1, &x, 0), -1);
}

TEST(MultiPrecision, AddSubMulAgreeWithBigNum) {
    WordSource src(11);
    BnCtx ctx(BN_CTX_new());
    for (int round = 0; round < 300; ++round) {
        const int na = 1 + src.below(18), nb = 1 + src.below(18), n = std::max(na, nb);
        auto a = src.words(na), b = src.words(nb);
        Bn A = toBn(a), B = toBn(b);

        std::vector<uint32_t> sum(n);
        uint32_t carry = mpAdd(sum.data(), a.data(), na, b.data(), nb);
        Bn S(BN_new());
        BN_add(S.get(), A.get(), B.get());
        std::vector<uint32_t> full = sum;
        full.push_back(carry);
        ASSERT_EQ(BN_cmp(toBn(full).get(), S.get()), 0) << round;

        // a - b modulo 2^(32n) with its borrow: a - b + borrow * 2^(32n) == diff.
        std::vector<uint32_t> diff(n);
        uint32_t borrow = mpSub(diff.data(), a.data(), na, b.data(), nb);
        Bn D(BN_new());
        BN_sub(D.get(), A.get(), B.get());
        EXPECT_EQ(borrow, BN_is_negative(D.get()) ? 1u : 0u);
        // BIGNUM gives a signed difference, so 2^(32n) is added to match the wrapped words. For
        // one word, 3 - 5 gives 0xFFFFFFFE with borrow 1, which is -2 + 2^32.
        if (borrow) {
            Bn base(BN_new());
            BN_lshift(base.get(), BN_value_one(), 32 * n);
            BN_add(D.get(), D.get(), base.get());
        }
        ASSERT_EQ(BN_cmp(toBn(diff).get(), D.get()), 0) << round;

        std::vector<uint32_t> prod(na + nb);
        mpMul(prod.data(), a.data(), na, b.data(), nb);
        Bn P(BN_new());
        BN_mul(P.get(), A.get(), B.get(), ctx.get());
        ASSERT_EQ(BN_cmp(toBn(prod).get(), P.get()), 0) << round;
    }
}

TEST(MultiPrecision, InPlaceAddAndShifts) {
    std::vector<uint32_t> a = {0xFFFFFFFF, 0xFFFFFFFF}, one = {1};
    // Source and destination are the same array here and in the shifts below, which the routines
    // must allow. 2^64 - 1 plus 1 clears both words and leaves carry 1.
    EXPECT_EQ(mpAdd(a.data(), a.data(), 2, one.data(), 1), 1u);
    EXPECT_EQ(a, (std::vector<uint32_t>{0, 0}));

    std::vector<uint32_t> s = {0x80000001, 0x40000000};
    EXPECT_EQ(mpShiftLeft(s.data(), s.data(), 2, 1), 0u);
    EXPECT_EQ(s, (std::vector<uint32_t>{0x00000002, 0x80000001}));
    EXPECT_EQ(mpShiftLeft(s.data(), s.data(), 2, 4), 0x8u); // bits moved out
    EXPECT_EQ(s, (std::vector<uint32_t>{0x00000020, 0x00000010}));
    EXPECT_NE(mpShiftRight(s.data(), s.data(), 2, 6), 0u); // a set bit moved out
    EXPECT_EQ(s, (std::vector<uint32_t>{0x40000000, 0}));
    // A shift by 0 is an edge case of its own, as the matching shift by 32 - 0 is undefined in C++
    // for a 32-bit word.
    EXPECT_EQ(mpShiftRight(s.data(), s.data(), 2, 0), 0u);
    EXPECT_EQ(s, (std::vector<uint32_t>{0x40000000, 0}));
}

TEST(MultiPrecision, MulAddAndMulSubWord) {
    WordSource src(3);
    for (int round = 0; round < 200; ++round) {
        const int n = 1 + src.below(16);
        auto r = src.words(n), a = src.words(n);
        const uint32_t w = src.word();
        Bn R = toBn(r), A = toBn(a);
        // From here on A holds a * w, not a.
        BN_mul_word(A.get(), w);

        auto added = r;
        // r + a * w is at most (2^(32n) - 1) * 2^32, so one carry word is enough.
        uint32_t carry = mpMulAddWord(added.data(), a.data(), n, w);
        added.push_back(carry);
        Bn sum(BN_new());
        BN_add(sum.get(), R.get(), A.get());
        ASSERT_EQ(BN_cmp(toBn(added).get(), sum.get()), 0);

        // r - a*w + borrow * 2^(32n) == result.
        auto subbed = r;
        // The borrow is a whole word, not just 0 or 1: with n = 1, r = 0 and a = w = 0xFFFFFFFF,
        // both the result and the borrow are 0xFFFFFFFF. The check below solves the equation for
        // r.
        uint32_t borrow = mpMulSubWord(subbed.data(), a.data(), n, w);
        Bn res = toBn(subbed), lhs(BN_new());
        Bn shift(BN_new());
        BN_set_word(shift.get(), borrow);
        BN_lshift(shift.get(), shift.get(), 32 * n);
        BN_add(lhs.get(), res.get(), A.get());
        BN_sub(lhs.get(), lhs.get(), shift.get());
        ASSERT_EQ(BN_cmp(lhs.get(), R.get()), 0);
    }
}

TEST(MultiPrecision, DivideAgreesWithBigNum) {
    WordSource src(2024);
    BnCtx ctx(BN_CTX_new());
    for (int round = 0; round < 3000; ++round) {
        const int nn = 1 + src.below(34), nd = 1 + src.below(18);
        auto num = src.words(nn), den = src.words(nd);
        if (std::all_of(den.begin(), den.end(), [](uint32_t w) { return w == 0; }))
            den[src.below(nd)] = src.uniform() | 1;
        // Filled with a pattern so that an unwritten word shows up: the comparison reads all nd
        // and nn words, including high ones that must be zero.
        std::vector<uint32_t> rem(nd, 0xDEADBEEF), quot(nn, 0xDEADBEEF);
        int quotLen = -1;
        ASSERT_TRUE(mpDivide(rem.data(), quot.data(), &quotLen, num.data(), nn, den.data(), nd));

        Bn N = toBn(num), D = toBn(den), Q(BN_new()), R(BN_new());
        BN_div(Q.get(), R.get(), N.get(), D.get(), ctx.get());
        ASSERT_EQ(BN_cmp(toBn(rem).get(), R.get()), 0) << "round " << round;
        ASSERT_EQ(BN_cmp(toBn(quot).get(), Q.get()), 0) << "round " << round;
        // quotLen counts significant words: a 33-bit quotient has (33 + 31) / 32 = 2, a zero
        // quotient 0.
        EXPECT_EQ(quotLen, (BN_num_bits(Q.get()) + 31) / 32);

        std::vector<uint32_t> remOnly(nd);
        ASSERT_TRUE(mpDivide(remOnly.data(), nullptr, nullptr, num.data(), nn, den.data(), nd));
        EXPECT_EQ(remOnly, rem);
    }
}

TEST(MultiPrecision, DivideQuotientDigitCorrections) {
    // Numerators just below a multiple of the denominator force the estimated digit to be
    // too large, the case that needs the add-back.
    WordSource src(77);
    BnCtx ctx(BN_CTX_new());
    for (int round = 0; round < 500; ++round) {
        const int nd = 2 + src.below(8);
        auto den = src.words(nd, false);
        // The top bit is set, so the denominator needs no normalising shift, and its top word is
        // near the least such value, where a digit estimated from the leading words is most prone
        // to be too large.
        den[nd - 1] = 0x80000000u | (src.uniform() & 0xFF);
        Bn D = toBn(den), N(BN_new()), q(BN_new());
        BN_rand(q.get(), 32 * (1 + src.below(4)), BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_mul(N.get(), D.get(), q.get(), ctx.get());
        // Taking 1 from D * q gives quotient q - 1 and remainder D - 1, the largest remainder
        // there is.
        BN_sub_word(N.get(), 1 + src.below(3));
        const int nn = (BN_num_bits(N.get()) + 31) / 32;
        if (nn == 0)
            continue;
        auto num = toWords(N.get(), nn);
        std::vector<uint32_t> rem(nd), quot(nn);
        ASSERT_TRUE(mpDivide(rem.data(), quot.data(), nullptr, num.data(), nn, den.data(), nd));
        Bn Q(BN_new()), R(BN_new());
        BN_div(Q.get(), R.get(), N.get(), D.get(), ctx.get());
        ASSERT_EQ(BN_cmp(toBn(rem).get(), R.get()), 0);
        ASSERT_EQ(BN_cmp(toBn(quot).get(), Q.get()), 0);
    }
}

TEST(MultiPrecision, DivideRefusesZeroDenominator) {
    std::vector<uint32_t> num = {5, 6}, den = {0, 0}, rem = {9, 9}, quot = {9, 9};
    EXPECT_FALSE(mpDivide(rem.data(), quot.data(), nullptr, num.data(), 2, den.data(), 2));
    EXPECT_EQ(rem, (std::vector<uint32_t>{9, 9}));
    EXPECT_EQ(quot, (std::vector<uint32_t>{9, 9}));
}

TEST(MultiPrecision, DivWordAndModWord) {
    WordSource src(8);
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + src.below(17);
        auto a = src.words(n);
        uint32_t d = src.word();
        if (d == 0)
            d = 3;
        std::vector<uint32_t> q(n);
        uint32_t r = mpDivWord(q.data(), a.data(), n, d);
        Bn A = toBn(a);
        // BN_div_word returns the remainder and leaves the quotient in A.
        BN_ULONG expectedRem = BN_div_word(A.get(), d);
        ASSERT_EQ(r, expectedRem);
        ASSERT_EQ(BN_cmp(toBn(q).get(), A.get()), 0);
        ASSERT_EQ(mpModWord(a.data(), n, d), r);
    }
}

TEST(MultiPrecision, MontgomeryConstantAndR2) {
    WordSource src(21);
    BnCtx ctx(BN_CTX_new());
    for (int round = 0; round < 200; ++round) {
        uint32_t w = src.uniform() | 1;
        // The constant is the negative inverse of w modulo 2^32, so the product is -1. For w = 3
        // it is 0x55555555, and 3 * 0x55555555 = 0xFFFFFFFF.
        EXPECT_EQ(uint32_t(w * mpMontConstant(w)), 0xFFFFFFFFu);

        const int k = 1 + src.below(17);
        auto n = oddModulus(src, k, round % 2 == 0); // also moduli that do not fill their words
        auto r2 = r2Of(n);
        Bn R2(BN_new()), N = toBn(n);
        BN_lshift(R2.get(), BN_value_one(), 64 * k);
        BN_mod(R2.get(), R2.get(), N.get(), ctx.get());
        ASSERT_EQ(BN_cmp(toBn(r2).get(), R2.get()), 0) << "k=" << k;

        // mont(a, b) * R == a * b (mod n)
        auto a = src.words(k), b = src.words(k);
        Bn B = toBn(b);
        // Only b is reduced below n; a may be any k-word value. With R = 2^(32k), a * b is then
        // below R * n, so the Montgomery quotient stays below 2n and one subtraction brings it
        // under n, which the check on M requires.
        BN_mod(B.get(), B.get(), N.get(), ctx.get());
        b = toWords(B.get(), k);
        std::vector<uint32_t> m(k);
        mpMontMul(m.data(), a.data(), b.data(), n.data(), mpMontConstant(n[0]), k);
        Bn M = toBn(m), lhs(BN_new()), rhs(BN_new());
        ASSERT_LT(BN_cmp(M.get(), N.get()), 0);
        BN_lshift(lhs.get(), M.get(), 32 * k);
        BN_mod(lhs.get(), lhs.get(), N.get(), ctx.get());
        BN_mod_mul(rhs.get(), toBn(a).get(), B.get(), N.get(), ctx.get());
        ASSERT_EQ(BN_cmp(lhs.get(), rhs.get()), 0) << "k=" << k;
    }
}

TEST(MultiPrecision, ModExpAgreesWithBigNum) {
    WordSource src(65537);
    BnCtx ctx(BN_CTX_new());
    for (int round = 0; round < 400; ++round) {
        const int k = 1 + src.below(17); // odd lengths run on 32-bit limbs, even on 64-bit
        const int ne = 1 + src.below(18);
        auto n = oddModulus(src, k, round % 3 != 0);
        auto base = src.words(k); // any k-word value, also at or above n
        auto exp = src.words(ne);
        // Clears the upper half of the exponent. With ne = 5, words 2 to 4 become 0; with ne = 1
        // the whole exponent is 0 and the result must be 1 mod n.
        if (round % 5 == 0)
            std::fill(exp.begin() + ne / 2, exp.end(), 0); // leading zero words
        std::vector<uint32_t> r(k, 0xDEADBEEF);
        ASSERT_TRUE(mpModExp(r.data(), base.data(), exp.data(), ne, n.data(), k, mpMontConstant(n[0]),
                             r2Of(n).data()));
        Bn R(BN_new());
        BN_mod_exp(R.get(), toBn(base).get(), toBn(exp).get(), toBn(n).get(), ctx.get());
        ASSERT_EQ(BN_cmp(toBn(r).get(), R.get()), 0) << "round " << round << " k=" << k << " ne=" << ne;
    }
}

TEST(MultiPrecision, ModExpSmallExponents) {
    WordSource src(4);
    BnCtx ctx(BN_CTX_new());
    const int k = 16;
    auto n = oddModulus(src, k, true);
    auto r2 = r2Of(n);
    const uint32_t np = mpMontConstant(n[0]);
    std::vector<uint32_t> base = src.words(k, false);
    base[k - 1] |= 0x80000000u; // likely above n: exponent 1 must reduce it
    Bn B = toBn(base), N = toBn(n);
    struct Case {
        std::vector<uint32_t> exp;
    };
    // Exponent 0 must give 1, in one word or three. {0, 1} is 2^32, whose low word is zero, so the
    // exponent cannot be judged by word 0 alone.
    const Case cases[] = {{{0}}, {{0, 0, 0}}, {{1}}, {{1, 0, 0, 0}}, {{3}}, {{65537}}, {{0, 1}}};
    for (const Case& c : cases) {
        std::vector<uint32_t> r(k);
        ASSERT_TRUE(
            mpModExp(r.data(), base.data(), c.exp.data(), int(c.exp.size()), n.data(), k, np, r2.data()));
        Bn R(BN_new());
        BN_mod_exp(R.get(), B.get(), toBn(c.exp).get(), N.get(), ctx.get());
        EXPECT_EQ(BN_cmp(toBn(r).get(), R.get()), 0) << "exponent word0 " << c.exp[0];
    }
    // 65537 by repeated squaring, independently of the windowed exponentiation.
    Bn acc(BN_dup(B.get()));
    BN_mod(acc.get(), acc.get(), N.get(), ctx.get());
    // Sixteen squarings give B^65536, and the multiplication after them makes it B^65537.
    for (int i = 0; i < 16; ++i)
        BN_mod_sqr(acc.get(), acc.get(), N.get(), ctx.get());
    BN_mod_mul(acc.get(), acc.get(), B.get(), N.get(), ctx.get());
    std::vector<uint32_t> e = {65537}, r(k);
    mpModExp(r.data(), base.data(), e.data(), 1, n.data(), k, np, r2.data());
    EXPECT_EQ(BN_cmp(toBn(r).get(), acc.get()), 0);
}

TEST(MultiPrecision, ModExpRefusesEvenModulus) {
    std::vector<uint32_t> n = {10, 0x80000000}, base = {3, 0}, exp = {5}, r = {7, 7}, r2 = {1, 0};
    // An even modulus has no inverse modulo 2^32, so there is no Montgomery constant to pass and 0
    // is given. The call must fail and leave r as it was.
    EXPECT_FALSE(mpModExp(r.data(), base.data(), exp.data(), 1, n.data(), 2, 0, r2.data()));
    EXPECT_EQ(r, (std::vector<uint32_t>{7, 7}));
}

TEST(MultiPrecision, FermatTest) {
    BnCtx ctx(BN_CTX_new());
    for (int bits : {64, 256, 512}) {
        Bn p(BN_new()), q(BN_new()), pq(BN_new());
        BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, nullptr);
        BN_generate_prime_ex(q.get(), bits, 0, nullptr, nullptr, nullptr);
        BN_mul(pq.get(), p.get(), q.get(), ctx.get());
        const int k = bits / 32;
        EXPECT_EQ(mpIsProbablePrime(toWords(p.get(), k).data(), k, 10), MP_PROBABLE_PRIME) << bits;
        // The products have 4, 16 and 32 words for the three sizes. Numbers of 16 words are still
        // tested and 17 are refused, so of the products just the 32-word one is refused.
        if (2 * k <= MP_PRIME_MAX_WORDS)
            EXPECT_EQ(mpIsProbablePrime(toWords(pq.get(), 2 * k).data(), 2 * k, 10), MP_COMPOSITE) << bits;
        else
            EXPECT_EQ(mpIsProbablePrime(toWords(pq.get(), 2 * k).data(), 2 * k, 10), MP_REFUSED) << bits;
    }
    struct Case {
        uint32_t value;
        int expected;
    };
    const Case cases[] = {{0, MP_COMPOSITE},        {1, MP_COMPOSITE},         {2, MP_PROBABLE_PRIME},
                          {251, MP_PROBABLE_PRIME}, {256, MP_COMPOSITE},       {257, MP_PROBABLE_PRIME},
                          {561, MP_COMPOSITE}, // Carmichael: base 2 passes, base 3 does not
                          {65536, MP_COMPOSITE},    {65537, MP_PROBABLE_PRIME}};
    for (const Case& c : cases)
        EXPECT_EQ(mpIsProbablePrime(&c.value, 1, 10), c.expected) << c.value;
    std::vector<uint32_t> big(17, 1);
    EXPECT_EQ(mpIsProbablePrime(big.data(), 17, 10), MP_REFUSED);
}

TEST(MultiPrecision, NextPrimeIsTheFirstSuitablePrime) {
    WordSource src(31337);
    BnCtx ctx(BN_CTX_new());
    // With e = 0 there is no condition on the prime. Otherwise e must not divide p - 1, as an RSA
    // exponent needs: for e = 3, 7 is passed over since 3 divides 6, and 11 is accepted.
    for (uint32_t e : {0u, 3u, 65537u}) {
        for (int round = 0; round < 3; ++round) {
            const int k = 8;
            auto start = src.words(k, false);
            start[k - 1] |= 0xC0000000u;
            std::vector<uint32_t> p(k);
            ASSERT_EQ(mpNextPrime(p.data(), start.data(), k, 10, e), MP_PROBABLE_PRIME);
            Bn P = toBn(p), S = toBn(start);
            ASSERT_GE(BN_cmp(P.get(), S.get()), 0);
            EXPECT_EQ(BN_check_prime(P.get(), ctx.get(), nullptr), 1);
            if (e != 0) {
                Bn pm1(BN_dup(P.get()));
                BN_sub_word(pm1.get(), 1);
                EXPECT_NE(BN_mod_word(pm1.get(), e), 0u);
            }
            // No suitable prime is skipped between the start and the result.
            Bn c(BN_dup(S.get()));
            // Walks the odd numbers from the start, an even start being moved up by one. A
            // candidate with e dividing c - 1 is left out; any other below the result must be
            // composite.
            if (!BN_is_odd(c.get()))
                BN_add_word(c.get(), 1);
            for (; BN_cmp(c.get(), P.get()) < 0; BN_add_word(c.get(), 2)) {
                Bn cm1(BN_dup(c.get()));
                BN_sub_word(cm1.get(), 1);
                if (e != 0 && BN_mod_word(cm1.get(), e) == 0)
                    continue;
                ASSERT_EQ(BN_check_prime(c.get(), ctx.get(), nullptr), 0);
            }
        }
    }
    std::vector<uint32_t> big(17, 1), out(17);
    EXPECT_EQ(mpNextPrime(out.data(), big.data(), 17, 10, 3), MP_REFUSED);
    // A search that would leave its k words is refused, not wrapped.
    std::vector<uint32_t> top = {0xFFFFFFFF};
    uint32_t one = 0;
    EXPECT_EQ(mpNextPrime(&one, top.data(), 1, 10, 0), MP_REFUSED);
}
