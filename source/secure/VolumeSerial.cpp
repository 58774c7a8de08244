/*
 * Draws a 32-bit volume serial from the system's random source, falling back to a mix of clock,
 * tick count and a process-wide counter.
 */
#include "VolumeSerial.h"

#include <atomic>
#include <ctime>

namespace zyk {

DWORD randomVolumeSerial() {
    BYTE bytes[4] = {0, 0, 0, 0};
    HCRYPTPROV prov = 0;
    bool ok = false;
    if (CryptAcquireContextA(&prov, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        ok = CryptGenRandom(prov, sizeof(bytes), bytes) != FALSE;
        CryptReleaseContext(prov, 0);
    }
    if (ok)
        return DWORD(bytes[0]) | (DWORD(bytes[1]) << 8) | (DWORD(bytes[2]) << 16) | (DWORD(bytes[3]) << 24);
    static std::atomic<DWORD> counter{0};
    const DWORD t = DWORD(std::time(nullptr));
    // The odd multiplier maps distinct counter values to distinct products, so two calls in the
    // same second and tick still differ.
    return (t * 2654435761u) ^ (GetTickCount() << 7) ^ (++counter * 0x9E3779B9u);
}

} // namespace zyk
