// The settings dialog and its desktop page over simulated drives: the first-use welcome, the
// Change Password button, storing or not storing the desktop page's settings, the device page
// reached by Format and its answer 5, the password change ending locked (6), the hover help
// and the size values.
#include "DialogsMachine.h"

#include "AppOperations.h"
#include "GifPicture.h"
#include "SkinTestSupport.h"
#include "SystemUtils.h"
#include "XWSettingsDlg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using dlgtest::ScriptedUser;

// kFormat, kChangePassword and kVersion are children of the settings dialog itself. The steps
// below also use kFormat to recognise that dialog, which works even while the button is hidden.
// Number 1045 is used twice: on the dialog it is Change Password, on the desktop page it is the
// quick launch box, so the window passed to GetDlgItem decides which control is meant.
constexpr int kFormat = 1044;
constexpr int kChangePassword = 1045;
constexpr int kVersion = 1080;
// Desktop page.
constexpr int kQuickLaunch = 1045;
constexpr int kDesktopShortcut = 1014;
constexpr int kNoLogout = 1015;
constexpr int kNoLogin = 1016;
constexpr int kAutoStart = 1017;
constexpr int kGauge = 1022;
constexpr int kTotalSize = 1041;
constexpr int kZoneSize = 1042;
// Device page.
constexpr int kSlider = 1056;
// A child of the dialog that Change Password opens; a step waits for this id to know that dialog
// is up.
constexpr int kOldPassword = 1104;

class XWSettingsDlgTest : public dlgtest::DialogsMachineTest {
protected:
    // Runs the dialog with the scripted user; its answer.
    INT_PTR run(CXWSettingsDlg& dlg, ScriptedUser& user) {
        // The user has to be started first, because DoModal does not return until the dialog has
        // ended.
        user.start();
        INT_PTR r = dlg.DoModal();
        user.stop();
        // A step that never ran fails the test here and is named in the output. The tests below
        // lean on this: without it a step that was skipped could leave a start value that happens
        // to match. EXPECT is used because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(user.done()) << user.pending();
        return r;
    }
    // Posted, not sent: the call returns before the command is handled. A command that opens a
    // message box or ends the dialog therefore does not hold up the step that clicked.
    static void click(HWND dialog, int id) {
        ::PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
    }
};

TEST_F(XWSettingsDlgTest, DecliningTheFirstUseWelcomeEndsWithTwoBeforeTheDialogShows) {
    attachDrive(xwoptest::driveProfile("5E771A6500000001", "4.30"));
    CXWSettingsDlg dlg;
    dlg.SetFirstUse(TRUE);
    dlg.SetDevicePage(TRUE);
    ScriptedUser user;
    // Starts as the wrong answer, so the test also fails if the step below never samples it.
    bool settingsVisible = true;
    // This step comes before the answer to the box, so it looks for the settings dialog while the
    // welcome question is still open.
    user.then("welcome", [&] {
        settingsVisible = !dlgtest::dialogsWithChild(kFormat).empty();
        return true;
    });
    user.answerBox("Welcome to Quillmark+. Currently you have no Privacy Zone.", IDCANCEL);
    // 2 is the dialog's own answer for a declined welcome. It differs from IDCANCEL, which the
    // other tests get when the dialog itself is cancelled.
    EXPECT_EQ(run(dlg, user), 2);
    EXPECT_FALSE(settingsVisible) << "the settings dialog was shown before the welcome question";
    EXPECT_EQ(user.boxes.at(0).caption, "Quillmark+ Welcome");
}

