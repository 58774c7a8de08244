// The recovery confirmation: both entries present and equal give IDOK and the password; every
// other pair is refused with its error box and the focus goes back to the entry to correct;
// the entries hold 16 characters; Escape and the arrow keys are swallowed while the close box
// cancels; the hint panel slides out and back, and its shown state outlives the dialog.
#include "RecoverPwdConfirmDlg.h"

#include "DialogsMachine.h"
#include "LoginDialogsTestSupport.h"
#include "ResourceSymbols.h"
#include "ScriptedUser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using dlgtest::ScriptedUser;

using logintest::clickButton;
using logintest::item;
using logintest::rectOf;
using logintest::run;

// Sends characters one by one, so the edit applies its length limit; setting the text directly
// would not go through that check. The cast keeps characters above 127 from being sign-extended.
void type(HWND edit, const std::string& text) {
    for (char c : text)
        ::SendMessageA(edit, WM_CHAR, WPARAM(static_cast<unsigned char>(c)), 0);
}

class RecoverPwdConfirmDlg : public dlgtest::DialogsMachineTest {
protected:
    // A step that fills both entries and clicks OK.
    static void enter(ScriptedUser& user, const std::string& password, const std::string& retype) {
        // Only queues the step, which runs later inside the dialog's modal loop. The two strings
        // are captured by copy because the caller's temporaries are gone by then.
        user.onDialog("enter", IDC_RECOVER_PASSWORD, [password, retype](HWND d) {
            ::SetDlgItemTextA(d, IDC_RECOVER_PASSWORD, password.c_str());
            ::SetDlgItemTextA(d, IDC_RECOVER_PASSWORD_VERIFY, retype.c_str());
            clickButton(d, IDOK);
        });
    }
};

TEST_F(RecoverPwdConfirmDlg, EqualEntriesAnswerOkWithThePassword) {
    CRecoverPwdConfirmDlg dlg;
    ScriptedUser user;
    std::string caption, passwordLabel, retypeLabel, okText;
    // Queued ahead of enter, so the labels are read before the OK click closes the dialog.
    // Capturing by reference works because run finishes within this scope.
    user.onDialog("look", IDC_RECOVER_PASSWORD, [&](HWND d) {
        caption = dlgtest::windowText(d);
        passwordLabel = dlgtest::itemText(d, IDC_PASSWORD_TXT);
        retypeLabel = dlgtest::itemText(d, IDC_PASSWORD_VERIFY_TXT);
        okText = dlgtest::itemText(d, IDOK);
    });
    enter(user, "s3cret-Pass", "s3cret-Pass");
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_STREQ(dlg.m_strPassword, "s3cret-Pass");
    EXPECT_TRUE(user.boxes.empty());
    EXPECT_EQ(caption, "Quillmark+ Login");
    EXPECT_EQ(passwordLabel, "Password:");
    EXPECT_EQ(retypeLabel, "Confirm\nPassword:");
    EXPECT_EQ(okText, "   OK   ");
}

// One refused pair of entries. message is the part of the error text that answerBox searches for;
// focused is the id of the entry that must get the focus back.
struct Refusal {
    const char* name;
    const char* password;
    const char* retype;
    const char* message;
    int focused;
};

class RecoverPwdConfirmDlgRefusal : public RecoverPwdConfirmDlg,
                                    public ::testing::WithParamInterface<Refusal> {};

