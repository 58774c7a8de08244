// qmsim against the windows of running programs: the list with rectangles and the wait for a
// window, drags, controls found by their text, clicks on a window's frame and outside a
// control's region, screenshots that wait for pending paints, and two programs' overlapping
// windows composed in z-order.
#include "ScreenTestSupport.h"
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "qmplatform/screen.h"
#include "win32.h"

#include <png.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

// Tests create windows here or start helper programs that do, run qmsim against them, and check
// its text, its pictures or the messages the windows received. The procedure takes a Handler
// pointer from the creation parameters, keeps it in the window's user data and falls back to
// default processing when the handler declines a message. Because windows of this process react
// just while its thread pumps, most commands go through a wrapper that pumps until a condition
// holds. The exceptions run without pumping on purpose, to control when painting happens.
LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE)
        SetWindowLongPtrA(
            hwnd, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
    auto* h = reinterpret_cast<Handler*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (h && *h)
        if (auto r = (*h)(hwnd, msg, wParam, lParam))
            return *r;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class QmsimWindowInputTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = proc;
        wc.lpszClassName = "QmWindowInput";
        wc.hbrBackground = CreateSolidBrush(RGB(0, 0, 200));
        RegisterClassA(&wc);
        // The process id in the name separates the files of test processes running side by side.
        m_dir = std::filesystem::path(::testing::TempDir()) / ("qmsim-input-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
        MachineTest::TearDown();
    }
    std::string file(const std::string& name) const { return (m_dir / name).string(); }

    static void pump() { qmtest::pumpMessages(); }
    // Runs qmsim, then handles what it posted here until `done` holds (the real-time bound only
    // guards against a hang).
    int qmsim(const std::vector<std::string>& args, std::string* out = nullptr,
              const std::function<bool()>& done = nullptr) {
        return qmtest::runQmsimPumping(args, out, done);
    }

    std::filesystem::path m_dir;
};

// The meaning of the fields depends on the message. Client messages carry client coordinates and
// key-state flags in wParam; WM_NCLBUTTONDOWN carries screen coordinates and a hit-test code such
// as HTCLOSE.
struct MouseSeen {
    UINT msg;
    WPARAM wParam;
    int x, y;
};

