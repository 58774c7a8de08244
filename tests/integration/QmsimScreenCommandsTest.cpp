// qmsim screenshot, click, type and key against a window of this test process: the picture it
// published, and input that lands where a user's would.
#include "ScreenTestSupport.h"
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "qmplatform/screen.h"
#include "win32.h"

#include <png.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

// Windows owned by the test process are targeted by separately run qmsim commands, and the tests
// compare the resulting pictures and messages with what the windows drew or received. This window
// procedure stores the Handler pointer given at creation in the window's user data, then offers it
// each message; an empty optional passes the message on to default processing. Input from qmsim is
// handled while this thread pumps messages, so a test passes a condition saying when enough has
// arrived. A Handler must outlive its window, since just its address is kept.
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

class QmsimScreenTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = proc;
        wc.lpszClassName = "QmScreenCommands";
        wc.hbrBackground = CreateSolidBrush(RGB(0, 160, 0));
        RegisterClassA(&wc);
        // The process id keeps test processes that run at the same time out of each other's files.
        m_dir = std::filesystem::path(::testing::TempDir()) / ("qmsim-screen-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
        MachineTest::TearDown();
    }
    std::string file(const std::string& name) const { return (m_dir / name).string(); }

    static void pump() { qmtest::pumpMessages(); }
    // Runs qmsim, then handles what it posted here until `done` holds (messages from another
    // process come through the service; the real-time bound only guards against a hang).
    int qmsim(const std::vector<std::string>& args, std::string* out = nullptr,
              const std::function<bool()>& done = nullptr) {
        return qmtest::runQmsimPumping(args, out, done);
    }

    std::filesystem::path m_dir;
};

TEST_F(QmsimScreenTest, ScreenshotOfAWindowEqualsWhatItPainted) {
    // An empty handler leaves all messages to default processing, so the background comes from the
    // class brush.
    Handler h;
    HWND w = CreateWindowExA(0, "QmScreenCommands", "qm-shot", WS_POPUP | WS_VISIBLE, 50, 40, 60, 30, nullptr,
                             nullptr, nullptr, &h);
    ASSERT_NE(w, nullptr);
    pump(); // the first paint: the class brush
    HDC dc = GetDC(w);
    RECT mark{0, 0, 3, 2};
    // The white mark is 3 by 2 pixels in the corner, drawn outside WM_PAINT. It makes the picture
    // differ from a plain fill, so a shifted or flipped image would show.
    FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ReleaseDC(w, dc);
    pump(); // nothing left to paint: the drawing is published
    qmplat::ScreenImage own = qmplat::captureWindow(w);
    std::string out;
    ASSERT_EQ(qmsim({"screenshot", "--window", "qm-shot", file("w.png")}, &out), 0) << out;
    int pw = 0, ph = 0;
    std::vector<uint32_t> px = qmtest::readPng(file("w.png"), &pw, &ph);
    ASSERT_EQ(pw, 60);
    ASSERT_EQ(ph, 30);
    // The top byte of a captured pixel is masked off, leaving the red, green and blue that the PNG
    // reader returns.
    for (size_t i = 0; i < px.size(); ++i)
        ASSERT_EQ(px[i], own.pixels[i] & 0xFFFFFFu) << i;
    EXPECT_EQ(px[0], 0xFFFFFFu);
    // Pixels are stored row by row, so this is column 10 of row 5, outside the mark and in the
    // class brush's green.
    EXPECT_EQ(px[5 * 60 + 10], 0x00A000u);
    // The whole screen shows the window at its place over the desktop.
    ASSERT_EQ(qmsim({"screenshot", file("screen.png")}, &out), 0) << out;
    std::vector<uint32_t> screen = qmtest::readPng(file("screen.png"), &pw, &ph);
    ASSERT_EQ(pw, 1024);
    // The window's corner is at 50,40 on the screen, so this is its white mark. The next check, at
    // 60,45, is the same green pixel as 10,5 in the window.
    EXPECT_EQ(screen[40 * 1024 + 50], 0xFFFFFFu);
    EXPECT_EQ(screen[45 * 1024 + 60], 0x00A000u);
    EXPECT_EQ(screen[10 * 1024 + 10], 0x3A6EA5u);
    EXPECT_EQ(qmsim({"screenshot", "--window", "no-such", file("x.png")}, &out), 1);
    DestroyWindow(w);
}

