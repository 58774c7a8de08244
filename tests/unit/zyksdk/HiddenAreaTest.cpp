// The hidden area's page layer, chunks, builder and cookie store over an in-memory page set:
// page counts, the stream's addressing, the directory, blank builds, the value operations and
// their sizes, tokens, layouts the store refuses, and cut-off commits (every prefix of a
// commit's writes leaves a walkable stream with each value old or new).
#include "CaseNames.h"
#include "CookieImpl.h"
#include "CookieRecord.h"
#include "HAChunk.h"
#include "HAPageMgr.h"
#include "MachineFixture.h"
#include "MemoryPages.h"
#include "sim/drive/HiddenArea.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

using zyk::CCookieImpl;
using zyk::CHAPageMgr;
using zyk::CVersion;
using zyktest::MemoryPages;

namespace {

// A store or page manager is bound to an in-memory page set, changed through its own calls or by
// bytes written straight into a page, and then checked from two sides. One side is the store's
// answers, the other is the drive simulator's reading of the same pages, which walks the chunks on
// its own and turns them into text. Pages have 512 bytes, of which 508 behind the first four carry
// data; page 0 holds the directory and the stream of chunks starts at page 1. Positions are
// written page:offset, so 1:0 is the stream's first byte. The last part refuses writes one by one
// and looks at what stays on the pages.
const char* const kSerial = "0123456789ABCDEF";

// Copies whole pages into the simulator's type, so a description is a snapshot and has to be taken
// again after each change.
std::vector<qmsim::HiddenPage> asDrivePages(const MemoryPages& m) {
    std::vector<qmsim::HiddenPage> out(m.pages.size());
    for (size_t i = 0; i < m.pages.size(); ++i)
        std::memcpy(out[i].data(), m.pages[i].data(), 512);
    return out;
}

// Tests search this text for pieces such as "chunk 1:0 type 2 size 18", where type 2 is a cookie
// and type 1 a free chunk.
std::string describe(const MemoryPages& m) {
    return qmsim::describeHiddenArea(asDrivePages(m));
}

// Names a case by its `name` field.
struct NamedCase {
    template <class T> std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return qmtest::caseName(info.param.name);
    }
};

// The leading line break ties the match to the start of a line. Without that line the walk stopped
// early at a chunk it could not follow.
bool walksToEnd(const MemoryPages& m) {
    return describe(m).find("\nend at ") != std::string::npos;
}

// A blank version-2 area as a new drive carries it.
void makeBlank(MemoryPages& m) {
    auto blank = qmsim::blankHiddenArea(unsigned(m.pages.size()));
    for (size_t i = 0; i < blank.size(); ++i)
        std::memcpy(m.pages[i].data(), blank[i].data(), 512);
}

class HiddenAreaTest : public qmtest::MachineTest {
protected:
    // A store over `pages` as a drive of that firmware.
    std::unique_ptr<CCookieImpl> store(MemoryPages& pages, const char* firmware = "4.52") {
        // The store works on the caller's pages by address: they must outlive it, tests may change
        // them underneath it, and a second store over them sees what the first one wrote.
        auto impl = std::make_unique<CCookieImpl>();
        impl->usePages(&pages, CVersion(firmware), kSerial);
        return impl;
    }
    static unsigned long long freeSpace(CCookieImpl& c) {
        unsigned long long bytes = 0;
        // EXPECT instead of ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(c.getFreeSpace(bytes), ZYK_OK);
        return bytes;
    }
};

TEST(HiddenAreaPages, PageCountFollowsTheFirmware) {
    // The versions 4.2 and 4.3 sit on either side of the step from 31 to 250 pages. The store's
    // table and the simulator's are checked against each other, as a difference would put the end
    // of the stream in two places.
    const std::pair<const char*, int> cases[] = {
        {"2.72", 15}, {"3.0", 31}, {"4.2", 31}, {"4.3", 250}, {"5.0", 250}};
    for (const auto& [firmware, pages] : cases) {
        SCOPED_TRACE(firmware);
        EXPECT_EQ(CHAPageMgr::pageCountFor(CVersion(firmware)), pages);
        EXPECT_EQ(qmsim::hiddenPageCount(qmsim::FirmwareVersion(firmware)), unsigned(pages));
    }
    EXPECT_EQ(qmsim::hiddenPageCount(qmsim::FirmwareVersion("2.0")), 0u);
}

TEST(HiddenAreaPages, PageNAndBeyondSendNoCommand) {
    MemoryPages m(31, CVersion("4.2"));
    makeBlank(m);
    CHAPageMgr mgr(&m, 31, CVersion("4.2"));
    // The counter is compared instead of assumed to be zero, so reads made while setting up do not
    // matter.
    unsigned before = m.reads;
    // Pages count from 0, so 31 is the first number outside a set of 31 and must be turned away
    // before any read.
    EXPECT_EQ(mgr.getPage(31), nullptr);
    EXPECT_EQ(mgr.getPage(400), nullptr);
    EXPECT_EQ(m.reads, before);
    ASSERT_NE(mgr.getPage(30), nullptr);
    EXPECT_EQ(mgr.getPage(30), mgr.getPage(30)) << "a page is read once per operation";
    EXPECT_EQ(m.reads, before + 1);
}