// The recorder declines all messages, so default processing still takes place; the close box
// relies on that. The vector is held by address and must outlive the window.
Handler mouseRecorder(std::vector<MouseSeen>* seen) {
    return [seen](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP || msg == WM_MOUSEMOVE || msg == WM_NCLBUTTONDOWN)
            seen->push_back({msg, wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return std::nullopt;
    };
}

TEST_F(QmsimWindowInputTest, WindowsAllShowsRectanglesIdsAndStatesAndWaitFindsAShownWindow) {
    Handler none;
    HWND w = CreateWindowExA(0, "QmWindowInput", "qm-list", WS_POPUP | WS_VISIBLE, 30, 40, 200, 100, nullptr,
                             nullptr, nullptr, &none);
    HWND b = CreateWindowExA(0, "QmWindowInput", "Go", WS_CHILD | WS_VISIBLE | WS_DISABLED, 5, 6, 50, 20, w,
                             reinterpret_cast<HMENU>(42), nullptr, &none);
    ASSERT_TRUE(w && b);
    pump();
    std::string out;
    ASSERT_EQ(qmsim({"windows", "--all"}, &out), 0) << out;
    EXPECT_NE(out.find("\"qm-list\" thread"), std::string::npos) << out;
    // Rectangles are printed as left, top, right, bottom: 30+200 is 230 and 40+100 is 140. The
    // child's rectangle is relative to its parent's client area, so it starts at 5,6 and not at
    // 35,46.
    EXPECT_NE(out.find("enabled rect 30,40,230,140 (200x100)"), std::string::npos) << out;
    EXPECT_NE(out.find("disabled rect 5,6,55,26 (50x20) id 42"), std::string::npos) << out;
    // Without --all: top-level windows only, no details.
    ASSERT_EQ(qmsim({"windows"}, &out), 0) << out;
    EXPECT_EQ(out.find("\"Go\""), std::string::npos) << out;
    EXPECT_EQ(out.find("rect"), std::string::npos) << out;
    // --wait answers at once for a shown window and fails in words for a missing one.
    ASSERT_EQ(qmsim({"windows", "--wait", "qm-list"}, &out), 0) << out;
    EXPECT_NE(out.find("\"qm-list\""), std::string::npos);
    EXPECT_EQ(qmsim({"windows", "--wait", "qm-none", "--timeout", "50"}, &out), 1);
    // The window still exists after this, so the next check shows that the wait asks for a visible
    // window and not just a matching title.
    ShowWindow(w, SW_HIDE);
    EXPECT_EQ(qmsim({"windows", "--wait", "qm-list", "--timeout", "0"}, &out), 1) << "a hidden window";
    // An unreadable number or an unknown option exits with 2, unlike a wait that ran out, which
    // exits with 1.
    EXPECT_EQ(qmsim({"windows", "--timeout", "soon"}, &out), 2);
    EXPECT_EQ(qmsim({"windows", "--bogus"}, &out), 2);
    for (const char* verb : {"windows", "event", "drag"}) {
        EXPECT_EQ(qmsim({verb, "--help"}, &out), 0) << verb;
        EXPECT_NE(out.find("usage"), std::string::npos) << verb;
    }
    DestroyWindow(w);
}

TEST_F(QmsimWindowInputTest, WaitSeesAWindowAnotherProgramShowsLater) {
    std::string out;
    // The helper starts on a second thread while this one waits in qmsim. It does not matter which
    // gets there first, since the wait also accepts a window that is already shown.
    std::thread late([] {
        qmtest::ChildProcess p({QM_PAINT_HELPER, "qm-late", "10", "10", "50", "50", "FF0000"});
        std::string line;
        // The first line tells that the helper is up. The second read holds this thread, and the
        // helper object with it, until the program ends or the limit is reached.
        p.readLine(&line);
        p.readLine(&line, 20000); // kept alive until the test kills it
    });
    int rc = qmsim({"windows", "--wait", "qm-late", "--timeout", "20000"}, &out);
    // These checks must not end the test early: leaving with the thread unjoined would terminate
    // the whole process.
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("\"qm-late\""), std::string::npos) << out;
    // The helper closes when its window does.
    PostMessageA(FindWindowA(nullptr, "qm-late"), WM_CLOSE, 0, 0);
    late.join();
}