TEST_P(RecoverPwdConfirmDlgRefusal, ShowsTheErrorAndKeepsTheDialogForCorrection) {
    const Refusal& c = GetParam();
    CRecoverPwdConfirmDlg dlg;
    ScriptedUser user;
    HWND focus = nullptr, expected = nullptr;
    // 99 is no possible result here, so a selection query that wrote nothing would fail the
    // comparison instead of passing as 0.
    DWORD selStart = 99, selEnd = 99;
    std::string keptPassword, keptRetype;
    enter(user, c.password, c.retype);
    // The error box's button is the second one, hence IDCANCEL. The step also records the box's
    // text and caption.
    user.answerBox(c.message, IDCANCEL);
    // This step cannot run too early: it accepts enabled windows only, and the dialog is disabled
    // while its modal error box is open.
    user.onDialog("after the box", IDC_RECOVER_PASSWORD, [&](HWND d) {
        focus = ::GetFocus();
        // The handle is taken while the dialog is open; after the run it is only compared, not
        // used as a window.
        expected = item(d, c.focused);
        ::SendMessageA(expected, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
        keptPassword = dlgtest::itemText(d, IDC_RECOVER_PASSWORD);
        keptRetype = dlgtest::itemText(d, IDC_RECOVER_PASSWORD_VERIFY);
        clickButton(d, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].caption, "Error");
    EXPECT_EQ(focus, expected);
    EXPECT_EQ(selStart, 0u);
    // The whole entry is selected so that typing replaces it: "abc" gives 0 to 3 and an empty
    // entry 0 to 0.
    EXPECT_EQ(selEnd, DWORD(::strlen(c.focused == IDC_RECOVER_PASSWORD ? c.password : c.retype)));
    EXPECT_EQ(keptPassword, c.password);
    EXPECT_EQ(keptRetype, c.retype);
    // The refused entries stay in the edits but do not reach the member that callers read.
    EXPECT_TRUE(dlg.m_strPassword.IsEmpty());
}

// An empty entry is reported before a difference, and the first empty one gets the focus. With two
// filled but unequal entries the focus goes to the first. The generator turns name into the test's
// name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Entries, RecoverPwdConfirmDlgRefusal,
    ::testing::Values(Refusal{"BothEmpty", "", "", "Empty password.", IDC_RECOVER_PASSWORD},
                      Refusal{"PasswordEmpty", "", "abc", "Empty password.", IDC_RECOVER_PASSWORD},
                      Refusal{"RetypeEmpty", "abc", "", "Empty password.", IDC_RECOVER_PASSWORD_VERIFY},
                      Refusal{"LetterCaseDiffers", "Secret", "secret", "Password not confirmed.",
                              IDC_RECOVER_PASSWORD},
                      Refusal{"RetypeLonger", "abc", "abcd", "Password not confirmed.", IDC_RECOVER_PASSWORD}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(RecoverPwdConfirmDlg, SixteenCharactersAreAcceptedAndNoSeventeenth) {
    CRecoverPwdConfirmDlg dlg;
    ScriptedUser user;
    std::string typed;
    user.onDialog("type", IDC_RECOVER_PASSWORD, [&](HWND d) {
        // 17 characters each, differing only in the last. IDOK is possible only if both edits
        // dropped it, leaving the same 16.
        type(item(d, IDC_RECOVER_PASSWORD), "0123456789abcdefX");
        type(item(d, IDC_RECOVER_PASSWORD_VERIFY), "0123456789abcdefY");
        typed = dlgtest::itemText(d, IDC_RECOVER_PASSWORD);
        clickButton(d, IDOK);
    });
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_EQ(typed, "0123456789abcdef");
    EXPECT_STREQ(dlg.m_strPassword, "0123456789abcdef");
}

TEST_F(RecoverPwdConfirmDlg, EscapeAndArrowKeysAreSwallowedAndTheCloseBoxCancels) {
    CRecoverPwdConfirmDlg dlg;
    ScriptedUser user;
    logintest::KeysOutcome keys;
    // Fills the entry with "abcd" and presses the keys; the callback then closes the dialog
    // through its system command, which must still work.
    logintest::pressSwallowedKeys(user, IDC_RECOVER_PASSWORD, "abcd", VK_UP, keys,
                                  [](HWND d) { ::PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(keys.stillOpen);
    // The caret stays behind the fourth character; an arrow key that reached the single-line edit
    // would have moved it to 3.
    EXPECT_EQ(keys.selStart, 4u);
    EXPECT_EQ(keys.selEnd, 4u);
    EXPECT_TRUE(user.boxes.empty());
}

TEST_F(RecoverPwdConfirmDlg, HintSlidesThePanelOutBelowAndBack) {
    // The flag is static. This precondition fails the test early if an earlier one left the panel
    // marked as shown, since the first click is expected to open it.
    ASSERT_FALSE(CRecoverPwdConfirmDlg::IsHintShown());
    CRecoverPwdConfirmDlg dlg;
    ScriptedUser user;
    CRect initial, extended, restored, panel;
    bool panelShown = false, panelHiddenAgain = false, flagWhileShown = false;
    // Each step measures first and clicks second, so every rectangle shows the result of the
    // previous click.
    user.onDialog("first click", IDC_RECOVER_PASSWORD, [&](HWND d) {
        initial = rectOf(d);
        clickButton(d, IDC_HINT);
    });
    user.onDialog("out", IDC_RECOVER_PASSWORD, [&](HWND d) {
        extended = rectOf(d);
        // m_bHintCreated is tested first, so a panel without a window is not asked whether it is
        // visible.
        panelShown = dlg.m_bHintCreated && dlg.m_hintPanel.IsWindowVisible();
        panel = rectOf(dlg.m_hintPanel.GetSafeHwnd());
        flagWhileShown = CRecoverPwdConfirmDlg::IsHintShown();
        clickButton(d, IDC_HINT);
    });
    user.onDialog("back", IDC_RECOVER_PASSWORD, [&](HWND d) {
        restored = rectOf(d);
        panelHiddenAgain = !dlg.m_hintPanel.IsWindowVisible();
        clickButton(d, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(panelShown);
    EXPECT_TRUE(flagWhileShown);
    // The panel overlaps the dialog's lower edge by 3 pixels and starts 2 pixels in from its left
    // edge, while the right edges are flush.
    EXPECT_EQ(panel.top, initial.bottom - 3);
    EXPECT_EQ(panel.left, initial.left + 2);
    EXPECT_EQ(panel.right, initial.right);
    // The dialog itself grows down to the panel's end and its top stays in place, so with the
    // panel out its rectangle covers both.
    EXPECT_EQ(extended.bottom, panel.bottom);
    EXPECT_EQ(extended.top, initial.top);
    EXPECT_TRUE(panelHiddenAgain);
    EXPECT_EQ(restored, initial);
    EXPECT_FALSE(CRecoverPwdConfirmDlg::IsHintShown());
}

TEST_F(RecoverPwdConfirmDlg, TheShownStateOutlivesTheDialogAndANewPanelStillSlidesOut) {
    ASSERT_FALSE(CRecoverPwdConfirmDlg::IsHintShown());
    {
        // In a scope of its own, so the first dialog is destroyed before the flag is read and the
        // second is built. It is left with the panel out.
        CRecoverPwdConfirmDlg first;
        ScriptedUser user;
        user.onDialog("show", IDC_RECOVER_PASSWORD, [&](HWND d) { clickButton(d, IDC_HINT); });
        user.onDialog("leave", IDC_RECOVER_PASSWORD, [&](HWND d) { clickButton(d, IDCANCEL); });
        EXPECT_EQ(run(first, user), IDCANCEL);
    }
    EXPECT_TRUE(CRecoverPwdConfirmDlg::IsHintShown());

    // Opens while the flag is still true but has no panel yet. Its first click must slide one out,
    // not take the flag to mean that it is already open.
    CRecoverPwdConfirmDlg second;
    ScriptedUser user;
    CRect initial, extended, restored;
    bool panelShown = false;
    user.onDialog("click", IDC_RECOVER_PASSWORD, [&](HWND d) {
        initial = rectOf(d);
        clickButton(d, IDC_HINT);
    });
    user.onDialog("out", IDC_RECOVER_PASSWORD, [&](HWND d) {
        extended = rectOf(d);
        panelShown = second.m_hintPanel.IsWindowVisible();
        clickButton(d, IDC_HINT);
    });
    user.onDialog("back", IDC_RECOVER_PASSWORD, [&](HWND d) {
        restored = rectOf(d);
        clickButton(d, IDCANCEL);
    });
    EXPECT_EQ(run(second, user), IDCANCEL);
    EXPECT_TRUE(panelShown);
    EXPECT_GT(extended.Height(), initial.Height());
    EXPECT_EQ(restored, initial);
    // The second click on the hint button clears the flag again, which also leaves the state clean
    // for later tests.
    EXPECT_FALSE(CRecoverPwdConfirmDlg::IsHintShown());
}

} // namespace
