// The application's message boxes: long texts, the buttons each flag combination shows and what
// they answer, the picture, keys that cannot close a box, and the two wrong-password boxes.
#include "LangStrings.h"
#include "QJMessageBoxDlg.h"
#include "RetryCountMsgDlg.h"
#include "WrongPasswordMsgDlg.h"

#include "MachineFixture.h"
#include "SkinTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

// Copies at most 2047 characters plus the terminator, so a longer text is cut. The buffer starts
// zeroed, so a window that yields no text, or a control that was not found, gives an empty string.
std::string textOf(HWND h) {
    char text[2048] = {};
    ::GetWindowTextA(h, text, sizeof text);
    return text;
}

// Loads from language 0x0409 (US English) directly, whatever language is current. It uses EXPECT
// because ASSERT needs a void function: a failed load is recorded and the function still returns
// what s holds.
std::string englishText(UINT id) {
    CString s;
    EXPECT_TRUE(CLangStrings::LoadStringIn(id, 0x0409, s));
    return std::string(s);
}

// What the user saw in a box.
struct Seen {
    bool shown = false;
    std::string text, caption, second, ok;
    // Kept apart from the texts because look reads the text of both buttons even when one of them
    // is hidden.
    bool okVisible = false, secondVisible = false;
    CRect okRect, secondRect, textRect;
    CSize client;
};

// Runs a box modally; a thread timer inspects it once it shows and then clicks a button.
// Bounded in real time: past the bound WM_QUIT ends the modal loop and the test fails.
class ModalRun {
public:
    // Keeps a reference, so the box must outlive the run. clickId is the control id of the button
    // to click, which is not necessarily the answer the box gives: IDCANCEL stands for the second
    // button whatever its caption.
    ModalRun(CQJMessageBoxDlg& box, int clickId) : m_box(box), m_click(clickId) {}
    // Optional. Called inside the modal loop after seen is filled and before the click is posted,
    // so it may repaint or change the box without altering what seen recorded.
    std::function<void(CQJMessageBoxDlg&)> inspect;
    Seen seen;
    bool timedOut = false;

    // Returns what DoModal answered. m_done is not reset here, so each showing needs a fresh
    // ModalRun; with a used one the timer would neither click nor enforce the bound.
    INT_PTR run() {
        // The timer callback carries no user pointer and finds the run through this static, so it
        // has to be set before the timer starts.
        s_current = this;
        m_start = std::chrono::steady_clock::now();
        // 3 machine seconds are 3 ms at the fixture's time scale: a shorter period keeps a
        // timer always due on a slow (sanitizer) build, the queue never empties, and a
        // dialog that shows when its queue first empties never shows.
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 3000, &ModalRun::tick);
        const INT_PTR answer = m_box.DoModal();
        ::KillTimer(nullptr, timer);
        // A timer message still queued after KillTimer then finds no run and does nothing, instead
        // of using an object that may be gone.
        s_current = nullptr;
        MSG msg;
        // Removes the WM_QUIT of a timed-out run; left in the queue it would end the next modal
        // loop of this thread at once. The filter leaves other messages alone.
        while (::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        return answer;
    }

private:
    // Runs on each timer tick and acts once: it waits until the box is visible, then looks and
    // clicks, or gives up past the bound. m_done makes further ticks do nothing.
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        ModalRun* r = s_current;
        if (!r || r->m_done)
            return;
        // Null until DoModal has created the window; such ticks only check the time.
        HWND h = r->m_box.GetSafeHwnd();
        if (h && ::IsWindowVisible(h)) {
            // Set before inspect runs, because an inspect that dispatches messages could let the
            // next tick in and click a second time.
            r->m_done = true;
            r->look(h);
            // The click after it is posted, not sent: the callback returns before the box closes,
            // and messages that inspect posted stay ahead of the click in the queue.
            if (r->inspect)
                r->inspect(r->m_box);
            ::PostMessageA(::GetDlgItem(h, r->m_click), BM_CLICK, 0, 0);
        } else if (std::chrono::steady_clock::now() - r->m_start > std::chrono::seconds(30)) {
            // Measured on the real steady clock because timer periods here run in scaled machine
            // time. m_done keeps WM_QUIT from being posted again on later ticks.
            r->m_done = true;
            r->timedOut = true;
            ::PostQuitMessage(99);
        }
    }
    // Fills seen from the live window by control id: 1086 is the message text, IDOK the first
    // button and IDCANCEL the second.
    void look(HWND h) {
        seen.shown = true;
        seen.caption = textOf(h);
        seen.text = textOf(::GetDlgItem(h, 1086));
        seen.ok = textOf(::GetDlgItem(h, IDOK));
        seen.second = textOf(::GetDlgItem(h, IDCANCEL));
        seen.okVisible = ::IsWindowVisible(::GetDlgItem(h, IDOK));
        seen.secondVisible = ::IsWindowVisible(::GetDlgItem(h, IDCANCEL));
        seen.okRect = skintest::rectIn(m_box, ::GetDlgItem(h, IDOK));
        seen.secondRect = skintest::rectIn(m_box, ::GetDlgItem(h, IDCANCEL));
        seen.textRect = skintest::rectIn(m_box, ::GetDlgItem(h, 1086));
        CRect client;
        ::GetClientRect(h, &client);
        seen.client = client.Size();
    }

    // One slot for the whole class, so runs cannot be nested: an inner run would leave it null for
    // the outer one.
    static inline ModalRun* s_current = nullptr;
    CQJMessageBoxDlg& m_box;
    int m_click;
    bool m_done = false;
    std::chrono::steady_clock::time_point m_start;
};