TEST_F(QmsimWindowInputTest, DragPressesMovesAndReleasesOnTheWindowPressedOn) {
    std::vector<MouseSeen> seen;
    Handler h = mouseRecorder(&seen);
    HWND w = CreateWindowExA(0, "QmWindowInput", "qm-drag", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100,
                             nullptr, nullptr, nullptr, &h);
    ASSERT_NE(w, nullptr);
    pump();
    std::string out;
    // The release is the last message of a drag, so waiting for it lets the moves arrive first.
    auto upSeen = [&] { return !seen.empty() && seen.back().msg == WM_LBUTTONUP; };
    ASSERT_EQ(qmsim({"drag", "--window", "qm-drag", "--at", "10,20", "--by", "40,-30"}, &out, upSeen), 0)
        << out;
    // The shortest drag is a move to the start, the press, a move with the button down and the
    // release. How many moves lie between is left open, so the later checks count from the end.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0].msg, static_cast<UINT>(WM_MOUSEMOVE));
    EXPECT_EQ(seen[1].msg, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(seen[1].x, 10);
    EXPECT_EQ(seen[1].y, 20);
    // The last move and the release are outside the window, in its client coordinates.
    const MouseSeen& lastMove = seen[seen.size() - 2];
    EXPECT_EQ(lastMove.msg, static_cast<UINT>(WM_MOUSEMOVE));
    EXPECT_TRUE(lastMove.wParam & MK_LBUTTON);
    // Starting at 10,20 and moving by 40,-30 ends at 50,-10, which is 150,90 on the screen and
    // above the window's top edge at 100. GET_Y_LPARAM keeps the sign; reading the half word as
    // unsigned would give 65526.
    EXPECT_EQ(seen.back().x, 50);
    EXPECT_EQ(seen.back().y, -10);
    for (const MouseSeen& s : seen)
        EXPECT_NE(s.msg, static_cast<UINT>(WM_NCLBUTTONDOWN));
    EXPECT_EQ(qmsim({"drag", "--window", "qm-drag", "--at", "10,20"}, &out), 2) << "no --by";
    // The offset needs two numbers, and one alone is a usage error.
    EXPECT_EQ(qmsim({"drag", "--window", "qm-drag", "--by", "3"}, &out), 2);
    DestroyWindow(w);
}

TEST_F(QmsimWindowInputTest, TextFindsTheControlByItsTrimmedCaptionAndFrameClicksAreNonClient) {
    std::vector<MouseSeen> top, button;
    Handler ht = mouseRecorder(&top), hb = mouseRecorder(&button);
    HWND w = CreateWindowExA(0, "QmWindowInput", "qm-framed", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                             200, 150, 240, 140, nullptr, nullptr, nullptr, &ht);
    HWND b = CreateWindowExA(0, "QmWindowInput", "   OK   ", WS_CHILD | WS_VISIBLE, 20, 30, 60, 22, w,
                             reinterpret_cast<HMENU>(1), nullptr, &hb);
    ASSERT_TRUE(w && b);
    pump();
    std::string out;
    // The condition is built for a chosen vector, because the click may be meant for the button or
    // for the window around it.
    auto clicked = [](std::vector<MouseSeen>* s) {
        return [s] { return !s->empty() && s->back().msg == WM_LBUTTONUP; };
    };
    // The caption has three spaces on either side, yet OK finds it. The click goes to the middle
    // of the 60 by 22 control, at 30,11.
    ASSERT_EQ(qmsim({"click", "--window", "qm-framed", "--text", "OK"}, &out, clicked(&button)), 0) << out;
    ASSERT_FALSE(button.empty());
    EXPECT_EQ(button.back().x, 30);
    EXPECT_EQ(button.back().y, 11);
    EXPECT_EQ(qmsim({"click", "--window", "qm-framed", "--text", "Cancel"}, &out), 1);
    // Text and a point each name a target, so giving both is refused as a usage error, while a
    // text that matches no control exits with 1.
    EXPECT_EQ(qmsim({"click", "--text", "OK", "--at", "1,1"}, &out), 2);
    // --at inside the window is in client coordinates, inside the frame.
    ASSERT_EQ(qmsim({"click", "--window", "qm-framed", "--at", "5,5"}, &out, clicked(&top)), 0) << out;
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.back().x, 5);
    EXPECT_EQ(top.back().y, 5);
    // The close box, at the screen point, closes the window.
    auto gone = [&] { return !IsWindow(w); };
    // The sum is 427, which is 13 pixels inside the window's right edge at 440, and 160 is 10
    // below its top at 150. The wait is for the window to vanish, since a press on the close box
    // need not be followed by a client-area release.
    ASSERT_EQ(qmsim({"click", "--at", std::to_string(200 + 240 - 3 - 2 - 8) + ",160"}, &out, gone), 0) << out;
    EXPECT_FALSE(IsWindow(w));
    bool ncClose = false;
    // The whole record is searched because the earlier client click is in it too. The window is
    // already gone here, so there is nothing to destroy.
    for (const MouseSeen& s : top)
        ncClose = ncClose || (s.msg == WM_NCLBUTTONDOWN && s.wParam == HTCLOSE);
    EXPECT_TRUE(ncClose);
}

