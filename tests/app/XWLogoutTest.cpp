// The logout dialog as the main dialog runs it (modeless, its own modal loop): OK logs out,
// Cancel keeps the zone open, the ticked box stores the wish, a confirmed wish makes the hidden
// dialog log out by itself, and a busy drive is retried five times a second apart before the
// busy message, after which a hidden dialog ends by itself.
#include "XWLogout.h"

#include "DialogsMachine.h"
#include "LoginDialogsTestSupport.h"
#include "ResourceSymbols.h"
#include "ScriptedUser.h"
#include "XWOp.h"
#include "qmplatform/testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dlgtest::kPassword;
using dlgtest::ScriptedUser;

using logintest::clickButton;
using logintest::item;

class XWLogout : public dlgtest::DialogsMachineTest {
protected:
    void TearDown() override {
        m_busyFile.close();
        DialogsMachineTest::TearDown();
    }
    // A drive with a zone, logged in.
    void loggedInDrive() {
        attachDrive(xwoptest::driveProfile("5E55104A11CE0D01", "4.30"), "16M");
        ASSERT_EQ(op()->Login(kPassword, nullptr), 0);
        ASSERT_TRUE(op()->IsLoggedIn());
    }
    // As the main dialog does: created modeless, shown unless the drive confirms by itself,
    // its modal loop run, destroyed.
    int run(ScriptedUser& user, bool* shown = nullptr) {
        CXWLogout dlg;
        if (!dlg.Create(CXWLogout::IDD, nullptr)) {
            ADD_FAILURE() << "the dialog was not created";
            return -1;
        }
        const bool show = op()->GetLogoutConfirmation() == 0;
        if (show)
            dlg.ShowWindow(SW_SHOW);
        user.start();
        const int answer = dlg.RunModalLoop();
        user.stop();
        if (shown)
            *shown = dlg.IsWindowVisible();
        dlg.DestroyWindow();
        EXPECT_TRUE(user.done()) << "steps left: " << user.pending();
        return answer;
    }
    void holdVolume() {
        const char letter = op()->GetDriveLetter();
        ASSERT_NE(letter, 0);
        ASSERT_TRUE(m_busyFile.open(letter, "open.txt"));
    }

    logintest::BusyFile m_busyFile;
};

TEST_F(XWLogout, OkLogsOutAndAnUntickedBoxWritesNothing) {
    loggedInDrive();
    ASSERT_TRUE(op()->SetLogoutConfirmation(0));
    ScriptedUser user;
    std::string text, caption;
    user.onDialog("ok", IDC_LOGOUT_TEXT, [&](HWND d) {
        text = dlgtest::itemText(d, IDC_LOGOUT_TEXT);
        caption = dlgtest::windowText(d);
        clickButton(d, IDOK);
    });
    EXPECT_EQ(run(user), IDOK);
    EXPECT_EQ(text.rfind("You are about to logout of the Privacy Zone.\n", 0), 0u) << text;
    EXPECT_EQ(caption, "Quillmark+ Logout");
    EXPECT_FALSE(op()->IsLoggedIn());
    EXPECT_EQ(op()->GetLogoutConfirmation(), 0u);
    EXPECT_TRUE(user.boxes.empty());
}

TEST_F(XWLogout, ATickedBoxStoresTheWish) {
    loggedInDrive();
    ScriptedUser user;
    user.onDialog("tick and ok", IDC_LOGOUT_TEXT, [&](HWND d) {
        ::SendMessageA(item(d, IDC_SHOW_NEXT_TIME), BM_SETCHECK, BST_CHECKED, 0);
        clickButton(d, IDOK);
    });
    EXPECT_EQ(run(user), IDOK);
    EXPECT_FALSE(op()->IsLoggedIn());
    EXPECT_EQ(op()->GetLogoutConfirmation(), 1u);
}

TEST_F(XWLogout, CancelKeepsTheZoneOpen) {
    loggedInDrive();
    ScriptedUser user;
    user.onDialog("cancel", IDC_LOGOUT_TEXT, [&](HWND d) { clickButton(d, IDCANCEL); });
    EXPECT_EQ(run(user), IDCANCEL);
    EXPECT_TRUE(op()->IsLoggedIn());
}

