// CryptoAPI subset over the host: randomness from getrandom(2), SHA-1 from libcrypto.
#include "win32.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

// Hands out provider and hash handles and does the work behind them. A caller acquires a provider,
// which is needed for random bytes and for creating a hash; it then feeds the hash data, reads the
// digest and destroys it. Reading the digest closes the hash to further data. Both live sets are
// guarded by g_lock, which hash operations hold for their whole run. A Hash keeps no link to its
// Provider, so it stays usable after the provider is released.
struct Provider {
    DWORD type;
};

// Owns ctx, which CryptDestroyHash frees. value holds the 20-byte SHA-1 digest and has meaning
// only once finished is true; from then on it is served from here and ctx is not used for hashing
// again.
struct Hash {
    EVP_MD_CTX* ctx;
    bool finished;
    unsigned char value[20];
};

// Handles are the objects' addresses, checked against the live sets so that a stale or forged
// handle fails with ERROR_INVALID_HANDLE instead of being dereferenced.
std::mutex g_lock;
std::unordered_set<Provider*> g_providers;
std::unordered_set<Hash*> g_hashes;

// Returns bool so that one statement can set the error and leave either an API function, where
// false becomes FALSE, or a lambda run by withHash.
bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Compares the address without following it. The lock ends with the call, which is enough because
// the callers need only the answer and do not touch the Provider.
bool liveProvider(HCRYPTPROV h) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_providers.count(reinterpret_cast<Provider*>(h)) != 0;
}

// Runs f on the live hash under the lock (hashes may be used from several threads).
template <class F> BOOL withHash(HCRYPTHASH h, F f) {
    // Held until f returns, so CryptDestroyHash cannot free the hash in the middle of an
    // operation. The mutex is not recursive: f must not call anything here that takes g_lock, or
    // it would deadlock.
    std::lock_guard<std::mutex> guard(g_lock);
    auto* hash = reinterpret_cast<Hash*>(h);
    if (g_hashes.count(hash) == 0)
        return fail(ERROR_INVALID_HANDLE);
    return f(*hash) ? TRUE : FALSE;
}

bool knownProviderName(LPCSTR name) {
    return name == nullptr || std::strcmp(name, MS_DEF_PROV_A) == 0 ||
           std::strcmp(name, MS_ENHANCED_PROV_A) == 0 || std::strcmp(name, MS_ENH_RSA_AES_PROV_A) == 0;
}

} // namespace

BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                                 DWORD dwFlags) {
    (void)szContainer;
    if (!phProv)
        return fail(ERROR_INVALID_PARAMETER);
    *phProv = 0;
    if (dwProvType != PROV_RSA_FULL && dwProvType != PROV_RSA_AES)
        return fail(static_cast<DWORD>(NTE_BAD_PROV_TYPE));
    if (!knownProviderName(szProvider))
        return fail(static_cast<DWORD>(NTE_KEYSET_NOT_DEF));
    const DWORD known = CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
    // Tested before the general flag check, which would also reject these two but with
    // NTE_BAD_FLAGS.
    if (dwFlags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET))
        return fail(static_cast<DWORD>(NTE_BAD_KEYSET)); // no key containers here
    if (dwFlags & ~known)
        return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    auto* p = new Provider{dwProvType};
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_providers.insert(p);
    }
    *phProv = reinterpret_cast<HCRYPTPROV>(p);
    return TRUE;
}

BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto* p = reinterpret_cast<Provider*>(hProv);
    // Removal and test are one step under the lock, so of two releases of the same handle one
    // deletes the object and the other fails.
    if (g_providers.erase(p) == 0)
        return fail(static_cast<DWORD>(NTE_BAD_UID));
    delete p;
    if (dwFlags != 0)
        return fail(static_cast<DWORD>(NTE_BAD_FLAGS)); // released anyway, as Windows does
    return TRUE;
}