TEST(HiddenAreaPages, StreamRangesPassOverListedPages) {
    MemoryPages m(31, CVersion("4.2"));
    makeBlank(m);
    CHAPageMgr mgr(&m, 31, CVersion("4.2"));
    ASSERT_EQ(mgr.open(), 0);
    ASSERT_EQ(mgr.directory()->setEntry(5, 100), 0);
    ASSERT_EQ(mgr.directory()->setEntry(7, 101), 0);
    // 600 bytes from 4:500: page 4 gives its last 8, page 5 is listed and skipped, page 6 gives
    // 508, page 7 is skipped, and the remaining 84 come from page 8. The end is therefore 8:84.
    auto span = mgr.collectSpan(4, 500, 600);
    EXPECT_EQ(span.pages, (std::vector<WORD>{4, 6, 8}));
    EXPECT_EQ(span.endPage, 8);
    EXPECT_EQ(span.endOffset, 84);
    EXPECT_TRUE(span.skipsListed);
    EXPECT_FALSE(span.pastStream);

    // 508 bytes fill the last page exactly. The end is then given as 31:0, a page that does not
    // exist, and still counts as inside the stream; one byte more does not.
    auto last = mgr.collectSpan(30, 0, 508);
    EXPECT_EQ(last.endPage, 31);
    EXPECT_EQ(last.endOffset, 0);
    EXPECT_FALSE(last.pastStream);
    EXPECT_TRUE(mgr.collectSpan(30, 0, 509).pastStream);
    EXPECT_TRUE(mgr.collectSpan(1, 0, 0x0FFFFFFF).pastStream);
}

TEST(HiddenAreaPages, DirectoryEntriesAreSetAndRemoved) {
    MemoryPages m(31, CVersion("4.2"));
    makeBlank(m);
    CHAPageMgr mgr(&m, 31, CVersion("4.2"));
    ASSERT_EQ(mgr.open(), 0);
    auto* dir = mgr.directory();
    // 0 can mean "not listed" because page 0 holds the directory itself and is never handed out to
    // an id.
    EXPECT_EQ(dir->findPage(77), 0);
    ASSERT_EQ(dir->setEntry(9, 77), 0);
    ASSERT_EQ(dir->setEntry(12, 78), 0);
    EXPECT_EQ(dir->count(), 2u);
    EXPECT_EQ(dir->findPage(77), 9);
    EXPECT_TRUE(dir->isPageUsed(12));
    // Written to the drive at once, reserved field 0.
    const BYTE* stored = m.pages[0].data() + 4;
    EXPECT_EQ(stored[6], 2);
    EXPECT_EQ(stored[8], 9);
    EXPECT_EQ(MemoryPages::readWord(stored + 10), 0u);
    EXPECT_EQ(MemoryPages::readWord(stored + 14), 77u);
    // Page 0 as the new value removes the id's entry. The entry behind it must still be found, so
    // removal may not cut the list short.
    ASSERT_EQ(dir->setEntry(0, 77), 0);
    EXPECT_EQ(dir->count(), 1u);
    EXPECT_EQ(dir->findPage(77), 0);
    EXPECT_EQ(dir->findPage(78), 12);

    // Page 0 unreadable: no page, not listed, count 0.
    mgr.discardPages();
    m.unreadable.insert(0);
    EXPECT_EQ(dir->findPage(78), 0);
    EXPECT_FALSE(dir->isPageUsed(12));
    EXPECT_EQ(dir->count(), 0u);
    // The lookups above fold a read failure into "not listed"; load() is the call that tells the
    // two apart.
    EXPECT_EQ(dir->load(), ZYK_COMM_FAILURE);
}

TEST(HiddenAreaPages, AnOversizedDirectoryCountStaysInsideThePage) {
    MemoryPages m(31, CVersion("4.2"));
    makeBlank(m);
    // Both bytes of the count are set, giving 65535 entries, far more than a page can hold.
    // Opening still succeeds, but the count is cut to what fits, so that a loop over the entries
    // ends inside the page.
    m.pages[0][4 + 6] = 0xFF;
    m.pages[0][4 + 7] = 0xFF;
    CHAPageMgr mgr(&m, 31, CVersion("4.2"));
    ASSERT_EQ(mgr.open(), 0);
    EXPECT_EQ(mgr.directory()->count(), DWORD(zyk::CHADirectory::MAX_STORED_ENTRIES));
}

// The free space follows from the page count: all pages but page 0, times 508. 15 pages give 14 *
// 508 = 7112, 31 give 30 * 508 = 15240 and 250 give 249 * 508 = 126492.
struct BlankCase {
    const char* name;
    const char* firmware;
    unsigned pages;
    unsigned long long freeBytes;
};

