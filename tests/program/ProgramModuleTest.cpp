// A program that links qm_program_resources and nothing that registers resources by hand: its
// string tables, dialogs, icon and version record are found in its own module.
#include "DialogTemplates.h"
#include "StringTables.h"
#include "sim/machine/VersionRecord.h"
#include "win32.h"

#include "CaseNames.h"
#include "MachineFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The expected strings and dialogs are read from this source tree at run time, so the folder must
// still exist where the tests run.
const std::filesystem::path kSources = QM_SOURCE_DIR;

// A null name asks for the module of the running executable. The call adds no reference to it, so
// nothing has to be freed.
HMODULE self() {
    return GetModuleHandleA(nullptr);
}

// A view of resource bytes that stay in the module. Null data with size 0 means the lookup or the
// load failed.
struct Found {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Finds, loads and locks in turn, and stops at the first step that fails. It sets no error code of
// its own, so callers can still print GetLastError() for the call that failed. Language 0 asks for
// a neutral lookup.
Found load(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
    HRSRC r = FindResourceExA(module, type, name, language);
    if (!r)
        return {};
    HGLOBAL g = LoadResource(module, r);
    const void* p = g ? LockResource(g) : nullptr;
    if (!p)
        return {};
    return {static_cast<const uint8_t*>(p), SizeofResource(module, r)};
}

// Copies the bytes so that EXPECT_EQ can compare whole resources. A missing resource becomes an
// empty vector, which differs from any expected block that has content.
std::vector<uint8_t> bytesOf(Found f) {
    return f.data ? std::vector<uint8_t>(f.data, f.data + f.size) : std::vector<uint8_t>{};
}

// Entry `id % 16` of a string-table block as UTF-16; fails the test when the block is short.
std::u16string entryOf(Found block, unsigned id) {
    // A block has no index: each entry is a 16-bit count followed by that many UTF-16 units. To
    // reach string 76, entry 12, the loop has to step over entries 0 to 11.
    size_t at = 0;
    for (unsigned i = 0; i < id % 16; ++i) {
        if (at + 2 > block.size) {
            ADD_FAILURE() << "block ends before entry " << i;
            return {};
        }
        // The count is little-endian and in units, not bytes: 05 00 means 5 units, so the step is
        // 2 + 10 = 12 bytes. An empty entry takes just its 2 count bytes.
        at += 2 + 2 * size_t(block.data[at] | block.data[at + 1] << 8);
    }
    if (at + 2 > block.size) {
        ADD_FAILURE() << "block ends before entry " << id % 16;
        return {};
    }
    const size_t units = size_t(block.data[at] | block.data[at + 1] << 8);
    // Checked before the copy, so the loop below can't read past the block. A count of 0 passes
    // even at the very end and gives an empty text.
    if (at + 2 + 2 * units > block.size) {
        ADD_FAILURE() << "entry " << id % 16 << " runs past the block";
        return {};
    }
    std::u16string out;
    for (size_t i = 0; i < units; ++i)
        out.push_back(char16_t(block.data[at + 2 + 2 * i] | block.data[at + 3 + 2 * i] << 8));
    return out;
}

const qmsim::StringSource& source(uint16_t language) {
    // Read once, on the first call, and kept until the program ends, so the references handed out
    // stay valid.
    static const auto all = qmsim::readStringFolder(kSources / "res/strings");
    for (const auto& s : all)
        if (s.language == language)
            return s;
    // GoogleTest reports the exception as a failure of the running test, so callers need no check
    // of their own.
    throw std::runtime_error("no string source for language " + std::to_string(language));
}

struct StringCase {
    const char* name;
    WORD language;
    bool byHandle; // false: the program's own module through a null handle
};

// Every test runs on a machine of its own: a neutral lookup reads the profile's language.
class ProgramModule : public qmtest::MachineTest {};

class ProgramModuleString : public qmtest::MachineTest, public ::testing::WithParamInterface<StringCase> {};

// Looks the string up by module handle or by null handle and compares it with the source text,
// converted from UTF-8 to UTF-16.
TEST_P(ProgramModuleString, String76IsTheSourceText) {
    const StringCase& c = GetParam();
    HMODULE module = c.byHandle ? self() : nullptr;
    // Blocks hold 16 strings and are numbered from 1: 76 / 16 + 1 = 5, the block with strings 64
    // to 79.
    const Found block = load(module, RT_STRING, MAKEINTRESOURCEA(76 / 16 + 1), c.language);
    ASSERT_NE(block.data, nullptr) << "error " << GetLastError();
    // at() throws when the source lacks string 76, so the test can't pass by comparing two empty
    // texts.
    const std::string text = source(c.language).texts.at(76);
    EXPECT_EQ(entryOf(block, 76), qmsim::utf8ToUtf16(text));
}

INSTANTIATE_TEST_SUITE_P(Languages, ProgramModuleString,
                         ::testing::Values(StringCase{"English_by_module", 0x0409, true},
                                           StringCase{"German_by_module", 0x0407, true},
                                           StringCase{"Japanese_by_null_handle", 0x0411, false},
                                           StringCase{"English_by_null_handle", 0x0409, false}),
                         [](const ::testing::TestParamInfo<StringCase>& info) {
                             // GoogleTest takes letters, digits and '_' in case names, and the
                             // names above already keep to that.
                             return std::string(info.param.name);
                         });

TEST_F(ProgramModule, EveryStringBlockOfEveryLanguageIsCarried) {
    for (const auto& s : qmsim::readStringFolder(kSources / "res/strings")) {
        for (const auto& [block, bytes] : qmsim::buildStringBlocks(s)) {
            SCOPED_TRACE(s.fileName + " block " + std::to_string(block));
            // Compares whole blocks, counts and empty entries included. EXPECT lets the loop go on
            // after a mismatch, and the trace tells which file and block it was.
            EXPECT_EQ(bytesOf(load(self(), RT_STRING, MAKEINTRESOURCEA(block), s.language)), bytes);
        }
    }
}

TEST_F(ProgramModule, EveryDialogIsItsCompiledSource) {
    const auto dialogs = qmsim::readDialogFolder(kSources / "res/dialogs");
    // With no dialogs the loop would check nothing and hide the real cause.
    ASSERT_FALSE(dialogs.empty());
    bool saw138 = false;
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.fileName);
        saw138 |= d.id == 138;
        // FindResourceA takes the name before the type, the reverse of FindResourceExA in load().
        HRSRC r = FindResourceA(self(), MAKEINTRESOURCEA(d.id), RT_DIALOG);
        ASSERT_NE(r, nullptr) << "error " << GetLastError();
        const void* p = LockResource(LoadResource(self(), r));
        ASSERT_NE(p, nullptr);
        const auto* b = static_cast<const uint8_t*>(p);
        EXPECT_EQ(std::vector<uint8_t>(b, b + SizeofResource(self(), r)), qmsim::encodeDialogTemplate(d));
    }
    // Makes sure the loop really covered dialog 138, which other tests here look up by number.
    EXPECT_TRUE(saw138);
}

