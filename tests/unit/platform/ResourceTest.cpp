// Module resources and locales: the search by type, name and language (language 0 following
// the profile), the handles, the language walk, hotplug.dll's dialog 330 and the template
// reader's bounds.
#include "CaseNames.h"
#include "MachineFixture.h"
#include "qmplatform/resources.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using qmplat::ResourceData;
using qmplat::ResourceName;

// Copies the characters without a terminator, so "GIF89a" becomes exactly six bytes, the size a
// later test expects.
std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// Type and name take either form Win32 allows, a MAKEINTRESOURCEA number or text.
void addResource(LPCSTR type, LPCSTR name, WORD language, const std::string& bytes) {
    qmplat::addProgramResource(
        ResourceData{ResourceName::fromWin32(type), ResourceName::fromWin32(name), language, bytesOf(bytes)});
}

// Goes from the search handle to the loaded data to its bytes. The length comes from
// SizeofResource because the data carries no terminator. A failed load gives a text that no test
// expects, so the comparison fails with a readable message.
std::string read(HMODULE module, HRSRC res) {
    HGLOBAL data = LoadResource(module, res);
    if (!data)
        return "<unloadable>";
    const char* p = static_cast<const char*>(LockResource(data));
    return std::string(p, SizeofResource(module, res));
}

// String-table block 5 in three languages, as the program carries its translations.
class ProgramResources : public qmtest::MachineTest {
protected:
    // The base class sets up the machine first. The resources are added through free functions and
    // not through the fixture, so the set is cleared here and again in TearDown to keep tests from
    // seeing each other's entries.
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        qmplat::clearProgramResources();
        addResource(RT_STRING, MAKEINTRESOURCEA(5), 0x0407, "german");
        addResource(RT_STRING, MAKEINTRESOURCEA(5), 0x0409, "english");
        addResource(RT_STRING, MAKEINTRESOURCEA(5), 0x0411, "japanese");
        addResource("GIF", MAKEINTRESOURCEA(179), 0x0409, "GIF89a");
        addResource(RT_RCDATA, "Named", 0, "neutral");
    }
    void TearDown() override {
        qmplat::clearProgramResources();
        qmtest::MachineTest::TearDown();
    }
    // Takes the language as four hex digits, such as 0407, and changes the profile of the machine
    // already running.
    void setDefaultLanguage(const std::string& hex) {
        machine().editProfile([&](qmsim::Profile& p) { p.defaultLanguage = hex; });
    }
};

// One row: the profile's language, the language asked for, and the text of the translation that
// should be found.
struct LanguageCase {
    const char* name;
    const char* userDefault;
    WORD requested; // 0: FindResourceA's search
    const char* expected;
};

class ResourceLanguageTest : public ProgramResources, public ::testing::WithParamInterface<LanguageCase> {};

// With no language asked for, the profile decides; with one given, the profile plays no part.
TEST_P(ResourceLanguageTest, LanguageZeroTakesTheUserDefaultThenUsEnglish) {
    const LanguageCase& c = GetParam();
    setDefaultLanguage(c.userDefault);
    // The two functions take their arguments in opposite order: FindResourceExA wants type then
    // name, FindResourceA name then type.
    HRSRC res = c.requested ? FindResourceExA(nullptr, RT_STRING, MAKEINTRESOURCEA(5), c.requested)
                            : FindResourceA(nullptr, MAKEINTRESOURCEA(5), RT_STRING);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(read(nullptr, res), c.expected);
}

// The program carries 0407, 0409 and 0411. A profile of 0c0a matches none of them, so that search
// ends at 0409, the English text.
INSTANTIATE_TEST_SUITE_P(
    Table, ResourceLanguageTest,
    ::testing::Values(LanguageCase{"GermanUser", "0407", 0, "german"},
                      LanguageCase{"JapaneseUser", "0411", 0, "japanese"},
                      LanguageCase{"SpanishUserGetsEnglish", "0c0a", 0, "english"},
                      LanguageCase{"ExplicitZeroFollowsTheProfile", "0407", 0, "german"},
                      LanguageCase{"ExactLanguage", "0407", 0x0411, "japanese"},
                      LanguageCase{"ExactEnglishForAGermanUser", "0407", 0x0409, "english"}),
    [](const ::testing::TestParamInfo<LanguageCase>& i) { return std::string(i.param.name); });

