// The password change dialog over simulated drives: refused input, a change that the drive
// takes (the trust file goes), wrong old passwords counted by the application (older firmware)
// or by the drive (4.3 and later), and the lock that leads to the forced reformat.
#include "DialogsMachine.h"

#include "PasswordChangeDlg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dlgtest::ScriptedUser;

// Drives the password change dialog with scripted steps: a step fills the fields and posts OK, the
// script answers the box that follows, and a later step inspects the dialog or ends it. The
// drive's firmware version decides which counter a wrong password reaches, so tests choose "4.20"
// or "4.30" when they attach the drive. After the modal run they compare the dialog's answer and
// its lock flag with what the drive itself then accepts or reports.
constexpr int kOld = 1104;
constexpr int kNew = 1105;
constexpr int kConfirm = 1106;
constexpr int kHint = 1107;
constexpr int kFormat = 1044; // the settings dialog's Format button

class PasswordChangeDlgTest : public dlgtest::DialogsMachineTest {
protected:
    // DoModal() blocks until the dialog ends, so the script has to be started before it. A step
    // left over is a non-fatal failure, and the caller still gets the dialog's answer to check.
    INT_PTR run(CPasswordChangeDlg& dlg, ScriptedUser& user) {
        user.start();
        INT_PTR r = dlg.DoModal();
        user.stop();
        EXPECT_TRUE(user.done()) << user.pending();
        return r;
    }
    // Types the four fields and presses OK.
    static std::function<void(HWND)> typeAndOk(const char* oldPassword, const char* newPassword,
                                               const char* confirmation, const char* hint = "") {
        // The closure copies the pointers, not the texts, so the strings must live until the step
        // runs; literals and constants do. OK is posted rather than sent: a sent click would keep
        // the step inside the dialog's handler for as long as the resulting message box is open.
        return [=](HWND h) {
            ::SetDlgItemTextA(h, kOld, oldPassword);
            ::SetDlgItemTextA(h, kNew, newPassword);
            ::SetDlgItemTextA(h, kConfirm, confirmation);
            ::SetDlgItemTextA(h, kHint, hint);
            ::PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(h, IDOK)));
        };
    }
    static void cancel(HWND h) {
        ::PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(h, IDCANCEL)));
    }
};

// One refused input: the three typed texts, a text the error box must show, the id of the field
// that must have the focus afterwards, and whether the confirmation is cleared.
struct RefusalCase {
    const char* name;
    const char* oldPassword;
    const char* newPassword;
    const char* confirmation;
    const char* box;
    int focused;
    bool confirmationEmptied;
};

class PasswordChangeDlgRefusalTest : public PasswordChangeDlgTest,
                                     public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PasswordChangeDlgRefusalTest, InvalidInputIsRefusedBeforeTheDriveIsAsked) {
    const RefusalCase& c = GetParam();
    attachDrive(xwoptest::driveProfile("9A55C0DE00000001", "4.30"), "16M");
    CPasswordChangeDlg dlg;
    ScriptedUser user;
    bool focusedRight = false;
    // No case expects "?", so a look step that never runs cannot pass as a kept or a cleared
    // confirmation.
    std::string confirmationAfter = "?";
    user.onDialog("type", kOld, typeAndOk(c.oldPassword, c.newPassword, c.confirmation))
        .answerBox(c.box, IDCANCEL)
        .onDialog("look and cancel", kOld, [&](HWND h) {
            focusedRight = ::GetFocus() == ::GetDlgItem(h, c.focused);
            confirmationAfter = dlgtest::itemText(h, kConfirm);
            cancel(h);
        });
    // The IDCANCEL given to answerBox closes just the error box; the dialog's own IDCANCEL comes
    // from the last step.
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    // at() throws when no box was recorded, which fails the test instead of reading past the end.
    EXPECT_EQ(user.boxes.at(0).caption, "Error");
    EXPECT_TRUE(focusedRight) << "the field to correct has the focus";
    // With empty_old the typed "new1" must still be there, and with unconfirmed the typed "new2"
    // must be gone. With empty_new the typed confirmation is itself empty, so both outcomes look
    // the same.
    EXPECT_EQ(confirmationAfter, c.confirmationEmptied ? "" : c.confirmation);
    EXPECT_FALSE(dlg.IsLockedFlag());
    EXPECT_TRUE(opensWith(dlgtest::kPassword)) << "the drive was not asked";
}

