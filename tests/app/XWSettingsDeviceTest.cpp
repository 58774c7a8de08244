// The settings' device page over simulated drives: the slider's scale and limits, the edits
// following the slider, rounded and unrounded sizes, and Apply's questions, the reformat it
// runs and what it leaves on the drive and the computer.
#include "DialogsMachine.h"

#include "XWSettingsDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using dlgtest::ScriptedUser;

// These ids must match the controls of the dialog template that openPage loads. item() looks each
// one up through GetDlgItem, which returns null for an id the page does not have.
constexpr int kSlider = 1056;
constexpr int kPassword = 1018;
constexpr int kConfirm = 1019;
constexpr int kHint = 1004;
constexpr int kNewSize = 1043;
constexpr int kTotalSize = 1041;
constexpr int kZoneSize = 1042;
constexpr int kMaxText = 1083;

// Owns a host window and the page as its child. A test attaches its simulated drive before
// openPage, because the page's sizes, slider position and zone state are expected to be right as
// soon as the page exists. After that the tests act through window messages and read back the
// control texts, the page's members and the drive itself.
class XWSettingsDeviceTest : public dlgtest::DialogsMachineTest {
protected:
    void SetUp() override {
        DialogsMachineTest::SetUp();
        // The class stays registered for the life of the process, so RegisterClassA fails from the
        // second test on. Its result is left unchecked because CreateEx below then finds the class
        // already there.
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "DevicePageHost";
        RegisterClassA(&wc);
        ASSERT_TRUE(m_host.CreateEx(0, "DevicePageHost", "host", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr));
    }
    void TearDown() override {
        // The page goes before its parent, since destroying the host would also destroy its child
        // windows. The handle checks cover a test that stopped before either window was created.
        if (m_page.GetSafeHwnd())
            m_page.DestroyWindow();
        if (m_host.GetSafeHwnd())
            m_host.DestroyWindow();
        DialogsMachineTest::TearDown();
    }
    void openPage() { ASSERT_TRUE(m_page.Create(164, &m_host)); }

    HWND item(int id) { return ::GetDlgItem(m_page.m_hWnd, id); }
    std::string text(int id) { return dlgtest::itemText(m_page.m_hWnd, id); }
    // A mixed state, with some edits enabled and some not, fails the test here and returns false.
    // Callers can therefore treat the three edits as one switch.
    bool editsEnabled() {
        bool all = ::IsWindowEnabled(item(kPassword)) && ::IsWindowEnabled(item(kConfirm)) &&
                   ::IsWindowEnabled(item(kHint));
        bool none = !::IsWindowEnabled(item(kPassword)) && !::IsWindowEnabled(item(kConfirm)) &&
                    !::IsWindowEnabled(item(kHint));
        EXPECT_TRUE(all || none) << "the three edits go together";
        return all;
    }
    // The user moves the slider to `pos` (scroll code SB_THUMBTRACK while dragging,
    // SB_ENDSCROLL on release).
    void slide(int pos, UINT code) {
        ::SendMessageA(item(kSlider), TBM_SETPOS, TRUE, pos);
        ::SendMessageA(m_page.m_hWnd, WM_VSCROLL, MAKEWPARAM(code, pos),
                       reinterpret_cast<LPARAM>(item(kSlider)));
    }
    // The control's own visibility (the page itself is not shown in these tests).
    bool shown(int id) { return (::GetWindowLongA(item(id), GWL_STYLE) & WS_VISIBLE) != 0; }
    int sliderPos() { return int(::SendMessageA(item(kSlider), TBM_GETPOS, 0, 0)); }
    // All three texts are replaced, so leaving out the hint blanks it. SetWindowText also works on
    // disabled edits, which is why this can be called with the slider at 0.
    void type(const char* password, const char* confirmation, const char* hint = "") {
        ::SetWindowTextA(item(kPassword), password);
        ::SetWindowTextA(item(kConfirm), confirmation);
        ::SetWindowTextA(item(kHint), hint);
    }
    // A megabyte here is 1048576 bytes, shown with two decimals: 20132659 bytes gives "19.20 MB".
    static std::string megabytes(double bytes) {
        char t[64];
        std::snprintf(t, sizeof t, "%0.2f MB", bytes / 1048576.0);
        return t;
    }
    // Apply with the scripted user answering; the page's answer.
    int apply(ScriptedUser& user) {
        // The scripted user has to run before Apply is called, because Apply does not return until
        // its message boxes are answered.
        user.start();
        int r = m_page.Apply();
        user.stop();
        // An answer still pending means an expected question was never asked, so each script also
        // checks which boxes appear.
        EXPECT_TRUE(user.done()) << user.pending();
        return r;
    }

