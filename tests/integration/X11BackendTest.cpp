// The X11 backend under a virtual X server started by the test: a program's window appears as
// an X window at its place, named by its caption and showing its picture; xdotool's clicks and
// typing reach the program as the button and key messages at the right client point.
#include "ScreenTestSupport.h"
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "win32.h"

#include "VirtualDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

using qmtest::findNamed;
using qmtest::VirtualDisplay;

// The X window's pixels (0xRRGGBB); empty when it cannot be read.
std::vector<uint32_t> grab(Display* dpy, Window w, int width, int height) {
    XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
    if (!img)
        return {};
    std::vector<uint32_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu);
    XDestroyImage(img);
    return out;
}

class X11BackendTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        m_xvfb = findProgram("Xvfb");
        m_xdotool = findProgram("xdotool");
        if (m_xvfb.empty() || m_xdotool.empty())
            GTEST_SKIP() << "Xvfb or xdotool is not installed (packages xvfb, xdotool): the X11 backend "
                            "is not tested here";
        MachineTest::SetUp();
        m_dir = std::filesystem::path(::testing::TempDir()) / ("x11-backend-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        if (!m_dir.empty()) {
            std::filesystem::remove_all(m_dir);
            MachineTest::TearDown();
        }
    }
    // Starts the paint helper on the display with the X11 backend; the test process itself
    // stays headless.
    std::unique_ptr<qmtest::ChildProcess> startOnDisplay(const std::string& display,
                                                         const std::vector<std::string>& args) {
        auto saved = [](const char* name) {
            const char* v = std::getenv(name);
            return v ? std::optional<std::string>(v) : std::nullopt;
        };
        auto restore = [](const char* name, const std::optional<std::string>& v) {
            if (v)
                setenv(name, v->c_str(), 1);
            else
                unsetenv(name);
        };
        std::optional<std::string> oldDisplay = saved("DISPLAY"), oldBackend = saved("QMSIM_BACKEND");
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QMSIM_BACKEND", "x11", 1);
        std::vector<std::string> argv{QM_PAINT_HELPER};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = std::make_unique<qmtest::ChildProcess>(argv);
        restore("DISPLAY", oldDisplay);
        restore("QMSIM_BACKEND", oldBackend);
        return child;
    }
    // A shell command with the virtual display.
    qmtest::ToolResult onDisplay(const std::string& display, const std::string& command) {
        return qmtest::runTool("DISPLAY=" + display + " " + command + " 2>&1");
    }
    std::string m_xvfb, m_xdotool;
    std::filesystem::path m_dir;
};

TEST_F(X11BackendTest, XdotoolInputReachesTheProgramAndTheXWindowShowsItsPicture) {
    VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.start(m_xvfb, &error)) << error;
    Display* dpy = XOpenDisplay(display.name().c_str());
    ASSERT_NE(dpy, nullptr) << "cannot open " << display.name();

    auto started = startOnDisplay(display.name(), {"qm-x11", "100", "80", "240", "160", "C08040", "framed"});
    qmtest::ChildProcess& helper = *started;
    std::string line;
    ASSERT_TRUE(helper.readLine(&line)) << "the helper did not start";
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;

    // The X window appears at the window's place, named by its caption, with its picture.
    Window xw = 0;
    XWindowAttributes attrs{};
    std::vector<uint32_t> pixels;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        xw = findNamed(dpy, "qm-x11");
        if (xw && XGetWindowAttributes(dpy, xw, &attrs) && attrs.map_state == IsViewable) {
            pixels = grab(dpy, xw, attrs.width, attrs.height);
            // The client area (inside the 3-pixel frame and the caption) is the helper's colour.
            if (pixels.size() == 240u * 160u && pixels[static_cast<size_t>(100) * 240 + 120] == 0xC08040u)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(xw, 0u) << "no X window named qm-x11";
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy, xw, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 80);
    EXPECT_EQ(attrs.width, 240);
    EXPECT_EQ(attrs.height, 160);
    ASSERT_EQ(pixels.size(), 240u * 160u);
    EXPECT_EQ(pixels[static_cast<size_t>(100) * 240 + 120], 0xC08040u);

    // The X window shows what qmsim's screenshot of the window has.
    std::string png = (m_dir / "w.png").string();
    qmtest::ToolResult shot = qmtest::runQmsim("screenshot --window qm-x11 " + png);
    ASSERT_EQ(shot.status, 0) << shot.output;
    int pw = 0, ph = 0;
    std::vector<uint32_t> expected = qmtest::readPng(png, &pw, &ph);
    ASSERT_EQ(expected.size(), pixels.size());
    size_t differ = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        differ += pixels[i] != expected[i];
    EXPECT_EQ(differ, 0u) << "pixels of the X window unlike the screenshot";

    // A click at screen (130, 125): client point (27, 23) inside the frame of 3 and caption of 22.
    qmtest::ToolResult r = onDisplay(display.name(), m_xdotool + " mousemove 130 125 click 1");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines;
    auto readUntil = [&](const std::string& prefix) {
        while (helper.readLine(&line)) {
            lines.push_back(line);
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(readUntil("up ")) << "no button release reached the program";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "down 27 23"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "up 27 23");
    lines.clear();
    // Typing goes to the focused window: one WM_CHAR per character, and the keys' WM_KEYDOWN.
    r = onDisplay(display.name(), m_xdotool + " type --delay 20 hi");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(readUntil("char 105")) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "char 104"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "keydown " + std::to_string('H')), lines.end())
        << ::testing::PrintToString(lines);
    lines.clear();
    r = onDisplay(display.name(), m_xdotool + " key Return");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(readUntil("keydown 13")) << ::testing::PrintToString(lines);
    // The close box of the caption, clicked on the X window, closes the program.
    lines.clear();
    r = onDisplay(display.name(),
                  m_xdotool + " mousemove " + std::to_string(100 + 240 - 3 - 2 - 8) + " 90 click 1");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(readUntil("quit")) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "close"), lines.end());
    EXPECT_EQ(helper.wait(), 0);
    XCloseDisplay(dpy);
}

