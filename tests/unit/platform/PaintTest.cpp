// Painting windows: WM_PAINT order and priority, update regions and BeginPaint's clip, erasing
// with the class brush, children drawn over their parent's picture, clipping of children and
// window regions, and no GDI object left behind by paint cycles.
#include "GdiTestSupport.h"
#include "MachineFixture.h"
#include "WindowTestSupport.h"

#include <string>
#include <vector>

namespace {

using qmtest::Handler;
using qmtest::hex;
using qmtest::makeWindow;

// The tests run the message loop by hand and then judge the result by logged messages or by pixels
// read back through a window's own device context.
class PaintTest : public qmtest::MachineTest {};

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);

// Handles every message of the thread until none is left (WM_PAINT included).
void pump() {
    // WM_PAINT is not taken off the queue by PM_REMOVE; it comes back until the update region is
    // validated. The limit of 10000 turns a window that never validates into a failed check
    // instead of a hang.
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i)
        DispatchMessageA(&m);
}

// A handler whose WM_PAINT fills the whole client area with one colour.
Handler filler(COLORREF color, std::vector<std::string>* log = nullptr, std::string name = "") {
    // Colour and name are captured by value and outlive this call. The log is captured as a
    // pointer, so the vector must outlive the handler.
    return [=](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_PAINT)
            return std::nullopt;
        if (log)
            log->push_back(name);
        PAINTSTRUCT ps;
        // BeginPaint validates the update region. Without it the window would be asked to paint
        // again without end.
        HDC dc = BeginPaint(hwnd, &ps);
        RECT all{};
        GetClientRect(hwnd, &all);
        HBRUSH b = CreateSolidBrush(color);
        FillRect(dc, &all, b);
        DeleteObject(b);
        EndPaint(hwnd, &ps);
        return 0;
    };
}

COLORREF pixelOf(HWND hwnd, int x, int y) {
    // The context uses client coordinates and is clipped to the window, so a point outside the
    // visible part reads as CLR_INVALID. Several checks below depend on that.
    HDC dc = GetDC(hwnd);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(hwnd, dc);
    return c;
}

HWND child(Handler* h, HWND parent, int x, int y, int w, int hgt, DWORD style = 0, DWORD exStyle = 0) {
    // The handler travels by address as the creation parameter, so callers keep it alive until the
    // window is destroyed. WS_VISIBLE alone shows nothing while the parent is still hidden.
    HWND c = CreateWindowExA(exStyle, qmtest::testClass(), "", WS_CHILD | WS_VISIBLE | style, x, y, w, hgt,
                             parent, nullptr, nullptr, h);
    EXPECT_NE(c, nullptr);
    return c;
}

TEST_F(PaintTest, PaintComesAfterPostedMessagesAndBeforeTimersParentFirstTransparentLast) {
    std::vector<std::string> log;
    // The parent logs WM_PAINT but does not paint. Default processing has to validate it, or
    // "parent" would appear again and again before the children.
    Handler top = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 1)
            log.push_back("posted");
        if (msg == WM_TIMER) {
            log.push_back("timer");
            KillTimer(hwnd, 1);
        }
        if (msg == WM_PAINT)
            log.push_back("parent");
        return std::nullopt;
    };
    Handler a = filler(kRed, &log, "a (transparent)"), b = filler(kRed, &log, "b"),
            c = filler(kRed, &log, "c");
    HWND parent = makeWindow(&top, "order", WS_OVERLAPPED);
    ASSERT_NE(parent, nullptr);
    // Created a, b, c: a is in front, c at the bottom.
    child(&a, parent, 0, 0, 10, 10, 0, WS_EX_TRANSPARENT);
    child(&b, parent, 10, 0, 10, 10);
    child(&c, parent, 20, 0, 10, 10);
    ShowWindow(parent, SW_SHOW);
    SetTimer(parent, 1, 10, nullptr);
    Sleep(20); // the timer is due before anything is handled
    // Posted last but expected first, so the log shows priority and not order of arrival.
    PostMessageA(parent, WM_USER + 1, 0, 0);
    MSG m;
    // The timer has the lowest priority, so its message marks the point where the painting is done
    // and the loop can stop.
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        DispatchMessageA(&m);
        if (m.message == WM_TIMER)
            break;
    }
    // The siblings paint from the bottom up, c before b, with the transparent one after them.
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "parent", "c", "b", "a (transparent)", "timer"}));
    DestroyWindow(parent);
}