class BlankBuildTest : public HiddenAreaTest, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(BlankBuildTest, LeavesOneFreeChunkOverTheStream) {
    const BlankCase& c = GetParam();
    MemoryPages m(c.pages, CVersion(c.firmware));
    // Starting from 0xFF shows that the builder writes every byte it depends on and does not count
    // on zeroed pages.
    for (auto& p : m.pages)
        p.fill(0xFF);
    auto cookies = store(m, c.firmware);
    EXPECT_EQ(cookies->clearHiddenArea(true), ZYK_OK);
    EXPECT_EQ(freeSpace(*cookies), c.freeBytes);
    EXPECT_EQ(describe(m), describe(m)); // stable
    // The drive's own blank area is the same.
    MemoryPages drive(c.pages, CVersion(c.firmware));
    makeBlank(drive);
    // Both areas come from different code, the store's builder and the simulator's, so the layouts
    // must agree for a store to accept a new drive.
    EXPECT_EQ(describe(drive), describe(m));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlankBuildTest,
                         ::testing::Values(BlankCase{"Pages15", "2.72", 15, 7112},
                                           BlankCase{"Pages31", "4.2", 31, 15240},
                                           BlankCase{"Pages250", "4.52", 250, 126492}),
                         NamedCase());

TEST_F(HiddenAreaTest, ValuesComeBackByType) {
    MemoryPages m(31, CVersion("4.2"));
    makeBlank(m);
    auto c = store(m, "4.2");
    ASSERT_EQ(c->setInt("S", "n", 42), ZYK_OK);
    DWORD v = 0;
    EXPECT_EQ(c->getInt("S", "n", v), ZYK_OK);
    EXPECT_EQ(v, 42u);
    // One int cookie: 4 + 1 + 2 + 2 + 4 = 13 bytes.
    EXPECT_EQ(freeSpace(*c), 15240u - 13u);

    ASSERT_EQ(c->setString("S", "n", "abc"), ZYK_OK);
    char text[8] = {};
    // The size goes in as the room in the buffer and comes back as the bytes needed, terminator
    // included: "abc" needs 4, so 3 is refused.
    DWORD size = 3;
    EXPECT_EQ(c->getString("S", "n", text, size), ZYK_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    size = 4;
    EXPECT_EQ(c->getString("S", "n", text, size), ZYK_OK);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(c->getInt("S", "n", v), ZYK_OK) << "int and string of one name are two cookies";
    EXPECT_EQ(v, 42u);

    // 30 letters and a terminator make 31, more than the 8-byte buffer holds, so only the needed
    // size is learned here.
    ASSERT_EQ(c->setString("S", "n", "a much longer text than before"), ZYK_OK);
    size = sizeof text;
    EXPECT_EQ(c->getString("S", "n", text, size), ZYK_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 31u);

    const BYTE bytes[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(c->setBinary("S", "b", bytes, 5), ZYK_OK);
    BYTE back[5] = {};
    // Binaries have no terminator, so the needed length is exactly the 5 bytes stored.
    DWORD length = 4;
    EXPECT_EQ(c->getBinary("S", "b", back, length), ZYK_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 5u);
    length = 5;
    EXPECT_EQ(c->getBinary("S", "b", back, length), ZYK_OK);
    EXPECT_EQ(std::memcmp(back, bytes, 5), 0);

    // One call removes the int and the string of this name together, which is why both lookups
    // fail next and a second deletion finds nothing.
    EXPECT_EQ(c->deleteEntry("S", "n"), ZYK_OK);
    EXPECT_EQ(c->getInt("S", "n", v), ZYK_DATA_NOT_FOUND);
    size = sizeof text;
    EXPECT_EQ(c->getString("S", "n", text, size), ZYK_DATA_NOT_FOUND);
    EXPECT_EQ(c->deleteEntry("S", "n"), ZYK_DATA_NOT_FOUND);
    EXPECT_EQ(c->deleteSection("empty"), ZYK_DATA_NOT_FOUND);
    EXPECT_EQ(c->deleteSection("S"), ZYK_OK);
    // After the last cookie has gone the full 15240 bytes are free again: replaced, moved and
    // deleted records must all give back their whole chunk.
    EXPECT_EQ(freeSpace(*c), 15240u) << describe(m);
    EXPECT_TRUE(walksToEnd(m));
    EXPECT_EQ(c->setInt(nullptr, "n", 1), ZYK_WRONG_PARAMETERS);
}

TEST_F(HiddenAreaTest, ReplacementsKeepMoveOrSplitByTheirSize) {
    MemoryPages m(31, CVersion("4.2"));
    makeBlank(m);
    auto c = store(m, "4.2");
    // "aaaaaaaa" in a string cookie: 4 + 1 + 2 + 2 + 9 = 18 bytes at 1:0.
    ASSERT_EQ(c->setString("S", "n", "aaaaaaaa"), ZYK_OK);
    ASSERT_EQ(c->setInt("S", "x", 1), ZYK_OK); // behind it, at 1:18
    // A shorter record stays only if the bytes left over can hold a free chunk's 4-byte header.
    // "bbbbbb" needs 16 of 18 and leaves 2, so it moves behind the int, which covers 1:18 to 1:31,
    // and the old 18 bytes become free. "cc" then needs 12 of those 16 and leaves 4, just enough,
    // so it stays at 1:31. The int in between keeps the freed chunk from touching the free rest.
    const struct {
        const char* text;
        const char* where;
    } steps[] = {
        {"bbbbbbbb", "chunk 1:0 type 2 size 18"}, // equal: in place
        {"bbbbbb", "chunk 1:0 type 1 size 18"},   // 2 shorter: moves
        {"cc", "chunk 1:31 type 2 size 12"},      // 4 shorter than 16: stays, free tail
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.text);
        ASSERT_EQ(c->setString("S", "n", s.text), ZYK_OK);
        EXPECT_NE(describe(m).find(s.where), std::string::npos) << describe(m);
        char text[16] = {};
        DWORD size = sizeof text;
        EXPECT_EQ(c->getString("S", "n", text, size), ZYK_OK);
        EXPECT_STREQ(text, s.text);
        EXPECT_TRUE(walksToEnd(m));
    }
}

TEST_F(HiddenAreaTest, ARecordEndingNearAPageEndTakesTheSlack) {
    // Records of 505, 506 and 507 bytes at 1:0 would leave the free rest's header across
    // pages 1 and 2: they take the bytes up to the page's end, and the rest starts at 2:0.
    for (DWORD record : {505u, 506u, 507u}) {
        SCOPED_TRACE(record);
        MemoryPages m(31, CVersion("4.2"));
        makeBlank(m);
        auto c = store(m, "4.2");
        // 13 is what a binary with one-letter names takes besides its data, so the whole record
        // has the wanted length.
        std::vector<BYTE> bytes(record - 13, 0x61);
        ASSERT_EQ(c->setBinary("S", "b", bytes.data(), DWORD(bytes.size())), ZYK_OK);
        EXPECT_NE(describe(m).find("chunk 1:0 type 2 size 508"), std::string::npos) << describe(m);
        // 15240 - 508 = 14732: the slack is charged to the cookie and not lost from the stream's
        // sum.
        EXPECT_NE(describe(m).find("chunk 2:0 type 1 size 14732 free"), std::string::npos) << describe(m);
        // Fifty more cookies are cut from the free rest behind the padded one, to show that later
        // commits neither trip over the slack nor touch the binary.
        for (DWORD i = 0; i < 50; ++i)
            ASSERT_EQ(c->setInt("S", ("n" + std::to_string(i)).c_str(), i), ZYK_OK) << i;
        std::vector<BYTE> back(600);
        DWORD length = DWORD(back.size());
        ASSERT_EQ(c->getBinary("S", "b", back.data(), length), ZYK_OK);
        EXPECT_EQ(std::vector<BYTE>(back.begin(), back.begin() + bytes.size()), bytes);
        EXPECT_TRUE(walksToEnd(m));
    }
}

TEST_F(HiddenAreaTest, AFullAreaAnswers400AndNoFreeSpace) {
    MemoryPages m(15, CVersion("2.72"));
    makeBlank(m);
    auto c = store(m, "2.72");
    // One binary that takes the whole stream: 7112 - (4 + 1 + 2 + 2 + 4) bytes.
    std::vector<BYTE> big(7112 - 13, 0x5A);
    ASSERT_EQ(c->setBinary("S", "b", big.data(), DWORD(big.size())), ZYK_OK);
    // An exact fit leaves no free chunk at all, not even an empty one, and even the 13 bytes of an
    // int are then refused.
    EXPECT_EQ(freeSpace(*c), 0u);
    EXPECT_EQ(c->setInt("S", "n", 1), ZYK_HA_FULL);
    BYTE token[48] = {};
    // The firmware is asked before the room: tokens are refused as unsupported here although the
    // area is full as well.
    EXPECT_EQ(c->storeToken(token, 1), ZYK_NOT_SUPPORTED);
}

TEST_F(HiddenAreaTest, RefusedLayoutsAnswer403Or200) {
    const struct {
        const char* name;
        std::function<void(MemoryPages&)> prepare;
        ZYKStatus expected;
    } cases[] = {
        {"version 3",
         [](MemoryPages& m) {
             makeBlank(m);
             // Byte 5 behind the page's first four is the layout version, which is 2 in a blank
             // area.
             m.pages[0][4 + 5] = 3;
         },
         ZYK_HA_WRONG_VERSION},
        {"filled with 0xFF",
         [](MemoryPages& m) {
             for (auto& p : m.pages)
                 p.fill(0xFF);
         },
         ZYK_COMM_FAILURE},
        {"page 0 unreadable",
         [](MemoryPages& m) {
             makeBlank(m);
             m.unreadable.insert(0);
         },
         ZYK_COMM_FAILURE},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        MemoryPages m(31, CVersion("4.2"));
        k.prepare(m);
        auto c = store(m, "4.2");
        DWORD v = 0;
        // Reading, writing and deleting must all give the same reason. A layout the store cannot
        // follow may not be reported as a missing value or be written over.
        EXPECT_EQ(c->getInt("S", "n", v), k.expected);
        EXPECT_EQ(c->setInt("S", "n", 1), k.expected);
        EXPECT_EQ(c->deleteSection("S"), k.expected);
    }
    MemoryPages m(31, CVersion("4.2"));
    makeBlank(m);
    auto c = store(m, "4.2");
    // With false the pages are cleared but no blank stream is built, so the store cannot be used
    // until it is cleared with true. "Not found" is then the answer of a healthy, empty area.
    ASSERT_EQ(c->clearHiddenArea(false), ZYK_OK);
    DWORD v = 0;
    EXPECT_EQ(c->getInt("S", "n", v), ZYK_COMM_FAILURE);
    ASSERT_EQ(c->clearHiddenArea(true), ZYK_OK);
    EXPECT_EQ(c->getInt("S", "n", v), ZYK_DATA_NOT_FOUND);
}

TEST_F(HiddenAreaTest, MalformedChunksAreBrokenNotReadPast) {
    // The top four bits of a header are the chunk's type and the other 28 its size. The cases are
    // a size of 2, less than the header itself, the largest size that can be written, and 15241,
    // one byte more than the stream has.
    const struct {
        const char* name;
        DWORD header;
    } cases[] = {
        {"size below 4", 0x20000002},
        {"size past the stream", 0x1FFFFFFF},
        {"cookie past the stream", 0x20000000 | 15241},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        MemoryPages m(31, CVersion("4.2"));
        makeBlank(m);
        // This is the header at 1:0, stored low byte first. In a blank area it belongs to the only
        // chunk, so every walk meets it at once.
        BYTE* h = m.pages[1].data() + 4;
        h[0] = BYTE(k.header);
        h[1] = BYTE(k.header >> 8);
        h[2] = BYTE(k.header >> 16);
        h[3] = BYTE(k.header >> 24);
        auto c = store(m, "4.2");
        DWORD v = 0;
        EXPECT_EQ(c->getInt("S", "n", v), ZYK_COMM_FAILURE);
        EXPECT_EQ(c->setInt("S", "n", 1), ZYK_COMM_FAILURE);
        unsigned long long bytes = 0;
        EXPECT_EQ(c->getFreeSpace(bytes), ZYK_COMM_FAILURE);
    }
}

TEST_F(HiddenAreaTest, CookieFieldsStayInsideTheirChunk) {
    MemoryPages m(31, CVersion("4.2"));
    makeBlank(m);
    auto c = store(m, "4.2");
    ASSERT_EQ(c->setBinary("S", "b", reinterpret_cast<const BYTE*>("xyz"), 3), ZYK_OK);
    // The binary's stored length says more than its chunk holds.
    BYTE* length = m.pages[1].data() + 4 + 4 + 1 + 2 + 2;
    length[0] = 200;
    // Larger than the false length of 200, so a short buffer cannot be what stops the read. The
    // cookie itself is rejected and counts as not found.
    BYTE back[256];
    DWORD n = sizeof back;
    EXPECT_EQ(c->getBinary("S", "b", back, n), ZYK_DATA_NOT_FOUND);
}

TEST_F(HiddenAreaTest, TokensAreStoredVerifiedAndDeleted) {
    MemoryPages m(31, CVersion("4.2"));
    makeBlank(m);
    // Keys come before the first token, as in the other tests that store one; plain cookies do
    // without.
    ASSERT_TRUE(m.makeKeys());
    auto c = store(m, "4.2");
    BYTE token[48];
    for (int i = 0; i < 48; ++i)
        token[i] = BYTE(i * 7);
    ASSERT_EQ(c->setString("S", "n", "before"), ZYK_OK);
    ASSERT_EQ(c->storeToken(token, 5), ZYK_OK);
    EXPECT_EQ(c->verifyToken(token, 5), ZYK_OK);
    BYTE other[48];
    std::memcpy(other, token, 48);
    // A single bit in the last byte differs, so the comparison has to cover all 48.
    other[47] ^= 1;
    EXPECT_EQ(c->verifyToken(other, 5), ZYK_AUTH_FAILURE);
    EXPECT_EQ(c->verifyToken(token, 6), ZYK_DATA_NOT_FOUND);
    EXPECT_EQ(c->verifyToken(nullptr, 5), ZYK_WRONG_PARAMETERS);
    EXPECT_TRUE(walksToEnd(m)) << describe(m);
    // The token takes a whole page out of the stream, 508 bytes, and "before" takes 4 + 1 + 2 + 2
    // + 7 = 16, which leaves 14716.
    EXPECT_EQ(freeSpace(*c), 15240u - 508u - 4u - 1 - 2 - 2 - 7);

    // Over an existing id the same page is rewritten.
    ASSERT_EQ(c->storeToken(other, 5), ZYK_OK);
    EXPECT_EQ(c->verifyToken(other, 5), ZYK_OK);

    // A page that cannot be read is not "no token".
    m.protectedFails = true;
    EXPECT_EQ(c->verifyToken(other, 5), ZYK_COMM_FAILURE);
    // Storing still works while the read fails: the directory already names the page, and its old
    // content is not needed to replace it.
    EXPECT_EQ(c->storeToken(token, 5), ZYK_OK);
    m.protectedFails = false;
    EXPECT_EQ(c->verifyToken(token, 5), ZYK_OK);
    // The first and the last entry found are the same one, so rewriting a token three times has
    // not listed a second page.
    EXPECT_EQ(describe(m).find("entry: page"), describe(m).rfind("entry: page")) << "one page for the id";

    EXPECT_EQ(c->deleteToken(5), ZYK_OK);
    EXPECT_EQ(c->verifyToken(token, 5), ZYK_DATA_NOT_FOUND);
    // Deleting an id that is not listed succeeds, unlike deleteEntry on a missing name. Callers
    // can repeat a deletion that was cut off.
    EXPECT_EQ(c->deleteToken(5), ZYK_OK);
    EXPECT_TRUE(walksToEnd(m)) << describe(m);
    char text[16];
    DWORD size = sizeof text;
    // Taking a page out of the stream and giving it back moves what lies around it, and the cookie
    // must come through both.
    EXPECT_EQ(c->getString("S", "n", text, size), ZYK_OK);
    EXPECT_STREQ(text, "before");

    auto old = store(m, "2.72");
    // The firmware is checked before the parameters, so even a null token is answered with "not
    // supported".
    EXPECT_EQ(old->storeToken(nullptr, 1), ZYK_NOT_SUPPORTED);
    EXPECT_EQ(old->verifyToken(token, 1), ZYK_NOT_SUPPORTED);
}

TEST_F(HiddenAreaTest, TheSeventeenthTokenFindsNoRoom) {
    MemoryPages m(31, CVersion("4.2"));
    makeBlank(m);
    ASSERT_TRUE(m.makeKeys());
    auto c = store(m, "4.2");
    BYTE token[48] = {9};
    for (DWORD id = 1; id <= 16; ++id)
        ASSERT_EQ(c->storeToken(token, id), ZYK_OK) << id;
    // 16 of the 30 stream pages are taken and the other 14 are free, so it is the number of tokens
    // that is limited here, not the space.
    EXPECT_EQ(c->storeToken(token, 17), ZYK_HA_FULL);
    // The refused seventeenth must leave the sixteen before it as they were.
    for (DWORD id = 1; id <= 16; ++id)
        EXPECT_EQ(c->verifyToken(token, id), ZYK_OK) << id;
    EXPECT_TRUE(walksToEnd(m)) << describe(m);
}

TEST_F(HiddenAreaTest, ReleasingAPageWithAChunkAcrossItIsRefused) {
    MemoryPages m(31, CVersion("4.2"));
    makeBlank(m);
    ASSERT_TRUE(m.makeKeys());
    auto c = store(m, "4.2");
    BYTE token[48] = {1};
    ASSERT_EQ(c->storeToken(token, 1), ZYK_OK); // takes page 1
    // Lay a free chunk by hand over the listed page: from 2:0... the stream begins at page 2
    // now; make page 2's chunk reach across a listed page 3.
    ASSERT_EQ(c->storeToken(token, 2), ZYK_OK); // page 2
    ASSERT_EQ(c->deleteToken(1), ZYK_OK);
    EXPECT_TRUE(walksToEnd(m)) << describe(m);
    // Now page 1 is free again (508 bytes) and page 2 is listed; a chunk written by hand at
    // 1:0 over 1016 bytes crosses page 2.
    BYTE* h = m.pages[1].data() + 4;
    // 1016 is two pages of data. As page 2 is listed and skipped, the chunk covers page 1 and page
    // 3, and giving page 2 back would push 508 foreign bytes into its middle.
    DWORD header = 0x10000000 | 1016;
    h[0] = BYTE(header);
    h[1] = BYTE(header >> 8);
    h[2] = BYTE(header >> 16);
    h[3] = BYTE(header >> 24);
    EXPECT_EQ(c->deleteToken(2), ZYK_COMM_FAILURE);
    // The refusal comes before the directory is changed, so the token is still found and can be
    // verified.
    EXPECT_EQ(c->verifyToken(token, 2), ZYK_OK) << "still listed";
}

TEST_F(HiddenAreaTest, DumpsShowCookiesAndPages) {
    MemoryPages m(15, CVersion("2.72"));
    makeBlank(m);
    auto c = store(m, "2.72");
    ASSERT_EQ(c->setInt("S", "n", 42), ZYK_OK);
    ASSERT_EQ(c->setString("S", "t", "text"), ZYK_OK);
    ASSERT_EQ(c->setBinary("S", "b", reinterpret_cast<const BYTE*>("xy"), 2), ZYK_OK);
    // A bare letter, a null pointer and an empty name are turned away as parameters.
    EXPECT_EQ(c->dumpToFile("C", false), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(c->dumpToFile(nullptr, false), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(c->dumpPagesToFile("", true), ZYK_WRONG_PARAMETERS);
    ASSERT_EQ(c->dumpToFile("C:\\cookies.txt", true), ZYK_OK);
    // The simulated machine keeps drive C: in the folder "c" under its root, so the file can be
    // read from there directly. Binary mode keeps the line ends as they were written.
    std::ifstream in(machine().root() / "c" / "cookies.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Binary data is followed by a plain line feed, the other lines by both characters. The
    // cookies take 13, 9 + 5 = 14 and 13 + 2 = 15 bytes, so 7070 are left.
    EXPECT_EQ(text, "[S (int)]\r\nn = 42\r\n[S (string)]\r\nt = text\r\n[S (binary)]\r\nb = xy\n"
                    "Hidden area free space = " +
                        std::to_string(7112 - 13 - 14 - 15) + " bytes.\r\n");

    std::string pages;
    ASSERT_EQ(c->dumpPages(pages, true), ZYK_OK);
    EXPECT_EQ(pages.rfind("page: 0             ", 0), 0u);
    EXPECT_EQ(pages.find("page: 15"), std::string::npos);
    size_t lines = 0;
    for (size_t at = pages.find("\r\n"); at != std::string::npos; at = pages.find("\r\n", at + 1))
        ++lines;
    // Each page is shown in 32 lines, 480 in all, with no extra line between pages or at the end.
    EXPECT_EQ(lines, 15u * 32u);
    std::string raw;
    ASSERT_EQ(c->dumpPages(raw, false), ZYK_OK);
    // The raw form leaves out each page's first four bytes, so the text begins with the
    // directory's own first bytes.
    EXPECT_EQ(raw.size(), 15u * 508u);
    // The length is given because the constructor would otherwise stop at the zero byte that
    // belongs to the comparison.
    EXPECT_EQ(raw.substr(0, 5), std::string("AHA3\0", 5));
}

// ---- cut-off commits ----

struct Sweep {
    const char* name;
    const char* firmware;
    std::function<void(CCookieImpl&)> before;   // builds the old state
    std::function<ZYKStatus(CCookieImpl&)> run; // the operation swept
};

// Every value of the store, by section, name and type.
std::map<std::string, std::string> everything(CCookieImpl& c, const std::vector<std::string>& names) {
    std::map<std::string, std::string> out;
    for (const std::string& n : names) {
        DWORD v = 0;
        if (c.getInt("S", n.c_str(), v) == ZYK_OK)
            out[n + ":int"] = std::to_string(v);
        char text[4096];
        DWORD size = sizeof text;
        if (c.getString("S", n.c_str(), text, size) == ZYK_OK)
            out[n + ":string"] = text;
        DWORD length = 0;
        // A null buffer with length 0 asks for the needed length, which then sizes the buffer for
        // the real read.
        if (c.getBinary("S", n.c_str(), nullptr, length) == ZYK_BUFFER_TOO_SMALL) {
            std::vector<BYTE> bytes(length);
            if (c.getBinary("S", n.c_str(), bytes.data(), length) == ZYK_OK)
                out[n + ":binary"] = std::string(reinterpret_cast<char*>(bytes.data()), bytes.size());
        }
    }
    return out;
}

class CutCommitTest : public HiddenAreaTest, public ::testing::WithParamInterface<Sweep> {};

TEST_P(CutCommitTest, EveryPrefixLeavesOldOrNewValues) {
    const Sweep& s = GetParam();
    // Has to name every cookie the sweeps touch in section "S", also "g", which fill() does not
    // create; a name left out would go unchecked.
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "long"};
    MemoryPages base(31, CVersion(s.firmware));
    makeBlank(base);
    ASSERT_TRUE(base.makeKeys());
    {
        auto c = store(base, s.firmware);
        s.before(*c);
    }
    std::map<std::string, std::string> oldValues, newValues;
    {
        auto c = store(base, s.firmware);
        oldValues = everything(*c, names);
        // The operation runs once undisturbed on a copy, which gives the new values while `base`
        // stays in the old state for every round that follows.
        MemoryPages done = base;
        auto d = store(done, s.firmware);
        ASSERT_EQ(s.run(*d), ZYK_OK);
        newValues = everything(*d, names);
    }
    // An operation that changed no value would satisfy "old or new" without proving anything.
    ASSERT_NE(oldValues, newValues);
    bool sawUnrefused = false;
    // The number of writes is not known beforehand. The refused write moves one further each round
    // until the operation ends before reaching it, which means every cut has been tried.
    for (unsigned k = 1; k < 200 && !sawUnrefused; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " refused");
        MemoryPages m = base;
        m.failWrite(k, true);
        ZYKStatus r;
        {
            auto c = store(m, s.firmware);
            r = s.run(*c);
        }
        sawUnrefused = m.refusedWrites == 0;
        // Success and refusal must exclude each other: an operation that lost a write may not
        // answer OK, and one that lost none may not fail.
        EXPECT_EQ(r != ZYK_OK, m.refusedWrites > 0) << r;
        m.clearFaults();
        // A new store is used, so nothing the interrupted one had in memory can answer for the
        // pages.
        auto c = store(m, s.firmware);
        ASSERT_TRUE(walksToEnd(m)) << describe(m);
        auto now = everything(*c, names);
        for (const std::string& n : names) {
            for (const char* type : {":int", ":string", ":binary"}) {
                std::string key = n + type;
                auto o = oldValues.find(key);
                auto w = newValues.find(key);
                auto x = now.find(key);
                // Old means absent in both or present in both with equal content. Each value is
                // judged by itself, so a section deletion cut halfway may have lost "a" and still
                // hold "long".
                bool isOld =
                    (o == oldValues.end()) == (x == now.end()) && (x == now.end() || x->second == o->second);
                bool isNew =
                    (w == newValues.end()) == (x == now.end()) && (x == now.end() || x->second == w->second);
                EXPECT_TRUE(isOld || isNew) << key;
            }
        }
        // A rerun ends in the new state; a deletion that already landed finds nothing.
        ZYKStatus again = s.run(*c);
        EXPECT_TRUE(again == ZYK_OK || (again == ZYK_DATA_NOT_FOUND && now == newValues)) << again;
        EXPECT_EQ(everything(*c, names), newValues);
        EXPECT_TRUE(walksToEnd(m)) << describe(m);
    }
    // If 199 rounds were not enough, the later writes were never cut and the sweep would be
    // incomplete.
    EXPECT_TRUE(sawUnrefused);
}

std::string text(size_t n, char c) {
    return std::string(n, c);
}

// The first three records take 13, 310 and 13 bytes, so "long" starts at 1:336. Only 172 bytes are
// left on that page, and its 400 letters run on into page 2.
void fill(CCookieImpl& c) {
    // Seven cookies, the fourth crossing from page 1 into page 2.
    ASSERT_EQ(c.setInt("S", "a", 1), ZYK_OK);
    ASSERT_EQ(c.setString("S", "b", text(300, 'b').c_str()), ZYK_OK);
    ASSERT_EQ(c.setInt("S", "c", 3), ZYK_OK);
    ASSERT_EQ(c.setString("S", "long", text(400, 'l').c_str()), ZYK_OK);
    std::vector<BYTE> bytes(1000, 0x33);
    ASSERT_EQ(c.setBinary("S", "d", bytes.data(), DWORD(bytes.size())), ZYK_OK);
    ASSERT_EQ(c.setInt("S", "e", 5), ZYK_OK);
    ASSERT_EQ(c.setString("S", "f", "f"), ZYK_OK);
}

// The new "long" is one letter longer than the old one and so cannot stay in its chunk. The two
// binary cases start from "d" at 1000 and at 1500 bytes, for growth and for a cut that leaves 600
// bytes over.
INSTANTIATE_TEST_SUITE_P(
    Operations, CutCommitTest,
    ::testing::Values(Sweep{"SetStringAcrossAPage", "4.2", fill,
                            [](CCookieImpl& c) { return c.setString("S", "long", text(401, 'L').c_str()); }},
                      Sweep{"SetBinaryGrows", "4.2", fill,
                            [](CCookieImpl& c) {
                                std::vector<BYTE> b(1500, 0x44);
                                return c.setBinary("S", "d", b.data(), DWORD(b.size()));
                            }},
                      Sweep{"SetBinaryShrinks", "4.2",
                            [](CCookieImpl& c) {
                                fill(c);
                                std::vector<BYTE> b(1500, 0x44);
                                ASSERT_EQ(c.setBinary("S", "d", b.data(), DWORD(b.size())), ZYK_OK);
                            },
                            [](CCookieImpl& c) {
                                std::vector<BYTE> b(900, 0x55);
                                return c.setBinary("S", "d", b.data(), DWORD(b.size()));
                            }},
                      Sweep{"NewName", "4.2", fill, [](CCookieImpl& c) { return c.setInt("S", "g", 7); }},
                      Sweep{"DeleteSectionWithMerges", "4.2",
                            [](CCookieImpl& c) {
                                fill(c);
                                // A cookie of another section stands behind the ones to be
                                // deleted, so the deletion has to stop short of it.
                                ASSERT_EQ(c.setInt("T", "x", 1), ZYK_OK);
                                // Removing "b" and "c" first puts free space between "a" and
                                // "long", so the section's deletion has free neighbours to join
                                // up.
                                ASSERT_EQ(c.deleteEntry("S", "b"), ZYK_OK);
                                ASSERT_EQ(c.deleteEntry("S", "c"), ZYK_OK);
                            },
                            [](CCookieImpl& c) { return c.deleteSection("S"); }},
                      Sweep{"StoreTokenWithACut", "4.2",
                            [](CCookieImpl& c) {
                                fill(c);
                                ASSERT_EQ(c.setInt("S", "g", 8), ZYK_OK);
                            },
                            [](CCookieImpl& c) {
                                BYTE token[48] = {3};
                                ZYKStatus r = c.storeToken(token, 9);
                                // A token does not show among the compared values, so an int is
                                // changed after it. It makes old and new differ and adds the cuts
                                // between the two steps.
                                return r != ZYK_OK ? r : c.setInt("S", "g", 9);
                            }},
                      Sweep{"DeleteToken", "4.2",
                            [](CCookieImpl& c) {
                                fill(c);
                                BYTE token[48] = {3};
                                ASSERT_EQ(c.storeToken(token, 9), ZYK_OK);
                            },
                            [](CCookieImpl& c) {
                                ZYKStatus r = c.deleteToken(9);
                                // Here "g" did not exist before, so its appearance marks the
                                // finished operation.
                                return r != ZYK_OK ? r : c.setInt("S", "g", 10);
                            }}),
    NamedCase());

TEST_F(HiddenAreaTest, ClearingWithARefusedWriteAnswers402) {
    // The last round refuses write 33, two more than there are pages, so a clear writes some pages
    // more than once and the late writes are tested too.
    for (unsigned k = 1; k <= 33; k += 4) {
        SCOPED_TRACE(k);
        MemoryPages m(31, CVersion("4.2"));
        makeBlank(m);
        auto c = store(m, "4.2");
        ASSERT_EQ(c->setInt("S", "a", 1), ZYK_OK);
        m.failWrite(k, false);
        EXPECT_EQ(c->clearHiddenArea(true), ZYK_NOT_COMPLETED);
        m.clearFaults();
        // A partly cleared area must not block the next attempt, which starts over and gives the
        // full 15240 bytes again.
        EXPECT_EQ(c->clearHiddenArea(true), ZYK_OK);
        EXPECT_EQ(freeSpace(*c), 15240u);
    }
    // With no page writable nothing is achieved at all, and that has its own status, apart from a
    // clear that was only partly done.
    MemoryPages m(31, CVersion("4.2"));
    for (unsigned p = 0; p < 31; ++p)
        m.unwritable.insert(p);
    auto c = store(m, "4.2");
    EXPECT_EQ(c->clearHiddenArea(true), ZYK_ERROR_OCCURED);
}

} // namespace