BOOL WINAPI CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
    if (!liveProvider(hProv))
        return fail(static_cast<DWORD>(NTE_BAD_UID));
    if (dwLen == 0)
        return TRUE;
    if (!pbBuffer)
        return fail(ERROR_INVALID_PARAMETER);
    size_t done = 0;
    // getrandom may deliver less than asked. If 1000 bytes are wanted and 256 arrive, the next
    // round asks for 744 at offset 256. An interruption by a signal is retried with nothing lost;
    // other errors end the call.
    while (done < dwLen) {
        ssize_t got = getrandom(pbBuffer + done, dwLen - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(static_cast<DWORD>(NTE_FAIL));
        }
        done += static_cast<size_t>(got);
    }
    return TRUE;
}

BOOL WINAPI CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                            HCRYPTHASH* phHash) {
    if (!phHash)
        return fail(ERROR_INVALID_PARAMETER);
    *phHash = 0;
    if (!liveProvider(hProv))
        return fail(static_cast<DWORD>(NTE_BAD_UID));
    if (Algid != CALG_SHA1)
        return fail(static_cast<DWORD>(NTE_BAD_ALGID));
    if (hKey != 0)
        return fail(static_cast<DWORD>(NTE_BAD_KEY));
    if (dwFlags != 0)
        return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
        // Also reached when ctx is null, which EVP_MD_CTX_free accepts.
        EVP_MD_CTX_free(ctx);
        return fail(static_cast<DWORD>(NTE_NO_MEMORY));
    }
    auto* h = new Hash{ctx, false, {}};
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_hashes.insert(h);
    }
    *phHash = reinterpret_cast<HCRYPTHASH>(h);
    return TRUE;
}

BOOL WINAPI CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    return withHash(hHash, [&](Hash& h) {
        if (dwFlags != 0)
            return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
        // The context cannot take data after its final step. This comes before the length test, so
        // even an empty update fails on a finished hash.
        if (h.finished)
            return fail(static_cast<DWORD>(NTE_BAD_HASH_STATE));
        if (dwDataLen == 0)
            return true;
        if (!pbData)
            return fail(ERROR_INVALID_PARAMETER);
        if (EVP_DigestUpdate(h.ctx, pbData, dwDataLen) != 1)
            return fail(static_cast<DWORD>(NTE_FAIL));
        return true;
    });
}

BOOL WINAPI CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                              DWORD dwFlags) {
    return withHash(hHash, [&](Hash& h) {
        if (dwFlags != 0)
            return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
        if (!pdwDataLen)
            return fail(ERROR_INVALID_PARAMETER);
        DWORD value = 0;
        const BYTE* src = nullptr;
        DWORD size = 0;
        switch (dwParam) {
        case HP_ALGID:
            value = CALG_SHA1;
            src = reinterpret_cast<const BYTE*>(&value);
            size = sizeof(DWORD);
            break;
        case HP_HASHSIZE:
            value = sizeof(h.value);
            src = reinterpret_cast<const BYTE*>(&value);
            size = sizeof(DWORD);
            break;
        case HP_HASHVAL:
            size = sizeof(h.value);
            break;
        default:
            return fail(static_cast<DWORD>(NTE_BAD_TYPE));
        }
        // A null buffer asks for the size alone. Neither this nor the too-small case below
        // finalises the hash: a 16-byte buffer for HP_HASHVAL gets ERROR_MORE_DATA and the size
        // 20, and more data can still be added.
        if (!pbData) {
            *pdwDataLen = size;
            return true;
        }
        if (*pdwDataLen < size) {
            *pdwDataLen = size;
            return fail(ERROR_MORE_DATA);
        }
        if (dwParam == HP_HASHVAL) {
            // The digest is finalised on the first successful read and kept, so later reads return
            // the same bytes.
            if (!h.finished) {
                unsigned int len = 0;
                if (EVP_DigestFinal_ex(h.ctx, h.value, &len) != 1)
                    return fail(static_cast<DWORD>(NTE_FAIL));
                h.finished = true;
            }
            src = h.value;
        }
        std::memcpy(pbData, src, size);
        *pdwDataLen = size;
        return true;
    });
}

BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto* h = reinterpret_cast<Hash*>(hHash);
    if (g_hashes.erase(h) == 0)
        return fail(ERROR_INVALID_HANDLE);
    EVP_MD_CTX_free(h->ctx);
    // Wipes the digest before its memory is given back; a plain memset just before a delete could
    // be optimised away.
    OPENSSL_cleanse(h->value, sizeof(h->value));
    delete h;
    return TRUE;
}
