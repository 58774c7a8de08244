/*
 * Runs the Crypt* calls of the Windows API and compares their results with the host's or with
 * fixed values: SHA-1 digests, a hash from creation to destruction, refused requests with their
 * error codes, and random bytes. The tests open a provider context with acquire and release it
 * themselves. For the digest test, apiSha1 and sha1sum turn the same bytes into 40 lowercase hex
 * digits, one through the API and one through the host's command, so the two strings can be
 * compared directly.
 */
#include "win32.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Stored as the last error before a call that must fail, so the code read afterwards was set by
// that call and is not a leftover.
const DWORD POISON = 0xDEADBEEF;

HCRYPTPROV acquire() {
    HCRYPTPROV prov = 0;
    EXPECT_TRUE(CryptAcquireContextA(&prov, NULL, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    return prov;
}

// SHA-1 of the data through the API, in chunks of the given size.
std::string apiSha1(const std::vector<unsigned char>& data, size_t chunk) {
    HCRYPTPROV prov = acquire();
    HCRYPTHASH hash = 0;
    EXPECT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    // The chunk must not be 0, or the offset would stand still. 1000 bytes in chunks of 7 make 142
    // full calls and a last one of 6 bytes; empty data makes no call at all.
    for (size_t off = 0; off < data.size(); off += chunk) {
        size_t n = std::min(chunk, data.size() - off);
        EXPECT_TRUE(CryptHashData(hash, data.data() + off, static_cast<DWORD>(n), 0));
    }
    // The length goes in as the buffer's size and comes back as the bytes written, so it is set
    // again before the second query.
    DWORD size = 0, len = sizeof(size);
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &len, 0));
    EXPECT_EQ(size, 20u);
    BYTE value[20];
    len = sizeof(value);
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &len, 0));
    EXPECT_EQ(len, 20u);
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    std::string hex;
    char buf[3];
    for (BYTE b : value) {
        std::snprintf(buf, sizeof(buf), "%02x", b);
        hex += buf;
    }
    return hex;
}

