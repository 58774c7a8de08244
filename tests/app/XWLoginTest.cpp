// The login dialog over a simulated drive: a good password opens the zone (with or without the
// confirmation), wrong passwords are counted by the application or by the drive, a locked zone
// leads to the reformat offer, a busy drive is reported, the trust box follows the firmware and
// the computer's trust, the hint panel shows the drive's hint literally, and Escape and the
// arrow keys are swallowed. Also the login confirmation on its own.
#include "XWLogin.h"
#include "XWLoginSuccessful.h"

#include "DialogsMachine.h"
#include "LoginDialogsTestSupport.h"
#include "ResourceSymbols.h"
#include "ScriptedUser.h"
#include "LangStrings.h"
#include "XWOp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dlgtest::kPassword;
using dlgtest::ScriptedUser;

using logintest::clickButton;
using logintest::item;
using logintest::rectOf;
using logintest::run;

// Shared base of the login tests. A test queues its steps on a ScriptedUser first and then calls
// run, which returns the dialog's answer. The step lambdas execute inside run, so the locals they
// fill by reference hold results only after it has returned.
class XWLogin : public dlgtest::DialogsMachineTest {
protected:
    void TearDown() override {
        // Closed before the base class tears down, so that the test no longer holds the drive's
        // volume at that point.
        m_busyFile.close();
        DialogsMachineTest::TearDown();
    }
    // A drive of that firmware with a 16 MiB zone opened by kPassword.
    void zoneDrive(const std::string& firmware, const std::string& serial = "5E55104A11CE0C01") {
        attachDrive(xwoptest::driveProfile(serial, firmware), "16M");
    }
    // Queues one login attempt. The password is captured by value because the step runs later,
    // inside run, when the argument may be gone. The name labels the step, which keeps repeated
    // attempts apart.
    static void enter(ScriptedUser& user, const std::string& password, const std::string& name = "enter") {
        // The control id tells which dialog the step is meant for: the login dialog is the one
        // with the password field, the confirmation the one with IDC_MESSAGE_TEXT.
        user.onDialog(name, IDC_LOGIN_PASSWORD, [password](HWND d) {
            ::SetDlgItemTextA(d, IDC_LOGIN_PASSWORD, password.c_str());
            clickButton(d, IDOK);
        });
    }
    static void cancel(ScriptedUser& user) {
        user.onDialog("cancel", IDC_LOGIN_PASSWORD, [](HWND d) { clickButton(d, IDCANCEL); });
    }
    // A drive of firmware 5.00 that this computer already trusts.
    void trustedDrive() {
        // The assertions below only leave this helper when they fail, not the test that called it.
        // Callers therefore wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        zoneDrive("5.00");
        ASSERT_TRUE(op()->CreateTrust(kPassword));
        ASSERT_TRUE(op()->IsTrusted());
    }
    static bool trustTicked(HWND dialog) {
        return ::SendMessageA(item(dialog, IDC_TRUST_COMPUTER), BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    // Keeps a file open on the drive's volume, so that the volume cannot be locked.
    void holdVolume() {
        // A letter of 0 means that there is no volume to open a file on, so a drive must be
        // attached before this is called.
        const char letter = op()->GetDriveLetter();
        ASSERT_NE(letter, 0);
        ASSERT_TRUE(m_busyFile.open(letter, "busy.txt"));
    }

    // A member, not a local of holdVolume, because the file has to stay open while the dialog
    // runs.
    logintest::BusyFile m_busyFile;
};

TEST_F(XWLogin, TheRightPasswordOpensTheZoneAfterTheConfirmation) {
    zoneDrive("4.30");
    // 0 asks for the confirmation after a login, 1 suppresses it. Starting from 0 also makes the 1
    // found at the end a result of the box ticked below.
    ASSERT_TRUE(op()->SetLoginConfirmation(0));
    CXWLogin dlg;
    ScriptedUser user;
    std::string caption, okText, confirmation, confirmationCaption;
    // This step and the next both address the login dialog. It reads the texts and clicks nothing,
    // so the dialog is still there for the password.
    user.onDialog("look", IDC_LOGIN_PASSWORD, [&](HWND d) {
        caption = dlgtest::windowText(d);
        okText = dlgtest::itemText(d, IDOK);
    });
    enter(user, kPassword);
    user.onDialog("confirmation", IDC_MESSAGE_TEXT, [&](HWND d) {
        confirmation = dlgtest::itemText(d, IDC_MESSAGE_TEXT);
        confirmationCaption = dlgtest::windowText(d);
        ::SendMessageA(item(d, IDC_SHOW_NEXT_TIME), BM_SETCHECK, BST_CHECKED, 0);
        clickButton(d, IDOK);
    });
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_EQ(caption, "Quillmark+ Login");
    EXPECT_EQ(okText, "Login");
    // rfind with start position 0 can match only at the beginning, so this checks the first line
    // of the message and leaves the rest open.
    EXPECT_EQ(confirmation.rfind("You are now logged into the Privacy Zone.\n", 0), 0u) << confirmation;
    EXPECT_EQ(confirmationCaption, "Quillmark+ Login");
    EXPECT_TRUE(op()->IsLoggedIn());
    EXPECT_EQ(op()->GetLoginConfirmation(), 1u);
    EXPECT_TRUE(user.boxes.empty());
}

TEST_F(XWLogin, WithTheConfirmationTurnedOffTheLoginEndsAtOnce) {
    zoneDrive("4.30");
    // No step for a confirmation is queued, so the run can finish only if the stored 1 really
    // suppresses it.
    ASSERT_TRUE(op()->SetLoginConfirmation(1));
    CXWLogin dlg;
    // A confirmation that came would stay unanswered and end the run with a failure.
    ScriptedUser user(30);
    enter(user, kPassword);
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_FALSE(user.timedOut());
    EXPECT_TRUE(op()->IsLoggedIn());
}

TEST_F(XWLogin, OlderFirmwareEndsAtTheFifthWrongPasswordOfTheProcess) {
    zoneDrive("4.20");
    CXWLogin dlg;
    ScriptedUser user;
    // Four attempts, named "wrong 1" to "wrong 4", each get the plain message. The fifth gets a
    // different box, which makes five boxes in all.
    for (int i = 0; i < 4; ++i) {
        enter(user, "wrong", "wrong " + std::to_string(i + 1));
        // "Try Again" is the second button; it answers IDOK and the dialog stays.
        user.answerBox("Incorrect password.", IDCANCEL);
    }
    enter(user, "wrong", "wrong 5");
    user.answerBox("fifth consecutive time", IDCANCEL);
    // No step clicks Cancel in the login dialog: the IDCANCEL comes from the dialog ending itself
    // after the fifth failure.
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    ASSERT_EQ(user.boxes.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(user.boxes[i].text, "Incorrect password.");
    EXPECT_EQ(user.boxes[4].caption, "Error");
    EXPECT_FALSE(op()->IsLoggedIn());
}

TEST_F(XWLogin, TheDrivesCounterNamesTheAttemptsLeftAndTheDialogStays) {
    zoneDrive("4.30");
    // The drive starts with three failures on record. The wrong password below makes it four, and
    // since the fifth one blocks the zone, the message has to name 1 remaining attempt.
    ASSERT_EQ(qmtest::runQmsim("drive state stick failed_attempts=3").status, 0);
    CXWLogin dlg;
    ScriptedUser user;
    // Starts as false, so the check after the run also fails if the step that sets it never ran.
    bool stillOpen = false;
    enter(user, "wrong");
    user.answerBox("more times", IDCANCEL);
    user.onDialog("after", IDC_LOGIN_PASSWORD, [&](HWND d) {
        stillOpen = ::IsWindowVisible(d);
        clickButton(d, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].text,
              "You may try to enter your password 1 more times. After 1 incorrect attempts, your Privacy Zone "
              "will be blocked.");
    EXPECT_TRUE(stillOpen);
}

TEST_F(XWLogin, DecliningTheReformatOfALockedZoneEndsWithCancel) {
    zoneDrive("4.30");
    // Four failures are on record, so the single wrong password below is the fifth and locks the
    // zone. With three on record it would only bring the warning about remaining attempts.
    ASSERT_EQ(qmtest::runQmsim("drive state stick failed_attempts=4").status, 0);
    CXWLogin dlg;
    ScriptedUser user;
    enter(user, "wrong");
    user.answerBox("maximum number of incorrect attempts", IDCANCEL);
    // Declining the offer is the last step. The login dialog closes without a click of its own.
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_FALSE(op()->IsLoggedIn());
}

TEST_F(XWLogin, ABusyDriveIsReportedAndTheDialogStays) {
    zoneDrive("4.30");
    // The password entered below is the right one, so the box can come only from the volume that
    // is held open here.
    holdVolume();
    CXWLogin dlg;
    ScriptedUser user;
    enter(user, kPassword);
    user.answerBox("Unable to login the secured area.", IDCANCEL);
    // This step needs the login dialog to be there after the box, which is how the test shows that
    // a busy drive does not end it.
    cancel(user);
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].text,
              "Unable to login the secured area. Another application has an open connection to your Ferrolyn "
              "Summit. Close all applications and documents open on the Ferrolyn Summit and try again.");
    EXPECT_EQ(user.boxes[0].caption, "Error");
    EXPECT_FALSE(op()->IsLoggedIn());
}

TEST_F(XWLogin, WithoutADriveALoginAttemptShowsNothing) {
    // No drive is attached in this test. The attempt must neither end the dialog nor bring up a
    // box, so a second step has to close it.
    CXWLogin dlg;
    ScriptedUser user;
    bool stillOpen = false;
    enter(user, kPassword);
    user.onDialog("after", IDC_LOGIN_PASSWORD, [&](HWND d) {
        stillOpen = ::IsWindowVisible(d);
        clickButton(d, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(user.boxes.empty());
}

TEST_F(XWLogin, EscapeAndArrowKeysAreSwallowed) {
    zoneDrive("4.30");
    CXWLogin dlg;
    ScriptedUser user;
    // Filled while the dialog runs, so it must outlive the run call and is read only afterwards.
    logintest::KeysOutcome keys;
    logintest::pressSwallowedKeys(user, IDC_LOGIN_PASSWORD, "abc", VK_DOWN, keys,
                                  [](HWND d) { clickButton(d, IDCANCEL); });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(keys.stillOpen);
    // The text "abc" has three characters. Start and end both at 3 mean a caret behind the last
    // one with nothing selected.
    EXPECT_EQ(keys.selStart, 3u);
    EXPECT_EQ(keys.selEnd, 3u);
}

// A control's rectangle in its dialog's client coordinates.
CRect clientRectOf(HWND dialog, int id) {
    // rectOf gives screen coordinates. The null source window in the next call stands for the
    // screen, and the count of 2 converts both corners of the rectangle at once.
    CRect r = rectOf(item(dialog, id));
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<LPPOINT>(&r), 2);
    return r;
}

TEST_F(XWLogin, TheControlsStandWhereThePictureWantsThem) {
    zoneDrive("4.30");
    CXWLogin dlg;
    ScriptedUser user;
    // The local named cancel hides the fixture's helper of that name, so the step below clicks the
    // button directly.
    CRect client, ok, cancel, settings, hint, edit, label;
    user.onDialog("look", IDC_LOGIN_PASSWORD, [&](HWND d) {
        ::GetClientRect(d, &client);
        ok = clientRectOf(d, IDOK);
        cancel = clientRectOf(d, IDCANCEL);
        settings = clientRectOf(d, IDC_SETTINGS);
        hint = clientRectOf(d, IDC_HINT);
        edit = clientRectOf(d, IDC_LOGIN_PASSWORD);
        label = clientRectOf(d, IDC_PASSWORD_TXT);
        clickButton(d, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    // The background picture's size.
    EXPECT_EQ(client.Width(), 342);
    EXPECT_EQ(client.Height(), 138);
    // The field is 143 wide and 20 high. The label ends at 87, 8 pixels before the field begins at
    // 95, and is 44 high, so it reaches below the field.
    EXPECT_EQ(edit, CRect(95, 24, 238, 44));
    EXPECT_EQ(label, CRect(11, 24, 87, 68));
    // Settings and Hint keep their left edges; OK stands 8 pixels left of Cancel on one row.
    EXPECT_EQ(settings.left, 11);
    EXPECT_EQ(settings.top, 88);
    EXPECT_EQ(hint.left, 9);
    EXPECT_EQ(hint.top, 119);
    EXPECT_EQ(ok.right, cancel.left - 8);
    EXPECT_EQ(ok.top, cancel.top);
    EXPECT_EQ(cancel.top, 88);
    // The right edge is only bounded, not fixed. It must stay inside the client area, which is 342
    // wide.
    EXPECT_LE(cancel.right, client.right);
}

// One row of the firmware table: the suffix for the test's name, the firmware the drive reports,
// and whether the trust box must be visible.
struct TrustCase {
    const char* name;
    const char* firmware;
    bool offered;
};

// Adds the parameter to the login fixture, so that the parameterised test can use its helpers.
class XWLoginTrustBox : public XWLogin, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(XWLoginTrustBox, IsOfferedFromFirmware500ExceptThe52Line) {
    zoneDrive(GetParam().firmware);
    CXWLogin dlg;
    ScriptedUser user;
    // Starts as the opposite of the expected value, so a step that never ran fails the test in
    // both directions.
    bool shown = !GetParam().offered;
    std::string text;
    user.onDialog("look", IDC_LOGIN_PASSWORD, [&](HWND d) {
        // The control is looked up in either case and only its visibility is compared: without the
        // offer the box is hidden, not absent.
        shown = ::IsWindowVisible(item(d, IDC_TRUST_COMPUTER));
        text = dlgtest::itemText(d, IDC_TRUST_COMPUTER);
        clickButton(d, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_EQ(shown, GetParam().offered);
    if (GetParam().offered) {
        EXPECT_EQ(text, "Trust this computer.");
    }
}

// 5.20 is the row that matters most: it is higher than 5.00 and 5.10 and yet gets no box, so a
// plain comparison with 5.00 would fail here.
INSTANTIATE_TEST_SUITE_P(Firmware, XWLoginTrustBox,
                         ::testing::Values(TrustCase{"Firmware500", "5.00", true},
                                           TrustCase{"Firmware510", "5.10", true},
                                           TrustCase{"Firmware430", "4.30", false},
                                           TrustCase{"Firmware520", "5.20", false}),
                         [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

TEST_F(XWLogin, ATickedTrustBoxMakesTheTrustAndTheNextLoginNeedsNoPassword) {
    zoneDrive("5.00");
    // With the confirmation off, both logins end at once and need no step for it.
    ASSERT_TRUE(op()->SetLoginConfirmation(1));
    ASSERT_FALSE(op()->IsTrusted());
    {
        CXWLogin dlg;
        ScriptedUser user;
        // BM_SETCHECK changes the tick without notifying the parent, so the step sends the
        // BN_CLICKED command itself. Without it the dialog would not learn of the tick before OK
        // is pressed.
        user.onDialog("tick and log in", IDC_LOGIN_PASSWORD, [](HWND d) {
            ::SendMessageA(item(d, IDC_TRUST_COMPUTER), BM_SETCHECK, BST_CHECKED, 0);
            ::SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDC_TRUST_COMPUTER, BN_CLICKED),
                           reinterpret_cast<LPARAM>(item(d, IDC_TRUST_COMPUTER)));
            ::SetDlgItemTextA(d, IDC_LOGIN_PASSWORD, kPassword);
            clickButton(d, IDOK);
        });
        EXPECT_EQ(run(dlg, user), IDOK);
        // The streamed text is evaluated only when the check fails, and then there is a first box
        // to read.
        EXPECT_TRUE(user.boxes.empty()) << user.boxes[0].text;
    }
    ASSERT_TRUE(op()->IsTrusted());
    // The zone is closed again, so that being logged in at the end proves the second login and not
    // the first.
    ASSERT_EQ(op()->Logout(nullptr), 0);

    CXWLogin dlg;
    ScriptedUser user;
    bool ticked = false, editEnabled = true;
    // The field is disabled for a trusted computer. A wrong text is put into it all the same: if
    // the dialog used it, the login would fail instead of answering IDOK.
    user.onDialog("trusted", IDC_LOGIN_PASSWORD, [&](HWND d) {
        ticked = trustTicked(d);
        editEnabled = ::IsWindowEnabled(item(d, IDC_LOGIN_PASSWORD));
        ::SetDlgItemTextA(d, IDC_LOGIN_PASSWORD, "not the password");
        clickButton(d, IDOK);
    });
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_TRUE(ticked);
    EXPECT_FALSE(editEnabled);
    EXPECT_TRUE(op()->IsLoggedIn());
}

TEST_F(XWLogin, UntickingTheTrustAsksAndCancelKeepsIt) {
    ASSERT_NO_FATAL_FAILURE(trustedDrive());
    CXWLogin dlg;
    ScriptedUser user;
    bool tickedAgain = false, uncheckedAfterOk = true, editEnabled = false;
    // Clears the tick first and then reports the click, so that the dialog finds the box already
    // unticked when it handles it.
    auto untick = [](HWND d) {
        ::SendMessageA(item(d, IDC_TRUST_COMPUTER), BM_SETCHECK, 0, 0);
        clickButton(d, IDC_TRUST_COMPUTER);
    };
    // The sequence runs twice. The first time the question is cancelled and the tick must return;
    // the second time it is accepted, and the trust must be gone and the password field usable.
    user.onDialog("untick", IDC_LOGIN_PASSWORD, untick);
    user.answerBox("revoke the trust", IDCANCEL);
    user.onDialog("kept", IDC_LOGIN_PASSWORD, [&](HWND d) {
        tickedAgain = trustTicked(d);
        untick(d);
    });
    user.answerBox("revoke the trust", IDOK);
    user.onDialog("revoked", IDC_LOGIN_PASSWORD, [&](HWND d) {
        // Despite its name the variable holds the ticked state, so false is the expected value.
        uncheckedAfterOk = trustTicked(d);
        editEnabled = ::IsWindowEnabled(item(d, IDC_LOGIN_PASSWORD));
        clickButton(d, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(tickedAgain);
    EXPECT_FALSE(uncheckedAfterOk);
    EXPECT_TRUE(editEnabled);
    EXPECT_FALSE(op()->IsTrusted());
    ASSERT_EQ(user.boxes.size(), 2u);
    EXPECT_EQ(user.boxes[0].caption, "Quillmark+");
}

TEST_F(XWLogin, TheHintPanelShowsTheDrivesHintLiterallyBelowTheDialog) {
    // The flag is static and outlives a dialog. It must be false here, because the first rectangle
    // is taken as the size without the panel and the first click is meant to open it.
    ASSERT_FALSE(CXWLogin::IsHintShown());
    zoneDrive("4.30");
    // Old and new password are the same, so the call changes only the hint.
    ASSERT_EQ(op()->ChangePassword(kPassword, kPassword, "Tom & Jerry"), 0);
    CXWLogin dlg;
    ScriptedUser user;
    CRect initial, extended, panel, restored;
    std::string hint;
    bool visible = false;
    // Three steps on the same dialog: measure and open the panel, measure both windows and close
    // it, then measure again. Each click comes after the measuring, so a rectangle shows the state
    // left by the step before.
    user.onDialog("hint", IDC_LOGIN_PASSWORD, [&](HWND d) {
        initial = rectOf(d);
        clickButton(d, IDC_HINT);
    });
    user.onDialog("out", IDC_LOGIN_PASSWORD, [&](HWND d) {
        extended = rectOf(d);
        visible = dlg.m_hintPanel.IsWindowVisible();
        panel = rectOf(dlg.m_hintPanel.GetSafeHwnd());
        hint = dlgtest::itemText(dlg.m_hintPanel.GetSafeHwnd(), IDC_HINT);
        clickButton(d, IDC_HINT);
    });
    user.onDialog("back", IDC_LOGIN_PASSWORD, [&](HWND d) {
        restored = rectOf(d);
        clickButton(d, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(visible);
    // The label shows "&&" as one literal "&".
    EXPECT_EQ(hint, "Tom && Jerry");
    // The panel overlaps the dialog by 3 pixels: with a lower edge at 400 it would start at 397.
    // The dialog itself grows until its lower edge meets the panel's.
    EXPECT_EQ(panel.top, initial.bottom - 3);
    EXPECT_EQ(extended.bottom, panel.bottom);
    EXPECT_EQ(restored, initial);
    EXPECT_FALSE(CXWLogin::IsHintShown());
}

// Ids of the settings dialog and its device page.
constexpr int kSettingsFormat = 1044;
constexpr int kSlider = 1056;

// The steps that set a zone size of zero on the settings' device page, accept the format and
// dismiss the end of the zone.
void formatWithoutZone(ScriptedUser& user) {
    // Returns true only after OK was clicked, and false as long as no settings dialog shows the
    // page with the slider.
    user.then("size zero", [] {
        for (HWND h : dlgtest::dialogsWithChild(kSettingsFormat)) {
            HWND page = logintest::visiblePageWith(h, kSlider);
            if (!page)
                continue;
            // TBM_SETPOS moves the slider without a notification, so the end of the scrolling is
            // sent to the page by hand. Otherwise the page would not hear of the new size.
            HWND slider = ::GetDlgItem(page, kSlider);
            ::SendMessageA(slider, TBM_SETPOS, TRUE, 0);
            ::SendMessageA(page, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(slider));
            // OK belongs to the settings dialog h, not to the page inside it.
            clickButton(h, IDOK);
            return true;
        }
        return false;
    });
    // The boxes are queued in the order in which they appear: the two questions are accepted, then
    // the success and the closing message are dismissed.
    user.answerBox("Are you sure you do not want a secured area?", IDOK);
    user.answerBox("Formatting the disk will erase all data", IDOK);
    user.answerBox("Format successful", IDCANCEL);
    user.answerBox("No Privacy Zone.\nThe application will now terminate.", IDCANCEL);
}

TEST_F(XWLogin, AZoneLockedBeforehandEndsTheDialogAtOk) {
    zoneDrive("4.30");
    // Five failures mean that the zone is already locked before the dialog opens. Even the right
    // password then ends the login, without the reformat offer that the fifth failure itself
    // brings.
    ASSERT_EQ(qmtest::runQmsim("drive state stick failed_attempts=5").status, 0);
    CXWLogin dlg;
    ScriptedUser user;
    enter(user, kPassword);
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(user.boxes.empty());
    EXPECT_FALSE(op()->IsLoggedIn());
}

TEST_F(XWLogin, TheReformatOfferOpensTheSettingsInFormatModeAndCancelThereEndsTheLogin) {
    zoneDrive("4.30");
    ASSERT_EQ(qmtest::runQmsim("drive state stick failed_attempts=4").status, 0);
    CXWLogin dlg;
    ScriptedUser user;
    bool formatButtonHidden = false;
    // This fifth failure locks the zone. Accepting the offer leads straight to the settings, so no
    // step clicks the settings button.
    enter(user, "wrong");
    user.answerBox("maximum number of incorrect attempts", IDOK);
    user.onDialog("settings", kSettingsFormat, [&](HWND h) {
        // In this mode the settings have no visible format button of their own; here OK is what
        // starts the format.
        formatButtonHidden = !::IsWindowVisible(item(h, kSettingsFormat));
        clickButton(h, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(formatButtonHidden);
    EXPECT_FALSE(op()->IsLoggedIn());
}

TEST_F(XWLogin, AReformatWithoutZoneEndsTheLoopWithZero) {
    zoneDrive("4.30");
    ASSERT_EQ(qmtest::runQmsim("drive state stick failed_attempts=4").status, 0);
    CXWLogin dlg;
    ScriptedUser user;
    enter(user, "wrong");
    user.answerBox("maximum number of incorrect attempts", IDOK);
    formatWithoutZone(user);
    // 0 differs from both IDOK and IDCANCEL, so a caller can tell a vanished zone from a finished
    // or cancelled login.
    EXPECT_EQ(run(dlg, user), 0);
    // Fatal on purpose: back() on an empty vector is undefined.
    ASSERT_FALSE(user.boxes.empty());
    EXPECT_EQ(user.boxes.back().caption, "Quillmark+");
    EXPECT_FALSE(hasZone());
}

TEST_F(XWLogin, CancelInTheSettingsKeepsTheLogin) {
    zoneDrive("4.30");
    CXWLogin dlg;
    ScriptedUser user;
    bool stillOpen = false;
    user.onDialog("settings", IDC_LOGIN_PASSWORD, [](HWND d) { clickButton(d, IDC_SETTINGS); });
    user.onDialog("cancel settings", kSettingsFormat, [](HWND h) { clickButton(h, IDCANCEL); });
    user.onDialog("after", IDC_LOGIN_PASSWORD, [&](HWND d) {
        stillOpen = ::IsWindowVisible(d);
        ::SetDlgItemTextA(d, IDC_LOGIN_PASSWORD, kPassword);
        clickButton(d, IDOK);
    });
    // This test does not turn the confirmation off, so it has to be answered before the run can
    // end.
    user.onDialog("confirmation", IDC_MESSAGE_TEXT, [](HWND d) { clickButton(d, IDOK); });
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(op()->IsLoggedIn());
}

TEST_F(XWLogin, OkInTheSettingsReappliesTheTextsInTheChosenLanguage) {
    // The languages are added to the machine first and reloaded afterwards, so that the settings
    // can offer German (0x0407) beside English (0x0409).
    machine().editProfile([](qmsim::Profile& p) { p.installedLanguages = {"0409", "0407"}; });
    logintest::reloadLanguages();
    zoneDrive("4.30");
    CXWLogin dlg;
    ScriptedUser user;
    std::string before, after;
    user.onDialog("settings", IDC_LOGIN_PASSWORD, [&](HWND d) {
        before = dlgtest::itemText(d, IDOK);
        clickButton(d, IDC_SETTINGS);
    });
    user.onDialog("choose German", kSettingsFormat, [&](HWND h) {
        // The combo box is looked for on the page that is visible when the settings open.
        HWND page = logintest::visiblePageWith(h, IDC_LANGUAGE_COMBO);
        ASSERT_NE(page, nullptr);
        HWND combo = ::GetDlgItem(page, IDC_LANGUAGE_COMBO);
        const int n = int(::SendMessageA(combo, CB_GETCOUNT, 0, 0));
        // The entry is found by the language id stored with it, not by its text or position, so
        // the order of the list does not matter.
        for (int i = 0; i < n; ++i)
            if (::SendMessageA(combo, CB_GETITEMDATA, i, 0) == 0x0407)
                ::SendMessageA(combo, CB_SETCURSEL, i, 0);
        clickButton(h, IDOK);
    });
    user.onDialog("after", IDC_LOGIN_PASSWORD, [&](HWND d) {
        after = dlgtest::itemText(d, IDOK);
        clickButton(d, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    CString german;
    // The expected text comes from the German strings themselves. The comparison with the earlier
    // text below then rules out that both are the same English one.
    CLangStrings::LoadStringIn(91, 0x0407, german);
    EXPECT_EQ(before, "Login");
    EXPECT_EQ(after, std::string(german));
    EXPECT_NE(after, before);
    logintest::reloadLanguages();
}

TEST_F(XWLogin, ARefusedTokenRevokesTheTrustAndAsksForThePassword) {
    ASSERT_NO_FATAL_FAILURE(trustedDrive());
    // A new password makes the drive refuse the token of the old one.
    ASSERT_EQ(op()->ChangePassword(kPassword, "renewed", ""), 0);
    // The computer still counts as trusted although the drive no longer accepts its token. The
    // mismatch shows only when a login is tried.
    ASSERT_TRUE(op()->IsTrusted());
    CXWLogin dlg;
    ScriptedUser user;
    bool ticked = true, editEnabled = false;
    // OK is pressed with nothing typed, so the login relies on the trust alone.
    user.onDialog("trusted login", IDC_LOGIN_PASSWORD, [](HWND d) { clickButton(d, IDOK); });
    user.answerBox("Failed to enable access to the privacy zone", IDCANCEL);
    user.onDialog("after", IDC_LOGIN_PASSWORD, [&](HWND d) {
        ticked = trustTicked(d);
        editEnabled = ::IsWindowEnabled(item(d, IDC_LOGIN_PASSWORD));
        clickButton(d, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_FALSE(ticked);
    EXPECT_TRUE(editEnabled);
    EXPECT_FALSE(op()->IsTrusted());
    // One box only: the trust is dropped without the question that unticking the box brings.
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].caption, "Quillmark+");
}

TEST_F(XWLogin, ASettingsReformatThatRemovedTheZoneEndsTheLoopWithZero) {
    zoneDrive("4.30");
    CXWLogin dlg;
    ScriptedUser user;
    user.onDialog("settings", IDC_LOGIN_PASSWORD, [](HWND d) { clickButton(d, IDC_SETTINGS); });
    // Here the format starts from the settings' own button, which is visible when they are opened
    // from the login dialog. The remaining steps are those of the locked zone.
    user.onDialog("format", kSettingsFormat, [](HWND h) { clickButton(h, kSettingsFormat); });
    formatWithoutZone(user);
    EXPECT_EQ(run(dlg, user), 0);
    EXPECT_FALSE(hasZone());
}

// Adds nothing to the login fixture; it only groups the panel's keyboard test under its own name.
class XWLoginHint : public XWLogin {};

TEST_F(XWLoginHint, EnterAndEscapeInThePanelNeitherLogInNorClose) {
    ASSERT_FALSE(CXWLogin::IsHintShown());
    zoneDrive("4.30");
    CXWLogin dlg;
    // A login the keys started would leave its box unanswered and end the run with a failure.
    ScriptedUser user(30);
    bool stillOpen = false, panelVisible = false;
    // The wrong password is entered beforehand, so that a login started by a key would show itself
    // through a box.
    user.onDialog("hint", IDC_LOGIN_PASSWORD, [](HWND d) {
        ::SetDlgItemTextA(d, IDC_LOGIN_PASSWORD, "wrong");
        clickButton(d, IDC_HINT);
    });
    // The keys are posted, not sent, so that they pass through the message loop, where dialog keys
    // are handled. Return goes to the panel and to its label, Escape to the panel alone.
    user.onDialog("keys in the panel", IDC_LOGIN_PASSWORD, [&](HWND) {
        HWND panel = dlg.m_hintPanel.GetSafeHwnd();
        ::PostMessageA(panel, WM_KEYDOWN, VK_RETURN, 0);
        ::PostMessageA(panel, WM_KEYDOWN, VK_ESCAPE, 0);
        ::PostMessageA(::GetDlgItem(panel, IDC_HINT), WM_KEYDOWN, VK_RETURN, 0);
    });
    user.onDialog("after", IDC_LOGIN_PASSWORD, [&](HWND d) {
        stillOpen = ::IsWindowVisible(d);
        panelVisible = dlg.m_hintPanel.IsWindowVisible();
        // Closes the panel again, so that the static flag is false when the next test begins.
        clickButton(d, IDC_HINT);
    });
    user.onDialog("cancel", IDC_LOGIN_PASSWORD, [](HWND d) { clickButton(d, IDCANCEL); });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(panelVisible);
    EXPECT_TRUE(user.boxes.empty()) << "a login was attempted";
    EXPECT_FALSE(CXWLogin::IsHintShown());
}

// For the confirmation dialog on its own: it is run directly, with a drive attached but without a
// login before it.
class XWLoginSuccessful : public XWLogin {};

TEST_F(XWLoginSuccessful, AnUntickedBoxWritesZero) {
    zoneDrive("4.30");
    // Starts from 1, so that the 0 at the end must have been written by OK. Leaving the box
    // unticked thus turns the message back on.
    ASSERT_TRUE(op()->SetLoginConfirmation(1));
    CXWLoginSuccessful dlg;
    ScriptedUser user;
    std::string check;
    user.onDialog("ok", IDC_MESSAGE_TEXT, [&](HWND d) {
        check = dlgtest::itemText(d, IDC_SHOW_NEXT_TIME);
        clickButton(d, IDOK);
    });
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_EQ(check, "Don't show this message next time.");
    EXPECT_EQ(op()->GetLoginConfirmation(), 0u);
}

} // namespace