// A null module and the program's own module handle mean the same module, and both searches must
// return the identical handle, not merely equal data.
TEST_F(ProgramResources, FindResourceExWithLanguageZeroSearchesLikeFindResource) {
    setDefaultLanguage("0411");
    HRSRC a = FindResourceExA(nullptr, RT_STRING, MAKEINTRESOURCEA(5), 0);
    HRSRC b = FindResourceA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(5), RT_STRING);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(read(nullptr, a), "japanese");
}

struct MissCase {
    const char* name;
    LPCSTR type;
    LPCSTR resource;
    WORD language;
    DWORD error;
};

class ResourceMissTest : public ProgramResources, public ::testing::WithParamInterface<MissCase> {};

// The search narrows by type, then name, then language, and the error code tells which step
// failed.
TEST_P(ResourceMissTest, MissesNameTheirReason) {
    const MissCase& c = GetParam();
    // A marker value, so the code checked below must have been set by this call and not left over
    // from an earlier one.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(FindResourceExA(nullptr, c.type, c.resource, c.language), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
}

// Each row lets the earlier steps match and fails at one. 0x0410 is asked for explicitly, so there
// is no fallback although the English block exists. "#180" is the text form of number 180, while
// only 179 exists under GIF.
INSTANTIATE_TEST_SUITE_P(
    Table, ResourceMissTest,
    ::testing::Values(
        MissCase{"UnknownType", RT_BITMAP, MAKEINTRESOURCEA(5), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
        MissCase{"UnknownName", RT_STRING, MAKEINTRESOURCEA(6), 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        MissCase{"UnknownLanguage", RT_STRING, MAKEINTRESOURCEA(5), 0x0410, ERROR_RESOURCE_LANG_NOT_FOUND},
        MissCase{"NamedTypeOtherName", "GIF", "#180", 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        MissCase{"NullName", RT_STRING, nullptr, 0, ERROR_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<MissCase>& i) { return std::string(i.param.name); });

// Compares handles, so every spelling must lead to one entry: the number 179 or the text "#179",
// and names and types in either case.
TEST_F(ProgramResources, NamesByNumberTextAndCaseMeetTheSameResource) {
    HRSRC byId = FindResourceA(nullptr, MAKEINTRESOURCEA(179), "GIF");
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(FindResourceA(nullptr, "#179", "gif"), byId);
    EXPECT_EQ(read(nullptr, byId), "GIF89a");
    EXPECT_EQ(SizeofResource(nullptr, byId), 6u);
    HRSRC named = FindResourceA(nullptr, "named", RT_RCDATA);
    ASSERT_NE(named, nullptr);
    // RT_RCDATA is the number 10, so this is the same type written another way.
    EXPECT_EQ(FindResourceA(nullptr, "NAMED", MAKEINTRESOURCEA(10)), named);
    // A neutral resource is found for any user.
    EXPECT_EQ(read(nullptr, named), "neutral");
    // FreeResource follows the Win32 habit of returning zero for success, so false is the good
    // result.
    EXPECT_FALSE(FreeResource(LoadResource(nullptr, named)));
}

// The address of a local variable has the form of a handle but was not returned by any search. It
// must be turned down with an error and not followed.
TEST_F(ProgramResources, ForeignHandlesAreRefused) {
    int notAResource = 0;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SizeofResource(nullptr, reinterpret_cast<HRSRC>(&notAResource)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(&notAResource)), nullptr);
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
}

// An HRSRC stays usable after its resource is replaced, so code that searched earlier keeps
// reading the bytes it found.
TEST_F(ProgramResources, ReplacedResourceKeepsOldHandleReadable) {
    HRSRC old = FindResourceA(nullptr, "#179", "GIF");
    // Type, name and language all equal those of the entry added in SetUp, which makes this a
    // replacement and not a further translation.
    addResource("GIF", MAKEINTRESOURCEA(179), 0x0409, "GIF87a-new");
    HRSRC now = FindResourceA(nullptr, "#179", "GIF");
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, old);
    EXPECT_EQ(read(nullptr, now), "GIF87a-new");
    EXPECT_EQ(read(nullptr, old), "GIF89a");
}

// State the callback reaches through its LONG_PTR parameter. The default limit of 100 lies far
// above the three languages, so a walk runs to its end unless a test lowers it.
struct LanguageWalk {
    std::vector<WORD> seen;
    size_t stopAfter = 100;
};

BOOL CALLBACK collectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
    auto* walk = reinterpret_cast<LanguageWalk*>(param);
    walk->seen.push_back(language);
    // False ends the walk. With stopAfter at 1, the first language makes the size 1, and 1 < 1 is
    // false.
    return walk->seen.size() < walk->stopAfter;
}

// Covers the three ways a walk ends: complete with true, stopped by the callback with false and
// its own error code, and a missing name with false and no callback at all.
TEST_F(ProgramResources, EnumResourceLanguagesListsEachLanguageAndStopsWhenAsked) {
    LanguageWalk all;
    EXPECT_TRUE(EnumResourceLanguagesA(nullptr, RT_STRING, MAKEINTRESOURCEA(5), collectLanguage,
                                       reinterpret_cast<LONG_PTR>(&all)));
    EXPECT_EQ(all.seen, (std::vector<WORD>{0x0407, 0x0409, 0x0411}));

    LanguageWalk first;
    first.stopAfter = 1;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(EnumResourceLanguagesA(nullptr, RT_STRING, MAKEINTRESOURCEA(5), collectLanguage,
                                        reinterpret_cast<LONG_PTR>(&first)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_ENUM_USER_STOP));
    EXPECT_EQ(first.seen.size(), 1u);

    LanguageWalk none;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(EnumResourceLanguagesA(nullptr, RT_STRING, MAKEINTRESOURCEA(9), collectLanguage,
                                        reinterpret_cast<LONG_PTR>(&none)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_TRUE(none.seen.empty());
}

// The locale callback gets no user parameter, so its results have to go through a global, which
// must be cleared before each walk.
std::vector<std::string> g_locales;
BOOL CALLBACK collectLocale(LPSTR locale) {
    g_locales.push_back(locale);
    return TRUE;
}

TEST_F(ProgramResources, LocalesAndDefaultLanguageComeFromTheProfile) {
    // The languages are deliberately out of numeric order, and "zz" is not a hex number.
    machine().editProfile([](qmsim::Profile& p) {
        p.installedLanguages = {"0409", "0407", "0804", "zz"};
        p.defaultLanguage = "0804";
    });
    EXPECT_EQ(GetUserDefaultLangID(), 0x0804);
    g_locales.clear();
    // Each language comes back as an eight-digit locale, 0409 as 00000409, in the profile's order
    // and not sorted.
    EXPECT_TRUE(EnumSystemLocalesA(collectLocale, LCID_INSTALLED));
    // The malformed entry names no locale.
    EXPECT_EQ(g_locales, (std::vector<std::string>{"00000409", "00000407", "00000804"}));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(EnumSystemLocalesA(nullptr, LCID_INSTALLED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ---- hotplug.dll ---------------------------------------------------------------------------

// The way the program reads the unsafe-removal caption: the module from the system folder,
// dialog 330 copied into a fixed block with WS_VISIBLE cleared, made into a hidden dialog.
std::string hotplugCaption(bool* found) {
    *found = false;
    char dir[256];
    // The result is the length without the terminator, or the size needed if the buffer is too
    // small. Zero or anything from 256 up therefore means dir holds no usable path.
    UINT n = GetSystemDirectoryA(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir)
        return "no system folder";
    HMODULE module = LoadLibraryA((std::string(dir) + "\\hotplug.dll").c_str());
    if (!module)
        return "not loaded";
    // Stays the answer unless every step below succeeds, so a failed test shows how far the
    // function got.
    std::string caption = "no dialog";
    // Each step runs only if the one before it gave something; a missing dialog ends with null
    // bytes and size 0, and the block below is skipped.
    HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(330), RT_DIALOG);
    HGLOBAL data = res ? LoadResource(module, res) : nullptr;
    void* bytes = data ? LockResource(data) : nullptr;
    DWORD size = res ? SizeofResource(module, res) : 0;
    // The style occupies bytes 12 to 15 of an extended dialog template, so at least 16 bytes are
    // needed to reach it.
    if (bytes && size >= 16) {
        // The style is changed in a copy, which leaves the module's resource as it was. The copy
        // has to be a global block, because the dialog reader refuses memory whose size it cannot
        // find out. With GMEM_FIXED the handle is itself the address.
        auto* copy = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, size));
        EXPECT_NE(copy, nullptr);
        if (copy) {
            std::memcpy(copy, bytes, size);
            DWORD style;
            std::memcpy(&style, copy + 12, 4);
            EXPECT_TRUE(style & WS_VISIBLE);
            // Without this bit the dialog is created hidden, which the visibility check below
            // confirms.
            style &= ~WS_VISIBLE;
            std::memcpy(copy + 12, &style, 4);
            HWND dlg = CreateDialogIndirectParamA(module, reinterpret_cast<LPCDLGTEMPLATEA>(copy), nullptr,
                                                  nullptr, 0);
            if (dlg) {
                EXPECT_FALSE(IsWindowVisible(dlg));
                ShowWindow(dlg, SW_HIDE);
                char text[256] = {};
                GetWindowTextA(dlg, text, sizeof text);
                caption = text;
                *found = true;
                EXPECT_TRUE(DestroyWindow(dlg));
            }
            // GlobalFree returns null on success.
            EXPECT_EQ(GlobalFree(copy), nullptr);
        }
    }
    FreeResource(data);
    EXPECT_TRUE(FreeLibrary(module));
    return caption;
}

// A null caption leaves the profile alone, while an empty one is set as a real, empty caption. The
// flag says whether machines of that profile have the module.
struct HotplugCase {
    const char* profile;
    const char* caption; // null: the profile's default
    bool present;
};

// Not built on MachineTest, because the machine depends on the row and is made inside the test.
class HotplugTest : public ::testing::TestWithParam<HotplugCase> {};

TEST_P(HotplugTest, DialogCaptionIsTheProfilesOnMachinesThatHaveTheModule) {
    const HotplugCase& c = GetParam();
    qmtest::TempMachine machine(qmtest::MachineOptions{c.profile, true, "1/1000", false});
    // The edit has to come before the module is loaded, so that the dialog read below can carry
    // the new caption.
    if (c.caption)
        machine.editProfile([&](qmsim::Profile& p) { p.hotplugCaption = c.caption; });
    bool found = false;
    std::string caption = hotplugCaption(&found);
    // On failure the returned text names the step that was not reached.
    EXPECT_EQ(found, c.present) << caption;
    if (c.present)
        EXPECT_EQ(caption, c.caption ? c.caption : "Unsafe Removal of Device");
    else
        EXPECT_EQ(caption, "not loaded");
}

INSTANTIATE_TEST_SUITE_P(
    Table, HotplugTest,
    ::testing::Values(HotplugCase{"xp-sp2", nullptr, true}, HotplugCase{"xp-sp2", "Custom", true},
                      HotplugCase{"xp-sp2", "", true}, HotplugCase{"win2000", nullptr, true},
                      HotplugCase{"vista", "Gerät entfernt", true}, HotplugCase{"nt4", nullptr, false},
                      HotplugCase{"win98se", nullptr, false}),
    [](const ::testing::TestParamInfo<HotplugCase>& i) {
        // GoogleTest needs a distinct name for each row. The three xp-sp2 rows differ only in the
        // second part: default, the caption, or empty.
        return qmtest::caseName(std::string(i.param.profile) + "_" +
                                (!i.param.caption   ? "default"
                                 : *i.param.caption ? i.param.caption
                                                    : "empty"));
    });

// ---- The template reader's bounds ------------------------------------------------------------

class TemplateBoundsTest : public qmtest::MachineTest {
protected:
    // A small complete template with two items. Their ids, IDOK and 100, are looked up again once
    // the dialog exists.
    static std::vector<uint8_t> sample() {
        qmplat::DialogTemplateWriter w(WS_POPUP | WS_CAPTION, 0, 0, 0, 100, 50, "Bounds");
        w.item("Button", "OK", IDOK, WS_VISIBLE | BS_DEFPUSHBUTTON, 10, 10, 40, 14)
            .item("Static", "Text", 100, WS_VISIBLE, 10, 30, 80, 8);
        return w.bytes();
    }
    // The bytes in a fixed global block of exactly their size.
    static HGLOBAL inBlock(const std::vector<uint8_t>& bytes, size_t size) {
        // The block's size marks where the template ends, so a size below the template's length
        // cuts it off there. The copy takes the smaller of both lengths and stays inside the block
        // and the vector.
        HGLOBAL block = GlobalAlloc(GMEM_FIXED, size);
        if (block)
            std::memcpy(block, bytes.data(), std::min(size, bytes.size()));
        return block;
    }
};

// Tries every length from one byte to one short of the whole, so the cut falls once at each place
// inside every field.
TEST_F(TemplateBoundsTest, EveryCutTemplateIsRefusedAndTheWholeOneAccepted) {
    std::vector<uint8_t> t = sample();
    for (size_t size = 1; size < t.size(); ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        HGLOBAL block = inBlock(t, size);
        ASSERT_NE(block, nullptr);
        // Set after the allocation, so nothing but the dialog call can account for the error read
        // below.
        SetLastError(0xdeadbeef);
        HWND dlg =
            CreateDialogIndirectParamA(nullptr, static_cast<LPCDLGTEMPLATEA>(block), nullptr, nullptr, 0);
        // The last item's creation-data count is the last field: only the whole template has it.
        EXPECT_EQ(dlg, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // The checks above do not stop the test, so a dialog that was created after all is removed
        // before the next size.
        if (dlg)
            DestroyWindow(dlg);
        GlobalFree(block);
    }
    // The same bytes at full length must work, which shows that the refusals came from the cut and
    // not from the template.
    HGLOBAL block = inBlock(t, t.size());
    HWND dlg = CreateDialogIndirectParamA(nullptr, static_cast<LPCDLGTEMPLATEA>(block), nullptr, nullptr, 0);
    ASSERT_NE(dlg, nullptr);
    char caption[32] = {};
    GetWindowTextA(dlg, caption, sizeof caption);
    EXPECT_STREQ(caption, "Bounds");
    EXPECT_NE(GetDlgItem(dlg, IDOK), nullptr);
    EXPECT_NE(GetDlgItem(dlg, 100), nullptr);
    DestroyWindow(dlg);
    GlobalFree(block);
}

// These templates have their full length, so here the content or the kind of memory has to be the
// reason for refusal.
TEST_F(TemplateBoundsTest, TemplatesNotExtendedOrInUnknownMemoryAreRefused) {
    std::vector<uint8_t> t = sample();
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
    } cases[] = {
        {"old-style template",
         [](std::vector<uint8_t>& b) {
             // An extended template begins with version 1 and the signature 0xFFFF. Clearing bytes
             // 0, 2 and 3 removes both, so the start no longer marks it as extended.
             b[0] = 0x00;
             b[2] = 0x00;
             b[3] = 0x00;
         }},
        {"version 2", [](std::vector<uint8_t>& b) { b[0] = 2; }},
        {"item class empty",
         [](std::vector<uint8_t>& b) {
             // The first item's class ordinal marker becomes an empty text.
             for (size_t i = 0; i + 4 <= b.size(); ++i)
                 if (b[i] == 0xFF && b[i + 1] == 0xFF && b[i + 2] == 0x80 && b[i + 3] == 0x00) {
                     // The bytes searched for are 0xFFFF and 0x0080 in little-endian order, the
                     // predefined Button class. Only the marker is zeroed, and the loop ends at
                     // the first match so the second item stays intact.
                     b[i] = 0;
                     b[i + 1] = 0;
                     break;
                 }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row, so the changes do not add up.
        std::vector<uint8_t> bytes = t;
        c.change(bytes);
        HGLOBAL block = inBlock(bytes, bytes.size());
        SetLastError(0xdeadbeef);
        HWND dlg =
            CreateDialogIndirectParamA(nullptr, static_cast<LPCDLGTEMPLATEA>(block), nullptr, nullptr, 0);
        EXPECT_EQ(dlg, nullptr);
        // Only requires that some error was set; the exact code is left open for these cases.
        EXPECT_NE(GetLastError(), 0xdeadbeefu);
        if (dlg)
            DestroyWindow(dlg);
        GlobalFree(block);
    }
    // Memory whose size nobody knows is never read.
    SetLastError(0xdeadbeef);
    // The template is whole and unchanged, but a vector's storage is not a global block, so its
    // size cannot be looked up.
    EXPECT_EQ(
        CreateDialogIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(t.data()), nullptr, nullptr, 0),
        nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
