// Multi-precision unsigned arithmetic over arrays of 32-bit words, least significant word
// first (in memory the number's little-endian byte string). Lengths are word counts.
//
// Unless a function says otherwise, a result array may be the same array as an operand.
// The functions keep no state and may run on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SecureWipe.h"

namespace zyk {

typedef uint32_t MPWord;

// Answers of the prime functions.
const int MP_COMPOSITE = 0;
const int MP_PROBABLE_PRIME = 1;
const int MP_REFUSED = 2; // size above MP_PRIME_MAX_WORDS (or no candidate within the size)
const int MP_PRIME_MAX_WORDS = 16;

// The 54 primes below 256 in ascending order, followed by a zero.
extern const MPWord MP_SMALL_PRIMES[55];
const int MP_SMALL_PRIME_COUNT = 54;

// r (max(na, nb) words) = a + b; returns the carry out.
MPWord mpAdd(MPWord* r, const MPWord* a, int na, const MPWord* b, int nb);
// r (max(na, nb) words) = a - b, modulo 2^(32 max(na, nb)); returns the borrow out.
MPWord mpSub(MPWord* r, const MPWord* a, int na, const MPWord* b, int nb);
// Leading zero words ignored: 1 when a > b, 2 when equal, 3 when a < b, -1 when a length is 0.
int mpCompare(const MPWord* a, int na, const MPWord* b, int nb);
// r (na + nb words) = a * b. r must not overlap a or b.
void mpMul(MPWord* r, const MPWord* a, int na, const MPWord* b, int nb);
// r (n words) += a (n words) * w; returns the carry word.
MPWord mpMulAddWord(MPWord* r, const MPWord* a, int n, MPWord w);
// r (n words) -= a (n words) * w; returns the borrow word.
MPWord mpMulSubWord(MPWord* r, const MPWord* a, int n, MPWord w);
// r (n words) = a shifted by 0 to 31 bits; returns the bits shifted out (non-zero when any
// set bit moved out), aligned at the low end for the left shift and at the high end for the right.
MPWord mpShiftLeft(MPWord* r, const MPWord* a, int n, int bits);
MPWord mpShiftRight(MPWord* r, const MPWord* a, int n, int bits);
// Long division: rem (nd words) = num mod den; when quot is given, quot (nn words) = num / den
// and *quotLen (when given) its length without leading zero words. False (nothing written)
// when the denominator is zero or a length is not positive. rem and quot must not overlap the
// operands or each other.
bool mpDivide(MPWord* rem, MPWord* quot, int* quotLen, const MPWord* num, int nn, const MPWord* den, int nd);
// q (n words, may be null) = a / d; returns a mod d. d must not be 0 (answers 0, q untouched).
MPWord mpDivWord(MPWord* q, const MPWord* a, int n, MPWord d);
MPWord mpModWord(const MPWord* a, int n, MPWord d);

// Montgomery arithmetic modulo an odd n of k words, R = 2^(32k).
// n' with w * n' = -1 modulo 2^32, for the odd lowest word w of a modulus.
MPWord mpMontConstant(MPWord w);
// r2 (k words) = R^2 mod n; false when n is zero.
bool mpMontR2(MPWord* r2, const MPWord* n, int k);
// r (k words) = a * b * R^-1 mod n, for a < R and b < n.
void mpMontMul(MPWord* r, const MPWord* a, const MPWord* b, const MPWord* n, MPWord nPrime, int k);
// r (k words) = base^exp mod n, base of k words (any value), exponent of ne words with any
// number of leading zero words (a zero exponent gives 1 mod n). nPrime and r2 as above.
// False (r untouched) when n is even or a length is not positive.
bool mpModExp(MPWord* r, const MPWord* base, const MPWord* exp, int ne, const MPWord* n, int k, MPWord nPrime,
              const MPWord* r2);

// Fills k words from the platform's cryptographic random source; false when it failed
// (the words are then zeroed).
bool mpRandomFill(MPWord* a, int k);

// Fermat test of p (k words) to the first `rounds` small primes as bases: MP_PROBABLE_PRIME
// when every base b gives b^(p-1) mod p = 1, else MP_COMPOSITE; MP_REFUSED above 16 words.
int mpIsProbablePrime(const MPWord* p, int k, int rounds);
// result (k words) = the first probable prime at or above start that no small prime divides
// and, when e is not 0, with e not dividing result - 1. MP_PROBABLE_PRIME when found,
// MP_REFUSED above 16 words or when the search runs out of k words.
int mpNextPrime(MPWord* result, const MPWord* start, int k, int rounds, MPWord e);

} // namespace zyk
