// The cookie store over simulated drives on an XP machine with raw device access: the drive's
// page commands and its blank area, many cookies of every type removed in part and read back
// by a fresh toolkit object, "qmsim drive hidden" agreeing, page faults of the drive, and
// commits cut off by a refused 0x0130 at every write.
#include "CookieImpl.h"
#include "ChildProcess.h"
#include "OldLayoutWriter.h"
#include "ToolkitMachine.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/HiddenArea.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using qmsim::privateCommand;

// Runs the cookie store on simulated drives and checks the outcome from several sides: the toolkit
// object that wrote it, a fresh object, a child process, the qmsim tool and the raw pages in the
// image file. plug makes a drive and returns its firmware, on which tests set faults and count
// page commands. descriptor and cookies then open the store on that drive, matched by serial
// number and letter. Faults stay with the firmware until they are used up or cleared, so tests
// clear a lasting fault before they expect normal answers.
class HiddenAreaDriveTest : public zyktest::ToolkitMachineTest {
protected:
    // Returns null when the drive gets no unit or is not found on the bus, so callers assert on
    // the result first. The serial is fixed and must stay equal to the one in descriptor.
    std::shared_ptr<qmsim::DriveFirmware> plug(const std::string& name, const char* firmware, char letter) {
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        p.firmware = firmware;
        p.capacityBytes = 16ull << 20;
        p.cdAreaBytes = 0;
        p.serial = "0123456789ABCDEF";
        qmtest::makeDrive(machine(), name, p);
        if (qmtest::plugDrive(name, letter).empty())
            return nullptr;
        // plugDrive reports units, not the firmware, so the firmware is found by looking up the
        // drive's name on the bus and taking its plug id.
        qmsim::DriveBus& bus = machine().server()->service().bus();
        for (const auto& d : bus.drives())
            if (d.name == name)
                return bus.firmware(d.plugId);
        return nullptr;
    }
    static zyk::CDeviceParams descriptor(char letter, const char* firmware) {
        return zyktest::removableParams("0123456789ABCDEF", zyk::CVersion(firmware), letter);
    }
    // The cast gives null if the object has no cookie API. The pointer is used only while impl is
    // in scope, and callers do not delete it.
    static zyk::CCookieImpl* cookies(zyk::CZYKImpl& impl) {
        return dynamic_cast<zyk::CCookieImpl*>(impl.getAPI(zyk::CCookieImpl::API_NAME));
    }
    // "qmsim drive hidden NAME VERB...": its output and exit code.
    static std::pair<std::string, int> qmsim(const std::string& words) {
        // popen captures standard output alone, so standard error is joined to it. The tests look
        // for the tool's "qmsim: " messages in the same text.
        std::string command = std::string(QMSIM_BINARY) + " drive hidden " + words + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        size_t n;
        // Reads to the end before pclose, so the tool cannot block on a full pipe. If popen
        // failed, the loop is skipped and the text stays empty.
        while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        int rc = p ? pclose(p) : -1;
        // An exit code is given only for a normal exit. A failed popen leaves rc at -1, which
        // WIFEXITED does not take for an exit, so the caller sees -1.
        return {out, WIFEXITED(rc) ? WEXITSTATUS(rc) : -1};
    }
    std::string imagePath(const std::string& name) {
        return (machine().root() / "drives" / name / "flash.img").string();
    }
};

// Checks the same free space twice, as the tool prints it and as the toolkit reports it. The
// 126492 bytes equal 249 x 508: the free chunk starts at page 1, behind the directory page, and
// covers the other 249 of the 250 pages.
TEST_F(HiddenAreaDriveTest, ANewDriveCarriesABlankArea) {
    auto fw = plug("new", "4.52", 'E');
    ASSERT_TRUE(fw);
    auto [out, rc] = qmsim("new show");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(
        out.find(
            "pages: 250\ndirectory: version 2, 0 entries\nchunk 1:0 type 1 size 126492 free\nend at 250:0"),
        std::string::npos)
        << out;
    zyk::CZYKImpl impl(descriptor('E', "4.52"));
    auto* c = cookies(impl);
    ASSERT_NE(c, nullptr);
    unsigned long long bytes = 0;
    EXPECT_EQ(c->getFreeSpace(bytes), ZYK_OK);
    EXPECT_EQ(bytes, 126492u);
}