// The current language and the wrong-password counter are static, so both are reset before and
// after each test; otherwise a test would depend on those that ran before it.
class MessageBoxFixture : public qmtest::MachineTest {
protected:
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        CLangStrings::ResetForTesting();
        CLangStrings::InitLanguages(76);
        CWrongPasswordMsgDlg::ResetCounter();
    }
    void TearDown() override {
        // Dispatches what the closed boxes left in the queue while the strings and the base
        // fixture are still in place.
        skintest::pump();
        CWrongPasswordMsgDlg::ResetCounter();
        CLangStrings::ResetForTesting();
        qmtest::MachineTest::TearDown();
    }
    // Changes both axes together. Call it before constructing the box whose text is to be
    // measured, as the long-text table does.
    void setDpi(uint32_t dpi) {
        machine().editProfile([&](qmsim::Profile& p) { p.dpi = p.dpiY = dpi; });
    }
};

// The empty subclasses share one set-up and give each kind of box a suite name of its own.
class QJMessageBoxDlgTest : public MessageBoxFixture {};
class WrongPasswordMsgDlgTest : public MessageBoxFixture {};
class RetryCountMsgDlgTest : public MessageBoxFixture {};

// ---- long texts ----------------------------------------------------------------------------

TEST_F(QJMessageBoxDlgTest, LongTextsCountLinesAndCharacters) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t dpi;
        bool isLong;
    } cases[] = {
        {"153_characters", std::string(153, 'x'), 96, false},
        {"154_characters", std::string(154, 'x'), 96, true},
        {"line_feed_ends_a_37_character_line", std::string(36, 'x') + "\n" + std::string(116, 'y'), 96, true},
        {"line_feed_at_the_start_counts_37", "\n" + std::string(116, 'y'), 96, true},
        {"line_feed_at_the_start_short", "\n" + std::string(115, 'y'), 96, false},
        {"line_feeds_near_line_starts_weigh_much", "a\nb\nc\nd\ne\nf", 96, true},
        {"six_line_feeds_whatever_the_length", "\n\n\n\n\n\n", 96, true},
        {"111_at_120_dpi", std::string(111, 'x'), 120, true},
        {"109_at_120_dpi", std::string(109, 'x'), 120, false},
        {"empty", "", 96, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row, so the 120 dpi rows do not affect the 96 dpi row after them.
        setDpi(c.dpi);
        CQJMessageBoxDlg box;
        box.SetMessageText(c.text.c_str(), "caption", kMbOk, 0);
        EXPECT_EQ(box.IsLongText() != FALSE, c.isLong);
    }
}

TEST_F(QJMessageBoxDlgTest, SixLineFeedsMakeALongTextFiveDoNot) {
    // Line feeds at the ends of a 37-character line weigh little: 31 + 6 characters weigh 58,
    // 32 + 5 weigh 52; only the count of breaks tells them apart.
    CQJMessageBoxDlg box;
    // The six feeds at indexes 31 to 36 add 6 + 5 + 4 + 3 + 2 + 1 = 21 to 37 characters, hence 58.
    // That is far below 154, so the length rule alone would call this text short.
    box.SetMessageText((std::string(31, 'x') + std::string(6, '\n')).c_str(), "c", kMbOk, 0);
    EXPECT_TRUE(box.IsLongText());
    // Uses the same box again, so a new text must also replace the earlier verdict.
    box.SetMessageText((std::string(32, 'x') + std::string(5, '\n')).c_str(), "c", kMbOk, 0);
    EXPECT_FALSE(box.IsLongText());
}

