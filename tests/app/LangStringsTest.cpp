// The multilingual string table: texts per language, the language lists taken from the string
// table and the computer's locales, and the current language.
#include "LangStrings.h"

#include "CaseNames.h"
#include "MachineFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks CLangStrings over a machine whose installed and default languages a test can choose. The
// class keeps its state in statics, so the fixture resets it before and after a test. The usual
// order is to set the locales, call InitLanguages, which captures them, and then ask for the
// offered list or load texts. LoadStringIn names its language, while LoadString follows the
// current one.
class LangStringsTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        CLangStrings::ResetForTesting();
    }
    void TearDown() override {
        CLangStrings::ResetForTesting();
        qmtest::MachineTest::TearDown();
    }
    // Takes effect for the lists only if called before InitLanguages, which captures them once.
    void setLocales(std::vector<std::string> installed, std::string userDefault) {
        machine().editProfile([&](qmsim::Profile& p) {
            p.installedLanguages = installed;
            p.defaultLanguage = userDefault;
        });
    }
    static std::string load(UINT id, WORD language) {
        // The starting text is a marker: if a load left it in place, the comparisons with exact
        // texts would show it.
        CString text("unchanged");
        EXPECT_TRUE(CLangStrings::LoadStringIn(id, language, text)) << id << " in " << language;
        return std::string(text);
    }
    static std::vector<WORD> offered() {
        CWordArray list;
        list.Add(0x1234); // the list is emptied first
        // The marker entry added above must be gone afterwards, or it would lead the result and
        // fail the comparisons.
        CLangStrings::FillLanguageList(list);
        std::vector<WORD> out;
        for (INT_PTR i = 0; i < list.GetSize(); ++i)
            out.push_back(list[i]);
        return out;
    }
};

struct LanguageCase {
    WORD language;
    const char* name;
};

// The blank at the end of the German name belongs to the stored text. The two Chinese entries
// share their low byte, so a language has to be matched by its whole value.
const LanguageCase kLanguages[] = {
    {0x0404, "Chinese (Taiwan)"}, {0x0804, "Chinese (P.R.C)"},  {0x0407, "German (Germany) "},
    {0x0409, "English (U.S.)"},   {0x0C0A, "Spanish (Modern)"}, {0x040C, "French (France)"},
    {0x0410, "Italian (Italy)"},  {0x0411, "Japanese"},
};

TEST_F(LangStringsTest, EachLanguageNamesItselfAndHoldsEveryId) {
    for (const LanguageCase& c : kLanguages) {
        SCOPED_TRACE(c.name);
        CString name;
        ASSERT_TRUE(CLangStrings::GetLanguageName(c.language, name));
        EXPECT_EQ(std::string(name), c.name);
        // The ids run from 1 to 101 without gaps in all eight languages; 0 and 102 are tested as
        // absent further down.
        for (UINT id = 1; id <= 101; ++id)
            EXPECT_FALSE(load(id, c.language).empty()) << id;
    }
}