TEST_F(QmsimWindowInputTest, AClickOutsideAControlsRegionLandsOnTheWindowBehindIt) {
    std::vector<MouseSeen> top, button;
    Handler ht = mouseRecorder(&top), hb = mouseRecorder(&button);
    HWND w = CreateWindowExA(0, "QmWindowInput", "qm-shaped", WS_POPUP | WS_VISIBLE, 300, 300, 200, 100,
                             nullptr, nullptr, nullptr, &ht);
    HWND b = CreateWindowExA(0, "QmWindowInput", "Masked", WS_CHILD | WS_VISIBLE, 20, 20, 60, 30, w,
                             reinterpret_cast<HMENU>(5), nullptr, &hb);
    ASSERT_TRUE(w && b);
    // Only the button's left half is its own.
    ASSERT_TRUE(SetWindowRgn(b, CreateRectRgn(0, 0, 30, 30), TRUE));
    pump();
    std::string out;
    auto released = [](std::vector<MouseSeen>* s) {
        return [s] { return !s->empty() && s->back().msg == WM_LBUTTONUP; };
    };
    // The button starts at 20,20, so the point 30,25 is 10,5 within it and inside the region.
    ASSERT_EQ(qmsim({"click", "--window", "qm-shaped", "--at", "30,25"}, &out, released(&button)), 0) << out;
    ASSERT_FALSE(button.empty()) << "inside the region";
    EXPECT_EQ(button.back().x, 10);
    EXPECT_TRUE(top.empty());
    // Without clearing, the old release would still be last in the vector, and a later wait on it
    // would end at once.
    button.clear();
    // This point is column 40 of the button, inside its rectangle but beyond the region's 30
    // columns, so the parent gets it at its own 60,25.
    ASSERT_EQ(qmsim({"click", "--window", "qm-shaped", "--at", "60,25"}, &out, released(&top)), 0) << out;
    EXPECT_TRUE(button.empty()) << "outside the region the window behind takes the click";
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.back().x, 60);
    // Without its region the whole rectangle is the button's again.
    top.clear();
    ASSERT_TRUE(SetWindowRgn(b, nullptr, TRUE));
    ASSERT_EQ(qmsim({"click", "--window", "qm-shaped", "--at", "60,25"}, &out, released(&button)), 0) << out;
    EXPECT_FALSE(button.empty());
    EXPECT_TRUE(top.empty());
    DestroyWindow(w);
}

TEST_F(QmsimWindowInputTest, ScreenshotWaitsForPendingPaintsAndSaysWhenItGaveUp) {
    COLORREF color = RGB(200, 0, 0);
    // The color is captured by reference, so changing the variable changes what the next paint
    // draws without replacing the handler.
    Handler h = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_PAINT)
            return std::nullopt;
        PAINTSTRUCT ps;
        // BeginPaint also marks the area as painted. Without it the window would stay invalid and
        // WM_PAINT would keep coming.
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH br = CreateSolidBrush(color);
        FillRect(dc, &ps.rcPaint, br);
        DeleteObject(br);
        EndPaint(hwnd, &ps);
        // Returning a value stops the default procedure from handling the same paint again.
        return 0;
    };
    HWND w = CreateWindowExA(0, "QmWindowInput", "qm-pending", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr,
                             nullptr, nullptr, &h);
    ASSERT_NE(w, nullptr);
    pump();
    color = RGB(0, 200, 0);
    // This marks the window as needing paint but draws nothing until messages are pumped, so the
    // published picture stays red for now.
    InvalidateRect(w, nullptr, FALSE);
    // Nobody paints meanwhile: the screenshot gives up at once, says so, and has the old frame.
    std::string out;
    // The plain runner is used because the pumping one would let the paint happen and remove the
    // condition under test.
    qmtest::ToolResult r = qmtest::runQmsim("screenshot --window qm-pending --timeout 0 " + file("old.png"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("painting still pending"), std::string::npos) << r.output;
    int pw = 0, ph = 0;
    std::vector<uint32_t> px = qmtest::readPng(file("old.png"), &pw, &ph);
    ASSERT_EQ(px.size(), 40u * 30u);
    // Red 200 is C8 in hexadecimal, so the old frame is still in the picture. The size check
    // before it keeps the index in range.
    EXPECT_EQ(px[0], 0xC80000u);
    // With painting going on, the screenshot waits for the new frame.
    qmtest::ChildProcess shot({QMSIM_BINARY, "screenshot", "--window", "qm-pending", file("new.png")});
    ASSERT_TRUE(shot.started());
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline keeps a screenshot that never arrives from hanging the loop.
    while (std::chrono::steady_clock::now() < limit && !std::filesystem::exists(file("new.png"))) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The file can exist before it is fully written, so the picture is read after the command has
    // ended.
    EXPECT_EQ(shot.wait(), 0);
    px = qmtest::readPng(file("new.png"), &pw, &ph);
    ASSERT_EQ(px.size(), 40u * 30u);
    EXPECT_EQ(px[0], 0x00C800u);
    EXPECT_EQ(qmsim({"screenshot", "--timeout", "-1", file("x.png")}, &out), 2);
    DestroyWindow(w);
}