// ---- showing and answering ------------------------------------------------------------

TEST_F(QJMessageBoxDlgTest, ButtonFlagsChooseTheButtonsAndTheirAnswers) {
    struct Case {
        const char* name;
        int flags;
        int click;
        bool okShown;
        const char* second;
        INT_PTR answer;
    } cases[] = {
        {"cancel_only", kMbCancel, IDCANCEL, false, "Cancel", IDCANCEL},
        {"ok_only_on_the_second_button", kMbOk, IDCANCEL, false, "   OK   ", IDCANCEL},
        {"ok_and_cancel_ok", kMbOkCancel, IDOK, true, "Cancel", IDOK},
        {"ok_and_cancel_cancel", kMbOkCancel, IDCANCEL, true, "Cancel", IDCANCEL},
        {"no_flags_shows_both", 0, IDOK, true, "Cancel", IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQJMessageBoxDlg box;
        box.SetMessage(57, 34, c.flags, kMbPictureQuestion);
        ModalRun run(box, c.click);
        EXPECT_EQ(run.run(), c.answer);
        // Fatal, because after a timeout the answer and the captured state say nothing about the
        // buttons.
        ASSERT_FALSE(run.timedOut);
        ASSERT_TRUE(run.seen.shown);
        EXPECT_EQ(run.seen.text, englishText(57));
        EXPECT_EQ(run.seen.caption, "Warning");
        EXPECT_TRUE(run.seen.secondVisible);
        EXPECT_EQ(run.seen.second, c.second);
        EXPECT_EQ(run.seen.okVisible, c.okShown);
        // Caption and place of the first button matter only when it is visible.
        if (c.okShown) {
            EXPECT_EQ(run.seen.ok, "   OK   ");
            EXPECT_EQ(run.seen.okRect.right, run.seen.secondRect.left - 8)
                << "OK stands 8 pixels left of Cancel";
            EXPECT_EQ(run.seen.okRect.top, run.seen.secondRect.top);
        }
    }
}

TEST_F(QJMessageBoxDlgTest, TheSecondButtonIsAnchoredToTheBottomRightCorner) {
    CQJMessageBoxDlg box;
    box.SetMessageText("Short.", "Caption", kMbOkCancel, 0);
    ModalRun run(box, IDCANCEL);
    RECT frame{};
    // The frame is read inside the run because GetStyle needs the live window. The button's
    // expected edges are the client size plus the frame inset minus 10.
    run.inspect = [&](CQJMessageBoxDlg& b) { frame = qmplat::frameInsets(b.GetStyle()); };
    EXPECT_EQ(run.run(), IDCANCEL);
    ASSERT_TRUE(run.seen.shown);
    EXPECT_EQ(run.seen.client, CSize(342, 121)) << "the short background";
    EXPECT_EQ(run.seen.secondRect.right, 342 + frame.right - 10);
    EXPECT_EQ(run.seen.secondRect.bottom, 121 + frame.bottom - 10);
    // Without a picture the text starts at x = 6; with one it starts at 55, as the picture tests
    // check.
    EXPECT_EQ(run.seen.textRect, CRect(6, 6, 243, 91));
}

TEST_F(QJMessageBoxDlgTest, ALongTextGetsTheTallBackground) {
    CQJMessageBoxDlg box;
    // Message 88 is long enough for the tall layout: the client area becomes 340 by 168 instead of
    // 342 by 121, and the text gets 132 pixels of height instead of 85.
    box.SetMessage(88, 35, kMbOkCancel, kMbPictureError);
    ModalRun run(box, IDOK);
    EXPECT_EQ(run.run(), IDOK);
    ASSERT_TRUE(run.seen.shown);
    EXPECT_TRUE(box.m_bLongText);
    EXPECT_EQ(run.seen.client, CSize(340, 168));
    EXPECT_EQ(run.seen.textRect, CRect(55, 6, 244, 138)) << "beside the picture";
}

// Compares one pixel, (27, 16), in three drawings: a box with the picture, a box without it, and
// the background alone drawn on a canvas.
TEST_F(QJMessageBoxDlgTest, ThePictureIsDrawnAtItsPlace) {
    COLORREF withPicture = 0, without = 0;
    COLORREF background = 0;
    {
        CQJMessageBoxDlg box;
        box.SetMessageText("Error.", "Error", kMbOk, kMbPictureError);
        EXPECT_TRUE(box.m_bHasPicture);
        ModalRun run(box, IDCANCEL);
        run.inspect = [&](CQJMessageBoxDlg& b) {
            // Painted before reading, so the pixel comes from a finished drawing.
            skintest::showAndPaint(b);
            withPicture = skintest::shownPixel(b.GetSafeHwnd(), 7 + 20, 8 + 8); // inside the red disc
        };
        run.run();
        EXPECT_EQ(run.seen.textRect.left, 55);
    }
    {
        CQJMessageBoxDlg box;
        box.SetMessageText("Error.", "Error", kMbOk, 0);
        EXPECT_FALSE(box.m_bHasPicture);
        ModalRun run(box, IDCANCEL);
        run.inspect = [&](CQJMessageBoxDlg& b) {
            skintest::showAndPaint(b);
            // Without a picture the text begins at x = 6 and could cover the sampled pixel, so it
            // is emptied and the box painted again.
            b.SetDlgItemText(1086, "");
            skintest::showAndPaint(b);
            without = skintest::shownPixel(b.GetSafeHwnd(), 7 + 20, 8 + 8);
        };
        run.run();
    }
    // As large as the short box's client area. The magenta fill makes a background that failed to
    // cover the pixel show up as a mismatch.
    skintest::Canvas reference(342, 121, RGB(255, 0, 255));
    CGifPicture picture;
    ASSERT_TRUE(picture.LoadFromResource(191));
    picture.Draw(CDC::FromHandle(reference.dc()));
    background = reference.at(7 + 20, 8 + 8);
    // A margin of 80 between red and green, not an exact colour, allows for shading inside the
    // disc.
    EXPECT_GT(int(GetRValue(withPicture)), int(GetGValue(withPicture)) + 80) << "red";
    EXPECT_EQ(without, background);
}

TEST_F(QJMessageBoxDlgTest, EscapeAndCloseCannotAnswerTheBox) {
    CQJMessageBoxDlg box;
    box.SetMessageText("Question?", "Caption", kMbOkCancel, 0);
    ModalRun run(box, IDOK);
    run.inspect = [](CQJMessageBoxDlg& b) {
        // Posted before the click: were they taken, the box would answer IDCANCEL first.
        b.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0);
        b.PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    };
    EXPECT_EQ(run.run(), IDOK);
}

