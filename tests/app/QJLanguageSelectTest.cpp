// The language selection: the offered languages (English always among them) named in their own
// language with the current one selected, a selection that switches the process's language and
// the sample at once, OK as the only way out, writing the do-not-ask wish to the INI file and
// the language to the drive.
#include "QJLanguageSelect.h"

#include "DialogsMachine.h"
#include "LoginDialogsTestSupport.h"
#include "IniSettings.h"
#include "LangStrings.h"
#include "ResourceSymbols.h"
#include "ScriptedUser.h"
#include "XWOp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dlgtest::ScriptedUser;

// Tests the language list both directly, by filling a bare combo box, and through the modal dialog
// with scripted steps. The combo's item data carries the language id, which the helpers use to
// read, find and select entries. The current language is shared by the whole process, so the
// fixture resets it around tests, and expected texts are loaded for an explicit language rather
// than the current one. Steps copy what they see into locals, because the dialog's windows are
// gone once run() returns.
const WORD kEnglish = 0x0409, kGerman = 0x0407, kFrench = 0x040C, kJapanese = 0x0411;

// Expected texts come from the program's own strings, so a comparison shows which language was
// used without fixing the wording in the test.
std::string textIn(UINT id, WORD language) {
    CString s;
    CLangStrings::LoadStringIn(id, language, s);
    return std::string(s);
}

struct Entry {
    std::string name;
    WORD language;
};

std::vector<Entry> entriesOf(HWND combo) {
    std::vector<Entry> out;
    const int n = int(::SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        // CB_GETLBTEXT takes no buffer size, so a name must fit in 255 characters and its
        // terminator.
        char name[256] = {};
        ::SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(name));
        out.push_back({name, WORD(::SendMessageA(combo, CB_GETITEMDATA, i, 0))});
    }
    return out;
}