TEST_F(PaintTest, BeginPaintIsClippedToTheUpdateRegionAndValidatesIt) {
    RECT seen{};
    Handler h = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_PAINT)
            return std::nullopt;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        seen = ps.rcPaint;
        // The fill is deliberately larger than the update region. Only the clip of the paint
        // context can keep the pixels around it white.
        RECT all{0, 0, 100, 100};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPaint(hwnd, &ps);
        return 0;
    };
    Handler white = filler(RGB(255, 255, 255));
    HWND w = makeWindow(&white, "clip", WS_OVERLAPPED | WS_VISIBLE);
    pump();
    EXPECT_EQ(hex(pixelOf(w, 50, 50)), hex(RGB(255, 255, 255)));
    // Swaps the handler without repainting: the white picture stays as the background against
    // which the black fill is measured.
    SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&h));
    // The right and bottom edges are exclusive, so (29, 24) is the last pixel painted and (30, 24)
    // the first one left white.
    RECT small{10, 20, 30, 25};
    ASSERT_TRUE(InvalidateRect(w, &small, FALSE));
    RECT update{};
    EXPECT_TRUE(GetUpdateRect(w, &update, FALSE));
    EXPECT_TRUE(EqualRect(&update, &small));
    // UpdateWindow delivers WM_PAINT before it returns, so the recorded rectangle can be compared
    // at once without a message loop.
    EXPECT_TRUE(UpdateWindow(w));
    EXPECT_TRUE(EqualRect(&seen, &small));
    EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
    EXPECT_EQ(hex(pixelOf(w, 10, 20)), hex(RGB(0, 0, 0)));
    EXPECT_EQ(hex(pixelOf(w, 29, 24)), hex(RGB(0, 0, 0)));
    EXPECT_EQ(hex(pixelOf(w, 30, 24)), hex(RGB(255, 255, 255)));
    EXPECT_EQ(hex(pixelOf(w, 9, 20)), hex(RGB(255, 255, 255)));
    // Validated: no WM_PAINT is left.
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    DestroyWindow(w);
}

TEST_F(PaintTest, DefaultProcessingErasesWithTheClassBrushAndValidates) {
    WNDCLASSA wc{};
    // The class uses the default procedure directly, so no handler of the test can do the erasing
    // or the validating.
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "QmPaintBrushClass";
    // A system colour stands in for a class brush as its index plus one, which keeps index 0
    // distinct from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_INFOBK + 1));
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND w = CreateWindowExA(0, "QmPaintBrushClass", "brush", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    pump();
    // The popup has no border, so (39, 29) is the last pixel of its 40 x 30 client area: the erase
    // reached the far corner.
    EXPECT_EQ(hex(pixelOf(w, 39, 29)), hex(GetSysColor(COLOR_INFOBK)));
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    DestroyWindow(w);
    // The class can be unregistered only once its window is destroyed.
    UnregisterClassA("QmPaintBrushClass", nullptr);
}

TEST_F(PaintTest, ChildrenRepaintOverTheParentsPictureUnlessItClipsThem) {
    for (bool clipChildren : {false, true}) {
        SCOPED_TRACE(clipChildren);
        Handler parentPaint = filler(kRed), childPaint = filler(kBlue);
        // A "label": transparent, draws only a green mark at (2, 2), the rest stays the parent's.
        Handler label = [](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (msg != WM_PAINT)
                return std::nullopt;
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT mark{2, 2, 3, 3};
            HBRUSH b = CreateSolidBrush(kGreen);
            FillRect(dc, &mark, b);
            DeleteObject(b);
            EndPaint(hwnd, &ps);
            return 0;
        };
        HWND parent =
            makeWindow(&parentPaint, "parent", WS_OVERLAPPED | (clipChildren ? WS_CLIPCHILDREN : 0));
        // The child covers (10, 10) to (30, 30) of the parent, so the parent's point (15, 15) used
        // below is the child's (5, 5).
        HWND c = child(&childPaint, parent, 10, 10, 20, 20);
        HWND l = child(&label, parent, 40, 10, 20, 20, 0, WS_EX_TRANSPARENT);
        ShowWindow(parent, SW_SHOW);
        pump();
        // What shows: read through each window's own context.
        auto check = [&] {
            EXPECT_EQ(hex(pixelOf(parent, 5, 5)), hex(kRed));
            EXPECT_EQ(hex(pixelOf(c, 5, 5)), hex(kBlue));
            EXPECT_EQ(hex(pixelOf(l, 2, 2)), hex(kGreen));
            // Behind the label: the parent's picture, unless the parent clips its children.
            EXPECT_EQ(pixelOf(l, 10, 10) == kRed, !clipChildren);
            // A parent that clips its children cannot touch (or read) their pixels.
            EXPECT_EQ(pixelOf(parent, 15, 15) == CLR_INVALID, clipChildren);
        };
        // The same picture is expected twice: after the first showing and after a repaint of the
        // parent alone.
        check();
        // Invalidating the parent alone: without WS_CLIPCHILDREN it paints over the children,
        // which are painted again after it.
        InvalidateRect(parent, nullptr, FALSE);
        pump();
        check();
        // The child's own context sees only the child.
        EXPECT_EQ(pixelOf(c, 25, 25), CLR_INVALID);
        (void)l;
        DestroyWindow(parent);
    }
}

TEST_F(PaintTest, WindowRegionClipsTheChildsPainting) {
    Handler parentPaint = filler(kRed), childPaint = filler(kBlue);
    HWND parent = makeWindow(&parentPaint, "shaped", WS_OVERLAPPED);
    HWND c = child(&childPaint, parent, 10, 10, 20, 10);
    // The region is in the child's own coordinates and covers the left half of its 20 x 10 area.
    HRGN left = CreateRectRgn(0, 0, 10, 10);
    // Counted after the region exists, because SetWindowRgn hands the region to the window and the
    // count must drop by one. The test must not delete that handle afterwards.
    DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    EXPECT_EQ(SetWindowRgn(c, left, TRUE), 1);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before - 1); // the window owns it
    ShowWindow(parent, SW_SHOW);
    pump();
    // The parent's (12, 12) is the child's (2, 2), inside the region. (25, 12) is the child's (15,
    // 2), outside it, so the parent's red shows there.
    EXPECT_EQ(hex(pixelOf(parent, 12, 12)), hex(kBlue));
    EXPECT_EQ(hex(pixelOf(parent, 25, 12)), hex(kRed));
    // GetWindowRgn fills a region that already exists, hence the empty one. The copy belongs to
    // the caller and is deleted below.
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(c, copy), SIMPLEREGION);
    EXPECT_TRUE(PtInRegion(copy, 9, 9));
    EXPECT_FALSE(PtInRegion(copy, 10, 0));
    DeleteObject(copy);
    DestroyWindow(parent);
}

