// The frame of captioned windows: the client area inside it, what points on it hit, the
// caption's pixels (small icon, text, close box), the close box closing the window, the
// cursor chosen by WM_SETCURSOR, and icons drawn with their transparency.
#include "MachineFixture.h"
#include "WindowTestSupport.h"
#include "qmplatform/icons.h"
#include "qmplatform/input.h"
#include "qmplatform/screen.h"

#include <string>
#include <vector>

namespace {

using qmtest::Handler;

// Checks the frame of a window from four sides: its geometry, its hit testing, its pixels and its
// reaction to the mouse. The tests create windows at known screen positions, mostly through
// framed, and call pump so that queued paint and input messages are handled before anything is
// asserted. Pixels are then read from a captured image in window coordinates, while injected mouse
// positions are screen coordinates. With the default rectangle the two differ by (100, 50).
class WindowFrameTest : public qmtest::MachineTest {};

void pump() {
    MSG m;
    // The bound ends the loop even if handling messages keeps producing new ones, so a window that
    // never stops repainting fails its checks instead of hanging the run.
    for (int i = 0; i < 10000 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

const char* brushClass() {
    // The static runs the registration once per process and keeps its result, since registering
    // the same name again would fail. The wait cursor and the green brush set here are what the
    // cursor and pixel tests look for.
    static bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = qmtest::handlerProc;
        wc.lpszClassName = "QmFrameTest";
        wc.hbrBackground = CreateSolidBrush(RGB(0, 128, 0));
        wc.hCursor = LoadCursorA(nullptr, IDC_WAIT);
        return RegisterClassA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return "QmFrameTest";
}

// r is in screen coordinates and is turned into a position and size: the default gives a 200 x 120
// window at (100, 50). The handler's address travels as the creation parameter.
HWND framed(Handler* h, DWORD style, const char* caption = "Frame", RECT r = {100, 50, 300, 170}) {
    return CreateWindowExA(0, brushClass(), caption, style | WS_VISIBLE, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, nullptr, h);
}

// Pixels lie row by row, so (100, 10) in an image 200 wide is index 2100. The mask drops the top
// byte, leaving 0xRRGGBB. Nothing checks the range: x and y must lie inside the image.
uint32_t at(const qmplat::ScreenImage& img, int x, int y) {
    return img.pixels[static_cast<size_t>(y) * img.width + x] & 0xFFFFFFu;
}

// A COLORREF has red in its lowest byte, the captured pixels have it in the highest of the three.
// RGB(255, 0, 0) is 0x0000FF as a COLORREF and becomes 0xFF0000 here.
uint32_t rgbOf(COLORREF c) {
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

struct InsetCase {
    const char* name;
    DWORD style;
    // Four thicknesses, one for each side, not the corners of a rectangle.
    RECT insets;
};

class FrameInsetsTest : public WindowFrameTest, public ::testing::WithParamInterface<InsetCase> {};

TEST_P(FrameInsetsTest, ClientRectIsTheWindowLessItsFrame) {
    const InsetCase& c = GetParam();
    Handler h;
    HWND w = framed(&h, c.style);
    ASSERT_NE(w, nullptr);
    RECT client{}, window{};
    ASSERT_TRUE(GetClientRect(w, &client));
    ASSERT_TRUE(GetWindowRect(w, &window));
    // For the dialog frame this is 200 - 3 - 3 = 194 wide and 120 - 22 - 3 = 95 high; for the
    // thick frame 192 by 93.
    EXPECT_EQ(client.right, 200 - c.insets.left - c.insets.right);
    EXPECT_EQ(client.bottom, 120 - c.insets.top - c.insets.bottom);
    RECT in = qmplat::frameInsets(c.style);
    EXPECT_EQ(in.left, c.insets.left);
    EXPECT_EQ(in.top, c.insets.top);
    // The client's (0, 0) on the screen is inside the frame.
    POINT p{0, 0};
    ASSERT_TRUE(ClientToScreen(w, &p));
    EXPECT_EQ(p.x, window.left + c.insets.left);
    EXPECT_EQ(p.y, window.top + c.insets.top);
    DestroyWindow(w);
}

// WS_CAPTION contains the WS_BORDER bit, so the last case guards against taking a border alone for
// a caption: it must get no insets. The lambda names each case, and those names must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Styles, FrameInsetsTest,
    ::testing::Values(InsetCase{"Popup", WS_POPUP, {0, 0, 0, 0}},
                      InsetCase{"DialogFrame", WS_POPUP | WS_CAPTION | WS_SYSMENU, {3, 22, 3, 3}},
                      InsetCase{"ThickFrame", WS_OVERLAPPEDWINDOW, {4, 23, 4, 4}},
                      InsetCase{"BorderOnly", WS_POPUP | WS_BORDER, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowFrameTest, HitTestNamesThePartsOfTheFrame) {
    Handler h;
    HWND w = framed(&h, WS_POPUP | WS_CAPTION | WS_SYSMENU);
    ASSERT_NE(w, nullptr);
    // Window at (100, 50), 200 x 120; border 3, caption band 3..21, close box 179..195 x 5..19.
    const struct {
        int x, y;
        int hit;
    } cases[] = {
        {50, 12, HTCAPTION},  {190, 10, HTCLOSE},   {179, 5, HTCLOSE},    {178, 10, HTCAPTION},
        {194, 18, HTCLOSE},   {196, 10, HTCAPTION}, {100, 21, HTCAPTION}, {50, 30, HTCLIENT},
        {10, 10, HTSYSMENU},  {1, 60, HTBORDER},    {100, 118, HTBORDER}, {3, 22, HTCLIENT},
        {196, 116, HTCLIENT}, {200, 60, HTNOWHERE}, {-1, 10, HTNOWHERE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // WM_NCHITTEST takes screen coordinates, x in the low word and y in the high word, so the
        // window's origin is added first: (190, 10) is sent as (290, 60).
        LPARAM screen = MAKELONG(static_cast<SHORT>(100 + c.x), static_cast<SHORT>(50 + c.y));
        EXPECT_EQ(SendMessageA(w, WM_NCHITTEST, 0, screen), c.hit);
    }
    DestroyWindow(w);
}

TEST_F(WindowFrameTest, CaptionShowsTheSmallIconTheTextAndTheCloseBox) {
    Handler h;
    HWND w = framed(&h, WS_POPUP | WS_CAPTION | WS_SYSMENU, "");
    ASSERT_NE(w, nullptr);
    // A 32 x 32 red icon whose top-left quarter is transparent: drawn at 16 x 16.
    std::vector<uint32_t> bits(32 * 32, 0xFFFF0000u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            bits[static_cast<size_t>(y) * 32 + x] = 0;
    HICON icon = qmplat::createIconFromBits(32, 32, bits.data(), true);
    ASSERT_NE(icon, nullptr);
    // WM_SETICON answers with the icon it replaces; 0 means the window had none.
    EXPECT_EQ(SendMessageA(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)), 0);
    EXPECT_EQ(SendMessageA(w, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(icon));
    pump();
    qmplat::ScreenImage img = qmplat::captureWindow(w);
    ASSERT_EQ(img.width, 200);
    uint32_t caption = rgbOf(GetSysColor(COLOR_ACTIVECAPTION)), face = rgbOf(GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(at(img, 100, 10), caption);
    // The icon is drawn with its corner at (5, 4) and halved in size. Offset 12 comes from about
    // pixel 24 of the source, which is red; offset 2 comes from about pixel 4, inside the
    // transparent quarter.
    EXPECT_EQ(at(img, 5 + 12, 4 + 12), 0xFF0000u) << "the icon's opaque part";
    EXPECT_EQ(at(img, 5 + 2, 4 + 2), caption) << "the icon's transparent part";
    EXPECT_EQ(at(img, 182, 12), face) << "the close box";
    // (187, 12) is the middle of the box 179..195 x 5..19, where the strokes of the cross meet;
    // (182, 12) above lies beside them.
    EXPECT_EQ(at(img, 187, 12), 0x000000u) << "the close box's cross";
    EXPECT_EQ(at(img, 0, 60), face) << "the frame's light outer edge is face-coloured";
    EXPECT_EQ(at(img, 1, 60), 0xFFFFFFu);
    EXPECT_EQ(at(img, 100, 70), 0x008000u) << "the client area: the class brush";
    // A caption text draws caption-text pixels into the band; without one there are none.
    auto textPixels = [&](const qmplat::ScreenImage& i) {
        int n = 0;
        // The scanned area starts to the right of the icon and stops short of the close box at
        // 179, so only text can differ from the caption colour. Each comparison adds 0 or 1.
        for (int y = 3; y < 21; ++y)
            for (int x = 24; x < 175; ++x)
                n += at(i, x, y) != caption;
        return n;
    };
    EXPECT_EQ(textPixels(img), 0);
    SetWindowTextA(w, "Quillmark");
    pump();
    // A lower bound is enough to show that text was drawn, without tying the test to the exact
    // shapes of the letters.
    EXPECT_GT(textPixels(qmplat::captureWindow(w)), 20);
    DestroyWindow(w);
    // Succeeds after the window is gone, which shows that the window did not own the icon: whoever
    // created it destroys it.
    EXPECT_TRUE(DestroyIcon(icon));
}

TEST_F(WindowFrameTest, FrameIsDrawnWhenAHiddenWindowIsShown) {
    Handler h;
    HWND w = CreateWindowExA(0, brushClass(), "Later", WS_POPUP | WS_CAPTION | WS_SYSMENU, 10, 10, 120, 80,
                             nullptr, nullptr, nullptr, &h);
    ASSERT_NE(w, nullptr);
    // Empties the queue while the window is still hidden, so the frame seen later must come from
    // showing it.
    pump();
    ShowWindow(w, SW_SHOW);
    pump();
    qmplat::ScreenImage img = qmplat::captureWindow(w);
    ASSERT_EQ(img.width, 120);
    EXPECT_EQ(at(img, 60, 10), rgbOf(GetSysColor(COLOR_ACTIVECAPTION)));
    EXPECT_EQ(at(img, 60, 50), 0x008000u);
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.bottom, 80 - 22 - 3);
    DestroyWindow(w);
}

TEST_F(WindowFrameTest, ClickOnTheCloseBoxClosesTheWindowAndClientClicksAreInClientCoordinates) {
    std::vector<std::string> log;
    // The handler only records and returns no result, leaving the message to the default handling.
    // The close sequence depends on that: a value returned for the caption press or WM_SYSCOMMAND
    // would break the chain before WM_CLOSE.
    Handler h = [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_LBUTTONDOWN)
            log.push_back("down " + std::to_string(GET_X_LPARAM(lParam)) + "," +
                          std::to_string(GET_Y_LPARAM(lParam)));
        if (msg == WM_NCLBUTTONDOWN)
            log.push_back("ncdown " + std::to_string(wParam));
        // The system uses the low four bits of this wParam itself, so they are masked off before
        // the command is compared with SC_CLOSE.
        if (msg == WM_SYSCOMMAND)
            log.push_back("syscommand " + std::to_string(wParam & 0xFFF0));
        if (msg == WM_CLOSE)
            log.push_back("close");
        return std::nullopt;
    };
    Handler ch = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_LBUTTONDOWN)
            log.push_back("child " + std::to_string(GET_X_LPARAM(lParam)) + "," +
                          std::to_string(GET_Y_LPARAM(lParam)));
        return std::nullopt;
    };
    HWND w = framed(&h, WS_POPUP | WS_CAPTION | WS_SYSMENU);
    HWND c = CreateWindowExA(0, qmtest::testClass(), "", WS_CHILD | WS_VISIBLE, 10, 10, 30, 20, w, nullptr,
                             nullptr, &ch);
    ASSERT_TRUE(w && c);
    pump();
    // Client (5, 6) is at window (8, 28): screen (108, 78).
    EXPECT_TRUE(qmplat::injectClick({108, 78}));
    // Child (2, 3) is at client (12, 13): screen (115, 85).
    EXPECT_TRUE(qmplat::injectClick({115, 85}));
    pump();
    // One entry per click: the press on the child reaches the child alone, in its own coordinates,
    // and the parent does not log it.
    EXPECT_EQ(log, (std::vector<std::string>{"down 5,6", "child 2,3"}));
    log.clear();
    // The caption takes the press without closing; the close box closes.
    EXPECT_TRUE(qmplat::injectClick({150, 60}));
    pump();
    EXPECT_TRUE(IsWindow(w));
    EXPECT_TRUE(qmplat::injectClick({100 + 190, 50 + 10}));
    pump();
    EXPECT_FALSE(IsWindow(w));
    // The first press is the one on the caption and has no sequel; the second runs from the press
    // through the system command to the close. The window is already destroyed here, so the test
    // does not destroy it again.
    EXPECT_EQ(log, (std::vector<std::string>{"ncdown " + std::to_string(HTCAPTION),
                                             "ncdown " + std::to_string(HTCLOSE),
                                             "syscommand " + std::to_string(SC_CLOSE), "close"}));
}

TEST_F(WindowFrameTest, SetCursorTakesTheClassCursorInTheClientAreaAndTheArrowOnTheFrame) {
    bool parentDecides = false;
    Handler h = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_SETCURSOR && parentDecides) {
            SetCursor(LoadCursorA(nullptr, IDC_HAND));
            // Returning TRUE ends the search for a cursor, so neither the child nor its class gets
            // to replace the hand.
            return TRUE;
        }
        return std::nullopt;
    };
    Handler ch;
    HWND w = framed(&h, WS_POPUP | WS_CAPTION | WS_SYSMENU);
    // The child is of the class with the wait cursor, so a hand over it can only come from the
    // parent's answer.
    HWND c =
        CreateWindowExA(0, brushClass(), "", WS_CHILD | WS_VISIBLE, 50, 50, 30, 20, w, nullptr, nullptr, &ch);
    ASSERT_TRUE(w && c);
    pump();
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW), wait = LoadCursorA(nullptr, IDC_WAIT),
            hand = LoadCursorA(nullptr, IDC_HAND);
    // Clears the cursor so that the wait cursor found below must have been set by the move.
    SetCursor(nullptr);
    // (120, 90) is client (17, 18), clear of the child, which begins at (50, 50). The next move,
    // to (150, 60), is window (50, 10), in the caption.
    ASSERT_TRUE(qmplat::injectMouse(qmplat::MouseAction::Move, {120, 90}));
    pump();
    EXPECT_EQ(GetCursor(), wait);
    ASSERT_TRUE(qmplat::injectMouse(qmplat::MouseAction::Move, {150, 60}));
    pump();
    EXPECT_EQ(GetCursor(), arrow);
    // Over the child: the parent is asked first, and its answer stands.
    parentDecides = true;
    // Frame insets 3 and 22 plus client (60, 60), which falls inside the child's 50..80 x 50..70.
    ASSERT_TRUE(qmplat::injectMouse(qmplat::MouseAction::Move, {100 + 3 + 60, 50 + 22 + 60}));
    pump();
    EXPECT_EQ(GetCursor(), hand);
    DestroyWindow(w);
}

TEST_F(WindowFrameTest, DrawIconKeepsWhatIsUnderItsTransparentPixels) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(dc, 4, 4);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT all{0, 0, 4, 4};
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &all, blue);
    // Counted after the bitmap and brush exist, so only creating the icon could change the number.
    DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    // Alpha is in the top byte. The third pixel, with alpha 0x80, is expected as pure green: a
    // pixel is either left out at alpha 0 or drawn in full, not blended with the blue below.
    const uint32_t bits[4] = {0xFFFF0000u, 0x00000000u, 0x8000FF00u, 0xFFFFFFFFu};
    HICON icon = qmplat::createIconFromBits(2, 2, bits, false);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before) << "icons are no GDI objects";
    ASSERT_TRUE(DrawIcon(dc, 1, 1, icon));
    // The 2 x 2 icon lands on (1, 1) to (2, 2), with its transparent second pixel at (2, 1) still
    // blue. The corners (0, 0) and (3, 3) lie outside it and must be untouched.
    const struct {
        int x, y;
        COLORREF want;
    } cases[] = {{1, 1, RGB(255, 0, 0)},     {2, 1, RGB(0, 0, 255)}, {1, 2, RGB(0, 255, 0)},
                 {2, 2, RGB(255, 255, 255)}, {0, 0, RGB(0, 0, 255)}, {3, 3, RGB(0, 0, 255)}};
    for (const auto& c : cases)
        EXPECT_EQ(GetPixel(dc, c.x, c.y), c.want) << c.x << "," << c.y;
    // Not a GDI object to delete; gone after DestroyIcon.
    SetLastError(0);
    EXPECT_FALSE(DeleteObject(icon));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(DestroyIcon(icon));
    SetLastError(0);
    EXPECT_FALSE(DrawIcon(dc, 0, 0, icon));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(DrawIcon(dc, 0, 0, reinterpret_cast<HICON>(blue))) << "a brush is no icon";
    // Bad sizes and no pixels are refused.
    EXPECT_EQ(qmplat::createIconFromBits(0, 2, bits, false), nullptr);
    // The array holds four pixels, so the size has to be refused before any pixel is read.
    EXPECT_EQ(qmplat::createIconFromBits(257, 1, bits, false), nullptr);
    EXPECT_EQ(qmplat::createIconFromBits(2, 2, nullptr, false), nullptr);
    // The old bitmap goes back into the DC first, because a bitmap cannot be deleted while it is
    // selected.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteObject(blue);
    DeleteDC(dc);
}

} // namespace
