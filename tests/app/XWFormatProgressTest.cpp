// The format progress dialog and its worker: the bar's range and positions from the worker's
// messages, a dialog the user cannot close, and real jobs on a simulated drive (a zone created,
// a busy drive answering 202 and the same dialog running the second job, the whole drive
// formatted as public zone).
#include "DialogsMachine.h"

#include "CaseNames.h"
#include "XWFormatProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dlgtest::ScriptedUser;

// The bar's control id. It is also handed to the scripted user with each step, next to the step's
// name.
constexpr int kProgressBar = 1012;

// Records the bar after each progress and end message the dialog handled.
class RecordingProgress : public CXWFormatProgress {
public:
    struct Seen {
        UINT message;
        int position;
    };
    std::vector<Seen> seen;
    // Stays -1 if WM_INITDIALOG never came through, which no real range can be mistaken for.
    int rangeHigh = -1;

    // The base class handles the message first, so the position read afterwards is what that
    // message led to. Messages are recorded in the order the dialog handled them.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        LRESULT r = CXWFormatProgress::WindowProc(message, wParam, lParam);
        if (message == WM_INITDIALOG)
            rangeHigh = int(::SendMessageA(::GetDlgItem(m_hWnd, kProgressBar), PBM_GETRANGE, FALSE, 0));
        // The handler may have ended the dialog, and then there is no bar left to ask; the window
        // handle is checked for that reason.
        if ((message == WM_FORMAT_PROGRESS || message == WM_FORMAT_END) && m_hWnd)
            seen.push_back(
                {message, int(::SendMessageA(::GetDlgItem(m_hWnd, kProgressBar), PBM_GETPOS, 0, 0))});
        return r;
    }
    std::vector<int> positions(UINT message) const {
        std::vector<int> out;
        for (const Seen& s : seen)
            if (s.message == message)
                out.push_back(s.position);
        return out;
    }
};

class XWFormatProgressTest : public dlgtest::DialogsMachineTest {};

// Without a worker the messages come from the scripted user; the exit code of a thread that
// never ran cannot be read, so the dialog answers -1.
struct RangeCase {
    const char* name;
    UINT size;
    int range;
};

class XWFormatProgressRangeTest : public XWFormatProgressTest,
                                  public ::testing::WithParamInterface<RangeCase> {};

TEST_P(XWFormatProgressRangeTest, PercentagesFillTheBarAndTheEndShowsItFull) {
    RecordingProgress dlg;
    // Set directly because Start() is not called here; the dialog takes its range from this size.
    dlg.m_thread.m_nSize = GetParam().size;
    ScriptedUser user;
    // The messages are posted, so the dialog's own loop handles them one after the other in this
    // order. 0x10000 | 70 is 0x10046, whose low 16 bits are 70 again, so the bar must stand at 70
    // and not beyond its range.
    user.onDialog("progress", kProgressBar, [](HWND h) {
        ::PostMessageA(h, WM_FORMAT_PROGRESS, 30, 0);
        ::PostMessageA(h, WM_FORMAT_PROGRESS, 0x10000 | 70, 0); // only the low 16 bits count
        ::PostMessageA(h, WM_FORMAT_END, 0, 0);
    });
    user.start();
    EXPECT_EQ(dlg.DoModal(), -1);
    user.stop();
    EXPECT_TRUE(user.done()) << user.pending();
    EXPECT_EQ(dlg.m_nRange, GetParam().range);
    EXPECT_EQ(dlg.rangeHigh, GetParam().range);
    EXPECT_EQ(dlg.positions(WM_FORMAT_PROGRESS), (std::vector<int>{30, 70}));
    // The end message fills the bar whatever the last percentage was: from 70 it goes to 100 or
    // 200.
    EXPECT_EQ(dlg.positions(WM_FORMAT_END), std::vector<int>{GetParam().range});
    EXPECT_EQ(dlg.m_nPhase, 1);
    EXPECT_EQ(dlg.m_nEnds, 1);
}

// Size 0 means a format without a zone, one phase with a range of 100. Any zone size, 8 MiB here,
// gives two phases and 200.
INSTANTIATE_TEST_SUITE_P(XWFormatProgress, XWFormatProgressRangeTest,
                         ::testing::Values(RangeCase{"format_without_zone", 0, 100},
                                           RangeCase{"zone_creation", 8u << 20, 200}),
                         [](const ::testing::TestParamInfo<RangeCase>& info) {
                             return qmtest::caseName(info.param.name);
                         });