TEST_F(PaintTest, HiddenWindowsGetNoPaintUntilShown) {
    std::vector<std::string> log;
    Handler h = filler(kRed, &log, "paint");
    HWND w = makeWindow(&h, "hidden", WS_OVERLAPPED);
    // Invalidating a hidden window must not produce a WM_PAINT, and the later showing must produce
    // exactly one.
    InvalidateRect(w, nullptr, TRUE);
    pump();
    EXPECT_TRUE(log.empty());
    ShowWindow(w, SW_SHOW);
    pump();
    EXPECT_EQ(log, std::vector<std::string>{"paint"});
    // Moving it paints it again.
    MoveWindow(w, 5, 5, 60, 60, TRUE);
    pump();
    EXPECT_EQ(log.size(), 2u);
    DestroyWindow(w);
}

TEST_F(PaintTest, HundredPaintCyclesLeaveNoGdiObjectBehind) {
    Handler h = [](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_PAINT)
            return std::nullopt;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HDC mem = CreateCompatibleDC(dc);
        HBITMAP bmp = CreateCompatibleBitmap(dc, 20, 20);
        HGDIOBJ old = SelectObject(mem, bmp);
        LOGFONTA lf{};
        lf.lfHeight = -11;
        HFONT f = CreateFontIndirectA(&lf);
        HGDIOBJ oldFont = SelectObject(mem, f);
        RECT r{0, 0, 20, 20};
        DrawTextA(mem, "x", 1, &r, DT_SINGLELINE);
        BitBlt(dc, 0, 0, 20, 20, mem, 0, 0, SRCCOPY);
        // The old font and bitmap go back in before theirs are deleted, since an object still
        // selected into a context cannot be properly deleted and would stay in the count.
        SelectObject(mem, oldFont);
        DeleteObject(f);
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
        EndPaint(hwnd, &ps);
        return 0;
    };
    HWND w = makeWindow(&h, "cycles", WS_OVERLAPPED | WS_VISIBLE);
    pump();
    // The baseline is taken after one full paint, so objects created once on first use are not
    // mistaken for a leak.
    DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    for (int i = 0; i < 100; ++i) {
        InvalidateRect(w, nullptr, TRUE);
        // Each round paints synchronously and also borrows a context. One object lost per round
        // would raise the final count by 100.
        UpdateWindow(w);
        HDC dc = GetDC(w);
        ReleaseDC(w, dc);
    }
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before);
    DestroyWindow(w);
}

TEST_F(PaintTest, SystemMetricsFollowTheProfilesScreen) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CXFULLSCREEN), 1024);
    // The edit reaches the running machine: the metrics are read afresh on the next call, not kept
    // from the first one.
    machine().editProfile([](qmsim::Profile& p) {
        p.screenWidth = 1280;
        p.screenHeight = 1024;
    });
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1024);
}

} // namespace
