// The balloon window: its size follows the text (one word, wrapped lines), it stands under the
// hovered control without taking the activation, it hides itself after its interval (and only
// then), and without a window it only keeps its text.
#include "BalloonWnd.h"

#include "MachineFixture.h"
#include "qmplatform/screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// A visible owner window with a static child, standing where the test puts it.
class Owner {
public:
    // The popup has no border, so child positions add directly to x and y: with the defaults the
    // child covers 220 to 300 across and 180 to 196 down on the screen.
    explicit Owner(int x = 200, int y = 150) {
        m_top = ::CreateWindowExA(0, "Static", "owner", WS_POPUP | WS_VISIBLE, x, y, 300, 200, nullptr,
                                  nullptr, nullptr, nullptr);
        m_child = ::CreateWindowExA(0, "Static", "target", WS_CHILD | WS_VISIBLE, 20, 30, 80, 16, m_top,
                                    nullptr, nullptr, nullptr);
        m_topWnd.Attach(m_top);
        m_childWnd.Attach(m_child);
    }
    ~Owner() {
        // The CWnd members only borrow the handles. Detaching first keeps their destructors from
        // acting on windows that are destroyed here; destroying the top window takes the child
        // with it.
        m_childWnd.Detach();
        m_topWnd.Detach();
        if (::IsWindow(m_top))
            ::DestroyWindow(m_top);
    }
    CWnd& top() { return m_topWnd; }
    CWnd& child() { return m_childWnd; }

private:
    HWND m_top = nullptr;
    HWND m_child = nullptr;
    CWnd m_topWnd;
    CWnd m_childWnd;
};

