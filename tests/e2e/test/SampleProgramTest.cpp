// The sample framework program end to end: started on a temporary machine by `qmsim run`, driven
// by qmsim's click, type, key and drag, its windows waited for with `windows --wait`, and what it
// shows compared pixel for pixel with the PNG files of tests/e2e/golden. It runs twice: headless,
// where the pictures are qmsim's screenshots of the windows, and on an Xvfb display of the
// test's own with the X11 backend, where they are read back from the X server (XGetImage).
//
// The goldens are written anew, instead of compared, when the test runs with QM_UPDATE_GOLDEN=1
// in its environment (headless run only; the Xvfb run then compares with what it wrote):
//   QM_UPDATE_GOLDEN=1 build/tests/e2e/test_e2e --gtest_filter='*Headless*'
// A picture unlike its golden is kept as build/tests/e2e/actual/NAME-DISPLAY.png.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "qmplatform/screen.h"
#include "qmplatform/service.h"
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

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Real-time bound of every wait for the program: only a guard against a hanging test.
constexpr auto kGuard = std::chrono::seconds(30);

enum class Screen { Headless, Xvfb };

std::string screenName(Screen s) {
    return s == Screen::Headless ? "Headless" : "Xvfb";
}

bool updatingGoldens() {
    const char* v = std::getenv("QM_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// The pixels (0xRRGGBB, rows from the top) of a PNG file; nullopt when it cannot be read.
std::optional<qmplat::ScreenImage> readPng(const fs::path& path) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return std::nullopt;
    img.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr))
        return std::nullopt;
    qmplat::ScreenImage out;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        out.pixels.push_back((uint32_t(rgb[i]) << 16) | (uint32_t(rgb[i + 1]) << 8) | rgb[i + 2]);
    return out;
}

// How two pictures differ; empty when they are equal.
std::string difference(const qmplat::ScreenImage& got, const qmplat::ScreenImage& want) {
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + " x " + std::to_string(got.height) + ", golden " +
               std::to_string(want.width) + " x " + std::to_string(want.height);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i)
        if (got.pixels[i] != want.pixels[i] && differ++ == 0)
            first = i;
    if (!differ)
        return {};
    char where[96];
    std::snprintf(where, sizeof where, "; first at (%zu, %zu): %06X, golden %06X", first % size_t(got.width),
                  first / size_t(got.width), got.pixels[first], want.pixels[first]);
    return std::to_string(differ) + " pixels differ" + where;
}

using qmtest::findNamed;
using qmtest::VirtualDisplay;

// The shown X window's pixels; nullopt when there is no such window or it cannot be read.
std::optional<qmplat::ScreenImage> grabNamed(Display* dpy, const std::string& caption) {
    Window w = findNamed(dpy, caption);
    XWindowAttributes attrs{};
    if (!w || !XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable)
        return std::nullopt;
    XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!img)
        return std::nullopt;
    qmplat::ScreenImage out;
    out.width = attrs.width;
    out.height = attrs.height;
    for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x)
            out.pixels.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu);
    XDestroyImage(img);
    return out;
}

