// Conversion of the old hidden-area layout: a fixture written here with libcrypto's AES (the
// toolkit's own cipher takes no part in making it), private records under the password-mixed
// key, the int rules, skipped kinds and types, the hint record; on 250, 31 and 15 pages; a
// page refused once, a page always refused, and a conversion cut off at every write.
#include "CaseNames.h"
#include "CookieImpl.h"
#include "HAPageMgr.h"
#include "MachineFixture.h"
#include "MemoryPages.h"
#include "OldLayoutWriter.h"
#include "sim/drive/HiddenArea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using zyk::CCookieImpl;
using zyk::CVersion;
using zyktest::MemoryPages;

namespace {

using namespace zyktest;
const std::string& kSerial = kOldSerial;

// Copies the pages into the simulator's page type, so that the simulator's own reader describes
// the area and not the toolkit code that wrote it.
std::string describe(const MemoryPages& m) {
    std::vector<qmsim::HiddenPage> pages(m.pages.size());
    for (size_t i = 0; i < m.pages.size(); ++i)
        std::memcpy(pages[i].data(), m.pages[i].data(), 512);
    return qmsim::describeHiddenArea(pages);
}

// The parameter is a firmware version. It decides both the page count of the area and the version
// that the cookie store is told, so each test runs once per version.
class OldLayoutTest : public qmtest::MachineTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The store works on the caller's pages through a pointer, so m has to outlive it. Each call
    // builds a new store, which knows nothing except what the pages hold.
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
            // Set to the full buffer size before each call, since a call may change it.
            DWORD size = sizeof text;
            EXPECT_EQ(c.getString("S", name, text, size), ZYK_OK) << name;
            EXPECT_STREQ(text, expected);
        }
        DWORD size = sizeof text;
        EXPECT_EQ(
            c.getString("ZYK_SDK_DEPOSIT_API_HINT_SECTION", "ZYK_SDK_DEPOSIT_API_HINT_ENTRY", text, size),
            ZYK_OK);
        EXPECT_STREQ(text, "my hint");
        // Records that were not converted must be reported as not found, not as an error, just as
        // if they had never existed.
        for (const char* gone : {"kind5", "after", "d"}) {
            size = sizeof text;
            EXPECT_EQ(c.getString("S", gone, text, size), ZYK_DATA_NOT_FOUND) << gone;
        }
        for (const char* gone : {"bad", "c"})
            EXPECT_EQ(c.getInt("S", gone, v), ZYK_DATA_NOT_FOUND) << gone;
        BYTE bytes[8];
        DWORD length = sizeof bytes;
        EXPECT_EQ(c.getBinary("S", "b", bytes, length), ZYK_DATA_NOT_FOUND);
        // The getters can miss leftovers under other names, so the raw area is checked as well: a
        // version 2 directory, an end mark and the number of cookies.
        std::string shown = describe(*m_pages);
        EXPECT_NE(shown.find("directory: version 2"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\nend at "), std::string::npos) << shown;
        size_t cookies = 0;
        for (size_t at = shown.find(" cookie "); at != std::string::npos; at = shown.find(" cookie ", at + 1))
            ++cookies;
        // The five are a, e, s, t and the hint. A sixth would mean that a record which should have
        // been skipped was converted under some name not asked for above.
        EXPECT_EQ(cookies, 5u) << shown;
    }
    // Set by each test before it calls expectConverted, which dereferences it without a check.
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
    // The fault is set after the fixture is written, so it meets the store's reads. One refusal
    // must not cost a single record.
    m.unreadableOnce.insert(3);
    auto c = store(m);
    expectConverted(*c);
}

TEST_P(OldLayoutTest, APageAlwaysRefusedKeepsTheOldArea) {
    MemoryPages m(pagesFor(GetParam()), CVersion(GetParam()));
    m_pages = &m;
    writeFixture(m);
    // A full copy taken before the store exists, to prove below that not one byte of the old area
    // changed.
    const auto before = m.pages;
    m.unreadable.insert(3);
    auto c = store(m);
    DWORD v = 0;
    // The caller must see a communication failure, not "not found", which would look like an empty
    // area.
    EXPECT_EQ(c->getInt("S", "a", v), ZYK_COMM_FAILURE);
    EXPECT_EQ(m.acceptedWrites, 0u);
    EXPECT_TRUE(m.pages == before);
    // With the fault gone, a new store converts the same pages, so the failed attempt did not
    // spoil them.
    m.clearFaults();
    expectConverted(*store(m));
}

TEST_P(OldLayoutTest, ACutOffConversionEndsConvertedAfterwards) {
    bool sawUnrefused = false;
    // Refuses write 1, then write 2 and so on, with a new fixture each time, until a conversion
    // finishes without reaching write k. If a conversion took 12 writes, k = 13 would be the first
    // round without a refusal and would end the loop. The limit of 300 only keeps a broken count
    // from looping on.
    for (unsigned k = 1; k < 300 && !sawUnrefused; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " refused");
        MemoryPages m(pagesFor(GetParam()), CVersion(GetParam()));
        m_pages = &m;
        writeFixture(m);
        m.failWrite(k, true);
        DWORD v = 0;
        // The store is a temporary that is gone after this statement, so the next one has to
        // recover from the pages alone, as after a restart.
        ZYKStatus r = store(m)->getInt("S", "a", v);
        sawUnrefused = m.refusedWrites == 0;
        // The call fails exactly when a write was refused: an interrupted conversion is never
        // reported as success, and a complete one never as failure.
        EXPECT_EQ(r != ZYK_OK, m.refusedWrites > 0) << r;
        m.clearFaults();
        expectConverted(*store(m));
    }
    // Shows that the loop ended because every write had its turn, not because it ran into the
    // limit.
    EXPECT_TRUE(sawUnrefused);
}

INSTANTIATE_TEST_SUITE_P(Firmware, OldLayoutTest, ::testing::Values("4.52", "4.2", "2.72"),
                         qmtest::TextCaseName());

} // namespace