// Dispatches what is already queued and returns without waiting. The limit of 500 messages keeps a
// window that posts endlessly from holding the test here.
void pump() {
    MSG msg;
    for (int i = 0; i < 500 && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

// Runs the thread's messages until `done` holds, at most about ten seconds of real time.
template <class Pred> bool pumpUntil(Pred done) {
    for (int i = 0; i < 5000; ++i) {
        pump();
        if (done())
            return true;
        // The pause lets other threads run and sets the time limit: 5000 rounds of 2 ms make 10
        // seconds, plus the time spent on messages.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more look, since the condition may have come true during the last pause.
    return done();
}

// Lets `machineMs` of machine time pass while the thread's messages run (a thread timer).
bool letTimePass(UINT machineMs) {
    // Static because a lambda passed as a timer callback cannot capture. It keeps its value
    // between calls, so it must be cleared before the timer starts, or a second call would return
    // at once.
    static bool fired;
    fired = false;
    // Without a window the system picks the timer's id and ignores the one passed in, so the
    // returned id is the one to kill. The callback runs when pump() dispatches the timer message.
    UINT_PTR id = ::SetTimer(nullptr, 0, machineMs, [](HWND, UINT, UINT_PTR, DWORD) { fired = true; });
    if (!id)
        return false;
    bool ok = pumpUntil([] { return fired; });
    ::KillTimer(nullptr, id);
    return ok;
}

// The text's extent with the default GUI font on a screen context.
CSize measured(const char* text, int wrapWidth) {
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    // Only the width matters on input. DT_CALCRECT draws nothing and adjusts the rectangle to the
    // text, so a width of 10000 measures a short text on one line.
    RECT r{0, 0, wrapWidth, 0};
    ::DrawTextA(dc, text, -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_NOCLIP | DT_WORDBREAK);
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    return CSize(r.right - r.left, r.bottom - r.top);
}

CRect windowRect(const CWnd& w) {
    CRect r;
    ::GetWindowRect(w.GetSafeHwnd(), &r);
    return r;
}

class BalloonWnd : public qmtest::MachineTest {
protected:
    // Messages left by the windows of the test are dispatched while the machine still exists,
    // hence before the base class tears it down.
    void TearDown() override {
        pump();
        MachineTest::TearDown();
    }
    int screenWidth() const { return ::GetSystemMetrics(SM_CXSCREEN); }
};

TEST_F(BalloonWnd, CreatesAHiddenBorderedPopupOfTheBalloonClassOwnedByTheParent) {
    // The owner is declared first so that it is destroyed last. An owned popup goes down with its
    // owner, which would otherwise take the balloon's window before the balloon's own destructor
    // ran.
    Owner owner;
    CBalloonWnd balloon;
    ASSERT_TRUE(balloon.Create(&owner.top()));
    HWND h = balloon.GetSafeHwnd();
    char cls[32] = {};
    ::GetClassNameA(h, cls, sizeof cls);
    EXPECT_STREQ(cls, "BALLOON");
    char title[32] = {};
    ::GetWindowTextA(h, title, sizeof title);
    EXPECT_STREQ(title, "balloon");
    const DWORD style = DWORD(::GetWindowLongA(h, GWL_STYLE));
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_TRUE(style & WS_BORDER);
    EXPECT_FALSE(style & WS_VISIBLE);
    EXPECT_EQ(::GetWindow(h, GW_OWNER), owner.top().GetSafeHwnd());

    // A second balloon reuses the class registered by the first.
    CBalloonWnd second;
    EXPECT_TRUE(second.Create(&owner.top()));
}

TEST_F(BalloonWnd, OneWordIsAsWideAsTheWordPlusSixPixels) {
    Owner owner;
    CBalloonWnd balloon;
    ASSERT_TRUE(balloon.Create(&owner.top()));
    balloon.SetText("Checking");
    const CSize word = measured("Checking", 10000);
    const CRect r = windowRect(balloon);
    // The 6 pixels are the total added in each direction, border included, because the window
    // rectangle covers the whole window.
    EXPECT_EQ(r.Width(), word.cx + 6);
    EXPECT_EQ(r.Height(), word.cy + 6);
    EXPECT_EQ(balloon.GetBalloonRect(), r);
}

TEST_F(BalloonWnd, LongTextWrapsAtAThirdOfTheScreenPlusOneHundred) {
    Owner owner;
    CBalloonWnd balloon;
    ASSERT_TRUE(balloon.Create(&owner.top()));
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "option ";
    balloon.SetText(text.c_str());
    // On a screen 1024 pixels wide the limit is 341 + 100 = 441, so the window may be at most 447
    // wide.
    const int limit = screenWidth() / 3 + 100;
    const CRect r = windowRect(balloon);
    const CSize line = measured("option", 10000);
    EXPECT_LE(r.Width(), limit + 6);
    // Wrapped lines fill the width up to less than one word.
    EXPECT_GT(r.Width() + 2 * line.cx, limit);
    EXPECT_GE(r.Height() - 6, 3 * line.cy);
    EXPECT_EQ(balloon.GetText(), text.c_str());
}

TEST_F(BalloonWnd, ShowsUnderTheTargetMovedByTheOffsetsWithoutActivation) {
    Owner owner;
    ::SetForegroundWindow(owner.top().GetSafeHwnd());
    CBalloonWnd balloon;
    ASSERT_TRUE(balloon.Create(&owner.top()));
    balloon.SetText("Checking this option will disable the login confirmation.");
    // Kept to show that Show moves the window but leaves the size that SetText gave it.
    const CRect before = windowRect(balloon);
    CRect t = windowRect(owner.child());
    CRect client;
    owner.child().GetClientRect(&client);
    // The settings page's offsets.
    const int dx = 5 - client.Width() / 2, dy = 5;
    balloon.Show(&owner.child(), dx, dy, -1);
    pump();

    const CRect r = windowRect(balloon);
    // The target is 80 wide, so dx is 5 - 40 = -35 and the left edge is t.left + 40 - 35 = t.left
    // + 5. With the default owner that is 225, and the top is 196 + 5 + 5 = 206.
    EXPECT_EQ(r.left, t.left + t.Width() / 2 + dx);
    EXPECT_EQ(r.top, t.bottom + 5 + dy);
    EXPECT_EQ(r.Width(), before.Width());
    EXPECT_EQ(r.Height(), before.Height());
    EXPECT_EQ(r.left, t.left + 5);
    EXPECT_TRUE(balloon.IsWindowVisible());
    // The owner was made the foreground window before Show, so a balloon that took the activation
    // would be seen here.
    EXPECT_EQ(::GetForegroundWindow(), owner.top().GetSafeHwnd());

    balloon.Hide();
    EXPECT_FALSE(balloon.IsWindowVisible());
}

TEST_F(BalloonWnd, PaintsTheTooltipBackground) {
    Owner owner;
    CBalloonWnd balloon;
    ASSERT_TRUE(balloon.Create(&owner.top()));
    balloon.SetText("W");
    balloon.Show(&owner.child(), 0, 0, -1);
    ::RedrawWindow(balloon.GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    pump();
    qmplat::ScreenImage image = qmplat::captureWindow(balloon.GetSafeHwnd());
    // The pixel read below lies in row 2, column 1, so the image must be larger than that before
    // it is indexed.
    ASSERT_GT(image.width, 4);
    ASSERT_GT(image.height, 4);
    // Inside the border, left of the text.
    const uint32_t pixel = image.pixels[size_t(2) * image.width + 1] & 0xFFFFFF;
    const COLORREF bk = ::GetSysColor(COLOR_INFOBK);
    // A COLORREF keeps red in its lowest byte while the captured pixel keeps blue there, so the
    // channels are put in the other order. A colour of 255, 255, 225 is 0xE1FFFF as a COLORREF and
    // 0xFFFFE1 as a pixel.
    EXPECT_EQ(pixel, (uint32_t(GetRValue(bk)) << 16) | (uint32_t(GetGValue(bk)) << 8) | GetBValue(bk));
}

TEST_F(BalloonWnd, StaysInsideTheScreenUnderATargetAtItsRightEdge) {
    // The child then ends 20 pixels before the right edge and its middle is 60 pixels from it, so
    // a balloon wider than 60 pixels starting at the middle would run off the screen.
    Owner owner(screenWidth() - 120, 100);
    CBalloonWnd balloon;
    ASSERT_TRUE(balloon.Create(&owner.top()));
    balloon.SetText("Checking this option will create a shortcut on your desktop.");
    const CRect size = windowRect(balloon);
    balloon.Show(&owner.child(), 0, 5, -1);
    const CRect r = windowRect(balloon);
    EXPECT_LE(r.right, screenWidth());
    EXPECT_GE(r.left, 0);
    // The balloon must be shifted left, not narrowed, and its vertical place stays 5 + 5 below the
    // target.
    EXPECT_EQ(r.Width(), size.Width());
    EXPECT_EQ(r.top, windowRect(owner.child()).bottom + 10);
}

TEST_F(BalloonWnd, HidesItselfAfterItsInterval) {
    Owner owner;
    CBalloonWnd balloon;
    ASSERT_TRUE(balloon.Create(&owner.top()));
    balloon.SetText("help");
    balloon.Show(&owner.child(), 0, 0, 200);
    EXPECT_EQ(balloon.GetAutoHideInterval(), 200);
    EXPECT_TRUE(balloon.IsWindowVisible());
    // Waits for the state instead of a fixed 200 ms, so a slow run does not fail.
    EXPECT_TRUE(pumpUntil([&] { return !balloon.IsWindowVisible(); }));
}

TEST_F(BalloonWnd, WithoutIntervalStaysUntilHidden) {
    Owner owner;
    CBalloonWnd balloon;
    ASSERT_TRUE(balloon.Create(&owner.top()));
    balloon.SetText("help");
    balloon.Show(&owner.child(), 0, 0, -1);
    ASSERT_TRUE(letTimePass(2000));
    EXPECT_TRUE(balloon.IsWindowVisible());
}

TEST_F(BalloonWnd, AnEarlierIntervalDoesNotHideALaterShowingWithout) {
    Owner owner;
    CBalloonWnd balloon;
    ASSERT_TRUE(balloon.Create(&owner.top()));
    balloon.SetText("help");
    // This interval would end well within the 1500 ms that pass below, so a timer surviving Hide,
    // or the second Show, would hide the later showing.
    balloon.Show(&owner.child(), 0, 0, 300);
    balloon.Hide();
    balloon.Show(&owner.child(), 0, 0, -1);
    ASSERT_TRUE(letTimePass(1500));
    EXPECT_TRUE(balloon.IsWindowVisible());
}

TEST_F(BalloonWnd, WithoutWindowOnlyKeepsTheText) {
    Owner owner;
    CBalloonWnd balloon;
    balloon.SetText("kept");
    EXPECT_EQ(balloon.GetText(), "kept");
    // Without Create there is no window to move, and neither Show nor Hide may make one.
    balloon.Show(&owner.child(), 0, 0, -1);
    balloon.Hide();
    EXPECT_EQ(balloon.GetSafeHwnd(), nullptr);
    EXPECT_EQ(balloon.GetBalloonRect(), CRect());
}

TEST_F(BalloonWnd, ATargetWithoutWindowShowsNothing) {
    Owner owner;
    CBalloonWnd balloon;
    ASSERT_TRUE(balloon.Create(&owner.top()));
    balloon.SetText("help");
    // A CWnd object with no window behind it and a null pointer are separate cases; both must
    // leave the created balloon hidden.
    CWnd nothing;
    balloon.Show(&nothing, 0, 0, -1);
    balloon.Show(nullptr, 0, 0, -1);
    EXPECT_FALSE(balloon.IsWindowVisible());
}

TEST_F(BalloonWnd, TheDestructorDestroysTheWindow) {
    Owner owner;
    // The handle is copied out because the balloon is gone after the inner block. The owner is
    // still alive there, so the window's end is the work of the balloon's destructor.
    HWND h = nullptr;
    {
        CBalloonWnd balloon;
        ASSERT_TRUE(balloon.Create(&owner.top()));
        h = balloon.GetSafeHwnd();
        ASSERT_TRUE(::IsWindow(h));
    }
    EXPECT_FALSE(::IsWindow(h));
}

} // namespace
