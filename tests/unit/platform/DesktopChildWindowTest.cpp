// A WS_CHILD window whose parent is the desktop window: allowed (a hidden helper window of a
// program is made that way), while a WS_CHILD window without any parent is refused.
#include "MachineFixture.h"
#include "WindowTestSupport.h"

namespace {

using qmtest::Handler;
using qmtest::makeWindow;

class DesktopChildWindowTest : public qmtest::MachineTest {};

TEST_F(DesktopChildWindowTest, ChildOfTheDesktopIsCreatedHiddenWithItsStyleAndIdAndGetsMessages) {
    int created = 0, got = 0;
    Handler handler = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_CREATE)
            ++created;
        if (msg == WM_USER + 7)
            ++got;
        return std::nullopt;
    };
    // For a child window the menu argument carries the control id. The handler's address goes
    // along as the creation parameter, so the handler has to outlive the window, which is
    // destroyed before the test returns.
    HWND hwnd = CreateWindowExA(0, qmtest::testClass(), "helper", WS_CHILD, 0, 0, 20, 20, GetDesktopWindow(),
                                reinterpret_cast<HMENU>(UINT_PTR(1234)), nullptr, &handler);
    ASSERT_NE(hwnd, nullptr) << GetLastError();
    EXPECT_EQ(created, 1);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_TRUE(GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD);
    // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME; this passes only when neither is
    // set.
    EXPECT_FALSE(GetWindowLongA(hwnd, GWL_STYLE) & WS_CAPTION);
    EXPECT_EQ(GetDlgCtrlID(hwnd), 1234);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(r.right - r.left, 20);
    EXPECT_EQ(r.bottom - r.top, 20);

    ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 7, 0, 0));
    MSG m;
    // PeekMessage returns at once when the queue is empty, so the loop ends by itself, where
    // GetMessage would wait.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(DesktopChildWindowTest, ChildWithoutParentIsRefused) {
    Handler handler = [](HWND, UINT, WPARAM, LPARAM) -> std::optional<LRESULT> { return std::nullopt; };
    // A junk value first, so that the error read below must come from the refused creation.
    SetLastError(0xdeadbeef);
    HWND hwnd = makeWindow(&handler, "orphan", WS_CHILD, nullptr);
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