    CWnd m_host;
    CXWSettingsDevice m_page;
};

// One drive size with the limits expected for it. maxSize is the capacity less 2097152 bytes, for
// example 1000000000 - 2097152 = 997902848. maxPos is the highest slider position, in percent of
// the capacity.
struct LimitCase {
    const char* name;
    uint64_t capacity;
    UINT maxSize;
    UINT maxPos;
};

// Adding WithParamInterface to the ordinary fixture gives the test GetParam while keeping the same
// windows and helpers.
class XWSettingsDeviceLimitTest : public XWSettingsDeviceTest,
                                  public ::testing::WithParamInterface<LimitCase> {};

TEST_P(XWSettingsDeviceLimitTest, TheLargestZoneLeavesTwoMebibytesAndTheSliderStopsThere) {
    const LimitCase& c = GetParam();
    attachDrive(xwoptest::driveProfile("DE71CE0000000001", "4.30", c.capacity));
    openPage();
    // The page holds the capacity in 32 bits. The 4100000256 case is above the signed range but
    // below 4294967296, so it passes only if the value is treated as unsigned throughout.
    EXPECT_EQ(m_page.m_nCapacity, UINT(c.capacity));
    EXPECT_EQ(m_page.m_nMaxSize, c.maxSize);
    EXPECT_EQ(m_page.m_nMaxPos, c.maxPos);
    EXPECT_EQ(m_page.m_nZoneState, 1) << "no Privacy Zone yet";
    EXPECT_EQ(sliderPos(), 0);
    EXPECT_FALSE(editsEnabled()) << "nothing to type at size 0";
    EXPECT_FALSE(shown(kMaxText));

    // Dragged to the top, the slider snaps back to the highest position allowed.
    slide(107, SB_THUMBTRACK);
    // 107 lies above every maxPos in the table, and the scroll code is the dragging one, so the
    // limit has to hold before the slider is released.
    EXPECT_EQ(sliderPos(), int(c.maxPos));
    EXPECT_TRUE(shown(kMaxText));
    EXPECT_EQ(text(kMaxText), "Maximum Privacy Zone.");
}

// 62 of 64 MiB is 96.875 percent and is listed as 96; 997902848 of 1000000000 is 99.79 percent and
// is listed as 99. The middle case is listed as 98 although its ratio is above 99.9 percent, so
// plain truncation does not reproduce every entry.
INSTANTIATE_TEST_SUITE_P(XWSettingsDevice, XWSettingsDeviceLimitTest,
                         ::testing::Values(LimitCase{"one_gigabyte", 1000000000ull, 997902848u, 99u},
                                           LimitCase{"above_four_gigabytes", 4100000256ull, 4097903104u, 98u},
                                           LimitCase{"sixty_four_mebibytes", 64ull << 20, (62u << 20), 96u}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                             return qmtest::caseName(info.param.name);
                         });