// Where the X window is in the root's stacking order (bottom first); -1 when it is not there.
int stackIndex(Display* dpy, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    int found = -1;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n))
        return -1;
    for (unsigned i = 0; i < n; ++i)
        if (children[i] == w)
            found = static_cast<int>(i);
    if (children)
        XFree(children);
    return found;
}

uint32_t screenPixel(Display* dpy, int x, int y) {
    std::vector<uint32_t> p = grab(dpy, DefaultRootWindow(dpy), 1024, 768);
    return p.empty() ? 0xFFFFFFFFu : p[static_cast<size_t>(y) * 1024 + x];
}

TEST_F(X11BackendTest, WindowsOfTwoProgramsAreStackedAsTheMachinesWindowOrder) {
    VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.start(m_xvfb, &error)) << error;
    Display* dpy = XOpenDisplay(display.name().c_str());
    ASSERT_NE(dpy, nullptr) << "cannot open " << display.name();
    auto back = startOnDisplay(display.name(), {"qm-back", "50", "50", "200", "150", "FF0000"});
    std::string line;
    ASSERT_TRUE(back->readLine(&line)) << "the first helper did not start";
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    HWND backHwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(line.substr(6), nullptr, 16)));
    auto front = startOnDisplay(display.name(), {"qm-front", "150", "100", "200", "150", "0000FF"});
    ASSERT_TRUE(front->readLine(&line)) << "the second helper did not start";
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    // Waits (a bounded real time) until `front` is stacked above `below` and the screen's
    // overlap shows its colour.
    auto stackedAbove = [&](const char* above, const char* below, uint32_t color) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            int a = stackIndex(dpy, findNamed(dpy, above)), b = stackIndex(dpy, findNamed(dpy, below));
            if (a >= 0 && b >= 0 && a > b && screenPixel(dpy, 200, 125) == color)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    EXPECT_TRUE(stackedAbove("qm-front", "qm-back", 0x0000FFu)) << "the newer window is not on top";
    EXPECT_EQ(screenPixel(dpy, 60, 60), 0xFF0000u) << "the back window where nothing covers it";
    // The back window comes to the front of the machine: every program's display thread
    // restacks, and the uncovered part is drawn again.
    ASSERT_TRUE(SetForegroundWindow(backHwnd));
    EXPECT_TRUE(stackedAbove("qm-back", "qm-front", 0xFF0000u)) << "the X windows did not follow the order";
    EXPECT_EQ(screenPixel(dpy, 340, 240), 0x0000FFu);
    XCloseDisplay(dpy);
}

TEST_F(X11BackendTest, ALostDisplayLeavesTheProgramRunningHeadless) {
    VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.start(m_xvfb, &error)) << error;
    Display* dpy = XOpenDisplay(display.name().c_str());
    ASSERT_NE(dpy, nullptr) << "cannot open " << display.name();
    auto helper = startOnDisplay(display.name(), {"qm-lost", "10", "10", "80", "60", "336699"});
    std::string line;
    ASSERT_TRUE(helper->readLine(&line)) << "the helper did not start";
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit && !findNamed(dpy, "qm-lost"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(findNamed(dpy, "qm-lost"), 0u) << "the window never reached the display";
    XCloseDisplay(dpy);
    display.stop();
    // Input still reaches the program through the machine, and it paints on.
    qmtest::ToolResult r = qmtest::runQmsim("click --window qm-lost --at 4,5");
    ASSERT_EQ(r.status, 0) << r.output;
    bool down = false;
    while (!down && helper->readLine(&line))
        down = line == "down 4 5";
    EXPECT_TRUE(down) << "the program did not get the click after its display went";
    std::string png = (m_dir / "lost.png").string();
    r = qmtest::runQmsim("screenshot --window qm-lost " + png);
    EXPECT_EQ(r.status, 0) << r.output;
    r = qmtest::runQmsim("key --window qm-lost Alt+F4");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(helper->wait(), 0) << "the program did not end by itself";
}

} // namespace
