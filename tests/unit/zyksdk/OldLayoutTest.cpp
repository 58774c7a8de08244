// Conversion of the old hidden-area layout: a fixture written here with libcrypto's AES (the
// toolkit's own cipher takes no part in making it), private records under the password-mixed
// key, the int rules, skipped kinds and types, the hint record; on 250, 31 and 15 pages; a
// page refused once, a page always refused, and a conversion cut off at every write.
#include "CaseNames.h"
#include "CookieImpl.h"
#include "HAPageMgr.h"
#include "MachineFixture.h"
#include "MemoryPages.h"
#include "sim/drive/HiddenArea.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

using zyk::CCookieImpl;
using zyk::CVersion;
using zyktest::MemoryPages;

namespace {

const std::string kSerial = "SERIAL0123456789";

std::vector<BYTE> aes(const BYTE* key, const std::vector<BYTE>& plain) {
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

void put(std::vector<BYTE>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void padPast16(std::vector<BYTE>& v) {
    size_t target = (v.size() / 16 + 1) * 16;
    v.resize(target, 0);
}

struct OldRecord {
    BYTE kind;
    std::string section, type, name, password, fourth, value;
};

// One record of the old layout, as the old firmware's toolkit wrote it.
std::vector<BYTE> writeOldRecord(const OldRecord& r) {
    BYTE key[16];
    BYTE s[17] = {};
    std::memcpy(s, kSerial.data(), 16);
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
        std::vector<BYTE> cipherRest = aes(mixed, rest);
        value = pw;
        value.insert(value.end(), cipherRest.begin(), cipherRest.end());
    } else {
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
    out[0] = BYTE(out.size());
    out[1] = BYTE(out.size() >> 8);
    out[2] = r.kind;
    out[3] = isPrivate ? 2 : 1;
    return out;
}

void writeOldPage(MemoryPages& m, unsigned page, DWORD header, const std::vector<OldRecord>& records) {
    auto& p = m.pages[page];
    p.fill(0);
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
void writeFixture(MemoryPages& m) {
    for (auto& p : m.pages)
        p.fill(0);
    m.pages[0][0] = 0;
    writeOldPage(m, 1, 0,
                 {{1, "S", "int", "a", "", "", "42"},
                  {5, "S", "string", "kind5", "", "", "skipped"},
                  {2, "S", "string", "s", "secret", "", "hello"},
                  {1, "S", "bin", "b", "", "", "0102"},
                  {3, kSerial, "hint", "Default", "pw", "my hint", "x"}});
    writeOldPage(m, 2, 1,
                 {{1, "S", "string", "t", "", "", "x"},
                  {1, "S", "int", "bad", "", "", "42 "},
                  {1, "S", "string", "after", "", "", "lost"}});
    writeOldPage(m, 3, 0, {{1, "S", "int", "c", "", "", "4x"}, {1, "S", "string", "d", "", "", "lost2"}});
    writeOldPage(m, 4, 0, {{1, "S", "int", "e", "", "", "  7"}});
}

std::string describe(const MemoryPages& m) {
    std::vector<qmsim::HiddenPage> pages(m.pages.size());
    for (size_t i = 0; i < m.pages.size(); ++i)
        std::memcpy(pages[i].data(), m.pages[i].data(), 512);
    return qmsim::describeHiddenArea(pages);
}

class OldLayoutTest : public qmtest::MachineTest, public ::testing::WithParamInterface<const char*> {
protected:
    std::unique_ptr<CCookieImpl> store(MemoryPages& m) {
        auto c = std::make_unique<CCookieImpl>();
        c->usePages(&m, CVersion(GetParam()), kSerial);
        return c;
    }
    // Checks exactly the cookies the fixture converts to.
    void expectConverted(CCookieImpl& c) {
        DWORD v = 0;
        EXPECT_EQ(c.getInt("S", "a", v), ZYK_OK);
        EXPECT_EQ(v, 42u);
        EXPECT_EQ(c.getInt("S", "e", v), ZYK_OK);
        EXPECT_EQ(v, 7u);
        char text[64];
        const std::pair<const char*, const char*> strings[] = {{"s", "hello"}, {"t", "x"}};
        for (const auto& [name, expected] : strings) {
            DWORD size = sizeof text;
            EXPECT_EQ(c.getString("S", name, text, size), ZYK_OK) << name;
            EXPECT_STREQ(text, expected);
        }
        DWORD size = sizeof text;
        EXPECT_EQ(
            c.getString("ZYK_SDK_DEPOSIT_API_HINT_SECTION", "ZYK_SDK_DEPOSIT_API_HINT_ENTRY", text, size),
            ZYK_OK);
        EXPECT_STREQ(text, "my hint");
        for (const char* gone : {"kind5", "after", "d"}) {
            size = sizeof text;
            EXPECT_EQ(c.getString("S", gone, text, size), ZYK_DATA_NOT_FOUND) << gone;
        }
        for (const char* gone : {"bad", "c"})
            EXPECT_EQ(c.getInt("S", gone, v), ZYK_DATA_NOT_FOUND) << gone;
        BYTE bytes[8];
        DWORD length = sizeof bytes;
        EXPECT_EQ(c.getBinary("S", "b", bytes, length), ZYK_DATA_NOT_FOUND);
        std::string shown = describe(*m_pages);
        EXPECT_NE(shown.find("directory: version 2"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\nend at "), std::string::npos) << shown;
        size_t cookies = 0;
        for (size_t at = shown.find(" cookie "); at != std::string::npos; at = shown.find(" cookie ", at + 1))
            ++cookies;
        EXPECT_EQ(cookies, 5u) << shown;
    }
    MemoryPages* m_pages = nullptr;
};

unsigned pagesFor(const char* firmware) {
    return zyk::CHAPageMgr::pageCountFor(CVersion(firmware));
}

TEST_P(OldLayoutTest, ConvertsExactlyTheRecordsItCan) {
    MemoryPages m(pagesFor(GetParam()), CVersion(GetParam()));
    m_pages = &m;
    writeFixture(m);
    auto c = store(m);
    expectConverted(*c);
}

TEST_P(OldLayoutTest, APageRefusedOnceIsReadAgain) {
    MemoryPages m(pagesFor(GetParam()), CVersion(GetParam()));
    m_pages = &m;
    writeFixture(m);
    m.unreadableOnce.insert(3);
    auto c = store(m);
    expectConverted(*c);
}

TEST_P(OldLayoutTest, APageAlwaysRefusedKeepsTheOldArea) {
    MemoryPages m(pagesFor(GetParam()), CVersion(GetParam()));
    m_pages = &m;
    writeFixture(m);
    const auto before = m.pages;
    m.unreadable.insert(3);
    auto c = store(m);
    DWORD v = 0;
    EXPECT_EQ(c->getInt("S", "a", v), ZYK_COMM_FAILURE);
    EXPECT_EQ(m.acceptedWrites, 0u);
    EXPECT_TRUE(m.pages == before);
    m.clearFaults();
    expectConverted(*store(m));
}

TEST_P(OldLayoutTest, ACutOffConversionEndsConvertedAfterwards) {
    bool sawUnrefused = false;
    for (unsigned k = 1; k < 300 && !sawUnrefused; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " refused");
        MemoryPages m(pagesFor(GetParam()), CVersion(GetParam()));
        m_pages = &m;
        writeFixture(m);
        m.failWrite(k, true);
        DWORD v = 0;
        ZYKStatus r = store(m)->getInt("S", "a", v);
        sawUnrefused = m.refusedWrites == 0;
        EXPECT_EQ(r != ZYK_OK, m.refusedWrites > 0) << r;
        m.clearFaults();
        expectConverted(*store(m));
    }
    EXPECT_TRUE(sawUnrefused);
}

INSTANTIATE_TEST_SUITE_P(Firmware, OldLayoutTest, ::testing::Values("4.52", "4.2", "2.72"),
                         qmtest::TextCaseName());

} // namespace