// A null module stands for the program itself, and the find, load and size calls must all be given
// the same handle.
TEST_F(ProgramModule, Dialog138ThroughANullHandle) {
    HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(138), RT_DIALOG);
    ASSERT_NE(r, nullptr) << "error " << GetLastError();
    const auto* t = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, r)));
    ASSERT_NE(t, nullptr);
    // The checks below read four bytes.
    ASSERT_GE(SizeofResource(nullptr, r), 4u);
    // An extended template: version 1, signature 0xFFFF.
    EXPECT_EQ(t[0] | t[1] << 8, 1);
    EXPECT_EQ(t[2] | t[3] << 8, 0xFFFF);
}

// Walks the icon group: a 6-byte header with the image count at offset 4, then 14-byte entries. An
// entry has its width at byte 0, the image's size in bytes at 8 and the image's resource number at
// 12.
TEST_F(ProgramModule, Icon128HasBothSizesAndLoads) {
    const Found group = load(self(), RT_GROUP_ICON, MAKEINTRESOURCEA(128), 0);
    ASSERT_NE(group.data, nullptr) << "error " << GetLastError();
    ASSERT_GE(group.size, 6u);
    const size_t count = size_t(group.data[4] | group.data[5] << 8);
    // Proves that the entries lie inside the group before they are read: two images need 6 + 28 =
    // 34 bytes.
    ASSERT_GE(group.size, 6 + 14 * count);
    std::vector<int> sides;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = group.data + 6 + 14 * i;
        sides.push_back(e[0]);
        const WORD image = WORD(e[12] | e[13] << 8);
        const Found icon = load(self(), RT_ICON, MAKEINTRESOURCEA(image), 0);
        EXPECT_NE(icon.data, nullptr) << "image " << image << " of the group is missing";
        // A missing image has size 0, so it fails here too, and the loop still goes on to the next
        // entry.
        EXPECT_EQ(icon.size, size_t(e[8] | e[9] << 8 | e[10] << 16 | e[11] << 24)) << "image " << image;
    }
    // The order counts as well: the 32-pixel image must come first.
    EXPECT_EQ(sides, (std::vector<int>{32, 16}));
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(self());
    EXPECT_NE(LoadIconA(instance, MAKEINTRESOURCEA(128)), nullptr) << "error " << GetLastError();
}