// Wrong words must end with 2, an unknown drive with 1 and a request for help with 0. The value
// 256 is refused because fill takes a byte, while 0xFF is accepted further down.
TEST_F(HiddenAreaDriveTest, QmsimHiddenVerbsCheckTheirWords) {
    ASSERT_TRUE(plug("words", "4.2", 'F'));
    const struct {
        const char* words;
        int rc;
    } cases[] = {
        {"words", 2},      {"words bogus", 2}, {"words fill 256", 2},    {"words fill x", 2},
        {"words dump", 2}, {"nosuch show", 1}, {"words show --help", 0},
    };
    for (const auto& k : cases) {
        auto [out, rc] = qmsim(k.words);
        EXPECT_EQ(rc, k.rc) << k.words << ": " << out;
        if (k.rc != 0) {
            // Checked for the failing cases alone, since help is not an error and need not carry
            // the prefix.
            EXPECT_NE(out.find("qmsim: "), std::string::npos) << out;
        }
    }
    // --help touched nothing.
    EXPECT_NE(qmsim("words show").first.find("chunk 1:0 type 1 size 15240 free"), std::string::npos);
    // Saves the pages, overwrites them with 0xFF so that no directory is found, then loads them
    // back. The same free chunk must return; with 31 pages it is 30 x 508 = 15240 bytes.
    auto dump = (machine().root() / "pages.bin").string();
    EXPECT_EQ(qmsim("words dump " + dump).second, 0);
    EXPECT_EQ(qmsim("words fill 0xFF").second, 0);
    EXPECT_NE(qmsim("words show").first.find("directory: none"), std::string::npos);
    EXPECT_EQ(qmsim("words load " + dump).second, 0);
    EXPECT_NE(qmsim("words show").first.find("chunk 1:0 type 1 size 15240 free"), std::string::npos);
}

