// The input road of this process: hit testing over shown, enabled windows and window regions,
// coordinates, capture (explicit and while the button is held), leave tracking, double clicks,
// focus, keys and their translation into characters.
#include "MachineFixture.h"
#include "WindowTestSupport.h"
#include "qmplatform/input.h"

#include <string>
#include <vector>

namespace {

using qmplat::injectClick;
using qmplat::injectKey;
using qmplat::injectMouse;
using qmplat::MouseAction;
using qmtest::Handler;

// Injects mouse and keyboard input and checks which window of this process receives which message,
// with which coordinates and in what order. Each test window has a recorder handler that appends
// to the fixture's events, or to chars for characters. Posted input reaches the handlers only when
// the queue is pumped, which take does before it returns the events and clears them; sent messages
// are recorded at once and so can come before input injected earlier. Dialog provides the usual
// set of windows: a parent with a masked, a disabled and a hidden child.
struct Event {
    std::string window;
    UINT msg;
    int x, y;
    bool operator==(const Event& o) const {
        return window == o.window && msg == o.msg && x == o.x && y == o.y;
    }
};

// Lets GoogleTest print events when a comparison fails. The base is set back to decimal so that
// the coordinates stay readable.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{" << e.window << " 0x" << std::hex << e.msg << std::dec << " " << e.x << "," << e.y << "}";
}

class InputTest : public qmtest::MachineTest {
protected:
    std::vector<Event> events;
    std::vector<std::string> chars;