TEST_F(LangStringsTest, EnglishTextsAreExactAcrossBlockBoundaries) {
    // String resources are stored in blocks of 16, with the block being id / 16 + 1. Id 15 falls
    // in block 1 and id 16 in block 2, so a slip in the block or in the position within it shows
    // at this pair.
    struct {
        UINT id;
        const char* text;
    } cases[] = {
        {1, "OK"},
        {15, "Ferrolyn Summit Size:"}, // last entry of block 1
        {16, "Privacy Zone Size:"},    // first entry of block 2
        {19, "Confirm\nPassword:"},
        {73, "This verifies that your computer supports the selected  language."},
        {74, "%ld KB"},
        {87, "You may try to enter your password %d more times. After %d incorrect attempts, your Privacy "
             "Zone will be blocked."},
        {101, "Ignore"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load(c.id, 0x0409), c.text) << c.id;
}

TEST_F(LangStringsTest, TranslationsDifferFromEnglish) {
    EXPECT_NE(load(2, 0x0407), load(2, 0x0409));
    EXPECT_NE(load(52, 0x0411), load(52, 0x0409));
    EXPECT_NE(load(52, 0x040C), load(52, 0x0C0A));
}

TEST_F(LangStringsTest, AbsentIdsAndLanguagesAnswerFalseWithAnEmptyText) {
    // Covers an id just below the range, one just above it, one whose whole block is absent, and a
    // language the table lacks. The last must fail and not fall back to another language.
    struct {
        UINT id;
        WORD language;
    } cases[] = {{0, 0x0409}, {102, 0x0409}, {5000, 0x0409}, {1, 0x0413}, {76, 0x0413}};
    for (const auto& c : cases) {
        // The earlier text shows that a failed load clears the string instead of leaving it.
        CString text("previous");
        SetLastError(0);
        EXPECT_FALSE(CLangStrings::LoadStringIn(c.id, c.language, text)) << c.id << " " << c.language;
        EXPECT_TRUE(text.IsEmpty()) << c.id;
    }
}

TEST_F(LangStringsTest, BeforeInitialisationTheSystemChoosesTheTranslation) {
    setLocales({"0409", "0407"}, "0407");
    EXPECT_FALSE(CLangStrings::IsInitialised());
    // 0 means that no language has been chosen yet.
    EXPECT_EQ(CLangStrings::GetLanguage(), 0);
    CString text;
    ASSERT_TRUE(CLangStrings::LoadString(76, text));
    EXPECT_EQ(std::string(text), "German (Germany) ") << "language 0 follows the user's default language";
}

TEST_F(LangStringsTest, InitialisationSetsEnglishAndCapturesTheLists) {
    setLocales({"0411", "0413", "0407", "0409"}, "0413");
    CLangStrings::InitLanguages(CLangStrings::kLanguageNameId);
    EXPECT_TRUE(CLangStrings::IsInitialised());
    // 1033 is 0x0409, English, although the user's default here is another language.
    EXPECT_EQ(CLangStrings::GetLanguage(), 1033);
    // The default is reported as the computer has it, even when the table cannot offer it.
    EXPECT_EQ(CLangStrings::GetUserDefaultLanguage(), 0x0413);
    // Installed order; Dutch is installed but not in the table.
    EXPECT_EQ(offered(), (std::vector<WORD>{0x0411, 0x0407, 0x0409}));
    CString text;
    ASSERT_TRUE(CLangStrings::LoadString(76, text));
    EXPECT_EQ(std::string(text), "English (U.S.)");
}

TEST_F(LangStringsTest, LaterInitialisationsChangeNothing) {
    setLocales({"0407"}, "0407");
    CLangStrings::InitLanguages(76);
    CLangStrings::SetLanguage(0x0407);
    // The machine changes after the first initialisation, so a second capture would offer 0x0409
    // and 0x040C.
    setLocales({"0409", "040C"}, "040C");
    CLangStrings::InitLanguages(76);
    EXPECT_EQ(CLangStrings::GetLanguage(), 0x0407) << "the current language is not reset";
    EXPECT_EQ(CLangStrings::GetUserDefaultLanguage(), 0x0407);
    EXPECT_EQ(offered(), (std::vector<WORD>{0x0407}));
}

TEST_F(LangStringsTest, RepeatedLocalesAreListedOnce) {
    // "00000C0A" is the eight-digit form of "0C0A", so the numbers must be compared, not the
    // texts. A repeated language keeps its first place in the list.
    setLocales({"0407", "0C0A", "0407", "00000C0A"}, "0409");
    CLangStrings::InitLanguages(76);
    EXPECT_EQ(offered(), (std::vector<WORD>{0x0407, 0x0C0A}));
}

TEST_F(LangStringsTest, WithoutInstalledTableLanguagesNothingIsOffered) {
    // Neither language is in the table. The list stays empty and does not fall back to English.
    setLocales({"0413", "0419"}, "0413");
    CLangStrings::InitLanguages(76);
    EXPECT_TRUE(offered().empty());
}

TEST_F(LangStringsTest, TheCurrentLanguageSelectsTheTranslation) {
    setLocales({"0409", "0411"}, "0409");
    CLangStrings::InitLanguages(76);
    CLangStrings::SetLanguage(0x0411);
    CString text;
    ASSERT_TRUE(CLangStrings::LoadString(76, text));
    EXPECT_EQ(std::string(text), "Japanese");
    // Switching back shows that the language is looked up at each load and that no text from the
    // earlier language is kept.
    CLangStrings::SetLanguage(0x0409);
    ASSERT_TRUE(CLangStrings::LoadString(76, text));
    EXPECT_EQ(std::string(text), "English (U.S.)");
}

} // namespace