TEST_F(XWSettingsDeviceTest, TheEditsFollowTheSliderAndOnlyTheReleasedSizeIsRounded) {
    attachDrive(xwoptest::driveProfile("DE71CE0000000002", "4.30"));
    openPage();
    const double capacity = double(64u << 20);
    slide(30, SB_THUMBTRACK);
    EXPECT_TRUE(editsEnabled());
    // The same arithmetic and truncation the page is expected to use: 0.3 of 67108864 is
    // 20132659.2, cut to 20132659.
    const UINT dragged = UINT(30 * 0.01 * capacity);
    EXPECT_EQ(text(kNewSize), megabytes(dragged)) << "unrounded while dragging";
    slide(30, SB_ENDSCROLL);
    const uint64_t rounded = op()->RoundZoneSize(dragged);
    // If the dragged size were already a multiple of the drive's unit, the check after the release
    // could not tell rounding from no rounding.
    ASSERT_NE(rounded, dragged) << "the drive's unit makes the two differ";
    EXPECT_EQ(text(kNewSize), megabytes(double(rounded)));
    slide(0, SB_ENDSCROLL);
    EXPECT_FALSE(editsEnabled());
    // Dragging away from 0 must enable the edits again without waiting for the release.
    slide(5, SB_THUMBTRACK);
    EXPECT_TRUE(editsEnabled());
}

TEST_F(XWSettingsDeviceTest, AnExistingZoneSetsTheSliderAndTheSizes) {
    attachDrive(xwoptest::driveProfile("DE71CE0000000003", "4.30"), "16M");
    openPage();
    EXPECT_EQ(m_page.m_nZoneState, 2);
    EXPECT_EQ(sliderPos(), 25) << "16 of 64 MiB";
    EXPECT_TRUE(editsEnabled());
    EXPECT_EQ(text(kTotalSize), "64.00 MB");
    EXPECT_EQ(text(kZoneSize), megabytes(double(zoneBytes())));
    // The current size above is read from the drive, while the new size is derived from the
    // slider: position 25 gives 16777216 bytes, which is then rounded.
    EXPECT_EQ(text(kNewSize), megabytes(double(op()->RoundZoneSize(UINT(0.25 * double(64u << 20))))));
    EXPECT_FALSE(shown(kMaxText));
}

// 8 MiB divided by 1024 gives 8192 KB. Together with the "64.00 MB" of the previous test this pins
// both units, but not the exact size at which the page switches.
TEST_F(XWSettingsDeviceTest, SmallDrivesShowKilobytes) {
    attachDrive(xwoptest::driveProfile("DE71CE0000000004", "4.30", 8ull << 20));
    openPage();
    EXPECT_EQ(text(kTotalSize), "8192 KB");
    EXPECT_EQ(text(kZoneSize), "0 KB");
}

// ---- Apply ----------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    int pos;
    const char* password;
    const char* confirmation;
    const char* box;
    int focused; // the edit that gets the focus, 0: none
};

class XWSettingsDeviceRefusalTest : public XWSettingsDeviceTest,
                                    public ::testing::WithParamInterface<RefusalCase> {};

// The drive starts without a zone, so hasZone staying false shows that the refusal came before any
// format. Apply's -1 is the answer that keeps the dialog open.
TEST_P(XWSettingsDeviceRefusalTest, InvalidInputIsRefusedAndTheDialogStays) {
    const RefusalCase& c = GetParam();
    attachDrive(xwoptest::driveProfile("DE71CE0000000005", "4.30"));
    openPage();
    slide(c.pos, SB_ENDSCROLL);
    type(c.password, c.confirmation);
    ScriptedUser user;
    user.answerBox(c.box, IDCANCEL);
    EXPECT_EQ(apply(user), -1);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].caption, "Error");
    if (c.focused) {
        EXPECT_EQ(::GetFocus(), item(c.focused));
    }
    EXPECT_FALSE(hasZone());
}