WORD selectedLanguage(HWND combo) {
    const int sel = int(::SendMessageA(combo, CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL answers -1 when nothing is selected. That becomes 0, which is none of the
    // language ids used here, so a missing selection cannot pass for a language.
    return sel < 0 ? 0 : WORD(::SendMessageA(combo, CB_GETITEMDATA, sel, 0));
}

// Selects the entry of `language` as the user would: the selection, then its notification.
void choose(HWND dialog, WORD language) {
    // CB_SETCURSEL raises no CBN_SELCHANGE, so the notification is sent by hand. It is sent, not
    // posted: the dialog has handled the new language by the time this returns. If the language is
    // not listed, the selection stays as it was but the notification still goes out.
    HWND combo = ::GetDlgItem(dialog, IDC_LANGUAGE_COMBO);
    const int n = int(::SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
        if (WORD(::SendMessageA(combo, CB_GETITEMDATA, i, 0)) == language)
            ::SendMessageA(combo, CB_SETCURSEL, i, 0);
    ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE_COMBO, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

// Posted, so the step that calls it finishes before the dialog handles OK.
void clickOk(HWND dialog) {
    ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
}

using logintest::run;

class QJLanguageSelect : public dlgtest::DialogsMachineTest {
protected:
    void SetUp() override {
        DialogsMachineTest::SetUp();
        CIniSettings::SetIniPath("C:\\Quillmark+.exe");
    }
    void TearDown() override {
        // Later tests of the process find the lists of their own machine and English.
        logintest::reloadLanguages(kEnglish);
        DialogsMachineTest::TearDown();
    }
    // The computer's installed languages (hex ids), with the language lists read again.
    void installLanguages(const std::vector<std::string>& languages) {
        // The profile must be edited before the reload, as the lists are read from the machine at
        // that moment. The reload also makes English current, so a test that wants another
        // language sets it afterwards.
        machine().editProfile([&](qmsim::Profile& p) { p.installedLanguages = languages; });
        logintest::reloadLanguages(kEnglish);
    }
};

TEST_F(QJLanguageSelect, OffersEnglishWhenNoInstalledLanguageIsInTheTable) {
    installLanguages({"0413"});
    // A hidden parent with a bare combo lets FillLanguageCombo be called without running the
    // dialog.
    HWND parent = ::CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND combo = ::CreateWindowExA(0, "ComboBox", "", WS_CHILD | CBS_DROPDOWNLIST | CBS_SORT, 0, 0, 100, 100, parent,
                                   nullptr, nullptr, nullptr);
    CComboBox box;
    box.Attach(combo);
    // The marker text shows that the call really writes the sample.
    CString sample = "untouched";
    CQJLanguageSelect::FillLanguageCombo(box, sample);
    const std::vector<Entry> entries = entriesOf(combo);
    // The entries are read while the window still exists. Detaching then keeps `box` from
    // destroying the combo in its destructor; the combo goes with its parent instead.
    box.Detach();
    ::DestroyWindow(parent);

    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "English (U.S.)");
    EXPECT_EQ(entries[0].language, kEnglish);
    EXPECT_STREQ(sample, "Welcome to Quillmark+!");
}

TEST_F(QJLanguageSelect, ListsTheOfferedLanguagesByTheirOwnNamesWithTheCurrentOneSelected) {
    installLanguages({"0409", "0407", "040C", "0411", "0413"});
    // Set after installLanguages, which would otherwise put English back.
    CLangStrings::SetLanguage(kFrench);
    CQJLanguageSelect dlg;
    ScriptedUser user;
    std::vector<Entry> entries;
    WORD selected = 0;
    std::string sample, instruction, caption;
    user.onDialog("look", IDC_LANGUAGE_COMBO, [&](HWND d) {
        entries = entriesOf(::GetDlgItem(d, IDC_LANGUAGE_COMBO));
        selected = selectedLanguage(::GetDlgItem(d, IDC_LANGUAGE_COMBO));
        sample = dlgtest::itemText(d, IDC_LANGUAGE_SAMPLE);
        instruction = dlgtest::itemText(d, IDC_CTL_LANGUAGE_TXT);
        caption = dlgtest::windowText(d);
        clickOk(d);
    });
    EXPECT_EQ(run(dlg, user), IDOK);

    // Five languages are installed, but 0413 is not offered, which leaves four.
    ASSERT_EQ(entries.size(), 4u);
    for (const Entry& e : entries)
        EXPECT_EQ(e.name, textIn(76, e.language)) << e.language;
    std::vector<WORD> languages;
    for (const Entry& e : entries)
        languages.push_back(e.language);
    // The ids are compared in any order because the position of an entry depends on its name, not
    // its id.
    EXPECT_THAT(languages, ::testing::UnorderedElementsAre(kEnglish, kGerman, kFrench, kJapanese));
    // The list sorts by name.
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(entries[i - 1].name, entries[i].name);
    EXPECT_EQ(selected, kFrench);
    EXPECT_EQ(sample, textIn(33, kFrench));
    EXPECT_EQ(instruction, textIn(32, kFrench));
    EXPECT_EQ(caption, textIn(43, kFrench));
}

TEST_F(QJLanguageSelect, ASelectionSwitchesTheLanguageAndTheSampleAtOnce) {
    installLanguages({"0409", "0407"});
    CQJLanguageSelect dlg;
    ScriptedUser user;
    std::string sample, instruction;
    WORD current = 0;
    // The choice and the look are separate steps, so the second sees the dialog as the selection
    // left it.
    user.onDialog("choose German", IDC_LANGUAGE_COMBO, [&](HWND d) { choose(d, kGerman); });
    user.onDialog("look", IDC_LANGUAGE_COMBO, [&](HWND d) {
        sample = dlgtest::itemText(d, IDC_LANGUAGE_SAMPLE);
        instruction = dlgtest::itemText(d, IDC_CTL_LANGUAGE_TXT);
        current = CLangStrings::GetLanguage();
        clickOk(d);
    });
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_EQ(current, kGerman);
    EXPECT_EQ(sample, textIn(33, kGerman));
    // Guards the check before it: if both languages had the same sample text, that check would
    // pass without any switch.
    EXPECT_NE(sample, textIn(33, kEnglish));
    // The other texts keep their language until they are loaded again.
    EXPECT_EQ(instruction, textIn(32, kEnglish));
    // `current` was read while the dialog was open; this shows that closing it with OK keeps the
    // choice.
    EXPECT_EQ(CLangStrings::GetLanguage(), kGerman);
}

TEST_F(QJLanguageSelect, EscapeAndCancelDoNotEndIt) {
    CQJLanguageSelect dlg;
    ScriptedUser user;
    bool open = false;
    // Tries three ways out: Escape on the combo, Escape on the dialog and the cancel command. They
    // are posted, so they are handled after this step returns. Had one ended the dialog, the next
    // step would be left over and fail run().
    user.onDialog("escape", IDC_LANGUAGE_COMBO, [&](HWND d) {
        ::PostMessageA(::GetDlgItem(d, IDC_LANGUAGE_COMBO), WM_KEYDOWN, VK_ESCAPE, 0);
        ::PostMessageA(d, WM_KEYDOWN, VK_ESCAPE, 0);
        ::PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
    });
    user.onDialog("still open", IDC_LANGUAGE_COMBO, [&](HWND d) {
        open = ::IsWindowVisible(d);
        clickOk(d);
    });
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_TRUE(open);
}

struct Wish {
    const char* name;
    bool ticked;
    int stored;
};

class QJLanguageSelectWish : public QJLanguageSelect, public ::testing::WithParamInterface<Wish> {};

TEST_P(QJLanguageSelectWish, OkWritesTheWishAndStoresTheLanguageOnTheDrive) {
    installLanguages({"0409", "0407"});
    attachDrive(xwoptest::driveProfile("5E55104A11CE0B01", "4.30"));
    // 7 is neither of the expected values, so both cases prove a write: an unticked box must store
    // 0, not leave the setting alone.
    CIniSettings::WriteInt("DoNotDisplayLangDlg", 7);
    CQJLanguageSelect dlg;
    ScriptedUser user;
    user.onDialog("choose and confirm", IDC_LANGUAGE_COMBO, [&](HWND d) {
        // The selection is handled before OK is posted, so OK finds German already current and one
        // step is enough.
        choose(d, kGerman);
        ::SendMessageA(::GetDlgItem(d, IDC_SHOW_NEXT_TIME), BM_SETCHECK, GetParam().ticked ? BST_CHECKED : 0, 0);
        clickOk(d);
    });
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_EQ(CIniSettings::ReadInt("DoNotDisplayLangDlg"), GetParam().stored);
    // Checked for both cases: the language goes to the drive whether or not the box is ticked.
    EXPECT_EQ(op()->GetLanguage(), kGerman);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Box, QJLanguageSelectWish,
                         ::testing::Values(Wish{"Ticked", true, 1}, Wish{"Unticked", false, 0}),
                         [](const ::testing::TestParamInfo<Wish>& info) { return std::string(info.param.name); });

} // namespace