    // The handler keeps a pointer to the fixture, so its window must be gone before the fixture
    // is. Apart from WM_CHAR, which is answered with 0, messages are recorded and then passed on
    // by returning nullopt.
    Handler recorder(const std::string& name) {
        return [this, name](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
            switch (msg) {
            case WM_MOUSEMOVE:
            case WM_LBUTTONDOWN:
            case WM_LBUTTONUP:
            case WM_LBUTTONDBLCLK:
                // These macros keep the sign, which captured moves outside the window need: -105
                // taken as an unsigned word would read 65431.
                events.push_back({name, msg, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                break;
            case WM_SETFOCUS:
            case WM_KILLFOCUS:
                // Whether the other window of the change is named.
                events.push_back({name, msg, wParam != 0, 0});
                break;
            case WM_MOUSELEAVE:
            case WM_CAPTURECHANGED:
            case WM_KEYDOWN:
            case WM_KEYUP:
            case WM_SYSKEYDOWN:
                events.push_back({name, msg, static_cast<int>(wParam & 0xFFFF), 0});
                break;
            case WM_CHAR:
                // Characters go to a list of their own, which take does not clear. A test clears
                // it between its steps.
                chars.push_back(name + ":" + std::to_string(wParam));
                return 0;
            }
            return std::nullopt;
        };
    }

    void pump() {
        MSG m;
        // The limit ends the test instead of hanging it should messages keep producing new ones.
        for (int i = 0; i < 10000 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
            // Has to run before the dispatch step discards the key message's turn: it posts the
            // WM_CHAR, which a later turn of this loop picks up.
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }

    std::vector<Event> take() {
        pump();
        std::vector<Event> out;
        // Moves are left out unless keepMoves is set, so tests about clicks or leaving need not
        // list them.
        for (const Event& e : events)
            if (e.msg != WM_MOUSEMOVE || keepMoves)
                out.push_back(e);
        events.clear();
        return out;
    }
    bool keepMoves = false;
};

// A dialog at (100, 100), 200 x 100, with a masked button at (10, 10), 40 x 20, whose region
// is its left half, and a disabled and a hidden child at (60, 10) and (110, 10).
struct Dialog {
    // Each window is created with the address of its handler, so a Dialog must stay where it was
    // built. The handlers are members and thus outlive the DestroyWindow call in the destructor.
    Handler parentH, buttonH, disabledH, hiddenH;
    HWND parent = nullptr, button = nullptr, disabled = nullptr, hidden = nullptr;
    explicit Dialog(InputTest* t, Handler p, Handler b, Handler d, Handler h)
        : parentH(std::move(p)), buttonH(std::move(b)), disabledH(std::move(d)), hiddenH(std::move(h)) {
        (void)t;
        parent = CreateWindowExA(0, qmtest::testClass(), "dialog", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100,
                                 nullptr, nullptr, nullptr, &parentH);
        button = CreateWindowExA(0, qmtest::testClass(), "", WS_CHILD | WS_VISIBLE, 10, 10, 40, 20, parent,
                                 reinterpret_cast<HMENU>(1), nullptr, &buttonH);
        disabled = CreateWindowExA(0, qmtest::testClass(), "", WS_CHILD | WS_VISIBLE | WS_DISABLED, 60, 10,
                                   40, 20, parent, reinterpret_cast<HMENU>(2), nullptr, &disabledH);
        hidden = CreateWindowExA(0, qmtest::testClass(), "", WS_CHILD, 110, 10, 40, 20, parent,
                                 reinterpret_cast<HMENU>(3), nullptr, &hiddenH);
        // The region is in the button's own coordinates and ends before x = 20, which is 130 on
        // the screen. After a successful call the system owns the region, so it is not deleted
        // here.
        SetWindowRgn(button, CreateRectRgn(0, 0, 20, 20), FALSE);
    }
    // Destroying the parent destroys its three children too.
    ~Dialog() { DestroyWindow(parent); }
};

TEST_F(InputTest, MaskedButtonIsHitOnlyInsideItsRegionAndDisabledOrHiddenChildrenNever) {
    Dialog d(this, recorder("dialog"), recorder("button"), recorder("disabled"), recorder("hidden"));
    struct Case {
        POINT screen;
        const char* window;
        int x, y;
    };
    // Expected positions are relative to the window that receives the click: 115 - 100 - 10 = 5
    // for the button, but 140 - 100 = 40 for the dialog.
    const Case cases[] = {
        {{115, 115}, "button", 5, 5},    // inside the region
        {{140, 115}, "dialog", 40, 15},  // inside the rectangle, outside the region
        {{165, 115}, "dialog", 65, 15},  // over the disabled child
        {{215, 115}, "dialog", 115, 15}, // over the hidden child
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        ASSERT_TRUE(injectClick(c.screen));
        EXPECT_EQ(take(), (std::vector<Event>{{c.window, WM_LBUTTONDOWN, c.x, c.y},
                                              {c.window, WM_LBUTTONUP, c.x, c.y}}));
    }
    EXPECT_EQ(WindowFromPoint({115, 115}), d.button);
    EXPECT_EQ(WindowFromPoint({140, 115}), d.parent);
    // One pixel left of the dialog, whose edge is at 100.
    EXPECT_EQ(WindowFromPoint({99, 115}), nullptr);
    EXPECT_FALSE(injectClick({5, 5})); // nothing of this process there
}

TEST_F(InputTest, CoordinatesMapBetweenScreenAndWindows) {
    Dialog d(this, recorder("dialog"), recorder("button"), recorder("disabled"), recorder("hidden"));
    POINT p{1, 2};
    // 1 + 100 + 10 = 111 and 2 + 100 + 10 = 112. Going back through the parent takes off only its
    // 100, leaving 11 and 12.
    ASSERT_TRUE(ClientToScreen(d.button, &p));
    EXPECT_EQ(p.x, 111);
    EXPECT_EQ(p.y, 112);
    ASSERT_TRUE(ScreenToClient(d.parent, &p));
    EXPECT_EQ(p.x, 11);
    EXPECT_EQ(p.y, 12);
    POINT pts[2] = {{0, 0}, {5, 5}};
    // The result packs the shift that was added to each point, x in the low word and y in the high
    // word.
    int offset = MapWindowPoints(d.button, d.parent, pts, 2);
    EXPECT_EQ(LOWORD(offset), 10);
    EXPECT_EQ(HIWORD(offset), 10);
    EXPECT_EQ(pts[1].x, 15);
    // Starts from the point as the call before left it, (10, 10), which is why the expected sum
    // ends in + 10.
    MapWindowPoints(d.disabled, nullptr, pts, 1); // to the screen
    EXPECT_EQ(pts[0].x, 100 + 60 + 10);
    POINT q{};
    EXPECT_FALSE(ClientToScreen(reinterpret_cast<HWND>(0x12345), &q));
}

TEST_F(InputTest, PressedButtonKeepsTheMouseAndCaptureTakesItAnywhere) {
    Dialog d(this, recorder("dialog"), recorder("button"), recorder("disabled"), recorder("hidden"));
    keepMoves = true;
    // Down on the button, dragged off, released over the dialog: the button sees it all.
    injectMouse(MouseAction::Move, {115, 115});
    injectMouse(MouseAction::LeftDown, {115, 115});
    // Outside the button, but the press holds the mouse: 180 - 110 = 70 and 150 - 110 = 40 are
    // still button coordinates. The same point after the release is 80, 50 of the dialog.
    injectMouse(MouseAction::Move, {180, 150});
    injectMouse(MouseAction::LeftUp, {180, 150});
    injectMouse(MouseAction::Move, {180, 150});
    EXPECT_EQ(take(), (std::vector<Event>{{"button", WM_MOUSEMOVE, 5, 5},
                                          {"button", WM_LBUTTONDOWN, 5, 5},
                                          {"button", WM_MOUSEMOVE, 70, 40},
                                          {"button", WM_LBUTTONUP, 70, 40},
                                          {"dialog", WM_MOUSEMOVE, 80, 50}}));
    // An explicit capture takes the mouse even outside every window, until released.
    EXPECT_EQ(SetCapture(d.button), nullptr);
    EXPECT_EQ(GetCapture(), d.button);
    // No window of this test lies at this point. Only the capture brings the move to the button,
    // at 5 - 110 = -105.
    injectMouse(MouseAction::Move, {5, 5});
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(GetCapture(), nullptr);
    // WM_CAPTURECHANGED is sent at once; the move was posted before it.
    EXPECT_EQ(take(), (std::vector<Event>{{"button", WM_CAPTURECHANGED, 0, 0},
                                          {"button", WM_MOUSEMOVE, -105, -105}}));
    POINT cursor{};
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, 5);
}

TEST_F(InputTest, LeaveTrackingPostsOneMouseLeave) {
    Dialog d(this, recorder("dialog"), recorder("button"), recorder("disabled"), recorder("hidden"));
    // Puts the mouse over the button first, since a request made while it is elsewhere is answered
    // at once, as the second half of this test checks.
    injectMouse(MouseAction::Move, {115, 115});
    TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, d.button, HOVER_DEFAULT};
    ASSERT_TRUE(TrackMouseEvent(&tme));
    injectMouse(MouseAction::Move, {116, 116}); // still over it
    injectMouse(MouseAction::Move, {150, 150});
    // Back over the button without a new request: leaving it again must post nothing, because the
    // first leave used the request up.
    injectMouse(MouseAction::Move, {115, 115});
    injectMouse(MouseAction::Move, {150, 150}); // no request any more
    EXPECT_EQ(take(), (std::vector<Event>{{"button", WM_MOUSELEAVE, 0, 0}}));
    // Asked while the mouse is elsewhere: at once.
    ASSERT_TRUE(TrackMouseEvent(&tme));
    EXPECT_EQ(take(), (std::vector<Event>{{"button", WM_MOUSELEAVE, 0, 0}}));
    // A structure size of 3 is not valid, so the request is refused.
    TRACKMOUSEEVENT bad{3, TME_LEAVE, d.button, 0};
    EXPECT_FALSE(TrackMouseEvent(&bad));
}

TEST_F(InputTest, SecondQuickPressIsADoubleClickOnlyForClassesThatAskForIt) {
    Handler h = recorder("dbl");
    WNDCLASSA wc{};
    // The style that makes the second press a WM_LBUTTONDBLCLK. The class of the plain window does
    // not turn one up, so it sees two ordinary presses.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = qmtest::handlerProc;
    wc.lpszClassName = "QmDoubleClicks";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND dbl = CreateWindowExA(0, "QmDoubleClicks", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                               nullptr, &h);
    Handler p = recorder("plain");
    HWND plain = CreateWindowExA(0, qmtest::testClass(), "", WS_POPUP | WS_VISIBLE, 60, 0, 50, 50, nullptr,
                                 nullptr, nullptr, &p);
    // Three quick clicks, not two: the third must start over as a plain press instead of forming
    // another double click with the second.
    for (int i = 0; i < 3; ++i)
        injectClick({10, 10});
    injectClick({70, 10});
    injectClick({70, 10});
    std::vector<UINT> dblMsgs, plainMsgs;
    for (const Event& e : take())
        (e.window == "dbl" ? dblMsgs : plainMsgs).push_back(e.msg);
    EXPECT_EQ(dblMsgs, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                                          WM_LBUTTONDOWN, WM_LBUTTONUP}));
    EXPECT_EQ(plainMsgs, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}));
    // Both windows go before their handlers leave scope, and the class can be unregistered only
    // once no window uses it.
    DestroyWindow(dbl);
    DestroyWindow(plain);
    UnregisterClassA("QmDoubleClicks", nullptr);
}