// Two empty passwords match each other, so emptiness needs its own check, reported on the password
// edit. A mismatch puts the focus on the confirmation instead, and "abc" against "ABC" shows that
// the comparison is case sensitive.
INSTANTIATE_TEST_SUITE_P(
    XWSettingsDevice, XWSettingsDeviceRefusalTest,
    ::testing::Values(RefusalCase{"no_zone_and_size_zero", 0, "", "", "Use the slider to define", 0},
                      RefusalCase{"empty_password", 30, "", "", "Empty password.", kPassword},
                      RefusalCase{"unconfirmed_password", 30, "abc", "abd", "Password not confirmed.",
                                  kConfirm},
                      RefusalCase{"case_differs", 30, "abc", "ABC", "Password not confirmed.", kConfirm}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return qmtest::caseName(info.param.name); });

// Declining this warning returns 0, unlike declining the zone removal question or the format
// without the lock, which both return -1.
TEST_F(XWSettingsDeviceTest, DecliningTheFormatWarningEndsThePageWithoutTouchingTheDrive) {
    attachDrive(xwoptest::driveProfile("DE71CE0000000006", "4.30"));
    openPage();
    slide(30, SB_ENDSCROLL);
    type("abc", "abc");
    ScriptedUser user;
    user.answerBox("Formatting the disk will erase all data", IDCANCEL);
    EXPECT_EQ(apply(user), 0);
    EXPECT_EQ(user.boxes.at(0).caption, "Quillmark+ Format Warning");
    EXPECT_FALSE(hasZone());
}

TEST_F(XWSettingsDeviceTest, AReformatCreatesTheRoundedZoneRemovesTheTrustAndResetsTheCounter) {
    attachDrive(xwoptest::driveProfile("DE71CE0000000007", "4.30"), "16M");
    ASSERT_TRUE(op()->CreateTrust(dlgtest::kPassword));
    ASSERT_TRUE(op()->IsTrusted());
    // One wrong password counted by the application.
    {
        // The counter is read through the class, not an object, so it outlives this dialog.
        // Expecting exactly 1 requires it to be 0 when the test begins; without this step the
        // final check for 0 would prove nothing.
        CWrongPasswordMsgDlg wrong;
        wrong.ShowMessage(FALSE);
        ScriptedUser user;
        user.answerBox("Incorrect password.", IDCANCEL);
        user.start();
        wrong.DoModal();
        user.stop();
        ASSERT_EQ(CWrongPasswordMsgDlg::GetCounter(), 1);
    }
    openPage();
    slide(40, SB_ENDSCROLL);
    type("n3wpass", "n3wpass", "new hint");
    ScriptedUser user;
    user.answerBox("Formatting the disk will erase all data", IDOK).answerBox("Format successful", IDCANCEL);
    EXPECT_EQ(apply(user), 0);
    // Position 40 asks for 26843545 bytes after truncation, and the drive must hold that size
    // rounded to its unit, not the raw figure.
    EXPECT_EQ(zoneBytes(), op()->RoundZoneSize(UINT(40 * 0.01 * double(64u << 20))));
    EXPECT_TRUE(opensWith("n3wpass"));
    EXPECT_EQ(op()->GetPasswordHint(), CString("new hint"));
    EXPECT_FALSE(op()->IsTrusted()) << "the old token no longer matches";
    EXPECT_EQ(CWrongPasswordMsgDlg::GetCounter(), 0);
    EXPECT_EQ(user.boxes.at(1).caption, "Format complete");
}

// No password is typed, because a size of 0 leaves nothing to protect. The removal question must
// come before the general format warning.
TEST_F(XWSettingsDeviceTest, SizeZeroWithAZoneAsksFirstAndThenRemovesTheZone) {
    attachDrive(xwoptest::driveProfile("DE71CE0000000008", "4.30"), "16M");
    openPage();
    slide(0, SB_ENDSCROLL);
    ScriptedUser user;
    user.answerBox("Are you sure you do not want a secured area?", IDOK)
        .answerBox("Formatting the disk will erase all data", IDOK)
        .answerBox("Format successful", IDCANCEL);
    EXPECT_EQ(apply(user), 0);
    EXPECT_FALSE(hasZone());
}

