// Random words for the multi-precision code, from the platform's cryptographic random source.
#include "MultiPrecision.h"

#include "win32.h"

#include <cstring>

namespace zyk {

// Zero or fewer words count as success and leave `a` untouched. On failure all `k` words are
// zeroed, so the caller never keeps a partly random number and must check the result.
bool mpRandomFill(MPWord* a, int k) {
    if (k <= 0)
        return true;
    const DWORD bytes = static_cast<DWORD>(k) * 4;
    unsigned char buf[4 * MP_PRIME_MAX_WORDS];
    bool ok = true;
    HCRYPTPROV prov = 0;
    // The verify context needs no stored key container, and the silent flag rules out any user
    // interface.
    if (!CryptAcquireContextA(&prov, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        std::memset(a, 0, bytes);
        return false;
    }
    // The stack buffer holds MP_PRIME_MAX_WORDS words, so longer requests are filled in several
    // rounds.
    for (int done = 0; done < k && ok; done += MP_PRIME_MAX_WORDS) {
        const int n = k - done < MP_PRIME_MAX_WORDS ? k - done : MP_PRIME_MAX_WORDS;
        ok = CryptGenRandom(prov, static_cast<DWORD>(n) * 4, buf) != FALSE;
        for (int i = 0; i < n && ok; ++i)
            a[done + i] = MPWord(buf[4 * i]) | (MPWord(buf[4 * i + 1]) << 8) |
                          (MPWord(buf[4 * i + 2]) << 16) | (MPWord(buf[4 * i + 3]) << 24);
    }
    CryptReleaseContext(prov, 0);
    secureWipe(buf, sizeof(buf));
    if (!ok)
        std::memset(a, 0, bytes);
    return ok;
}

} // namespace zyk