std::string sha1sum(const std::vector<unsigned char>& data) {
    std::string path = (qmtest::tempRoot() / "qm-sha1-XXXXXX").string();
    // mkstemp replaces the X's in place, so path then holds the real file name that the command
    // and unlink need.
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    if (!data.empty()) {
        EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    close(fd);
    std::string cmd = std::string("sha1sum ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    char out[128] = {};
    EXPECT_NE(std::fgets(out, sizeof(out), p), nullptr);
    pclose(p);
    unlink(path.c_str());
    // The command prints the digest first and the file name after it; 20 bytes make 40 hex digits.
    return std::string(out).substr(0, 40);
}

} // namespace

TEST(CryptoApi, Sha1MatchesSha1sum) {
    std::mt19937 rng(17);
    std::vector<std::vector<unsigned char>> inputs = {{}, {'a', 'b', 'c'}};
    // 55 bytes are the most that fit one 64-byte SHA-1 block with the padding byte and the 8-byte
    // length (55 + 1 + 8 = 64); 56 spill into a second block, and 64 fill one before any padding.
    for (size_t n : {55u, 56u, 64u, 1000u, 1u << 20}) {
        std::vector<unsigned char> v(n);
        for (auto& b : v)
            b = static_cast<unsigned char>(rng());
        inputs.push_back(v);
    }
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.size());
        const std::string expected = sha1sum(in);
        EXPECT_EQ(apiSha1(in, in.size() ? in.size() : 1), expected);
        EXPECT_EQ(apiSha1(in, 7), expected); // split over many calls
    }
    // The published digest of "abc", a check that does not depend on the host's command.
    EXPECT_EQ(apiSha1({'a', 'b', 'c'}, 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CryptoApi, HashParametersAndStates) {
    HCRYPTPROV prov = acquire();
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    const BYTE data[] = "account";
    ASSERT_TRUE(CryptHashData(hash, data, 7, 0));

    DWORD len = 0;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, NULL, &len, 0)); // size query
    EXPECT_EQ(len, 20u);
    BYTE small[10];
    len = sizeof(small);
    SetLastError(POISON);
    // The 10-byte buffer is refused, and len changes from 10 to the 20 bytes needed.
    EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, small, &len, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(len, 20u);

    DWORD alg = 0;
    len = sizeof(alg);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE*>(&alg), &len, 0));
    EXPECT_EQ(alg, static_cast<DWORD>(CALG_SHA1));
    SetLastError(POISON);
    EXPECT_FALSE(CryptGetHashParam(hash, 0x99, reinterpret_cast<BYTE*>(&alg), &len, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_TYPE));

    // Reading the value finishes the hash: it can be read again with the same result, but takes no
    // more data.
    BYTE first[20], second[20];
    len = 20;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, first, &len, 0));
    len = 20;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, second, &len, 0));
    EXPECT_EQ(0, memcmp(first, second, 20));
    SetLastError(POISON);
    EXPECT_FALSE(CryptHashData(hash, data, 7, 0)); // finished
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH_STATE));

    ASSERT_TRUE(CryptDestroyHash(hash));
    SetLastError(POISON);
    EXPECT_FALSE(CryptDestroyHash(hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(POISON);
    EXPECT_FALSE(CryptHashData(hash, data, 7, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST(CryptoApi, RefusedRequests) {
    struct Case {
        DWORD type;
        LPCSTR provider;
        DWORD flags;
        HRESULT error;
    };
    const Case cases[] = {
        {PROV_RSA_FULL, "No Such Provider", CRYPT_VERIFYCONTEXT, NTE_KEYSET_NOT_DEF},
        {99, NULL, CRYPT_VERIFYCONTEXT, NTE_BAD_PROV_TYPE},
        {PROV_RSA_FULL, NULL, CRYPT_NEWKEYSET, NTE_BAD_KEYSET},
        {PROV_RSA_FULL, NULL, 0x1, NTE_BAD_FLAGS},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(i);
        // Starts non-zero, so the 0 expected below shows that the failing call cleared it.
        HCRYPTPROV prov = 123;
        SetLastError(POISON);
        EXPECT_FALSE(CryptAcquireContextA(&prov, NULL, cases[i].provider, cases[i].type, cases[i].flags));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(cases[i].error));
        EXPECT_EQ(prov, 0u);
    }

    HCRYPTPROV prov = acquire();
    HCRYPTHASH hash = 77;
    SetLastError(POISON);
    EXPECT_FALSE(CryptCreateHash(prov, 0x8003 /* MD5 */, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
    EXPECT_EQ(hash, 0u);
    // Released early on purpose: the calls below use the dead handle and must all report
    // NTE_BAD_UID.
    ASSERT_TRUE(CryptReleaseContext(prov, 0));

    BYTE buf[8];
    SetLastError(POISON);
    EXPECT_FALSE(CryptGenRandom(prov, sizeof(buf), buf)); // released context
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
    SetLastError(POISON);
    EXPECT_FALSE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
    SetLastError(POISON);
    EXPECT_FALSE(CryptReleaseContext(prov, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
}

TEST(CryptoApi, GenRandomFillsFromTheHostSource) {
    HCRYPTPROV prov = acquire();
    std::vector<BYTE> a(4096, 0), b(4096, 0);
    ASSERT_TRUE(CryptGenRandom(prov, static_cast<DWORD>(a.size()), a.data()));
    ASSERT_TRUE(CryptGenRandom(prov, static_cast<DWORD>(b.size()), b.data()));
    EXPECT_NE(a, b);
    // Every byte value shows up in 4096 random bytes with overwhelming probability
    // (a missing value has chance below 2^-20), and no value dominates.
    std::vector<int> counts(256);
    for (BYTE x : a)
        ++counts[x];
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 0), 0);
    // The average is 4096 / 256 = 16 per value, so the limit is four times that.
    EXPECT_LT(*std::max_element(counts.begin(), counts.end()), 64);
    // A request for no bytes succeeds even without a buffer.
    EXPECT_TRUE(CryptGenRandom(prov, 0, NULL));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}