TEST_F(XWLogout, AConfirmedWishLogsOutHiddenWithoutTheUser) {
    loggedInDrive();
    ASSERT_TRUE(op()->SetLogoutConfirmation(1));
    ScriptedUser user(60);
    bool shown = true;
    EXPECT_EQ(run(user, &shown), IDOK);
    EXPECT_FALSE(user.timedOut());
    EXPECT_FALSE(shown);
    EXPECT_FALSE(op()->IsLoggedIn());
}

TEST_F(XWLogout, ABusyDriveIsTriedSixTimesASecondApartThenTheHiddenDialogEnds) {
    loggedInDrive();
    ASSERT_TRUE(op()->SetLogoutConfirmation(1));
    holdVolume();
    ScriptedUser user;
    user.answerBox("Unable to logout the secured area.", IDCANCEL);
    qmplat::startDebugCapture();
    EXPECT_EQ(run(user), IDCANCEL);
    std::vector<std::string> lines = qmplat::takeDebugCapture();
    qmplat::stopDebugCapture();
    // The toolkit reports each logout whose volumes could not be locked.
    size_t refused = 0;
    for (const std::string& line : lines)
        refused += line.find("the volumes cannot be locked") != std::string::npos ? 1 : 0;
    EXPECT_EQ(refused, 6u);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].text,
              "Unable to logout the secured area. Another application has an open connection to your Ferrolyn "
              "Summit. Close all applications and documents open on the Ferrolyn Summit and try again.");
    EXPECT_EQ(user.boxes[0].caption, "Error");
    EXPECT_TRUE(op()->IsLoggedIn());
}

TEST_F(XWLogout, ABusyDriveKeepsAShownDialogForAnotherTry) {
    loggedInDrive();
    ASSERT_TRUE(op()->SetLogoutConfirmation(0));
    holdVolume();
    ScriptedUser user;
    bool stillOpen = false;
    user.onDialog("ok", IDC_LOGOUT_TEXT, [&](HWND d) { clickButton(d, IDOK); });
    user.answerBox("Unable to logout the secured area.", IDCANCEL);
    user.onDialog("again", IDC_LOGOUT_TEXT, [&](HWND d) {
        stillOpen = ::IsWindowVisible(d);
        m_busyFile.close();
        clickButton(d, IDOK);
    });
    EXPECT_EQ(run(user), IDOK);
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(op()->IsLoggedIn());
}

// A logout the drive refuses (its side switch fails) is reported with the logout caption; a
// hidden dialog then ends by itself, a shown one stays.
class XWLogoutRefused : public XWLogout, public ::testing::WithParamInterface<bool> {};

TEST_P(XWLogoutRefused, IsReportedAndOnlyTheHiddenDialogEnds) {
    const bool hidden = GetParam();
    loggedInDrive();
    ASSERT_TRUE(op()->SetLogoutConfirmation(hidden ? 1 : 0));
    qmtest::ToolResult r = qmtest::runQmsim("drive fault stick 'fail private:0x0042 1 persistent'");
    ASSERT_EQ(r.status, 0) << r.output;
    ScriptedUser user;
    bool stillOpen = false;
    if (!hidden)
        user.onDialog("ok", IDC_LOGOUT_TEXT, [&](HWND d) { clickButton(d, IDOK); });
    user.answerBox("Unable to logout the secured area.", IDCANCEL);
    if (!hidden)
        user.onDialog("cancel", IDC_LOGOUT_TEXT, [&](HWND d) {
            stillOpen = ::IsWindowVisible(d);
            clickButton(d, IDCANCEL);
        });
    EXPECT_EQ(run(user), IDCANCEL);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].text, "Unable to logout the secured area.");
    EXPECT_EQ(user.boxes[0].caption, "Quillmark+ Logout");
    EXPECT_EQ(stillOpen, !hidden);
    ASSERT_EQ(qmtest::runQmsim("drive fault stick clear").status, 0);
    EXPECT_TRUE(op()->IsLoggedIn());
}

INSTANTIATE_TEST_SUITE_P(Confirmation, XWLogoutRefused, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Hidden" : "Shown");
                         });

} // namespace