TEST_F(XWFormatProgressTest, EscapeAltF4CloseAndCancelCommandsLeaveItOpen) {
    RecordingProgress dlg;
    ScriptedUser user;
    bool stillOpen = false;
    // Two steps: the first posts every usual way of closing a dialog, and the second can only run
    // if the dialog outlived them. The second then posts the end message, without which DoModal
    // would not return. The lParam 0x20000000 is the bit that marks Alt as held down for F4.
    user.onDialog("keys", kProgressBar,
                  [](HWND h) {
                      HWND bar = ::GetDlgItem(h, kProgressBar);
                      ::PostMessageA(bar, WM_KEYDOWN, VK_ESCAPE, 0);
                      ::PostMessageA(h, WM_KEYDOWN, VK_RETURN, 0);
                      ::PostMessageA(h, WM_SYSKEYDOWN, VK_F4, 0x20000000);
                      ::PostMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
                      ::PostMessageA(h, WM_COMMAND, IDCANCEL, 0);
                      ::PostMessageA(h, WM_CLOSE, 0, 0);
                  })
        .onDialog("still open", kProgressBar, [&](HWND h) {
            stillOpen = true;
            ::PostMessageA(h, WM_FORMAT_END, 0, 0);
        });
    user.start();
    EXPECT_EQ(dlg.DoModal(), -1);
    user.stop();
    EXPECT_TRUE(stillOpen) << "a key or a close command ended the dialog";
    EXPECT_TRUE(user.done()) << user.pending();
}

TEST_F(XWFormatProgressTest, AFailureMessageEndsTheDialogAtOnce) {
    RecordingProgress dlg;
    ScriptedUser user;
    // Progress is posted after the failure to show that the dialog has already gone: the 50 is
    // never recorded, and no end is counted.
    user.onDialog("failure", kProgressBar, [](HWND h) {
        ::PostMessageA(h, WM_FORMAT_FAILED, 0, 0);
        ::PostMessageA(h, WM_FORMAT_PROGRESS, 50, 0);
    });
    user.start();
    EXPECT_EQ(dlg.DoModal(), -1);
    user.stop();
    EXPECT_TRUE(dlg.positions(WM_FORMAT_PROGRESS).empty()) << "nothing is handled after the failure";
    EXPECT_EQ(dlg.m_nEnds, 0);
}

// ---- real jobs on a drive --------------------------------------------------------------------

TEST_F(XWFormatProgressTest, AZoneIsCreatedOnTheWorkerAndTheDialogAnswersZero) {
    attachDrive(xwoptest::driveProfile("D1A10C0000000001", "4.30"));
    ASSERT_FALSE(hasZone());
    const UINT size = 16u << 20;
    RecordingProgress dlg;
    // The job is started first and the dialog shown afterwards; DoModal then answers the worker's
    // exit code, where 0 means success.
    ASSERT_TRUE(dlg.Start(dlgtest::kPassword, "the hint", size, TRUE));
    EXPECT_EQ(dlg.DoModal(), 0);
    EXPECT_EQ(dlg.m_thread.m_bRunning, 0);
    EXPECT_TRUE(dlg.m_thread.m_strPassword.IsEmpty()) << "the worker wipes the password";
    EXPECT_TRUE(hasZone());
    // The drive may not give exactly the size asked for, so the zone is compared with the rounded
    // size.
    EXPECT_EQ(zoneBytes(), op()->RoundZoneSize(size));
    EXPECT_EQ(op()->GetPasswordHint(), CString("the hint"));
    EXPECT_TRUE(opensWith(dlgtest::kPassword));
    // Percentages fill at most half of the 200 of a zone creation until the end fills it.
    EXPECT_EQ(dlg.m_nRange, 200);
    // Asserted first, because front() on an empty list is undefined.
    ASSERT_FALSE(dlg.positions(WM_FORMAT_END).empty());
    EXPECT_EQ(dlg.positions(WM_FORMAT_END).front(), 200);
    for (int p : dlg.positions(WM_FORMAT_PROGRESS))
        EXPECT_LE(p, 100);
}