TEST_F(QmsimScreenTest, ClickTypeAndKeyLandOnWhatIsAtThePoint) {
    struct Seen {
        std::string window;
        UINT msg;
        WPARAM wParam;
        int x, y;
    };
    std::vector<Seen> seen;
    auto recorder = [&](const std::string& name) -> Handler {
        // The recorder claims no message, so default handling goes on as usual. The name is copied
        // because the handler outlives the call that made it. For key and character messages, x
        // and y are just the two halves of lParam and carry no position.
        return [&seen, name](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
            if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP || msg == WM_CHAR || msg == WM_KEYDOWN)
                seen.push_back({name, msg, wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return std::nullopt;
        };
    };
    Handler top = recorder("dialog"), button = recorder("button");
    HWND w = CreateWindowExA(0, "QmScreenCommands", "qm-input", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100,
                             nullptr, nullptr, nullptr, &top);
    HWND b = CreateWindowExA(0, "QmScreenCommands", "OK", WS_CHILD | WS_VISIBLE, 20, 30, 40, 20, w,
                             reinterpret_cast<HMENU>(7), nullptr, &button);
    ASSERT_TRUE(w && b);
    pump();
    std::string out;
    // The inner lambda copies n, which would otherwise be gone by the time the condition is
    // tested.
    auto count = [&](size_t n) { return [&seen, n] { return seen.size() >= n; }; };
    // A control is named by its id, the 7 passed as the menu handle at creation. The click lands
    // in the middle of its 40 by 20 area, at 20,10, and gives two messages, press and release.
    ASSERT_EQ(qmsim({"click", "--window", "qm-input", "--control", "7"}, &out, count(2)), 0) << out;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].window, "button");
    EXPECT_EQ(seen[0].msg, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(seen[0].x, 20);
    EXPECT_EQ(seen[0].y, 10);
    seen.clear();
    // A point on the screen: the dialog outside the button.
    ASSERT_EQ(qmsim({"click", "--at", "105,107"}, &out, count(2)), 0) << out;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].window, "dialog");
    EXPECT_EQ(seen[0].x, 5);
    EXPECT_EQ(seen[0].y, 7);
    seen.clear();
    // The accented letter is two bytes in UTF-8, and the ANSI window gets one WM_CHAR for each
    // byte, so two letters make three messages.
    ASSERT_EQ(qmsim({"type", "--window", "qm-input", "--control", "7", "a\xC3\xA9"}, &out, count(3)), 0)
        << out;
    std::vector<WPARAM> chars;
    for (const Seen& s : seen)
        if (s.msg == WM_CHAR && s.window == "button")
            chars.push_back(s.wParam);
    EXPECT_EQ(chars, (std::vector<WPARAM>{97, 0xC3, 0xA9}));
    seen.clear();
    ASSERT_EQ(qmsim({"key", "--window", "qm-input", "Enter"}, &out, count(1)), 0) << out;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].msg, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(seen[0].wParam, static_cast<WPARAM>(VK_RETURN));
    // Errors in words, --help acting on nothing.
    seen.clear();
    // An unknown key name or an unreadable point is a usage error with status 2. A readable point
    // with no window under it gives 1.
    EXPECT_EQ(qmsim({"key", "--window", "qm-input", "Hyper"}, &out), 2);
    EXPECT_EQ(qmsim({"click", "--at", "1,1"}, &out), 1);
    EXPECT_EQ(qmsim({"click", "--at", "nowhere"}, &out), 2);
    for (const char* verb : {"screenshot", "click", "type", "key"}) {
        EXPECT_EQ(qmsim({verb, "--help"}, &out), 0) << verb;
        EXPECT_NE(out.find("usage"), std::string::npos) << verb;
    }
    EXPECT_TRUE(seen.empty());
    DestroyWindow(w);
}

} // namespace