TEST_F(XWSettingsDeviceTest, DecliningTheZoneRemovalQuestionKeepsTheDialog) {
    attachDrive(xwoptest::driveProfile("DE71CE0000000009", "4.30"), "16M");
    openPage();
    slide(0, SB_ENDSCROLL);
    ScriptedUser user;
    user.answerBox("Are you sure you do not want a secured area?", IDCANCEL);
    EXPECT_EQ(apply(user), -1);
    EXPECT_TRUE(hasZone());
}

// A file open on the drive keeps its volumes from being locked: the busy answer offers the
// format without the lock.
class XWSettingsDeviceBusyTest : public XWSettingsDeviceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(XWSettingsDeviceBusyTest, ABusyDriveOffersTheFormatWithoutTheLock) {
    const bool proceed = GetParam();
    attachDrive(xwoptest::driveProfile("DE71CE000000000A", "4.30"), "16M");
    openPage();
    std::string path = std::string(1, op()->GetDriveLetter()) + ":\\open.txt";
    // The handle stays open across the whole Apply call and is closed only afterwards; closing it
    // earlier would let the lock succeed and the second question would not appear.
    HANDLE busy = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    slide(30, SB_ENDSCROLL);
    type("abc", "abc");
    ScriptedUser user;
    user.answerBox("Formatting the disk will erase all data", IDOK)
        .answerBox("it is recommended to close all applications", proceed ? IDOK : IDCANCEL);
    // The success box is scripted only when the format goes ahead; otherwise its unused answer
    // would fail the check in apply().
    if (proceed)
        user.answerBox("Format successful", IDCANCEL);
    EXPECT_EQ(apply(user), proceed ? 0 : -1);
    ::CloseHandle(busy);
    // Declining must leave the original 16 MiB zone, 16777216 bytes, while proceeding replaces it
    // with the rounded 30 percent.
    EXPECT_EQ(zoneBytes(), proceed ? op()->RoundZoneSize(UINT(0.3 * double(64u << 20))) : (16u << 20));
}

INSTANTIATE_TEST_SUITE_P(XWSettingsDevice, XWSettingsDeviceBusyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "proceed" : "decline");
                         });

TEST_F(XWSettingsDeviceTest, AFailedReformatShowsTheErrorAndKeepsTheDialog) {
    attachDrive(xwoptest::driveProfile("DE71CE000000000B", "4.30"), "16M");
    openPage();
    // The fault is set after the page has opened, so that it hits the reformat and not the page's
    // first reading of the drive.
    qmtest::ToolResult r = qmtest::runQmsim("drive fault stick 'fail private:0x0041 1 persistent'");
    ASSERT_EQ(r.status, 0) << r.output;
    slide(30, SB_ENDSCROLL);
    type("abc", "abc");
    ScriptedUser user;
    user.answerBox("Formatting the disk will erase all data", IDOK)
        .answerBox("Unable to create Privacy Zone.", IDCANCEL);
    EXPECT_EQ(apply(user), -1);
    // The fault is persistent, so it is cleared before opensWith uses the drive again below.
    ASSERT_EQ(qmtest::runQmsim("drive fault stick clear").status, 0);
    EXPECT_EQ(user.boxes.at(1).caption, "Quillmark+ Format");
    EXPECT_TRUE(shown(kPassword)) << "the page stays";
    EXPECT_TRUE(opensWith(dlgtest::kPassword)) << "the old zone is still there";
}

// 62 of 64 MiB is exactly the largest zone allowed at this capacity. It equals 96.875 percent, so
// the position is compared with at least the maximum rather than an exact value, and the text must
// show without any slider movement.
TEST_F(XWSettingsDeviceTest, AZoneAtTheLimitShowsTheMaximumTextAtOnce) {
    attachDrive(xwoptest::driveProfile("DE71CE000000000C", "4.30"), "62M");
    openPage();
    EXPECT_GE(sliderPos(), int(m_page.m_nMaxPos));
    EXPECT_TRUE(shown(kMaxText));
}

} // namespace