// The expected map is changed alongside the store, then compared with what a fresh object, another
// process and the qmsim tool find. Both sides must go through the same deletions for the
// comparison to mean anything.
TEST_F(HiddenAreaDriveTest, ManyCookiesRemovedInPartReadBackAndShown) {
    auto fw = plug("many", "4.30", 'G');
    ASSERT_TRUE(fw);
    std::map<std::string, std::string> expected; // "section/name/type" -> value
    {
        zyk::CZYKImpl impl(descriptor('G', "4.30"));
        auto* c = cookies(impl);
        ASSERT_NE(c, nullptr);
        for (int i = 0; i < 200; ++i) {
            std::string section = "sec" + std::to_string(i % 7);
            std::string name = "n" + std::to_string(i);
            // The remainder by 3 picks the type and the remainder by 7 the section, so each of the
            // seven sections holds cookies of mixed types.
            switch (i % 3) {
            case 0:
                ASSERT_EQ(c->setInt(section.c_str(), name.c_str(), DWORD(i * 1000)), ZYK_OK) << i;
                expected[section + "/" + name + "/int"] = std::to_string(i * 1000);
                break;
            case 1: {
                std::string text(size_t(i * 3 % 301), char('a' + i % 26));
                // Lengths run from 3 characters at i = 1 to 300 at i = 100, which fits the
                // 400-byte buffer used for reading back.
                ASSERT_EQ(c->setString(section.c_str(), name.c_str(), text.c_str()), ZYK_OK) << i;
                expected[section + "/" + name + "/string"] = text;
                break;
            }
            default: {
                // Lengths run from 20 bytes at i = 2 to 1970 at i = 197, so the longer values need
                // several pages. Each value repeats one byte, the index itself.
                std::string bytes(size_t(i * 10 % 2001), char(i));
                ASSERT_EQ(c->setBinary(section.c_str(), name.c_str(),
                                       reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size())),
                          ZYK_OK)
                    << i;
                expected[section + "/" + name + "/binary"] = bytes;
            }
            }
        }
        // Removes every second cookie, which leaves gaps among the ones that stay. Only one of the
        // three keys exists for a name, and erasing an absent key does nothing.
        for (int i = 0; i < 200; i += 2) {
            std::string section = "sec" + std::to_string(i % 7);
            std::string name = "n" + std::to_string(i);
            ASSERT_EQ(c->deleteEntry(section.c_str(), name.c_str()), ZYK_OK) << i;
            for (const char* t : {"/int", "/string", "/binary"})
                expected.erase(section + "/" + name + t);
        }
        ASSERT_EQ(c->deleteSection("sec3"), ZYK_OK);
        BYTE token[48];
        for (DWORD id = 1; id <= 5; ++id) {
            std::memset(token, int(id), sizeof token);
            ASSERT_EQ(c->storeToken(token, id), ZYK_OK) << id;
        }
        ASSERT_EQ(c->deleteToken(2), ZYK_OK);
        ASSERT_EQ(c->deleteToken(4), ZYK_OK);
        // Mirrors the deletion of sec3. erase returns the next iterator, so the loop must not
        // advance again after it. The slash in the prefix keeps a name such as sec30 from
        // matching.
        for (auto it = expected.begin(); it != expected.end();)
            it = it->first.rfind("sec3/", 0) == 0 ? expected.erase(it) : std::next(it);
    }
    // A fresh toolkit object reads exactly what is left.
    zyk::CZYKImpl impl(descriptor('G', "4.30"));
    auto* c = cookies(impl);
    ASSERT_NE(c, nullptr);
    // Asks for each name as all three types. A cookie of one type must not be found as another, so
    // at least two of the three answers are always "not found".
    for (int i = 0; i < 200; ++i) {
        std::string section = "sec" + std::to_string(i % 7);
        std::string name = "n" + std::to_string(i);
        std::string key = section + "/" + name;
        DWORD v = 0;
        auto e = expected.find(key + "/int");
        ZYKStatus r = c->getInt(section.c_str(), name.c_str(), v);
        EXPECT_EQ(r, e != expected.end() ? ZYK_OK : ZYK_DATA_NOT_FOUND) << key;
        // The second condition guards the dereference: if the store returned a value that should
        // be gone, e would be the end iterator. The check above has already reported the mismatch.
        if (r == ZYK_OK && e != expected.end()) {
            EXPECT_EQ(std::to_string(v), e->second);
        }
        std::vector<char> text(400);
        DWORD size = DWORD(text.size());
        e = expected.find(key + "/string");
        r = c->getString(section.c_str(), name.c_str(), text.data(), size);
        EXPECT_EQ(r, e != expected.end() ? ZYK_OK : ZYK_DATA_NOT_FOUND) << key;
        if (r == ZYK_OK && e != expected.end()) {
            EXPECT_EQ(std::string(text.data()), e->second);
        }
        std::vector<BYTE> bytes(2100);
        DWORD length = DWORD(bytes.size());
        e = expected.find(key + "/binary");
        r = c->getBinary(section.c_str(), name.c_str(), bytes.data(), length);
        EXPECT_EQ(r, e != expected.end() ? ZYK_OK : ZYK_DATA_NOT_FOUND) << key;
        if (r == ZYK_OK && e != expected.end()) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data()), e->second.size()), e->second);
        }
    }
    BYTE token[48];
    // Tokens 2 and 4 were deleted and must be reported as not found. The others must verify
    // against the bytes made from their own id.
    for (DWORD id = 1; id <= 5; ++id) {
        std::memset(token, int(id), sizeof token);
        EXPECT_EQ(c->verifyToken(token, id), id == 2 || id == 4 ? ZYK_DATA_NOT_FOUND : ZYK_OK) << id;
    }
    // A new process reads just the same.
    qmtest::ChildProcess reader({ZYK_TEST_HELPER, "cookie-read", "G"});
    ASSERT_TRUE(reader.started());
    for (int i = 0; i < 200; ++i) {
        std::string section = "sec" + std::to_string(i % 7);
        std::string name = "n" + std::to_string(i);
        const char* type = i % 3 == 0 ? "int" : i % 3 == 1 ? "string" : "binary";
        ASSERT_TRUE(reader.writeLine(std::string(type) + " " + section + " " + name));
        std::string answer;
        ASSERT_TRUE(reader.readLine(&answer, 600000));
        auto e = expected.find(section + "/" + name + "/" + type);
        std::string want;
        if (e == expected.end()) {
            // For a missing cookie the child prints 401 and then the empty result for the type:
            // zero for an integer, nothing for a string, zero length and zero sum for a binary
            // value.
            want = i % 3 == 0 ? "401 0" : i % 3 == 1 ? "401 " : "401 0 0";
        } else if (i % 3 == 2) {
            // Binary values travel as status, length and byte sum. The cookie for i = 2 holds 20
            // bytes of value 2, so the line is "0 20 40". The unsigned type matters for bytes
            // above 127, which a signed char would subtract.
            unsigned long sum = 0;
            for (unsigned char ch : e->second)
                sum += ch;
            want = "0 " + std::to_string(e->second.size()) + " " + std::to_string(sum);
        } else {
            want = "0 " + e->second;
        }
        EXPECT_EQ(answer, want) << section << "/" << name;
    }
    for (int id = 1; id <= 5; ++id) {
        ASSERT_TRUE(reader.writeLine("token " + std::to_string(id) + " " + std::to_string(id)));
        std::string answer;
        ASSERT_TRUE(reader.readLine(&answer, 600000));
        EXPECT_EQ(answer, id == 2 || id == 4 ? "401" : "0") << id;
    }
    ASSERT_TRUE(reader.writeLine("stop"));
    std::string last;
    // The closing line shows that the child took the stop request and did not merely die; its exit
    // code is checked next.
    EXPECT_TRUE(reader.readLine(&last, 600000) && last == "end");
    EXPECT_EQ(reader.wait(), 0);

    auto [out, rc] = qmsim("many show");
    ASSERT_EQ(rc, 0);
    // The directory entries are the tokens: five were stored and two deleted, which leaves three.
    EXPECT_NE(out.find("directory: version 2, 3 entries"), std::string::npos) << out;
    EXPECT_NE(out.find("\nend at 250:0"), std::string::npos) << out;
    size_t shown = 0;
    // Counts the cookie lines by their marker. No stored value can add to the count, because each
    // string repeats a single letter.
    for (size_t at = out.find(" cookie "); at != std::string::npos; at = out.find(" cookie ", at + 1))
        ++shown;
    // Of the 100 odd indexes, 15 fall in sec3 (3, 17 and so on up to 199), so 85 cookies should be
    // shown.
    EXPECT_EQ(shown, expected.size());
    EXPECT_EQ(out.find("[sec3]"), std::string::npos);
}