TEST_F(QJMessageBoxDlgTest, TextsComeFromTheCurrentLanguage) {
    // 0x0407 is German. The language is chosen before SetMessage, and the expected texts are
    // loaded for 0x0407 explicitly, so they do not depend on the current language.
    CLangStrings::SetLanguage(0x0407);
    CQJMessageBoxDlg box;
    box.SetMessage(52, 35, kMbOk, kMbPictureError);
    ModalRun run(box, IDCANCEL);
    run.run();
    CString text, caption, ok;
    CLangStrings::LoadStringIn(52, 0x0407, text);
    CLangStrings::LoadStringIn(35, 0x0407, caption);
    CLangStrings::LoadStringIn(1, 0x0407, ok);
    EXPECT_EQ(run.seen.text, std::string(text));
    EXPECT_EQ(run.seen.caption, std::string(caption));
    // Without this, a German table that merely repeated the English caption would pass.
    EXPECT_NE(run.seen.caption, "Error");
    // Searches instead of comparing because the button's caption is padded with spaces.
    EXPECT_NE(run.seen.second.find(std::string(ok)), std::string::npos);
}

// ---- wrong passwords, counted by the application ---------------------------------------

TEST_F(WrongPasswordMsgDlgTest, TheFifthWrongPasswordLocksAndLaterOnesStayLocked) {
    // Each pass builds a new box, so the count has to live in the class and not in the object.
    // Showings 1 to 4 offer another try; 5 to 7 are locked.
    for (int showing = 1; showing <= 7; ++showing) {
        SCOPED_TRACE(showing);
        CWrongPasswordMsgDlg box;
        box.ShowMessage(FALSE);
        // The click goes to the same second button each time, yet the answer changes: IDOK while
        // another try is allowed, IDCANCEL once locked.
        ModalRun run(box, IDCANCEL);
        const INT_PTR answer = run.run();
        ASSERT_TRUE(run.seen.shown);
        EXPECT_FALSE(run.seen.okVisible);
        EXPECT_EQ(CWrongPasswordMsgDlg::GetCounter(), showing);
        if (showing < 5) {
            EXPECT_EQ(run.seen.text, "Incorrect password.");
            EXPECT_EQ(run.seen.second, "Try Again");
            EXPECT_EQ(answer, IDOK) << "trying again answers IDOK";
            EXPECT_FALSE(box.IsLocked());
        } else {
            // The text is compared at the fifth showing; for the sixth and seventh the test fixes
            // only the button, the answer and the lock.
            if (showing == 5) {
                EXPECT_EQ(run.seen.text, englishText(53));
            }
            EXPECT_EQ(run.seen.second, "   OK   ");
            EXPECT_EQ(answer, IDCANCEL);
            EXPECT_TRUE(box.IsLocked());
        }
    }
    CWrongPasswordMsgDlg::ResetCounter();
    CWrongPasswordMsgDlg box;
    EXPECT_FALSE(box.IsLocked());
}