INSTANTIATE_TEST_SUITE_P(
    PasswordChangeDlg, PasswordChangeDlgRefusalTest,
    ::testing::Values(RefusalCase{"empty_old", "", "new1", "new1", "Empty password.", kOld, false},
                      RefusalCase{"empty_new", dlgtest::kPassword, "", "", "Empty password.", kNew, false},
                      RefusalCase{"unconfirmed", dlgtest::kPassword, "new1", "new2",
                                  "Password not confirmed.", kNew, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return qmtest::caseName(info.param.name); });

TEST_F(PasswordChangeDlgTest, AChangedPasswordOpensTheZoneAndTheTrustFileGoes) {
    attachDrive(xwoptest::driveProfile("9A55C0DE00000002", "4.30"), "16M");
    // The trust is made first and asserted, so that its absence after the run can be put down to
    // the password change.
    ASSERT_TRUE(op()->CreateTrust(dlgtest::kPassword));
    CPasswordChangeDlg dlg;
    ScriptedUser user;
    user.onDialog("type", kOld, typeAndOk(dlgtest::kPassword, "fresh16", "fresh16", ""))
        .answerBox("New password successfully set.", IDCANCEL);
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_EQ(user.boxes.at(0).caption, "Quillmark+");
    EXPECT_FALSE(op()->IsTrusted());
    EXPECT_EQ(op()->GetPasswordHint(), CString("")) << "an empty hint is sent as empty text";
    // Both passwords are tried: the new one must open the zone and the old one must have stopped
    // doing so.
    EXPECT_FALSE(opensWith(dlgtest::kPassword));
    EXPECT_TRUE(opensWith("fresh16"));
}

// Firmware before 4.3: the application counts; the fifth consecutive failure locks.
TEST_F(PasswordChangeDlgTest, OlderFirmwareCountsFailuresInTheApplicationAndTheFifthLocks) {
    attachDrive(xwoptest::driveProfile("9A55C0DE00000003", "4.20"), "16M");
    CPasswordChangeDlg dlg;
    ScriptedUser user;
    // i runs from 0 to 3, giving the steps "wrong 1" to "wrong 4", each with the ordinary failure
    // box. The fifth failure is scripted apart because its box has another text.
    for (int i = 0; i < 4; ++i)
        user.onDialog("wrong " + std::to_string(i + 1), kOld, typeAndOk("nope", "new1", "new1"))
            .answerBox("Unable to set new password.", IDCANCEL); // "Try Again"
    user.onDialog("wrong 5", kOld, typeAndOk("nope", "new1", "new1"))
        .answerBox("for the fifth consecutive time", IDCANCEL);
    // No step cancels the dialog here: once the fifth box is answered, the dialog ends by itself
    // with IDCANCEL.
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(dlg.IsLockedFlag());
    EXPECT_EQ(CWrongPasswordMsgDlg::GetCounter(), 5);
}

TEST_F(PasswordChangeDlgTest, TryAgainKeepsTheDialogUsable) {
    attachDrive(xwoptest::driveProfile("9A55C0DE00000004", "4.20"), "16M");
    CPasswordChangeDlg dlg;
    ScriptedUser user;
    bool enabled = false;
    user.onDialog("wrong", kOld, typeAndOk("nope", "new1", "new1"))
        .answerBox("Unable to set new password.", IDCANCEL)
        .onDialog("right", kOld,
                  [&](HWND h) {
                      // Setting a field's text and posting WM_COMMAND work on disabled windows
                      // too, so the second attempt would succeed even if the dialog had stayed
                      // disabled. That is why the state is read explicitly, and before anything is
                      // typed.
                      enabled = ::IsWindowEnabled(h) && ::IsWindowEnabled(::GetDlgItem(h, kOld)) &&
                                ::IsWindowEnabled(::GetDlgItem(h, kHint));
                      // typeAndOk returns a step function; it is called at once here, so the check
                      // and the typing share one step.
                      typeAndOk(dlgtest::kPassword, "new1", "new1", "hint two")(h);
                  })
        .answerBox("New password successfully set.", IDCANCEL);
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(dlg.IsLockedFlag());
    EXPECT_EQ(op()->GetPasswordHint(), CString("hint two"));
}

// Firmware 4.3 and later: the drive counts; the box tells the attempts left.
TEST_F(PasswordChangeDlgTest, NewerFirmwareShowsTheDrivesRemainingAttempts) {
    attachDrive(xwoptest::driveProfile("9A55C0DE00000005", "4.30"), "16M");
    // Two failures are already on the drive and the wrong password below makes three. The box then
    // offers 2 more, which fits a limit of five: 5 - 3 = 2.
    qmtest::ToolResult r = qmtest::runQmsim("drive state stick failed_attempts=2");
    ASSERT_EQ(r.status, 0) << r.output;
    CPasswordChangeDlg dlg;
    ScriptedUser user;
    user.onDialog("wrong", kOld, typeAndOk("nope", "new1", "new1"))
        .answerBox("You may try to enter your password 2 more times. After 2 incorrect attempts", IDCANCEL)
        .onDialog("give up", kOld, [](HWND h) { cancel(h); });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_FALSE(dlg.IsLockedFlag());
    EXPECT_EQ(CWrongPasswordMsgDlg::GetCounter(), 0) << "the application's counter is not touched";
}

TEST_F(PasswordChangeDlgTest, TheLastAttemptLocksAndOkLeadsToTheForcedReformat) {
    attachDrive(xwoptest::driveProfile("9A55C0DE00000006", "4.30"), "16M");
    // With four failures stored, the single wrong password below is the fifth and reaches the
    // limit.
    qmtest::ToolResult r = qmtest::runQmsim("drive state stick failed_attempts=4");
    ASSERT_EQ(r.status, 0) << r.output;
    CPasswordChangeDlg dlg;
    ScriptedUser user;
    std::string caption;
    user.onDialog("wrong", kOld, typeAndOk("nope", "new1", "new1"))
        .answerBox("You have reached the maximum number of incorrect attempts", IDOK)
        .onDialog("forced reformat", kFormat, [&](HWND settings) {
            // IDOK on the box opens the settings dialog, which the script recognises by its Format
            // button. Its caption is copied while the window exists, and the step then cancels it
            // so that the modal run can return.
            caption = dlgtest::windowText(settings);
            ::PostMessageA(settings, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(settings, IDCANCEL)));
        });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(dlg.IsLockedFlag());
    EXPECT_EQ(caption, "Quillmark+ Format");
}

} // namespace