// A page fault must surface as a communication failure, and the store must work again once the
// fault is gone.
TEST_F(HiddenAreaDriveTest, PageCommandsAndPageFaults) {
    auto fw = plug("faults", "4.2", 'H');
    ASSERT_TRUE(fw);
    zyk::CZYKImpl impl(descriptor('H', "4.2"));
    auto* c = cookies(impl);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->setInt("S", "n", 1), ZYK_OK);
    std::string error;
    ASSERT_TRUE(fw->faults().apply("fail-pages 1 1 write once", error)) << error;
    // The failed write must not damage the stored value, so the reads below still find 1. The rule
    // fires once, so repeating the same call then succeeds.
    EXPECT_EQ(c->setInt("S", "n", 2), ZYK_COMM_FAILURE);
    DWORD v = 0;
    EXPECT_EQ(c->getInt("S", "n", v), ZYK_OK);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(c->setInt("S", "n", 2), ZYK_OK) << "once";
    // Without "once" the rule stays in force, so reading page 0 keeps failing until the faults are
    // cleared. The value 2 is intact afterwards.
    ASSERT_TRUE(fw->faults().apply("fail-pages 0 1 read", error));
    EXPECT_EQ(c->getInt("S", "n", v), ZYK_COMM_FAILURE);
    fw->faults().clear();
    EXPECT_EQ(c->getInt("S", "n", v), ZYK_OK);
    EXPECT_EQ(v, 2u);
    // Covers a missing count, an unknown word, a repeated word, a page number out of range and two
    // contradictory words. Each must be refused as a whole.
    for (const char* bad : {"fail-pages 1", "fail-pages 1 1 sideways", "fail-pages 1 1 once once",
                            "fail-pages 70000 1", "fail-pages 1 1 read write"})
        EXPECT_FALSE(fw->faults().apply(bad, error)) << bad;
    // A blank build: every page, page 0 as the directory page, then the commit's page 0 and 1.
    fw->commandLog().clear();
    EXPECT_EQ(c->clearHiddenArea(true), ZYK_OK);
    // Firmware 4.2 has 31 pages, so the total is 34 writes. The log was cleared just before, so
    // the cookies written earlier do not count.
    EXPECT_EQ(fw->commandLog().count(privateCommand(0x0130)), 31u + 3u);
}