class SampleProgramTest : public qmtest::MachineTest, public ::testing::WithParamInterface<Screen> {
protected:
    void SetUp() override {
        if (GetParam() == Screen::Xvfb) {
            m_xvfb = findProgram("Xvfb");
            if (m_xvfb.empty())
                GTEST_SKIP() << "Xvfb is not installed (package xvfb): the X11 run is not tested here";
        }
        MachineTest::SetUp();
        m_dir = fs::path(::testing::TempDir()) / ("e2e-sample-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
        fs::create_directories(machine().folder().driveC() / "Sample");
        fs::copy_file(QM_E2E_SAMPLE, machine().folder().driveC() / "Sample" / "sample.exe");
        // The worker's steps: the same named event the program opens.
        m_step = CreateEventA(nullptr, FALSE, FALSE, "e2e-sample-step");
        ASSERT_NE(m_step, nullptr) << "CreateEventA failed: " << GetLastError();
        if (GetParam() == Screen::Xvfb) {
            std::string error;
            ASSERT_TRUE(m_display.start(m_xvfb, &error)) << error;
            m_dpy = XOpenDisplay(m_display.name().c_str());
            ASSERT_NE(m_dpy, nullptr) << "cannot open " << m_display.name();
        }
    }
    void TearDown() override {
        if (m_dir.empty())
            return; // skipped before the machine was made
        if (m_pid && running()) {
            // A failed run: the program must not outlive its machine.
            kill(static_cast<pid_t>(m_pid), SIGKILL);
        }
        if (m_step)
            CloseHandle(m_step);
        if (m_dpy)
            XCloseDisplay(m_dpy);
        m_display.stop();
        fs::remove_all(m_dir);
        MachineTest::TearDown();
    }

    // Starts the sample by the machine's shell, on the run's display.
    void startSample() {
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
        // The service (a thread of this process) hands its environment to the programs it starts.
        std::optional<std::string> oldDisplay = saved("DISPLAY"), oldBackend = saved("QMSIM_BACKEND");
        if (GetParam() == Screen::Xvfb) {
            setenv("DISPLAY", m_display.name().c_str(), 1);
            setenv("QMSIM_BACKEND", "x11", 1);
        } else {
            setenv("QMSIM_BACKEND", "headless", 1);
        }
        qmtest::ToolResult r = qmtest::runQmsim("run 'C:\\Sample\\sample.exe'");
        restore("DISPLAY", oldDisplay);
        restore("QMSIM_BACKEND", oldBackend);
        ASSERT_EQ(r.status, 0) << r.output;
        size_t at = r.output.find(" as process ");
        ASSERT_NE(at, std::string::npos) << r.output;
        m_pid = static_cast<uint32_t>(std::stoul(r.output.substr(at + 12)));
        m_log = machine().folder().runDir() / ("debug-" + std::to_string(m_pid) + ".log");
    }

    // Runs a qmsim command line; a failure fails the test with qmsim's words.
    void qmsim(const std::string& args) {
        qmtest::ToolResult r = qmtest::runQmsim(args);
        ASSERT_EQ(r.status, 0) << "qmsim " << args << ": " << r.output;
    }

    // The program's report lines ("sample: " taken off), in order.
    std::vector<std::string> reportLines() {
        std::ifstream in(m_log);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("sample: ", 0) == 0)
                lines.push_back(line.substr(8));
        return lines;
    }