TEST_F(InputTest, KeysGoToTheFocusAndTranslateIntoUtf8Bytes) {
    Dialog d(this, recorder("dialog"), recorder("button"), recorder("disabled"), recorder("hidden"));
    // Null shows that creating the visible dialog gave it no focus. That is also why its first
    // WM_SETFOCUS is recorded with 0, no other window named.
    EXPECT_EQ(SetFocus(d.parent), nullptr);
    EXPECT_EQ(SetFocus(d.button), d.parent);
    EXPECT_EQ(GetFocus(), d.button);
    ASSERT_TRUE(injectKey(VK_RETURN, true));
    ASSERT_TRUE(injectKey(VK_RETURN, false));
    EXPECT_EQ(take(), (std::vector<Event>{{"dialog", WM_SETFOCUS, 0, 0},
                                          {"dialog", WM_KILLFOCUS, 1, 0},
                                          {"button", WM_SETFOCUS, 1, 0},
                                          {"button", WM_KEYDOWN, VK_RETURN, 0},
                                          {"button", WM_KEYUP, VK_RETURN, 0}}));
    // One character for a press and a release: only the key going down is translated.
    EXPECT_EQ(chars, std::vector<std::string>{"button:13"});
    chars.clear();
    // Three characters of one, two and three bytes. Each byte arrives as its own WM_CHAR, so six
    // are expected.
    ASSERT_TRUE(qmplat::injectText("a\xC3\xA9\xE4\xB8\xAD"));
    // Called for its pumping alone; the characters are not recorded before it.
    take();
    EXPECT_EQ(chars, (std::vector<std::string>{"button:97", "button:195", "button:169", "button:228",
                                               "button:184", "button:173"}));
    // Shift makes letters capitals; the key state follows the input.
    chars.clear();
    injectKey(VK_SHIFT, true);
    // Checked before anything is pumped, so the state has to change with the injection itself.
    EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
    injectKey('Q', true);
    injectKey(VK_SHIFT, false);
    // Both presses of Q are still queued when Shift is already up, yet the first must give 81 (Q)
    // and the second 113 (q). The Shift state therefore has to be the one at each injection, not
    // at translation.
    injectKey('Q', true);
    take();
    EXPECT_EQ(chars, (std::vector<std::string>{"button:81", "button:113"}));
}

TEST_F(InputTest, AltF4ClosesTheWindowThroughTheSystemKey) {
    Handler h = recorder("top");
    HWND w = CreateWindowExA(0, qmtest::testClass(), "closing", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                             nullptr, nullptr, &h);
    SetFocus(w);
    // The last argument makes this a system key. The recorder only notes WM_SYSKEYDOWN and passes
    // it on, which leaves the default handling free to close the window.
    ASSERT_TRUE(injectKey(VK_F4, true, true));
    take();
    // The window is already destroyed by the pumping above, so the test has nothing to clean up.
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(InputTest, SystemCursorsLoadAndSetCursorAnswersThePreviousOne) {
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW), wait = LoadCursorA(nullptr, IDC_WAIT);
    ASSERT_NE(arrow, nullptr);
    ASSERT_NE(wait, nullptr);
    EXPECT_NE(arrow, wait);
    // Loading a system cursor again answers the same handle, which is what makes the comparisons
    // with SetCursor below meaningful.
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
    // The result is ignored because the cursor before this test is not known; the next call has a
    // known predecessor.
    SetCursor(arrow);
    EXPECT_EQ(SetCursor(wait), arrow);
    EXPECT_EQ(GetCursor(), wait);
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
}

} // namespace
