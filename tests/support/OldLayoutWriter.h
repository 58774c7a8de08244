// A writer of the old hidden-area layout for tests, with libcrypto's AES (the toolkit's own
// cipher takes no part in making the fixture): records as the old firmware's toolkit wrote
// them, private ones under the password-mixed key, and the fixture of four old pages.
#pragma once

#include "MemoryPages.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zyktest {

// Must have at least 16 characters, because writeOldRecord copies 16 bytes from it to derive the
// key.
inline const std::string kOldSerial = "SERIAL0123456789";

// Encrypts in ECB mode with padding switched off, so the input must be a multiple of 16 bytes and
// the output has the same length. Callers run padPast16 first.
inline std::vector<BYTE> aes(const BYTE* key, const std::vector<BYTE>& plain) {
    std::vector<BYTE> out(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

inline void put(std::vector<BYTE>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Adds 1 to 16 zero bytes, never none: 4 bytes grow to 16, and 16 grow to 32. The text therefore
// always ends in at least one zero, which is why callers can drop the last terminator before
// padding.
inline void padPast16(std::vector<BYTE>& v) {
    size_t target = (v.size() / 16 + 1) * 16;
    v.resize(target, 0);
}

// A non-empty password makes the record private, whatever its kind.
struct OldRecord {
    BYTE kind;
    std::string section, type, name, password, fourth, value;
};

// One record of the old layout, as the old firmware's toolkit wrote it.
inline std::vector<BYTE> writeOldRecord(const OldRecord& r) {
    BYTE key[16];
    BYTE s[17] = {};
    std::memcpy(s, kOldSerial.data(), 16);
    // s[16] is the zero after the serial, so key[0] is 'S' itself, 0x53. key[1] is 'E' ^ '9' =
    // 0x7C and equals key[15], and key[8] is a byte XORed with itself, so 0.
    for (int i = 0; i < 16; ++i)
        key[i] = BYTE(s[i] ^ s[16 - i]);
    const bool isPrivate = !r.password.empty();
    std::vector<BYTE> value;
    if (isPrivate) {
        std::vector<BYTE> pw(r.password.begin(), r.password.end());
        padPast16(pw);
        std::vector<BYTE> rest;
        put(rest, r.fourth);
        put(rest, r.value);
        rest.pop_back();
        padPast16(rest);
        BYTE mixed[16];
        BYTE padded[32] = {};
        std::memcpy(padded, r.password.data(), std::min<size_t>(r.password.size(), 31));
        for (int i = 0; i < 16; ++i)
            mixed[i] = BYTE(key[i] ^ padded[i]);
        // Private values are encrypted twice: the fourth field and value under the mixed key here,
        // then together with the padded password under the plain key below. For "secret" and
        // "hello" that makes 16 + 16 = 32 bytes.
        std::vector<BYTE> cipherRest = aes(mixed, rest);
        value = pw;
        value.insert(value.end(), cipherRest.begin(), cipherRest.end());
    } else {
        // This zero stands where a private record has its password, as an empty string.
        value.push_back(0);
        put(value, r.fourth);
        put(value, r.value);
        value.pop_back();
        padPast16(value);
    }
    value = aes(key, value);
    std::vector<BYTE> out(4);
    put(out, r.section);
    put(out, r.type);
    put(out, r.name);
    out.insert(out.end(), value.begin(), value.end());
    // The length is stored low byte first and counts these four bytes too. Record "a" with value
    // "42" takes 4 + 2 + 4 + 2 bytes up to its name and 16 of cipher text, so 28.
    out[0] = BYTE(out.size());
    out[1] = BYTE(out.size() >> 8);
    out[2] = r.kind;
    out[3] = isPrivate ? 2 : 1;
    return out;
}

inline void writeOldPage(MemoryPages& m, unsigned page, DWORD header, const std::vector<OldRecord>& records) {
    auto& p = m.pages[page];
    p.fill(0);
    // Only the low byte of the header is stored. MemoryPages compares the whole word with the mode
    // of a read, so a page with header 1 is readable only in mode 1.
    p[0] = BYTE(header);
    p[4] = BYTE(records.size());
    size_t at = 5;
    for (const OldRecord& r : records) {
        auto bytes = writeOldRecord(r);
        ASSERT_LE(at + bytes.size(), 512u);
        std::memcpy(p.data() + at, bytes.data(), bytes.size());
        at += bytes.size();
    }
}

// The fixture: four old pages and page 0 of the old layout.
inline void writeFixture(MemoryPages& m) {
    // Pages 0 to 4 are written by index, so m needs at least five pages.
    for (auto& p : m.pages)
        p.fill(0);
    m.pages[0][0] = 0;
    // These records take 28 + 35 + 47 + 28 + 66 = 204 bytes, so the page is filled up to offset
    // 209 of 512.
    writeOldPage(m, 1, 0,
                 {{1, "S", "int", "a", "", "", "42"},
                  {5, "S", "string", "kind5", "", "", "skipped"},
                  {2, "S", "string", "s", "secret", "", "hello"},
                  {1, "S", "bin", "b", "", "", "0102"},
                  {3, kOldSerial, "hint", "Default", "pw", "my hint", "x"}});
    writeOldPage(m, 2, 1,
                 {{1, "S", "string", "t", "", "", "x"},
                  {1, "S", "int", "bad", "", "", "42 "},
                  {1, "S", "string", "after", "", "", "lost"}});
    writeOldPage(m, 3, 0, {{1, "S", "int", "c", "", "", "4x"}, {1, "S", "string", "d", "", "", "lost2"}});
    writeOldPage(m, 4, 0, {{1, "S", "int", "e", "", "", "  7"}});
}

} // namespace zyktest