// Repeats one update, refusing its first write, then its second and so on, until an update goes
// through untouched. After each attempt the changed cookie must be wholly old or wholly new, and
// its neighbours unchanged.
TEST_F(HiddenAreaDriveTest, CommitsCutOffByARefusedWriteLeaveOldOrNew) {
    auto fw = plug("sweep", "4.2", 'I');
    ASSERT_TRUE(fw);
    {
        zyk::CZYKImpl impl(descriptor('I', "4.2"));
        auto* c = cookies(impl);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->setString("S", "a", std::string(300, 'a').c_str()), ZYK_OK);
        ASSERT_EQ(c->setString("S", "long", std::string(400, 'o').c_str()), ZYK_OK); // across pages 1 and 2
        ASSERT_EQ(c->setInt("S", "z", 9), ZYK_OK);
    }
    // The area before the operation, restored for every k.
    qmsim::FlashLayout layout = qmsim::FlashLayout::forProfile(fw->profile());
    // Reads the image file directly, so armed faults do not touch it and nothing is added to the
    // command log. It uses EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    auto readArea = [&] {
        qmsim::FlashImage image;
        std::string error;
        EXPECT_TRUE(image.open(imagePath("sweep"), layout.imageBytes, false, error)) << error;
        std::vector<qmsim::HiddenPage> pages(31);
        for (unsigned p = 0; p < 31; ++p)
            EXPECT_TRUE(qmsim::readHiddenPage(image, layout, p, pages[p]));
        return pages;
    };
    // Puts all 31 pages back. A failed ASSERT leaves this lambda only, not the test, so the loop
    // would go on after it.
    auto writeArea = [&](const std::vector<qmsim::HiddenPage>& pages) {
        qmsim::FlashImage image;
        std::string error;
        ASSERT_TRUE(image.open(imagePath("sweep"), layout.imageBytes, false, error)) << error;
        for (unsigned p = 0; p < 31; ++p)
            ASSERT_TRUE(qmsim::writeHiddenPage(image, layout, p, pages[p]));
    };
    const auto before = readArea();
    // One character longer than the 400 stored before, so the update changes the size of the entry
    // as well as its text.
    const std::string newText(401, 'N');
    bool sawUnrefused = false;
    // The limit of 40 only stops a runaway loop. The normal end is the first k larger than the
    // number of writes in the update, and the check after the loop makes sure that point was
    // reached.
    for (unsigned k = 1; k < 40 && !sawUnrefused; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        // Each round must start from the same pages, or an update left by the previous round would
        // change how many writes this one needs.
        writeArea(before);
        std::string error;
        // Persistent means that write k and all later ones are refused, as if the drive had gone
        // away at that point. The update cannot repair itself within the same call.
        ASSERT_TRUE(fw->faults().apply("fail private:0x0130 " + std::to_string(k) + " persistent", error));
        fw->commandLog().clear();
        ZYKStatus r;
        {
            // A new object is made after the pages were replaced behind the toolkit's back, so
            // nothing remembered from an earlier round can be used.
            zyk::CZYKImpl impl(descriptor('I', "4.2"));
            r = cookies(impl)->setString("S", "long", newText.c_str());
        }
        size_t refused = 0;
        // Counts the page writes that ended with an error status. None means that k lies beyond
        // the last write, which ends the sweep.
        for (const auto& e : fw->commandLog().entries())
            refused += e.id == privateCommand(0x0130) && e.status != 0;
        sawUnrefused = refused == 0;
        // Works both ways: a refused write must be reported to the caller, and an update without
        // one must succeed.
        EXPECT_EQ(r != ZYK_OK, refused > 0);
        fw->faults().clear();
        // The chunks must still lead exactly to the end of the area. This is read before any
        // toolkit call could tidy up.
        EXPECT_NE(qmsim::describeHiddenArea(readArea()).find("\nend at 31:0"), std::string::npos);
        zyk::CZYKImpl impl(descriptor('I', "4.2"));
        auto* c = cookies(impl);
        std::vector<char> text(500);
        DWORD size = DWORD(text.size());
        ASSERT_EQ(c->getString("S", "long", text.data(), size), ZYK_OK);
        // A mixture or a shortened text would match neither string. Which of the two is found
        // depends on how far the update got.
        EXPECT_TRUE(std::string(text.data()) == newText || std::string(text.data()) == std::string(400, 'o'));
        size = DWORD(text.size());
        ASSERT_EQ(c->getString("S", "a", text.data(), size), ZYK_OK);
        EXPECT_EQ(std::string(text.data()), std::string(300, 'a'));
        DWORD v = 0;
        EXPECT_EQ(c->getInt("S", "z", v), ZYK_OK);
        EXPECT_EQ(v, 9u);
        // With the fault cleared the same update must succeed on the pages the cut left behind, so
        // the area is still writable as well as readable.
        ASSERT_EQ(c->setString("S", "long", newText.c_str()), ZYK_OK);
        size = DWORD(text.size());
        ASSERT_EQ(c->getString("S", "long", text.data(), size), ZYK_OK);
        EXPECT_EQ(std::string(text.data()), newText);
    }
    EXPECT_TRUE(sawUnrefused);
}