TEST_F(XWFormatProgressTest, ABusyDriveAnswers202AndTheSameDialogRunsTheJobAgainWithoutTheLock) {
    attachDrive(xwoptest::driveProfile("D1A10C0000000002", "4.30"), "16M");
    char letter = op()->GetDriveLetter();
    ASSERT_NE(letter, 0);
    // An open file keeps the volume from being locked.
    std::string path = std::string(1, letter) + ":\\busy.txt";
    // The file is shared for reading and writing, so it stands in the way of the volume lock but
    // not of other opens. The handle stays open through both jobs; closing it earlier would let
    // the second one succeed for the wrong reason.
    HANDLE busy = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);

    // Differs from the existing 16 MiB, so the zone's size alone tells whether a job has changed
    // the drive.
    const UINT size = 8u << 20;
    RecordingProgress dlg;
    ASSERT_TRUE(dlg.Start(dlgtest::kPassword, "", size, TRUE));
    EXPECT_EQ(dlg.DoModal(), 202);
    EXPECT_EQ(zoneBytes(), 16u << 20) << "nothing changed";
    EXPECT_EQ(dlg.m_nPhase, 0) << "the failure ended the dialog before its end message";

    // The recorder belongs to the dialog object and would otherwise mix the first job's messages
    // into the second's.
    dlg.seen.clear();
    // The last argument is FALSE now: the job goes ahead without the lock, although the file is
    // still open.
    ASSERT_TRUE(dlg.Start(dlgtest::kPassword, "", size, FALSE));
    EXPECT_EQ(dlg.m_nPhase, 0);
    EXPECT_EQ(dlg.DoModal(), 0);
    ::CloseHandle(busy);
    EXPECT_EQ(dlg.positions(WM_FORMAT_END), std::vector<int>{200}) << "the second job starts from phase 0";
    EXPECT_EQ(zoneBytes(), op()->RoundZoneSize(size));
}

TEST_F(XWFormatProgressTest, SizeZeroFormatsTheWholeDriveAsPublicZone) {
    attachDrive(xwoptest::driveProfile("D1A10C0000000003", "4.30"), "16M");
    ASSERT_TRUE(hasZone());
    RecordingProgress dlg;
    // With size 0 there is no private zone to protect, so password and hint are empty.
    ASSERT_TRUE(dlg.Start("", "", 0, TRUE));
    EXPECT_EQ(dlg.DoModal(), 0);
    EXPECT_EQ(dlg.m_nRange, 100);
    EXPECT_EQ(dlg.positions(WM_FORMAT_END), std::vector<int>{100});
    EXPECT_FALSE(hasZone());
    EXPECT_EQ(zoneBytes(), 0u);
}

TEST_F(XWFormatProgressTest, AFailedJobAnswersItsStatus) {
    attachDrive(xwoptest::driveProfile("D1A10C0000000004", "4.30"), "16M");
    // The fault is put on the simulated drive before the worker starts and stays there until it is
    // cleared, so the job is certain to meet it.
    qmtest::ToolResult r = qmtest::runQmsim("drive fault stick 'fail private:0x0041 1 persistent'");
    ASSERT_EQ(r.status, 0) << r.output;
    RecordingProgress dlg;
    ASSERT_TRUE(dlg.Start(dlgtest::kPassword, "", 8u << 20, TRUE));
    const INT_PTR status = dlg.DoModal();
    // Cleared straight after the dialog, so that the look at the zone below is not disturbed by
    // the same fault.
    ASSERT_EQ(qmtest::runQmsim("drive fault stick clear").status, 0);
    // The exact code is left open; only the values with another meaning are ruled out: 0 for
    // success, 202 for a busy drive, STILL_ACTIVE for a worker that has not ended, and -1 for an
    // exit code that could not be read.
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 202);
    EXPECT_NE(status, STILL_ACTIVE) << "the status is read once the worker has ended";
    EXPECT_NE(status, -1);
    EXPECT_TRUE(dlg.positions(WM_FORMAT_END).empty()) << "the failure message ended it first";
    // The failed job has left the old 16 MiB zone in place.
    EXPECT_EQ(zoneBytes(), 16u << 20);
}

} // namespace