TEST_F(XWSettingsDlgTest, FirstUseOpensOnTheDevicePageWithTheFormatCaption) {
    attachDrive(xwoptest::driveProfile("5E771A6500000002", "4.30"));
    CXWSettingsDlg dlg;
    dlg.SetFirstUse(TRUE);
    dlg.SetDevicePage(TRUE);
    ScriptedUser user;
    std::string caption;
    // Each flag starts as the opposite of what is expected, so that a value that was not read
    // cannot pass.
    bool formatVisible = true, deviceVisible = false, versionVisible = false;
    // The text is a shorter beginning of the same welcome question as in the test above; the
    // leading part is enough to name the box.
    user.answerBox("Welcome to Quillmark+. Currently", IDOK).onDialog("settings", kFormat, [&](HWND h) {
        caption = dlgtest::windowText(h);
        formatVisible = ::IsWindowVisible(::GetDlgItem(h, kFormat));
        // The device page is a window of its own inside the dialog, so its visibility is asked of
        // its own handle and not through an item id.
        deviceVisible = ::IsWindowVisible(dlg.m_devicePage.m_hWnd);
        versionVisible = ::IsWindowVisible(::GetDlgItem(h, kVersion));
        click(h, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_EQ(caption, "Quillmark+ Format");
    EXPECT_FALSE(formatVisible);
    EXPECT_TRUE(deviceVisible);
    EXPECT_TRUE(versionVisible);
}

// The firmware version alone decides whether the button is expected. The name only serves to label
// the test case.
struct PasswordButtonCase {
    const char* name;
    const char* firmware;
    bool shown;
};

class XWSettingsDlgPasswordButtonTest : public XWSettingsDlgTest,
                                        public ::testing::WithParamInterface<PasswordButtonCase> {};

// The second argument of attachDrive gives the drive a Privacy Zone of that size. The walk goes
// from the desktop page to the device page and back, because the button has to be hidden on the
// way and put back correctly on return.
TEST_P(XWSettingsDlgPasswordButtonTest, ChangePasswordShowsOnlyWhereTheZoneSupportsIt) {
    attachDrive(xwoptest::driveProfile("5E771A6500000003", GetParam().firmware), "16M");
    CXWSettingsDlg dlg;
    ScriptedUser user;
    // For older_zone the start values of first and afterDevicePage equal the expected ones, so
    // there it is the check in run() that shows the steps were really taken. onDevicePage starts
    // true because false is expected in both cases.
    bool first = false, afterDevicePage = false, onDevicePage = true;
    std::string caption;
    user.onDialog("desktop", kFormat,
                  [&](HWND h) {
                      first = ::IsWindowVisible(::GetDlgItem(h, kChangePassword));
                      caption = dlgtest::windowText(h);
                      click(h, kFormat);
                  })
        .onDialog("device page", kFormat,
                  [&](HWND h) {
                      onDevicePage = ::IsWindowVisible(::GetDlgItem(h, kChangePassword));
                      click(h, IDCANCEL); // back to the desktop page
                  })
        .onDialog("desktop again", kFormat, [&](HWND h) {
            afterDevicePage = ::IsWindowVisible(::GetDlgItem(h, kChangePassword));
            // The same button means something else here: on the device page reached through
            // Format, Cancel went back one page, while on the desktop page it ends the dialog.
            click(h, IDCANCEL);
        });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_EQ(caption, "Quillmark+ Settings");
    EXPECT_EQ(first, GetParam().shown);
    EXPECT_FALSE(onDevicePage);
    EXPECT_EQ(afterDevicePage, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(XWSettingsDlg, XWSettingsDlgPasswordButtonTest,
                         ::testing::Values(PasswordButtonCase{"newer_zone", "4.30", true},
                                           PasswordButtonCase{"older_zone", "2.60", false}),
                         [](const ::testing::TestParamInfo<PasswordButtonCase>& info) {
                             return qmtest::caseName(info.param.name);
                         });

// The parameter is true for leaving with OK and false for leaving with Cancel.
class XWSettingsDlgStoreTest : public XWSettingsDlgTest, public ::testing::WithParamInterface<bool> {};

TEST_P(XWSettingsDlgStoreTest, OkStoresTheConfirmationSettingsAndCancelStoresNothing) {
    const bool ok = GetParam();
    attachDrive(xwoptest::driveProfile("5E771A6500000004", "4.30"), "16M");
    // Both settings must be 0 at the start, otherwise a 1 after OK would prove nothing and the
    // Cancel case could not tell "not stored" from "already set".
    ASSERT_EQ(op()->GetLoginConfirmation(), 0u);
    ASSERT_EQ(op()->GetLogoutConfirmation(), 0u);
    CXWSettingsDlg dlg;
    ScriptedUser user;
    user.onDialog("tick", kFormat, [&](HWND h) {
        // The check boxes are children of the page, not of the dialog, so the page's handle is
        // needed to find them. BM_SETCHECK changes the tick without a BN_CLICKED to the parent.
        HWND page = dlg.m_desktopPage.m_hWnd;
        ::SendMessageA(::GetDlgItem(page, kNoLogout), BM_SETCHECK, BST_CHECKED, 0);
        ::SendMessageA(::GetDlgItem(page, kNoLogin), BM_SETCHECK, BST_CHECKED, 0);
        click(h, ok ? IDOK : IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), ok ? IDOK : IDCANCEL);
    // A ticked box is stored as 1 and means that the confirmation is switched off, so OK turns 0
    // into 1 for both settings and Cancel leaves both at 0.
    EXPECT_EQ(op()->GetLogoutConfirmation(), ok ? 1u : 0u);
    EXPECT_EQ(op()->GetLoginConfirmation(), ok ? 1u : 0u);
    if (ok) {
        EXPECT_EQ(op()->GetLanguage(), 0x0409) << "the selected language is stored on the drive";
    }
}

INSTANTIATE_TEST_SUITE_P(XWSettingsDlg, XWSettingsDlgStoreTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ok" : "cancel");
                         });

// Moves the device page's slider to `pos` and lets it go, as a drag that ends there.
void dropSlider(HWND page, int pos) {
    // TBM_SETPOS moves the thumb without telling the parent. The WM_VSCROLL that follows stands in
    // for the notification a real drag would end with; without it the page would not hear of the
    // new position.
    HWND slider = ::GetDlgItem(page, kSlider);
    ::SendMessageA(slider, TBM_SETPOS, TRUE, pos);
    ::SendMessageA(page, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, pos), reinterpret_cast<LPARAM>(slider));
}

// The path is Format to reach the device page, slider to 0, then OK. Position 0 asks for no zone
// at all, so no password is filled in and an extra question comes before the usual erase warning.
TEST_F(XWSettingsDlgTest, RemovingTheZoneFromTheDevicePageEndsWithFive) {
    attachDrive(xwoptest::driveProfile("5E771A6500000005", "4.30"), "16M");
    CXWSettingsDlg dlg;
    ScriptedUser user;
    user.onDialog("format", kFormat, [&](HWND h) { click(h, kFormat); })
        .onDialog("size zero", kFormat,
                  [&](HWND h) {
                      // The device page belongs to dlg and is driven directly; h is still the
                      // surrounding dialog, whose OK button starts the format.
                      HWND page = dlg.m_devicePage.m_hWnd;
                      dropSlider(page, 0);
                      click(h, IDOK);
                  })
        .answerBox("Are you sure you do not want a secured area?", IDOK)
        .answerBox("Formatting the disk will erase all data", IDOK)
        .answerBox("Format successful", IDCANCEL);
    // The success box is answered with IDCANCEL, as in the next test, yet here the dialog ends
    // with 5: without a zone it does not go back to the desktop page.
    EXPECT_EQ(run(dlg, user), 5);
    EXPECT_FALSE(hasZone());
}

TEST_F(XWSettingsDlgTest, ReformattingWithAZoneReturnsToTheDesktopPageWithNewSizes) {
    attachDrive(xwoptest::driveProfile("5E771A6500000006", "4.30"), "16M");
    CXWSettingsDlg dlg;
    ScriptedUser user;
    std::string zoneText;
    user.onDialog("format", kFormat, [&](HWND h) { click(h, kFormat); })
        .onDialog("bigger zone", kFormat,
                  [&](HWND h) {
                      HWND page = dlg.m_devicePage.m_hWnd;
                      // Position 50 asks for half the drive. A zone needs a password, so both
                      // password edits get the same text before OK.
                      dropSlider(page, 50);
                      ::SetDlgItemTextA(page, 1018, "pw50");
                      ::SetDlgItemTextA(page, 1019, "pw50");
                      click(h, IDOK);
                  })
        .answerBox("Formatting the disk will erase all data", IDOK)
        .answerBox("Format successful", IDCANCEL)
        .then("desktop again", [&] {
            // A step that returns false is not finished and is tried again, so this one waits for
            // the page change after the format.
            std::vector<HWND> found = dlgtest::dialogsWithChild(kFormat);
            // The Format button is hidden on the device page, so seeing it again shows that the
            // desktop page is back. Finding the dialog alone would not do, since it stays open
            // throughout.
            if (found.empty() || !::IsWindowVisible(::GetDlgItem(found.back(), kFormat)))
                return false;
            zoneText = dlgtest::itemText(dlg.m_desktopPage.m_hWnd, kZoneSize);
            click(found.back(), IDCANCEL);
            return true;
        });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    // The drive has 64 MiB, so half of it is 33554432 bytes. The drive rounds zone sizes, so the
    // expected value goes through the same rounding instead of being fixed at 32 MiB.
    EXPECT_EQ(zoneBytes(), op()->RoundZoneSize(UINT(0.5 * double(64u << 20))));
    char expected[32];
    // The text is built from the size read back from the drive, with two decimals; a zone of
    // exactly 32 MiB would read "32.00 MB".
    std::snprintf(expected, sizeof expected, "%0.2f MB", double(zoneBytes()) / 1048576.0);
    EXPECT_EQ(zoneText, expected);
}

TEST_F(XWSettingsDlgTest, AWrongPasswordThatLocksTheZoneEndsWithSix) {
    attachDrive(xwoptest::driveProfile("5E771A6500000007", "4.30"), "16M");
    // One attempt left on the drive.
    qmtest::ToolResult r = qmtest::runQmsim("drive state stick failed_attempts=4");
    // The tool's output is shown on failure, since without the prepared counter the rest of the
    // test has no meaning.
    ASSERT_EQ(r.status, 0) << r.output;
    // Four failed attempts leave one, so the single wrong entry below uses up the last and locks
    // the zone.
    ASSERT_EQ(op()->GetRemainingAttempts(), 1);
    CXWSettingsDlg dlg;
    ScriptedUser user;
    user.onDialog("change password", kFormat, [&](HWND h) { click(h, kChangePassword); })
        .onDialog("wrong old password", kOldPassword,
                  [&](HWND h) {
                      ::SetDlgItemTextA(h, kOldPassword, "wrong");
                      ::SetDlgItemTextA(h, 1105, "new1");
                      ::SetDlgItemTextA(h, 1106, "new1");
                      // The two new passwords agree, so the old one is the only thing that can be
                      // refused.
                      click(h, IDOK);
                  })
        .answerBox("You have reached the maximum number of incorrect attempts", IDCANCEL);
    // The lock ends the settings dialog too: no step closes it, and its answer is 6.
    EXPECT_EQ(run(dlg, user), 6);
}

// Capacity is in bytes; total is the exact text the desktop page has to show for it.
struct SizeCase {
    const char* name;
    uint64_t capacity;
    const char* total;
};

class XWSettingsDlgSizeTest : public XWSettingsDlgTest, public ::testing::WithParamInterface<SizeCase> {};

// The limit belongs to the kilobyte side: 8388608 bytes divided by 1024 give "8192 KB", while 9
// MiB already reads "9.00 MB".
TEST_P(XWSettingsDlgSizeTest, TheCapacityShowsInKilobytesUpToEightMebibytes) {
    attachDrive(xwoptest::driveProfile("5E771A6500000008", "4.30", GetParam().capacity));
    CXWSettingsDlg dlg;
    ScriptedUser user;
    std::string total, zone;
    user.onDialog("sizes", kFormat, [&](HWND h) {
        total = dlgtest::itemText(dlg.m_desktopPage.m_hWnd, kTotalSize);
        zone = dlgtest::itemText(dlg.m_desktopPage.m_hWnd, kZoneSize);
        click(h, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_EQ(total, GetParam().total);
    // The drive has no zone, so its size is zero in every case. The unit still follows the
    // capacity of the drive and not the size of the zone: "0 KB" on the 8 MiB drive, "0.00 MB" on
    // the larger ones.
    EXPECT_EQ(zone, GetParam().capacity > (8u << 20) ? "0.00 MB" : "0 KB");
}

INSTANTIATE_TEST_SUITE_P(XWSettingsDlg, XWSettingsDlgSizeTest,
                         ::testing::Values(SizeCase{"eight_mebibytes", 8ull << 20, "8192 KB"},
                                           SizeCase{"nine_mebibytes", 9ull << 20, "9.00 MB"},
                                           SizeCase{"sixty_four_mebibytes", 64ull << 20, "64.00 MB"}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return qmtest::caseName(info.param.name);
                         });

// The hover help: the mouse on the page (or forwarded by a check box) shows the balloon under
// the item, another item moves it, nothing hides it, a hidden box has none.
TEST_F(XWSettingsDlgTest, HoverHelpFollowsTheMouseOverTheItems) {
    attachDrive(xwoptest::driveProfile("5E771A6500000009", "4.30"));
    // This drive has no configuration flags, and so no automatic-start box to show. The fourth
    // look below depends on it.
    ASSERT_FALSE(op()->HasAnyConfigFlag()) << "the automatic-start box is hidden";
    CXWSettingsDlg dlg;
    ScriptedUser user;
    // What the balloon was like right after one mouse move. Visibility and text are recorded
    // together because the next move changes both.
    struct Look {
        bool visible;
        std::string text;
    };
    std::vector<Look> looks;
    user.onDialog("hover", kFormat, [&](HWND h) {
        CXWSettingsDesktop& page = dlg.m_desktopPage;
        // Puts the mouse two pixels inside the item's left edge at half its height. The rectangle
        // comes in screen coordinates, while WM_MOUSEMOVE carries client coordinates, hence the
        // conversion. The message is sent, not posted, so the page has dealt with it before the
        // balloon is read.
        auto moveTo = [&](int id) {
            CRect r;
            ::GetWindowRect(::GetDlgItem(page.m_hWnd, id), &r);
            page.ScreenToClient(&r);
            POINT c{r.left + 2, (r.top + r.bottom) / 2};
            ::SendMessageA(page.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(c.x, c.y));
            // The balloon may have no window yet, so its handle is tested before its visibility is
            // asked.
            looks.push_back({page.m_balloon.GetSafeHwnd() && ::IsWindowVisible(page.m_balloon.m_hWnd),
                             std::string(page.m_balloon.GetText())});
        };
        moveTo(kDesktopShortcut);
        moveTo(kNoLogout);
        moveTo(kGauge);
        // The hidden box sits between two items that have help, so its look also shows that the
        // previous balloon was taken away and that the next item brings it back.
        moveTo(kAutoStart);
        moveTo(kQuickLaunch);
        ::SendMessageA(page.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(590, 5)); // over no item
        looks.push_back(
            {::IsWindowVisible(page.m_balloon.m_hWnd) != FALSE, std::string(page.m_balloon.GetText())});
        click(h, IDCANCEL);
    });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    // Five items and one empty spot make six looks; the count has to hold before the entries are
    // indexed.
    ASSERT_EQ(looks.size(), 6u);
    EXPECT_TRUE(looks[0].visible);
    EXPECT_EQ(looks[0].text,
              "Checking this option will create a shortcut to the Quillmark+ application on your desktop.");
    EXPECT_TRUE(looks[1].visible);
    EXPECT_EQ(looks[1].text, "Checking this option will disable the logout confirmation.");
    EXPECT_EQ(looks[2].text, "The blue color indicates the disk space allocated for the Privacy Zone.");
    EXPECT_FALSE(looks[3].visible) << "the hidden automatic-start box has no help";
    EXPECT_TRUE(looks[4].visible);
    // rfind with position 0 can only match at the very start, so this checks the beginning of the
    // text and leaves its end open.
    EXPECT_EQ(
        looks[4].text.rfind(
            "Checking this option will create a shortcut to the Quillmark+ application in your quick launch",
            0),
        0u);
    EXPECT_FALSE(looks[5].visible);
}

// Automatic start on a write-protected drive: declining to lift the protection keeps the
// automatic start as it was and still stores the other settings; accepting lifts it and stores
// the automatic start too.
class XWSettingsDlgWriteProtectedTest : public XWSettingsDlgTest, public ::testing::WithParamInterface<bool> {
protected:
    // The application path is kept in CAppOperations itself and outlives the fixture. It is saved
    // before it is replaced and put back in TearDown, so later tests find the old value.
    void SetUp() override {
        XWSettingsDlgTest::SetUp();
        m_oldAppPath = CAppOperations::GetAppPath();
        CAppOperations::SetAppPath("C:\\Program Files\\Quillmark+\\Quillmark+.exe");
    }
    void TearDown() override {
        CAppOperations::SetAppPath(m_oldAppPath);
        XWSettingsDlgTest::TearDown();
    }
    CString m_oldAppPath;
};

TEST_P(XWSettingsDlgWriteProtectedTest, LiftingTheProtectionIsAskedBeforeTheAutomaticStartChanges) {
    const bool lift = GetParam();
    // A drive with a CD area has its configuration flags; its removable letter follows its CD
    // letter.
    qmsim::DriveProfile profile = xwoptest::driveProfile("5E771A650000000A", "4.52");
    // The CD area is what gives this drive its configuration flags, and with them a visible
    // automatic-start box.
    profile.cdAreaBytes = 4ull << 20;
    attachDrive(profile, "16M");
    // The letter arrives some time after the drive does. The loop waits up to 1000 times 10 ms,
    // about ten seconds, and the assertion after it catches a drive that never got one.
    for (int i = 0; i < 1000 && op()->GetDriveLetter() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(op()->GetDriveLetter(), 0);
    ASSERT_TRUE(op()->HasAnyConfigFlag());
    // The automatic start must be off at first, so that finding it on later can only come from the
    // dialog.
    ASSERT_FALSE(op()->IsLauncherPcSet());
    // Protection is switched on last, once the drive is ready, and read back before the dialog
    // opens.
    ASSERT_EQ(op()->GetDevice().configureWriteProtection(true, false), ZYK_OK);
    ASSERT_TRUE(op()->GetWriteProtection());

    CXWSettingsDlg dlg;
    ScriptedUser user;
    user.onDialog("tick", kFormat,
                  [&](HWND h) {
                      HWND page = dlg.m_desktopPage.m_hWnd;
                      // The box's own style bit is tested. IsWindowVisible would also depend on
                      // the windows around it.
                      ASSERT_TRUE(::GetWindowLongA(::GetDlgItem(page, kAutoStart), GWL_STYLE) & WS_VISIBLE);
                      ::SendMessageA(::GetDlgItem(page, kAutoStart), BM_SETCHECK, BST_CHECKED, 0);
                      ::SendMessageA(::GetDlgItem(page, kNoLogin), BM_SETCHECK, BST_CHECKED, 0);
                      ::SendMessageA(::GetDlgItem(page, kDesktopShortcut), BM_SETCHECK, BST_CHECKED, 0);
                      // Three boxes are ticked but only the automatic start needs the protection
                      // lifted; the other two show what is stored whichever way the question is
                      // answered.
                      click(h, IDOK);
                  })
        .answerBox("Cannot change the Autorun settings because the device is write protected",
                   lift ? IDOK : IDCANCEL);
    // Declining the question does not cancel the dialog: it ends with IDOK in both cases, and only
    // the last two checks below differ.
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_EQ(user.boxes.at(0).caption, "Warning");
    EXPECT_EQ(op()->GetLoginConfirmation(), 1u) << "the other settings are stored in any case";
    EXPECT_TRUE(CSystemUtils::HasDesktopShortcut());
    EXPECT_EQ(op()->GetLanguage(), 0x0409);
    EXPECT_EQ(op()->GetWriteProtection(), !lift);
    EXPECT_EQ(op()->IsLauncherPcSet(), lift);
}

INSTANTIATE_TEST_SUITE_P(XWSettingsDlg, XWSettingsDlgWriteProtectedTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "lift" : "decline");
                         });

// Enter in the device page's hint edit runs OK; Escape and the close command do nothing.
TEST_F(XWSettingsDlgTest, EnterInTheHintEditRunsOkAndEscapeIsIgnored) {
    attachDrive(xwoptest::driveProfile("5E771A650000000B", "4.30"));
    CXWSettingsDlg dlg;
    // Format mode opens the dialog on the device page, so no click on Format is needed to reach
    // the hint edit.
    dlg.SetFormatMode(TRUE);
    ScriptedUser user;
    bool stillOpen = false;
    user.onDialog("escape", kFormat,
                  [&](HWND h) {
                      // Keys are posted so that they pass through the dialog's message loop, where
                      // Enter and Escape get their meaning. Sent straight to the edit they would
                      // bypass it.
                      HWND hint = ::GetDlgItem(dlg.m_devicePage.m_hWnd, 1004);
                      ::PostMessageA(hint, WM_KEYDOWN, VK_ESCAPE, 0);
                      ::PostMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
                  })
        .onDialog("enter", kFormat,
                  [&](HWND) {
                      // Reached only if neither Escape nor the close command ended the dialog. The
                      // final IDCANCEL cannot show this, because an ordinary Escape would give the
                      // same answer.
                      stillOpen = true;
                      HWND hint = ::GetDlgItem(dlg.m_devicePage.m_hWnd, 1004);
                      ::PostMessageA(hint, WM_KEYDOWN, VK_RETURN, 0);
                  })
        // Slider at 0 on a drive without a zone: OK refuses and the dialog stays.
        .answerBox("No Privacy Zone. Use the slider", IDCANCEL)
        .onDialog("cancel", kFormat, [&](HWND h) { click(h, IDCANCEL); });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    EXPECT_TRUE(stillOpen);
}

// The language list previews the welcome text in the selected language; OK makes the choice
// current and stores it on the drive.
TEST_F(XWSettingsDlgTest, TheLanguageListPreviewsAndOkStoresTheChoice) {
    // The installed languages are changed before CLangStrings is reset and initialised again, so
    // that the new list is the one it finds.
    machine().editProfile([](qmsim::Profile& p) { p.installedLanguages = {"0409", "0407"}; });
    CLangStrings::ResetForTesting();
    CLangStrings::InitLanguages(CLangStrings::kLanguageNameId);
    CLangStrings::SetLanguage(0x0409);
    attachDrive(xwoptest::driveProfile("5E771A650000000C", "4.30"));
    CString german;
    // The expected sample is loaded up front in the second language, while 0x0409 is still the
    // current one.
    ASSERT_TRUE(CLangStrings::LoadStringIn(33, 0x0407, german));
    CXWSettingsDlg dlg;
    ScriptedUser user;
    std::string sample;
    WORD currentDuringPreview = 0;
    int entries = 0;
    user.onDialog("choose", kFormat, [&](HWND h) {
        HWND page = dlg.m_desktopPage.m_hWnd;
        HWND combo = ::GetDlgItem(page, 1095);
        entries = int(::SendMessageA(combo, CB_GETCOUNT, 0, 0));
        // The entry is picked by its language value, not by its position, so the order of the list
        // does not matter. CB_SETCURSEL sends no CBN_SELCHANGE, which is why the notification is
        // sent by hand after the loop.
        for (int i = 0; i < entries; ++i)
            if (::SendMessageA(combo, CB_GETITEMDATA, i, 0) == 0x0407)
                ::SendMessageA(combo, CB_SETCURSEL, i, 0);
        ::SendMessageA(page, WM_COMMAND, MAKEWPARAM(1095, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
        sample = dlgtest::itemText(page, 1097);
        // Read before OK is clicked: the sample has already changed while the current language
        // must not have.
        currentDuringPreview = CLangStrings::GetLanguage();
        click(h, IDOK);
    });
    EXPECT_EQ(run(dlg, user), IDOK);
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(sample, std::string(german));
    EXPECT_EQ(currentDuringPreview, 0x0409) << "a preview only";
    EXPECT_EQ(CLangStrings::GetLanguage(), 0x0407);
    EXPECT_EQ(op()->GetLanguage(), 0x0407);
    // CLangStrings keeps its state beyond this test, so it is set up again with 0x0409 as current.
    CLangStrings::ResetForTesting();
    CLangStrings::InitLanguages(CLangStrings::kLanguageNameId);
    CLangStrings::SetLanguage(0x0409);
}

// ---- the gauges ------------------------------------------------------------------------------

// A pixel of a GIF resource drawn at its natural size.
COLORREF gifPixel(UINT id, int x, int y) {
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    // The bitmap is made compatible with the screen, not with the new memory DC, which starts out
    // with a one-colour bitmap. Points asked for must lie within its 100 by 300 pixels.
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 100, 300);
    HGDIOBJ old = ::SelectObject(mem, bitmap);
    CGifPicture picture;
    // EXPECT lets the function go on after a failed load, so that the drawing objects are still
    // released below.
    EXPECT_TRUE(picture.LoadFromResource(id, "GIF"));
    picture.Draw(CDC::FromHandle(mem), 0, 0);
    COLORREF c = ::GetPixel(mem, x, y);
    ::SelectObject(mem, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    return c;
}

// The gauge rectangle of a page: its hidden static moved by (15, 5), page client coordinates.
RECT gaugeRect(HWND page) {
    // The static is hidden, but it still has a position that can be read. Two points are mapped
    // from the screen to the page, which converts both corners of the rectangle at once.
    RECT r{};
    ::GetWindowRect(::GetDlgItem(page, kGauge), &r);
    ::MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
    ::OffsetRect(&r, 15, 5);
    return r;
}

// Resource ids of the two pictures, the references the screen pixels are compared with.
constexpr UINT kEmptyGauge = 187;
constexpr UINT kFilledGauge = 188;

// A half-full drive fills 100/107 of half the desktop gauge from its top; the device page's
// gauge follows the slider on the 0 to 107 scale.
TEST_F(XWSettingsDlgTest, TheGaugesFillTheirShareFromTheTop) {
    attachDrive(xwoptest::driveProfile("5E771A650000000D", "4.30"), "32M");
    // Half of the 64 MiB drive, the share both fill heights below are worked out from.
    ASSERT_EQ(zoneBytes(), 32u << 20);
    CXWSettingsDlg dlg;
    ScriptedUser user;
    // One sampled point: y counts from the top of the gauge, shown is the colour found on screen
    // there.
    struct Probe {
        int y;
        COLORREF shown;
    };
    std::vector<Probe> desktop, device;
    int desktopFill = 0, deviceFill = 0;
    // Takes one point 8 pixels above the expected fill line and one 8 below, far enough that a
    // rounding difference of a pixel does not matter. Both windows are updated first so that
    // pending painting is done before pixels are read.
    auto probe = [](HWND top, HWND page, int fill, std::vector<Probe>& out) {
        ::UpdateWindow(top);
        ::UpdateWindow(page);
        RECT r = gaugeRect(page);
        for (int y : {fill - 8, fill + 8})
            out.push_back({y, skintest::shownPixel(page, r.left + 33, r.top + y)});
    };
    user.onDialog("desktop gauge", kFormat,
                  [&](HWND h) {
                      HWND page = dlg.m_desktopPage.m_hWnd;
                      RECT r = gaugeRect(page);
                      // 93.457... is 100 times 100/107. With a gauge 220 pixels high, half of that
                      // share is 102.8, cut to 102.
                      desktopFill = int(0.5 * 93.45794392523364 * double(r.bottom - r.top) * 0.01);
                      probe(h, page, desktopFill, desktop);
                      click(h, kFormat);
                  })
        .onDialog("device gauge", kFormat, [&](HWND h) {
            HWND page = dlg.m_devicePage.m_hWnd;
            RECT r = gaugeRect(page);
            const int pos = int(::SendMessageA(::GetDlgItem(page, kSlider), TBM_GETPOS, 0, 0));
            EXPECT_EQ(pos, 50);
            // The same height by whole-number division: 220 * 50 / 107 is 102 as well. The
            // multiplication has to come first, since 50 / 107 alone would be 0.
            deviceFill = (r.bottom - r.top) * pos / 107;
            probe(h, page, deviceFill, device);
            click(h, IDCANCEL);
        });
    // The Cancel before this only leaves the device page; this one ends the dialog from the
    // desktop page.
    user.onDialog("leave", kFormat, [&](HWND h) { click(h, IDCANCEL); });
    EXPECT_EQ(run(dlg, user), IDCANCEL);
    ASSERT_EQ(desktop.size(), 2u);
    ASSERT_EQ(device.size(), 2u);
    // In each list the first entry lies above the fill line and the second below it, in the order
    // probe() took them.
    for (const auto* probes : {&desktop, &device}) {
        const Probe& filled = (*probes)[0];
        const Probe& empty = (*probes)[1];
        // If both pictures had the same colour at this point, the comparison after it would pass
        // whichever was drawn.
        ASSERT_NE(gifPixel(kFilledGauge, 33, filled.y), gifPixel(kEmptyGauge, 33, filled.y))
            << "the two pictures differ where the test looks";
        EXPECT_EQ(filled.shown, gifPixel(kFilledGauge, 33, filled.y))
            << "above the fill line: the filled gauge";
        EXPECT_EQ(empty.shown, gifPixel(kEmptyGauge, 33, empty.y)) << "below it: the empty gauge";
    }
    EXPECT_EQ(desktopFill, deviceFill) << "100 % of the drive is 100 of the slider's 107 on both pages";
}

// A settings dialog closed while a help balloon showed: the next one shows the same item's help.
TEST_F(XWSettingsDlgTest, HoverHelpStartsAfreshInTheNextDialog) {
    attachDrive(xwoptest::driveProfile("5E771A650000000E", "4.30"));
    std::vector<bool> shownInRun;
    for (int run_ = 0; run_ < 2; ++run_) {
        // Declared inside the loop, so the first dialog is destroyed before the second is made;
        // only state kept outside the dialog could carry over.
        CXWSettingsDlg dlg;
        ScriptedUser user;
        user.onDialog("hover", kFormat, [&](HWND h) {
            CXWSettingsDesktop& page = dlg.m_desktopPage;
            CRect r;
            ::GetWindowRect(::GetDlgItem(page.m_hWnd, kNoLogin), &r);
            page.ScreenToClient(&r);
            // A different point each time, inside the same box.
            ::SendMessageA(page.m_hWnd, WM_MOUSEMOVE, 0,
                           MAKELPARAM(r.left + 2 + run_, (r.top + r.bottom) / 2));
            // The move was sent, so the balloon is already up or missing when this is read. The
            // dialog is then cancelled with the balloon still showing, which is the condition the
            // second pass needs.
            shownInRun.push_back(::IsWindowVisible(page.m_balloon.m_hWnd) != FALSE);
            click(h, IDCANCEL);
        });
        EXPECT_EQ(run(dlg, user), IDCANCEL);
    }
    EXPECT_EQ(shownInRun, (std::vector<bool>{true, true}));
}

} // namespace