TEST_F(HiddenAreaDriveTest, TokensThroughTheDrivesKeyPair) {
    auto fw = plug("tokens", "4.52", 'J');
    ASSERT_TRUE(fw);
    BYTE tokens[5][48];
    // Token t holds the bytes from t x 50 to t x 50 + 47. The highest is 247, so nothing wraps and
    // no two tokens share a byte.
    for (int t = 0; t < 5; ++t)
        for (int i = 0; i < 48; ++i)
            tokens[t][i] = BYTE(t * 50 + i);
    {
        zyk::CZYKImpl impl(descriptor('J', "4.52"));
        auto* c = cookies(impl);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->setString("S", "kept", "value"), ZYK_OK);
        // The ids run from 100 to 104. Deleting 101 and 103 leaves three, the number of directory
        // entries expected below.
        for (DWORD id = 0; id < 5; ++id)
            ASSERT_EQ(c->storeToken(tokens[id], 100 + id), ZYK_OK) << id;
        ASSERT_EQ(c->deleteToken(101), ZYK_OK);
        ASSERT_EQ(c->deleteToken(103), ZYK_OK);
    }
    zyk::CZYKImpl impl(descriptor('J', "4.52"));
    auto* c = cookies(impl);
    for (DWORD id = 0; id < 5; ++id) {
        bool kept = id != 1 && id != 3;
        EXPECT_EQ(c->verifyToken(tokens[id], 100 + id), kept ? ZYK_OK : ZYK_DATA_NOT_FOUND) << id;
    }
    // Id 102 exists but holds another token, so the answer is a failed match. A missing id gives
    // "not found" instead, and callers can tell the two apart.
    EXPECT_EQ(c->verifyToken(tokens[0], 102), ZYK_AUTH_FAILURE);
    auto [out, rc] = qmsim("tokens show");
    EXPECT_NE(out.find("directory: version 2, 3 entries"), std::string::npos) << out;
    EXPECT_NE(out.find("\nend at 250:0"), std::string::npos) << out;
    // A protected read the drive refuses is an error, not "no token".
    std::string error;
    ASSERT_TRUE(fw->faults().apply("fail private:0x0132 1", error));
    EXPECT_EQ(c->verifyToken(tokens[0], 100), ZYK_COMM_FAILURE);
    // The rule refuses one command only, so the same question succeeds at once when asked again.
    EXPECT_EQ(c->verifyToken(tokens[0], 100), ZYK_OK);
    char text[16];
    DWORD size = sizeof text;
    EXPECT_EQ(c->getString("S", "kept", text, size), ZYK_OK);
    EXPECT_STREQ(text, "value");
}

} // namespace