TEST_F(ProgramModule, VersionRecordIsTheOneTheFileCarries) {
    const Found v = load(self(), RT_VERSION, MAKEINTRESOURCEA(1), 0);
    ASSERT_NE(v.data, nullptr) << "error " << GetLastError();
    ASSERT_TRUE(qmsim::validVersionBlock(v.data, v.size));
    uint32_t offset = 0, length = 0;
    // The key joins language 0x0409, US English, with code page 0x04B0, which is 1200, Unicode.
    // The offset found counts from the start of the block.
    ASSERT_TRUE(qmsim::findVersionText(v.data, 0x040904B0, "OriginalFilename", offset, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data + offset)), "Quillmark+.exe");
    // This link leads to the running executable, so the record is read a second time from the file
    // itself, without the resource calls, and both ways must give the same bytes.
    const auto fromFile = qmsim::readVersionBlock("/proc/self/exe");
    ASSERT_TRUE(fromFile.has_value());
    EXPECT_EQ(bytesOf(v), *fromFile);
}

TEST_F(ProgramModule, AnotherModuleHasNone) {
    // Clears the error code, so that the value checked below must come from this lookup.
    SetLastError(0);
    EXPECT_EQ(
        FindResourceA(reinterpret_cast<HMODULE>(uintptr_t(0x10000000)), MAKEINTRESOURCEA(138), RT_DIALOG),
        nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

// Language 0 takes the profile's language, then US English.
struct ProfileCase {
    // Hexadecimal digits without a prefix, as the profile stores them; also used as the end of the
    // case name.
    const char* profileLanguage;
    WORD expected;
};

class ProgramModuleLanguage : public qmtest::MachineTest,
                              public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProgramModuleLanguage, NeutralLookupFollowsTheProfile) {
    // Must come before the lookup, which reads the profile's language.
    machine().editProfile([&](qmsim::Profile& p) { p.defaultLanguage = GetParam().profileLanguage; });
    const Found neutral = load(self(), RT_STRING, MAKEINTRESOURCEA(5), 0);
    // Two missing blocks would both turn into empty vectors and compare equal.
    ASSERT_NE(neutral.data, nullptr);
    EXPECT_EQ(bytesOf(neutral), bytesOf(load(self(), RT_STRING, MAKEINTRESOURCEA(5), GetParam().expected)));
    // Ties the result to the source text too, so two lookups that agree on a wrong language still
    // fail.
    EXPECT_EQ(entryOf(neutral, 76), qmsim::utf8ToUtf16(source(GetParam().expected).texts.at(76)));
}

// The first two profiles expect their own language. Profile 0419 expects 0x0409, which covers the
// step to US English.
INSTANTIATE_TEST_SUITE_P(Profiles, ProgramModuleLanguage,
                         ::testing::Values(ProfileCase{"0407", 0x0407}, ProfileCase{"0411", 0x0411},
                                           ProfileCase{"0419", 0x0409}),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) {
                             return std::string("profile_") + info.param.profileLanguage;
                         });

} // namespace