TEST_F(QmsimWindowInputTest, TwoProgramsOverlappingWindowsAreComposedInZOrder) {
    qmtest::ChildProcess back({QM_PAINT_HELPER, "qm-back", "100", "100", "200", "150", "FF0000"});
    std::string line;
    // Waiting for the ready line fixes the order of creation: the back window is up before the
    // front helper starts, so the front one ends above it.
    ASSERT_TRUE(back.readLine(&line)) << "the first helper did not start";
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    qmtest::ChildProcess front({QM_PAINT_HELPER, "qm-front", "200", "150", "200", "150", "0000FF"});
    ASSERT_TRUE(front.readLine(&line)) << "the second helper did not start";
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    std::string out;
    ASSERT_EQ(qmsim({"screenshot", file("screen.png")}, &out), 0) << out;
    int w = 0, h = 0;
    std::vector<uint32_t> px = qmtest::readPng(file("screen.png"), &w, &h);
    ASSERT_EQ(w, 1024);
    ASSERT_EQ(h, 768);
    // The lambda reads the pixels and the width by reference. It has to be used before the width
    // is overwritten by the next picture.
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * w + x]; };
    const struct {
        int x, y;
        uint32_t want;
        const char* what;
    } cases[] = {
        {150, 120, 0xFF0000u, "the back window alone"},
        {250, 200, 0x0000FFu, "the overlap shows the front window"},
        {350, 280, 0x0000FFu, "the front window alone"},
        {120, 260, 0x3A6EA5u, "the desktop below the back window"},
        {299, 149, 0xFF0000u, "the back window's last pixel before the front one"},
        {200, 150, 0x0000FFu, "the front window's first pixel"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(at(c.x, c.y), c.want) << c.what;
    // Each window alone is whole, whatever covers it on the screen.
    ASSERT_EQ(qmsim({"screenshot", "--window", "qm-back", file("back.png")}, &out), 0) << out;
    std::vector<uint32_t> backPx = qmtest::readPng(file("back.png"), &w, &h);
    ASSERT_EQ(backPx.size(), 200u * 150u);
    // The front window hides a 100 by 100 part of this one on the screen, but none of its blue may
    // appear in the window's own picture.
    for (uint32_t p : backPx)
        ASSERT_EQ(p, 0xFF0000u);
    // The profile's screen size is the screenshot's.
    machine().editProfile([](qmsim::Profile& p) {
        p.screenWidth = 800;
        p.screenHeight = 600;
    });
    ASSERT_EQ(qmsim({"screenshot", file("small.png")}, &out), 0) << out;
    // Just the dimensions matter here, so the returned pixels are dropped.
    qmtest::readPng(file("small.png"), &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
}

} // namespace
