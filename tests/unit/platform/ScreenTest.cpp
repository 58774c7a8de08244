// The headless screen: shown top-level windows composed in z-order, and PNG files of a window
// that read back to the same pixels.
#include "MachineFixture.h"
#include "WindowTestSupport.h"
#include "qmplatform/screen.h"

#include <png.h>

#include <filesystem>

namespace {

using qmtest::Handler;

class ScreenTest : public qmtest::MachineTest {};

// Builds a handler that answers only WM_PAINT and leaves other messages unhandled by returning
// nullopt. The color is captured by value, so the handler does not depend on the caller's
// variables.
Handler filler(COLORREF color) {
    return [=](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_PAINT)
            return std::nullopt;
        PAINTSTRUCT ps;
        // BeginPaint also marks the window as painted; without the pair, WM_PAINT would keep
        // coming back.
        HDC dc = BeginPaint(hwnd, &ps);
        RECT all{};
        GetClientRect(hwnd, &all);
        HBRUSH b = CreateSolidBrush(color);
        FillRect(dc, &all, b);
        DeleteObject(b);
        // A mark in the top-left corner shows the picture is upright and unshifted.
        RECT mark{0, 0, 1, 1};
        FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        EndPaint(hwnd, &ps);
        return 0;
    };
}

void pump() {
    MSG m;
    // The bound keeps a window that never stops asking for paint from hanging the test.
    for (int i = 0; i < 10000 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i)
        DispatchMessageA(&m);
}

uint32_t at(const qmplat::ScreenImage& img, int x, int y) {
    // Pixels lie row by row as 0xRRGGBB once the top byte is masked off. A COLORREF has red in the
    // lowest byte, so RGB(255, 0, 0) is read back here as 0xFF0000.
    return img.pixels[static_cast<size_t>(y) * img.width + x] & 0x00FFFFFFu;
}

TEST_F(ScreenTest, OverlappingWindowsComposeInZOrderOverTheDesktop) {
    // The windows are given pointers to these handlers, so both must live until the windows are
    // destroyed.
    Handler red = filler(RGB(255, 0, 0)), blue = filler(RGB(0, 0, 255));
    // Covers x 10 to 59 and y 10 to 49. The front window starts at 40,30, so the point 45,35 lies
    // in both.
    HWND back = CreateWindowExA(0, qmtest::testClass(), "back", WS_POPUP | WS_VISIBLE, 10, 10, 50, 40,
                                nullptr, nullptr, nullptr, &red);
    HWND front = CreateWindowExA(0, qmtest::testClass(), "front", WS_POPUP | WS_VISIBLE, 40, 30, 50, 40,
                                 nullptr, nullptr, nullptr, &blue);
    ASSERT_TRUE(back && front);
    // The windows have to paint before the screen is composed.
    pump();
    qmplat::ScreenImage img = qmplat::composeScreen();
    ASSERT_EQ(img.width, 1024);
    ASSERT_EQ(img.height, 768);
    EXPECT_EQ(at(img, 0, 0), 0x3A6EA5u); // the desktop
    EXPECT_EQ(at(img, 10, 10), 0xFFFFFFu);
    EXPECT_EQ(at(img, 20, 20), 0xFF0000u);
    EXPECT_EQ(at(img, 45, 35), 0x0000FFu); // the front window over the back one
    EXPECT_EQ(at(img, 40, 30), 0xFFFFFFu);
    // Bringing the back window to the top changes what the overlap shows.
    SetWindowPos(back, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    pump();
    img = qmplat::composeScreen();
    EXPECT_EQ(at(img, 45, 35), 0xFF0000u);
    ShowWindow(back, SW_HIDE);
    // No pump is needed after hiding, since the composition itself must leave hidden windows out.
    img = qmplat::composeScreen();
    EXPECT_EQ(at(img, 20, 20), 0x3A6EA5u);
    DestroyWindow(back);
    DestroyWindow(front);
}

TEST_F(ScreenTest, WindowPngReadsBackToTheSurfacesPixels) {
    Handler green = filler(RGB(0, 200, 0));
    HWND w = CreateWindowExA(0, qmtest::testClass(), "png", WS_POPUP | WS_VISIBLE, 5, 5, 30, 20, nullptr,
                             nullptr, nullptr, &green);
    pump();
    // The picture has the window's own size and origin: its 0,0 is the window's corner, not the
    // screen's.
    qmplat::ScreenImage img = qmplat::captureWindow(w);
    ASSERT_EQ(img.width, 30);
    ASSERT_EQ(img.height, 20);
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "screen-test-png";
    std::filesystem::create_directories(dir);
    std::string file = (dir / "window.png").string();
    std::string error;
    ASSERT_TRUE(qmplat::writePng(img, file, &error)) << error;
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&read, file.c_str()));
    // Chosen between the two libpng calls, so the pixels are delivered as three bytes each
    // whatever the file stores.
    read.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ(read.width, 30u);
    ASSERT_EQ(read.height, 20u);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            // Three bytes per pixel, 30 pixels per row: x 1, y 0 starts at byte 3.
            size_t i = (static_cast<size_t>(y) * 30 + x) * 3;
            uint32_t p = (uint32_t(rgb[i]) << 16) | (uint32_t(rgb[i + 1]) << 8) | rgb[i + 2];
            ASSERT_EQ(p, at(img, x, y)) << x << "," << y;
        }
    EXPECT_EQ(at(img, 0, 0), 0xFFFFFFu);
    // Green 200 is 0xC8. The white mark covers only the first pixel, so its neighbor already shows
    // the fill.
    EXPECT_EQ(at(img, 1, 0), 0x00C800u);
    // The folder does not exist, and writePng must report that with a message and not create it.
    EXPECT_FALSE(qmplat::writePng(img, (dir / "missing" / "x.png").string(), &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);
    EXPECT_TRUE(qmplat::captureWindow(nullptr).pixels.empty());
    std::filesystem::remove_all(dir);
    DestroyWindow(w);
}

} // namespace