// TRUE changes the wording only: the second button still means another try and answers IDOK.
TEST_F(WrongPasswordMsgDlgTest, ThePasswordChangeFlagShowsItsOwnText) {
    CWrongPasswordMsgDlg box;
    box.ShowMessage(TRUE);
    ModalRun run(box, IDCANCEL);
    EXPECT_EQ(run.run(), IDOK);
    EXPECT_EQ(run.seen.text, "Unable to set new password.");
    EXPECT_EQ(run.seen.caption, "Error");
}

// ---- wrong passwords, counted by the drive ---------------------------------------------

class CFixedAttemptsBox : public CRetryCountMsgDlg {
public:
    explicit CFixedAttemptsBox(int remaining) : m_remaining(remaining) {}
    // Counts the calls of the override, so the test can show that the box asked for the number.
    int queries = 0;

protected:
    // Replaces the query to the drive with the number given to the constructor; zero and negative
    // numbers are passed on unchanged.
    int GetRemainingAttempts() override {
        ++queries;
        return m_remaining;
    }

private:
    int m_remaining;
};

// A positive number is quoted in the text, 0 locks, and -1 and -2 give the plain wording. The
// flag's own text takes precedence over the number, as the row with 7 shows. Only the locked box
// has two buttons, where OK and Cancel answer differently.
TEST_F(RetryCountMsgDlgTest, TheDrivesRemainingAttemptsChooseTextAndButtons) {
    struct Case {
        const char* name;
        int remaining;
        BOOL flag;
        int click;
        std::string text;
        bool locked, okShown;
        const char* second;
        INT_PTR answer;
    } cases[] = {
        {"two_left", 2, FALSE, IDCANCEL,
         "You may try to enter your password 2 more times. After 2 incorrect attempts, your Privacy Zone "
         "will "
         "be blocked.",
         false, false, "Try Again", IDOK},
        {"one_left", 1, FALSE, IDCANCEL,
         "You may try to enter your password 1 more times. After 1 incorrect attempts, your Privacy Zone "
         "will "
         "be blocked.",
         false, false, "Try Again", IDOK},
        {"locked_ok_reformats", 0, FALSE, IDOK, englishText(88), true, true, "Cancel", IDOK},
        {"locked_cancel_ends", 0, FALSE, IDCANCEL, englishText(88), true, true, "Cancel", IDCANCEL},
        {"unlimited", -1, FALSE, IDCANCEL, "Incorrect password.", false, false, "Try Again", IDOK},
        {"not_counted", -2, FALSE, IDCANCEL, "Incorrect password.", false, false, "Try Again", IDOK},
        {"many_left_password_change", 7, TRUE, IDCANCEL, "Unable to set new password.", false, false,
         "Try Again", IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFixedAttemptsBox box(c.remaining);
        // Asked before ShowMessage, so the lock must follow from the remaining attempts without a
        // showing.
        EXPECT_EQ(box.IsLocked() != FALSE, c.locked);
        box.ShowMessage(c.flag);
        ModalRun run(box, c.click);
        EXPECT_EQ(run.run(), c.answer);
        ASSERT_TRUE(run.seen.shown);
        EXPECT_EQ(run.seen.text, c.text);
        EXPECT_EQ(run.seen.caption, "Error");
        EXPECT_EQ(run.seen.okVisible, c.okShown);
        EXPECT_EQ(run.seen.second, c.second);
        EXPECT_GT(box.queries, 0);
        EXPECT_EQ(CWrongPasswordMsgDlg::GetCounter(), 0) << "the application's counter is not touched";
    }
}

} // namespace