namespace {

// Runs the conversion twice, on separate drives. A read error on page 3 that happens once must be
// overcome; one that stays must stop the conversion before it changes the old pages.
TEST_F(HiddenAreaDriveTest, TheOldLayoutConvertsOnTheDrive) {
    const struct {
        const char* name;
        const char* rule;
        bool converts;
    } cases[] = {{"once", "fail-pages 3 1 read once", true}, {"always", "fail-pages 3 1 read", false}};
    char letter = 'M';
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        p.firmware = "4.52";
        p.capacityBytes = 16ull << 20;
        p.cdAreaBytes = 0;
        p.serial = zyktest::kOldSerial;
        std::string name = std::string("old") + k.name;
        qmtest::makeDrive(machine(), name, p);
        // The fixture's pages go into the image before the drive is plugged.
        zyktest::MemoryPages fixture(250, zyk::CVersion("4.52"));
        // Builds the old layout in memory first. The same pages are written to the image now and
        // serve as the reference after the failed conversion.
        zyktest::writeFixture(fixture);
        qmsim::FlashLayout layout = qmsim::FlashLayout::forProfile(p);
        {
            // The image object ends with this block, so the file is no longer held here when the
            // drive is plugged.
            qmsim::FlashImage image;
            std::string error;
            ASSERT_TRUE(image.open(imagePath(name), layout.imageBytes, false, error)) << error;
            for (unsigned page = 0; page < 250; ++page) {
                qmsim::HiddenPage bytes;
                std::memcpy(bytes.data(), fixture.pages[page].data(), 512);
                ASSERT_TRUE(qmsim::writeHiddenPage(image, layout, page, bytes));
            }
        }
        ASSERT_FALSE(qmtest::plugDrive(name, letter).empty());
        qmsim::DriveBus& bus = machine().server()->service().bus();
        std::shared_ptr<qmsim::DriveFirmware> fw;
        for (const auto& d : bus.drives())
            if (d.name == name)
                fw = bus.firmware(d.plugId);
        ASSERT_TRUE(fw);
        std::string error;
        // Set after plugging and before the first cookie call, so the fault is in place when the
        // toolkit first reads the old pages.
        ASSERT_TRUE(fw->faults().apply(k.rule, error)) << error;
        zyk::CDeviceParams params = descriptor(letter, "4.52");
        // descriptor fills in the serial that plug uses. This drive was made with the old
        // fixture's serial, so the descriptor has to be changed to match.
        params.setSerialNumber(zyktest::kOldSerial.c_str());
        zyk::CZYKImpl impl(params);
        auto* c = cookies(impl);
        DWORD v = 0;
        if (k.converts) {
            // The first read of a cookie sets off the conversion, so this one call covers both the
            // failed page read and the converted value.
            ASSERT_EQ(c->getInt("S", "a", v), ZYK_OK);
            EXPECT_EQ(v, 42u);
            char text[32];
            DWORD size = sizeof text;
            EXPECT_EQ(c->getString("ZYK_SDK_DEPOSIT_API_HINT_SECTION", "ZYK_SDK_DEPOSIT_API_HINT_ENTRY", text,
                                   size),
                      ZYK_OK);
            EXPECT_STREQ(text, "my hint");
            EXPECT_EQ(c->getInt("S", "e", v), ZYK_OK);
            auto [out, rc] = qmsim(name + " show");
            EXPECT_NE(out.find("directory: version 2, 0 entries"), std::string::npos) << out;
            EXPECT_NE(out.find("\nend at 250:0"), std::string::npos) << out;
        } else {
            // The caller must learn of the failure, not be told that the cookie is missing.
            EXPECT_EQ(c->getInt("S", "a", v), ZYK_COMM_FAILURE);
            qmsim::FlashImage image;
            ASSERT_TRUE(image.open(imagePath(name), layout.imageBytes, false, error)) << error;
            // Compares the pages byte by byte with the fixture, since a conversion that gave up
            // halfway would show as a changed page.
            for (unsigned page = 0; page < 32; ++page) {
                qmsim::HiddenPage bytes;
                ASSERT_TRUE(qmsim::readHiddenPage(image, layout, page, bytes));
                EXPECT_EQ(std::memcmp(bytes.data(), fixture.pages[page].data(), 512), 0) << "page " << page;
            }
        }
        // The first drive stays plugged, so the second needs a letter of its own.
        ++letter;
    }
}

class HiddenAreaProcessesTest : public HiddenAreaDriveTest {};