    // Waits for the next report line starting with `prefix`, past the lines already waited for;
    // answers it (empty when it never came, with the test failed and the lines seen printed).
    std::string waitReport(const std::string& prefix) {
        const auto limit = Clock::now() + kGuard;
        std::vector<std::string> lines;
        while (true) {
            lines = reportLines();
            for (size_t i = m_seen; i < lines.size(); ++i) {
                if (lines[i].rfind("error", 0) == 0) {
                    ADD_FAILURE() << "the sample reported: " << lines[i];
                    m_seen = lines.size();
                    return {};
                }
                if (lines[i].rfind(prefix, 0) == 0) {
                    m_seen = i + 1;
                    return lines[i];
                }
            }
            if (Clock::now() >= limit)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the sample never reported '" << prefix << "'; it reported "
                      << ::testing::PrintToString(lines);
        return {};
    }
    void expectReport(const std::string& line) { ASSERT_EQ(waitReport(line), line); }

    bool running() {
        std::vector<qmplat::MachineProgram> programs;
        if (qmplat::listMachinePrograms(&programs) != ERROR_SUCCESS)
            return false;
        for (const auto& p : programs)
            if (p.pid == m_pid)
                return p.running;
        return false;
    }

    // What `qmsim control` prints of the control: every line of `expected` must be among its lines.
    void expectControl(const std::string& window, int id, const std::vector<std::string>& expected) {
        qmtest::ToolResult r =
            qmtest::runQmsim("control --window " + quoted(window) + " --control " + std::to_string(id));
        ASSERT_EQ(r.status, 0) << "qmsim control " << id << ": " << r.output;
        std::vector<std::string> lines;
        std::istringstream in(r.output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        for (const auto& want : expected)
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end())
                << "control " << id << " lacks '" << want << "':\n"
                << r.output;
    }

    // The exit code `qmsim ps` shows once the program ended; nullopt when it did not end.
    std::optional<std::string> exitCodeByPs() {
        const auto limit = Clock::now() + kGuard;
        while (Clock::now() < limit) {
            qmtest::ToolResult r = qmtest::runQmsim("ps");
            if (r.status != 0) {
                ADD_FAILURE() << "qmsim ps: " << r.output;
                return std::nullopt;
            }
            std::istringstream lines(r.output);
            std::string line;
            while (std::getline(lines, line)) {
                std::istringstream words(line);
                std::string pid, exit;
                if (words >> pid >> exit && pid == std::to_string(m_pid) && exit != "running")
                    return exit;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // Compares the window's picture with golden/NAME.png (writes it instead when updating).
    void expectPicture(const std::string& caption, const std::string& name) {
        SCOPED_TRACE(name);
        const fs::path golden = fs::path(QM_E2E_GOLDEN_DIR) / (name + ".png");
        const bool update = updatingGoldens() && GetParam() == Screen::Headless;
        std::optional<qmplat::ScreenImage> want;
        if (!update) {
            want = readPng(golden);
            ASSERT_TRUE(want) << golden << " is missing or unreadable; QM_UPDATE_GOLDEN=1 writes it";
        }
        std::optional<qmplat::ScreenImage> got;
        std::string differs = "no picture";
        if (GetParam() == Screen::Headless) {
            const fs::path shot = m_dir / (name + ".png");
            qmsim("screenshot --window " + quoted(caption) + " " + quoted(shot.string()));
            if (update) {
                std::error_code ec;
                fs::create_directories(golden.parent_path(), ec);
                fs::copy_file(shot, golden, fs::copy_options::overwrite_existing, ec);
                ASSERT_FALSE(ec) << "cannot write " << golden << ": " << ec.message();
                return;
            }
            got = readPng(shot);
            ASSERT_TRUE(got) << "unreadable screenshot " << shot;
            differs = difference(*got, *want);
        } else {
            // The X server shows the frames once the program's display thread drew them: read
            // them back until they match, within the guard.
            const auto limit = Clock::now() + kGuard;
            while (true) {
                got = grabNamed(m_dpy, caption);
                differs = got ? difference(*got, *want) : "no X window named " + caption;
                if (differs.empty() || Clock::now() >= limit)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!differs.empty() && got) {
            std::error_code ec;
            fs::create_directories(QM_E2E_ACTUAL_DIR, ec);
            const fs::path kept =
                fs::path(QM_E2E_ACTUAL_DIR) / (name + "-" + screenName(GetParam()) + ".png");
            std::string error;
            if (qmplat::writePng(*got, kept.string(), &error))
                differs += "; kept as " + kept.string();
            else
                differs += "; not kept: " + error;
        }
        EXPECT_EQ(differs, "") << caption << " unlike " << golden;
    }

    std::string m_xvfb;
    VirtualDisplay m_display;
    Display* m_dpy = nullptr;
    fs::path m_dir, m_log;
    HANDLE m_step = nullptr;
    uint32_t m_pid = 0;
    size_t m_seen = 0;
};

// Every step of a scenario ends the test at its first failure: the steps after it would only wait
// for what cannot come.
#define STEP(call) ASSERT_NO_FATAL_FAILURE(call)

const char* const kMain = "E2E Sample";

TEST_P(SampleProgramTest, EveryControlPageDialogBoxAndWorkerLooksAsItsGolden) {
    ASSERT_NO_FATAL_FAILURE(startSample());
    STEP(expectReport("ready"));
    STEP(qmsim("windows --wait " + quoted(kMain)));
    STEP(expectPicture(kMain, "01-start"));

    // The edits: the focus by a click, the characters by typing; the password only as its length.
    STEP(qmsim("click --window " + quoted(kMain) + " --control 1001"));
    STEP(qmsim("type --window " + quoted(kMain) + " --control 1001 Ada"));
    STEP(expectReport("name Ada"));
    STEP(qmsim("click --window " + quoted(kMain) + " --control 1003"));
    STEP(qmsim("type --window " + quoted(kMain) + " --control 1003 pw12"));
    STEP(expectReport("secret length 4"));
    STEP(qmsim("click --window " + quoted(kMain) + " --control 1005"));
    STEP(expectReport("remember 1"));
    // The list holds amber, Blue, green, Red (sorted without case): Down from amber is Blue.
    STEP(qmsim("key --window " + quoted(kMain) + " --control 1006 Down"));
    STEP(expectReport("colour Blue"));
    // The slider's thumb starts mid-channel at 5 of 0..10; dragged down it goes up in value.
    STEP(qmsim("drag --window " + quoted(kMain) + " --control 1008 --by 0,30"));
    std::string level = waitReport("level ");
    ASSERT_FALSE(level.empty());
    EXPECT_GT(std::stoi(level.substr(6)), 5) << level;
    STEP(expectPicture(kMain, "02-form"));
    // The same states as the program tells them; the password never by its text.
    STEP(expectControl(kMain, 1001, {"text \"Ada\""}));
    STEP(expectControl(kMain, 1003, {"text (password)"}));
    STEP(expectControl(kMain, 1005, {"checked yes"}));
    STEP(expectControl(kMain, 1006, {"items 4", "selection 1 \"Blue\""}));
    STEP(expectControl(kMain, 1008, {"range 0,10", "position " + level.substr(6)}));

    // The page: shown by its button, its check box clicked inside it.
    STEP(qmsim("click --window " + quoted(kMain) + " --control 1012"));
    STEP(expectReport("page shown"));
    STEP(qmsim("click --control 1202"));
    STEP(expectReport("sound 1"));
    STEP(expectPicture(kMain, "03-page"));

    // The options dialog, in its own modal loop, ended by Enter on its default button.
    STEP(qmsim("click --window " + quoted(kMain) + " --control 1013"));
    STEP(expectReport("options shown"));
    STEP(qmsim("windows --wait 'E2E Options'"));
    STEP(qmsim("click --window 'E2E Options' --control 1302"));
    STEP(expectReport("grid 1"));
    STEP(expectPicture("E2E Options", "04-options"));
    STEP(qmsim("key --window 'E2E Options' --control 1302 Enter"));
    STEP(expectReport("options 1 grid 1"));

    // The message box, answered by its OK button.
    STEP(qmsim("click --window " + quoted(kMain) + " --control 1014"));
    STEP(qmsim("windows --wait 'E2E Notice'"));
    STEP(expectPicture("E2E Notice", "05-message"));
    STEP(qmsim("click --window 'E2E Notice' --text OK"));
    STEP(expectReport("message 1"));

    // The worker: each step the test gives is one posted progress message.
    STEP(qmsim("click --window " + quoted(kMain) + " --control 1015"));
    STEP(expectReport("worker started"));
    for (int percent : {25, 50}) {
        ASSERT_TRUE(SetEvent(m_step)) << GetLastError();
        STEP(expectReport("progress " + std::to_string(percent)));
    }
    STEP(expectPicture(kMain, "06-progress"));
    STEP(expectControl(kMain, 1010, {"range 0,100", "position 50"}));
    for (int percent : {75, 100}) {
        ASSERT_TRUE(SetEvent(m_step)) << GetLastError();
        STEP(expectReport("progress " + std::to_string(percent)));
    }
    STEP(expectReport("worker done"));
    STEP(qmsim("click --window " + quoted(kMain) + " --control 1012"));
    STEP(expectReport("page hidden"));
    STEP(expectPicture(kMain, "07-done"));

    // Close: the data exchange reads the form back and the program ends with 0.
    STEP(qmsim("click --window " + quoted(kMain) + " --control 1"));
    STEP(expectReport("saved name=Ada secret=4 remember=1"));
    STEP(expectReport("ended 1"));
    EXPECT_EQ(exitCodeByPs(), std::optional<std::string>("0"));
    // The password went nowhere outside the program.
    std::ifstream in(m_log);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("pw12"), std::string::npos) << "the password reached the debug log";
}

// Escape ends the main dialog by IDCANCEL, which the sample turns into exit code 3; the worker
// still waiting for steps is stopped on the way out.
TEST_P(SampleProgramTest, EscapeEndsTheProgramWithItsCancelCodeAndStopsTheWorker) {
    ASSERT_NO_FATAL_FAILURE(startSample());
    STEP(expectReport("ready"));
    STEP(qmsim("windows --wait " + quoted(kMain)));
    STEP(qmsim("click --window " + quoted(kMain) + " --control 1015"));
    STEP(expectReport("worker started"));
    ASSERT_TRUE(SetEvent(m_step)) << GetLastError();
    STEP(expectReport("progress 25"));
    STEP(qmsim("key --window " + quoted(kMain) + " --control 1001 Escape"));
    STEP(expectReport("ended 2"));
    EXPECT_EQ(exitCodeByPs(), std::optional<std::string>("3"));
}

INSTANTIATE_TEST_SUITE_P(Screens, SampleProgramTest, ::testing::Values(Screen::Headless, Screen::Xvfb),
                         [](const ::testing::TestParamInfo<Screen>& info) { return screenName(info.param); });

} // namespace