// Both children update one shared counter and write cookies of their own at the same time. Updates
// that were not kept apart would lose counts or cookies.
TEST_F(HiddenAreaProcessesTest, TwoProcessesShareTheStoreUnderItsMutex) {
    auto fw = plug("shared", "4.30", 'K');
    ASSERT_TRUE(fw);
    qmtest::ChildProcess a({ZYK_TEST_HELPER, "cookies", "K", "a", "300", "200"});
    qmtest::ChildProcess b({ZYK_TEST_HELPER, "cookies", "K", "b", "300", "200"});
    ASSERT_TRUE(a.started() && b.started());
    std::string line;
    // Each child reports when its work is finished, and both must exit before the parent reads the
    // results.
    EXPECT_TRUE(a.readLine(&line, 600000) && line == "done") << line;
    EXPECT_TRUE(b.readLine(&line, 600000) && line == "done") << line;
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    zyk::CZYKImpl impl(descriptor('K', "4.30"));
    auto* c = cookies(impl);
    DWORD v = 0;
    ASSERT_EQ(c->getInt("shared", "counter", v), ZYK_OK);
    // Each child adds 200 to the counter. A lost update would leave it below 400.
    EXPECT_EQ(v, 400u);
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < 300; ++i) {
            std::string name = prefix + std::to_string(i);
            ASSERT_EQ(c->getInt("own", name.c_str(), v), ZYK_OK) << name;
            EXPECT_EQ(v, DWORD(i));
        }
    auto [out, rc] = qmsim("shared show");
    size_t shown = 0;
    for (size_t at = out.find(" cookie "); at != std::string::npos; at = out.find(" cookie ", at + 1))
        ++shown;
    // Two sets of 300 cookies and the one counter make 601; a duplicate entry would raise the
    // number.
    EXPECT_EQ(shown, 601u);
}

TEST_F(HiddenAreaProcessesTest, AChildKilledInsideACommitLeavesOldOrNew) {
    auto fw = plug("killed", "4.30", 'L');
    ASSERT_TRUE(fw);
    {
        zyk::CZYKImpl impl(descriptor('L', "4.30"));
        // At 508 bytes a page this value needs at least eight pages, so a commit that replaces it
        // is far from done at its third page write.
        std::vector<BYTE> first(4000, 0xEE);
        ASSERT_EQ(cookies(impl)->setBinary("S", "big", first.data(), DWORD(first.size())), ZYK_OK);
    }
    // The child's third page write is held back: it is killed while its commit is under way.
    std::string error;
    // Clears the writes made while storing the first value, so that the count below starts with
    // the child's own.
    fw->commandLog().clear();
    ASSERT_TRUE(fw->faults().apply("delay private:0x0130 3 360000000", error)) << error;
    qmtest::ChildProcess child({ZYK_TEST_HELPER, "cookies", "L", "x", "0", "-1"});
    std::string line;
    ASSERT_TRUE(child.readLine(&line));
    ASSERT_EQ(line, "ready");
    // Waits until the log shows the third write, for at most 2000 sleeps. Killing the child
    // earlier could hit it before its commit had begun.
    for (int i = 0; i < 2000 && fw->commandLog().count(privateCommand(0x0130)) < 3; ++i)
        Sleep(10);
    ASSERT_GE(fw->commandLog().count(privateCommand(0x0130)), 3u);
    child.kill();
    child.wait();
    // Cleared once the child is gone, so that the delay rule cannot hold back this process's own
    // writes.
    fw->faults().clear();
    zyk::CZYKImpl impl(descriptor('L', "4.30"));
    auto* c = cookies(impl);
    std::vector<BYTE> value(4000);
    DWORD length = DWORD(value.size());
    ASSERT_EQ(c->getBinary("S", "big", value.data(), length), ZYK_OK);
    // The old value is 4000 bytes of 0xEE and the child's is 4000 bytes of 1. A half-written value
    // would mix them and equal neither.
    EXPECT_TRUE(value == std::vector<BYTE>(4000, 0xEE) || value == std::vector<BYTE>(4000, 1));
    // The next writer must get through, so the killed child may leave neither a blocked store nor
    // a broken area behind.
    EXPECT_EQ(c->setInt("S", "after", 1), ZYK_OK);
    EXPECT_NE(qmsim("killed show").first.find("\nend at 250:0"), std::string::npos);
}

} // namespace
