// The program end to end: the built quillmark runs as processes of a temporary machine with a
// simulated drive, started the way a user starts it (from the drive, from the computer, from the
// logout shortcut) and driven by qmsim's click, type, key and drag, with `windows --wait` for its
// windows and `drive state` for what the drive did. Every wait is bounded, and every program of
// the machine is killed when a test ends.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "qmplatform/service.h"
#include "win32.h"

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Real-time bound of every wait for the program: only a guard against a hanging test.
constexpr auto kGuard = std::chrono::seconds(60);
constexpr int kWindowWaitMs = 60000;

const char* const kDrive = "stick";
const char* const kPassword = "Blue7heron";

// Captions of the program's windows (English string table).
const char* const kMainCaption = "Quillmark+";
const char* const kLanguageCaption = "Quillmark+ Language Selector";
const char* const kWelcomeCaption = "Quillmark+ Welcome";
const char* const kFormatCaption = "Quillmark+ Format";
const char* const kFormatWarningCaption = "Quillmark+ Format Warning";
const char* const kFormatDoneCaption = "Format complete";
const char* const kLoginCaption = "Quillmark+ Login";
const char* const kLogoutCaption = "Quillmark+ Logout";
const char* const kErrorCaption = "Error";

// Control ids.
constexpr int kIdOk = 1;
constexpr int kIdSecond = 2; // a box's second button: "Cancel", "Try Again", or "OK" alone
constexpr int kIdBoxText = 1086;
constexpr int kIdSystemBoxText = 0xFFFF; // the text of the system's message box
constexpr int kIdLoginPassword = 1002;
constexpr int kIdZonePassword = 1018;
constexpr int kIdZoneConfirm = 1019;
constexpr int kIdZoneSlider = 1056;

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

struct Window {
    uint64_t hwnd = 0;
    uint64_t parent = 0;
    uint32_t pid = 0;
    std::string caption;
    bool visible = false;
    long id = -1;
};

// The lines of `qmsim windows --all`.
std::vector<Window> parseWindows(const std::string& text) {
    // A caption with line breaks continues on the next lines: join them to their window's line.
    std::vector<std::string> entries;
    {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (!entries.empty() && line.rfind("0x", 0) != 0 && line.rfind("  child of ", 0) != 0)
                entries.back() += "\n" + line;
            else
                entries.push_back(line);
        }
    }
    std::vector<Window> out;
    for (const std::string& line : entries) {
        Window w;
        size_t at = 0;
        const std::string childMark = "  child of ";
        if (line.rfind(childMark, 0) == 0) {
            w.parent = std::stoull(line.substr(childMark.size()), nullptr, 16);
            at = line.find(": ", childMark.size());
            if (at == std::string::npos)
                continue;
            at += 2;
        }
        if (line.compare(at, 2, "0x") != 0)
            continue;
        w.hwnd = std::stoull(line.substr(at), nullptr, 16);
        const size_t pidAt = line.find(" pid ", at);
        if (pidAt != std::string::npos)
            w.pid = static_cast<uint32_t>(std::stoul(line.substr(pidAt + 5)));
        const size_t open = line.find("] \"", at);
        if (open == std::string::npos)
            continue;
        const size_t close = line.find("\" thread ", open + 3);
        if (close == std::string::npos)
            continue;
        w.caption = line.substr(open + 3, close - open - 3);
        w.visible = line.find(" visible", close) != std::string::npos;
        const size_t idAt = line.rfind(" id ");
        if (w.parent && idAt != std::string::npos && idAt > close)
            w.id = std::stol(line.substr(idAt + 4));
        out.push_back(w);
    }
    return out;
}

class QuillmarkE2eTest : public qmtest::MachineTest {
protected:
    // Real time: the program's 15-second wait for the drive must outlast the drive's real
    // identification work, which a loaded host or a sanitizer build makes several times slower.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.timeScale = "1/1";
        return o;
    }

    void SetUp() override {
        const char* backend = std::getenv("QMSIM_BACKEND");
        if (backend)
            m_oldBackend = backend;
        // The service (a thread of this process) hands its environment to the programs it starts.
        setenv("QMSIM_BACKEND", "headless", 1);
        MachineTest::SetUp();
    }

    void TearDown() override {
        // No program outlives its machine: the user interface, its copy and the monitor.
        std::vector<qmplat::MachineProgram> programs;
        if (qmplat::listMachinePrograms(&programs) == ERROR_SUCCESS)
            for (const auto& p : programs)
                if (p.running)
                    ::kill(static_cast<pid_t>(p.pid), SIGKILL);
        MachineTest::TearDown();
        if (m_oldBackend)
            setenv("QMSIM_BACKEND", m_oldBackend->c_str(), 1);
        else
            unsetenv("QMSIM_BACKEND");
    }

    // Runs a qmsim command line; a failure fails the test with qmsim's words.
    std::string qmsim(const std::string& args) {
        qmtest::ToolResult r = qmtest::runQmsim(args);
        EXPECT_EQ(r.status, 0) << "qmsim " << args << ": " << r.output;
        return r.output;
    }
    void step(const std::string& args) {
        qmtest::ToolResult r = qmtest::runQmsim(args);
        ASSERT_EQ(r.status, 0) << "qmsim " << args << ": " << r.output;
    }

    // A drive of the family on E:, with the removable disk reported at once (no CD area), and
    // the program in its root; optionally with a Privacy Zone made with kPassword.
    void makeDrive(bool withZone) {
        step(std::string("drive create ") + kDrive + " --capacity 256M --cd 0");
        if (withZone) {
            // `drive zone` reads the password from its standard input.
            const fs::path input = machine().root() / "zone-password.txt";
            {
                std::ofstream out(input);
                out << kPassword << "\n";
            }
            step(std::string("drive zone ") + kDrive + " 32M < " + quoted(input.string()));
        }
        step(std::string("plug ") + kDrive + " --letter E");
        step(std::string("files E: put ") + quoted(QM_QUILLMARK_BINARY) + " Quillmark+.exe");
    }

    // Starts a Windows path as the machine's shell does; answers the process id.
    uint32_t run(const std::string& path, const std::string& args = "") {
        qmtest::ToolResult r = qmtest::runQmsim("run " + quoted(path) + (args.empty() ? "" : " " + args));
        EXPECT_EQ(r.status, 0) << r.output;
        const size_t at = r.output.find(" as process ");
        if (r.status != 0 || at == std::string::npos) {
            ADD_FAILURE() << "no process id in: " << r.output;
            return 0;
        }
        return static_cast<uint32_t>(std::stoul(r.output.substr(at + 12)));
    }

    std::vector<qmplat::MachineProgram> programs() {
        std::vector<qmplat::MachineProgram> list;
        EXPECT_EQ(qmplat::listMachinePrograms(&list), uint32_t(ERROR_SUCCESS));
        return list;
    }

    // The exit code of the process once it ended; nullopt when it did not end within the guard.
    std::optional<uint32_t> exitCodeOf(uint32_t pid) {
        const auto limit = Clock::now() + kGuard;
        while (Clock::now() < limit) {
            for (const auto& p : programs())
                if (p.pid == pid && !p.running)
                    return p.exitCode;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // The first program, other than `except`, whose command line contains `text`.
    std::optional<qmplat::MachineProgram> waitProgram(const std::string& text, uint32_t except = 0) {
        const auto limit = Clock::now() + kGuard;
        while (Clock::now() < limit) {
            for (const auto& p : programs())
                if (p.pid != except && p.commandLine.find(text) != std::string::npos)
                    return p;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // A running program other than `except` whose command line contains `text`, looked for once.
    std::optional<qmplat::MachineProgram> waitProgramOnce(const std::string& text, uint32_t except) {
        for (const auto& p : programs())
            if (p.pid != except && p.running && p.commandLine.find(text) != std::string::npos)
                return p;
        return std::nullopt;
    }

    // A shown top-level window with that caption that has a control `childId` (-1: any);
    // 0 when none came within the guard.
    uint64_t waitWindow(const std::string& caption, long childId = -1) {
        const auto limit = Clock::now() + kGuard;
        std::string last;
        while (Clock::now() < limit) {
            qmtest::ToolResult r = qmtest::runQmsim("windows --all");
            last = r.output;
            const std::vector<Window> all = parseWindows(r.output);
            for (const auto& top : all) {
                if (top.parent || !top.visible || top.caption != caption)
                    continue;
                if (childId < 0)
                    return top.hwnd;
                for (const auto& child : all)
                    if (child.parent == top.hwnd && child.id == childId)
                        return top.hwnd;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no shown window \"" << caption << "\" with control " << childId << "; windows:\n"
                      << last;
        return 0;
    }

    // Waits until no shown top-level window `hwnd` is left.
    bool waitGone(uint64_t hwnd) {
        const auto limit = Clock::now() + kGuard;
        while (Clock::now() < limit) {
            bool present = false;
            for (const auto& w : parseWindows(qmtest::runQmsim("windows").output))
                if (w.hwnd == hwnd && w.visible)
                    present = true;
            if (!present)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // What `qmsim control` tells of a control.
    std::string control(uint64_t window, int id) {
        return qmsim("control --window " + hex(window) + " --control " + std::to_string(id));
    }

    void click(uint64_t window, int id) {
        step("click --window " + hex(window) + " --control " + std::to_string(id));
    }

    // The firmware state of the drive as `drive state` prints it.
    std::map<std::string, std::string> driveState() {
        std::map<std::string, std::string> out;
        std::istringstream lines(qmsim(std::string("drive state ") + kDrive));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t colon = line.find(": ");
            if (colon != std::string::npos)
                out[line.substr(0, colon)] = line.substr(colon + 2);
        }
        return out;
    }
    bool waitDriveSide(const std::string& side) {
        const auto limit = Clock::now() + kGuard;
        while (Clock::now() < limit) {
            if (driveState()["side"] == side)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the drive is not on the " << side << " side; " << diagnostics();
        return false;
    }

    // What the machine shows and what its programs wrote to the debugger output, for a failure.
    std::string diagnostics() {
        std::string out = "windows:\n" + qmtest::runQmsim("windows").output;
        for (const auto& p : programs()) {
            out += "program " + std::to_string(p.pid) + " " + p.commandLine +
                   (p.running ? " running" : " exit " + std::to_string(p.exitCode)) + ":\n";
            std::ifstream in(machine().folder().runDir() / ("debug-" + std::to_string(p.pid) + ".log"));
            std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            out += all.size() > 4000 ? all.substr(all.size() - 4000) : all;
        }
        return out;
    }

    // Started from the drive: the first process copies the program to the computer, relaunches
    // the copy and ends with 0; answers the copy's process.
    void startFromDrive(qmplat::MachineProgram* copy) {
        const uint32_t first = run("E:\\Quillmark+.exe");
        ASSERT_NE(first, 0u);
        EXPECT_EQ(exitCodeOf(first), std::optional<uint32_t>(0)) << "the program started from the drive";
        std::optional<qmplat::MachineProgram> relaunched = waitProgram("\\Quillmark+\\Quillmark+.exe", first);
        ASSERT_TRUE(relaunched) << "the copy on the computer was not started";
        *copy = *relaunched;
    }

    // The language dialog of a flow, answered with OK.
    void acceptLanguage() {
        uint64_t lang = waitWindow(kLanguageCaption, kIdOk);
        ASSERT_NE(lang, 0u);
        click(lang, kIdOk);
        ASSERT_TRUE(waitGone(lang));
    }

    // The login dialog: the password typed and OK clicked; answers the dialog.
    uint64_t typePasswordAndLogin(const std::string& password) {
        uint64_t login = waitWindow(kLoginCaption, kIdLoginPassword);
        if (!login)
            return 0;
        step("click --window " + hex(login) + " --control " + std::to_string(kIdLoginPassword));
        step("type --window " + hex(login) + " --control " + std::to_string(kIdLoginPassword) + " " +
             quoted(password));
        click(login, kIdOk);
        return login;
    }

    // After a good login: the success box (the login's caption, its own OK) answered.
    void confirmLoginSuccess(uint64_t login) {
        const auto limit = Clock::now() + kGuard;
        while (Clock::now() < limit) {
            const std::vector<Window> all = parseWindows(qmtest::runQmsim("windows --all").output);
            for (const auto& top : all)
                if (!top.parent && top.visible && top.caption == kLoginCaption && top.hwnd != login) {
                    click(top.hwnd, kIdOk);
                    return;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no login confirmation was shown";
    }

    // A full login through the program started from the drive; answers the user-interface copy.
    void loginFromDrive(qmplat::MachineProgram* copy) {
        ASSERT_NO_FATAL_FAILURE(startFromDrive(copy));
        ASSERT_NO_FATAL_FAILURE(acceptLanguage());
        uint64_t login = typePasswordAndLogin(kPassword);
        ASSERT_NE(login, 0u);
        ASSERT_TRUE(waitDriveSide("private")) << "the drive never switched to the Privacy Zone";
        ASSERT_NO_FATAL_FAILURE(confirmLoginSuccess(login));
        EXPECT_EQ(exitCodeOf(copy->pid), std::optional<uint32_t>(0));
    }

    std::optional<std::string> m_oldBackend;
};

#define STEP(call) ASSERT_NO_FATAL_FAILURE(call)

TEST_F(QuillmarkE2eTest, StartedFromTheDriveItCopiesItselfToTheComputerAndRelaunchesTheCopy) {
    STEP(makeDrive(false));
    qmplat::MachineProgram copy;
    STEP(startFromDrive(&copy));
    // The copy gets the arguments and the letter of the drive it was started from.
    EXPECT_EQ(copy.commandLine.substr(copy.commandLine.size() - 2), " E") << copy.commandLine;
    EXPECT_NE(copy.modulePath.find("\\Quillmark+\\Quillmark+.exe"), std::string::npos) << copy.modulePath;
    // The copy is the one that waits for the drive and starts the flow.
    uint64_t lang = waitWindow(kLanguageCaption);
    ASSERT_NE(lang, 0u);
    std::vector<Window> all = parseWindows(qmsim("windows"));
    bool ownedByCopy = false;
    for (const auto& w : all)
        if (w.hwnd == lang)
            ownedByCopy = w.pid == copy.pid;
    EXPECT_TRUE(ownedByCopy) << "the flow does not run in the relaunched copy";

    // A second start from the drive while the copy runs: the language dialog's caption is not
    // one the running instance is looked for by, so the second start says it is already running
    // (in the system's message box) and ends without copying or starting anything.
    const uint32_t again = run("E:\\Quillmark+.exe");
    ASSERT_NE(again, 0u);
    uint64_t running = waitWindow(kErrorCaption, kIdSystemBoxText);
    ASSERT_NE(running, 0u);
    EXPECT_NE(control(running, kIdSystemBoxText).find("Quillmark+ already running."), std::string::npos);
    click(running, kIdOk);
    EXPECT_EQ(exitCodeOf(again), std::optional<uint32_t>(0));
    std::optional<qmplat::MachineProgram> third = waitProgramOnce("\\Quillmark+\\Quillmark+.exe", copy.pid);
    EXPECT_FALSE(third) << "a second copy was started: " << third->commandLine;
    EXPECT_NE(waitWindow(kLanguageCaption), 0u) << "the running instance's dialog went away";
}

TEST_F(QuillmarkE2eTest, FirstUseCreatesThePrivacyZoneAndLogsIntoIt) {
    STEP(makeDrive(false));
    qmplat::MachineProgram copy;
    STEP(startFromDrive(&copy));
    STEP(acceptLanguage());

    // The welcome question, then the device page of the settings.
    uint64_t welcome = waitWindow(kWelcomeCaption, kIdOk);
    ASSERT_NE(welcome, 0u);
    click(welcome, kIdOk);
    uint64_t format = waitWindow(kFormatCaption, kIdOk);
    ASSERT_NE(format, 0u);
    // The page's controls are found in whichever window holds them (a child dialog).
    STEP(step("drag --control " + std::to_string(kIdZoneSlider) + " --by 0,60"));
    EXPECT_EQ(control(format, kIdZoneSlider).find("position 0\n"), std::string::npos)
        << "the slider did not move";
    STEP(step("click --control " + std::to_string(kIdZonePassword)));
    STEP(step("type --control " + std::to_string(kIdZonePassword) + " " + quoted(kPassword)));
    STEP(step("click --control " + std::to_string(kIdZoneConfirm)));
    STEP(step("type --control " + std::to_string(kIdZoneConfirm) + " " + quoted(kPassword)));
    click(format, kIdOk);

    uint64_t warning = waitWindow(kFormatWarningCaption, kIdOk);
    ASSERT_NE(warning, 0u);
    click(warning, kIdOk);
    uint64_t done = waitWindow(kFormatDoneCaption, kIdSecond);
    ASSERT_NE(done, 0u);
    const std::map<std::string, std::string> formatted = driveState();
    EXPECT_NE(formatted.at("zone_sectors"), "0") << "no Privacy Zone was made";
    click(done, kIdSecond);

    // The flow goes on to the login with the new password.
    uint64_t login = typePasswordAndLogin(kPassword);
    ASSERT_NE(login, 0u);
    ASSERT_TRUE(waitDriveSide("private"));
    STEP(confirmLoginSuccess(login));
    EXPECT_EQ(exitCodeOf(copy.pid), std::optional<uint32_t>(0));

    // The opened zone holds the logout shortcut to the program copy, and the monitor watches it.
    const std::string listing = qmsim("files E: ls");
    EXPECT_NE(listing.find("Logout Privacy Zone.lnk"), std::string::npos) << listing;
    std::optional<qmplat::MachineProgram> monitor = waitProgram(" monitor ");
    ASSERT_TRUE(monitor) << "the monitor was not started";
    EXPECT_NE(monitor->commandLine.find("\\Quillmark+\\Quillmark+.exe"), std::string::npos)
        << monitor->commandLine;
}

TEST_F(QuillmarkE2eTest, LoginWithTheRightPasswordOpensThePrivacyZone) {
    STEP(makeDrive(true));
    EXPECT_EQ(driveState()["side"], "public");
    qmplat::MachineProgram copy;
    STEP(loginFromDrive(&copy));
    EXPECT_EQ(driveState()["failed_attempts"], "0");
}

TEST_F(QuillmarkE2eTest, WrongPasswordIsRefusedCountedAndTheUserTriesAgain) {
    STEP(makeDrive(true));
    qmplat::MachineProgram copy;
    STEP(startFromDrive(&copy));
    STEP(acceptLanguage());
    uint64_t login = typePasswordAndLogin("not-the-password");
    ASSERT_NE(login, 0u);

    uint64_t wrong = waitWindow(kErrorCaption, kIdBoxText);
    ASSERT_NE(wrong, 0u);
    EXPECT_NE(control(wrong, kIdBoxText).find("Incorrect password."), std::string::npos);
    std::map<std::string, std::string> state = driveState();
    EXPECT_EQ(state["side"], "public");
    EXPECT_EQ(state["failed_attempts"], "1");
    click(wrong, kIdSecond); // "Try Again"
    ASSERT_TRUE(waitGone(wrong));

    // The login dialog stays for another try, its text selected: the right password replaces it.
    STEP(step("type --window " + hex(login) + " --control " + std::to_string(kIdLoginPassword) + " " +
              quoted(kPassword)));
    click(login, kIdOk);
    ASSERT_TRUE(waitDriveSide("private"));
    STEP(confirmLoginSuccess(login));
    EXPECT_EQ(exitCodeOf(copy.pid), std::optional<uint32_t>(0));
    EXPECT_EQ(driveState()["failed_attempts"], "0");
}

TEST_F(QuillmarkE2eTest, LogoutShortcutOnTheOpenZoneClosesIt) {
    STEP(makeDrive(true));
    qmplat::MachineProgram copy;
    STEP(loginFromDrive(&copy));

    // The shortcut the login left on the zone starts the copy, which offers the logout.
    const uint32_t ui = run("E:\\Logout Privacy Zone.lnk");
    ASSERT_NE(ui, 0u);
    uint64_t logout = waitWindow(kLogoutCaption, kIdOk);
    ASSERT_NE(logout, 0u);
    click(logout, kIdOk);
    ASSERT_TRUE(waitDriveSide("public")) << "the drive stayed on the Privacy Zone";
    EXPECT_EQ(exitCodeOf(ui), std::optional<uint32_t>(0));
}

TEST_F(QuillmarkE2eTest, NoDriveWithinTheWaitTellsSoAndEnds) {
    // No drive: the program on the computer's disk, started by the user.
    fs::create_directories(machine().folder().driveC() / "Tools");
    fs::copy_file(QM_QUILLMARK_BINARY, machine().folder().driveC() / "Tools" / "Quillmark+.exe");
    const uint32_t first = run("C:\\Tools\\Quillmark+.exe");
    ASSERT_NE(first, 0u);
    EXPECT_EQ(exitCodeOf(first), std::optional<uint32_t>(0));
    std::optional<qmplat::MachineProgram> copy = waitProgram("\\Quillmark+\\Quillmark+.exe", first);
    ASSERT_TRUE(copy);

    // The splash waits 15 s (machine time), then the box owned by it says no drive was found.
    uint64_t box = waitWindow(kMainCaption, kIdBoxText);
    ASSERT_NE(box, 0u);
    EXPECT_NE(control(box, kIdBoxText).find("was found"), std::string::npos);
    click(box, kIdSecond);
    EXPECT_EQ(exitCodeOf(copy->pid), std::optional<uint32_t>(0));

    // A drive plugged now starts nothing.
    STEP(step(std::string("drive create ") + kDrive + " --capacity 64M --cd 0"));
    STEP(step(std::string("plug ") + kDrive + " --letter E"));
    for (const auto& p : programs())
        EXPECT_FALSE(p.running) << p.commandLine << " still runs";
}

} // namespace

namespace {

TEST_F(QuillmarkE2eTest, RemovingTheDriveDuringTheLoginEndsTheProgramWithCode5) {
    STEP(makeDrive(true));
    qmplat::MachineProgram copy;
    STEP(startFromDrive(&copy));
    STEP(acceptLanguage());
    uint64_t login = waitWindow(kLoginCaption, kIdLoginPassword);
    ASSERT_NE(login, 0u);

    STEP(step(std::string("unplug ") + kDrive));
    uint64_t removed = waitWindow(kMainCaption, kIdBoxText);
    ASSERT_NE(removed, 0u);
    EXPECT_NE(control(removed, kIdBoxText).find("was removed"), std::string::npos);
    click(removed, kIdSecond);
    // The quit message ends every dialog of the flow, the login included.
    EXPECT_EQ(exitCodeOf(copy.pid), std::optional<uint32_t>(5));
    EXPECT_TRUE(waitGone(login));
}

TEST_F(QuillmarkE2eTest, ASecondDriveEndsTheProgramWithCode5) {
    STEP(makeDrive(true));
    qmplat::MachineProgram copy;
    STEP(startFromDrive(&copy));
    STEP(acceptLanguage());
    ASSERT_NE(waitWindow(kLoginCaption, kIdLoginPassword), 0u);

    STEP(step("drive create other --capacity 64M --cd 0"));
    STEP(step("plug other --letter F"));
    uint64_t refused = waitWindow(kErrorCaption, kIdBoxText);
    ASSERT_NE(refused, 0u);
    EXPECT_NE(control(refused, kIdBoxText).find("only one Ferrolyn Summit"), std::string::npos);
    click(refused, kIdSecond);
    EXPECT_EQ(exitCodeOf(copy.pid), std::optional<uint32_t>(5));
    EXPECT_EQ(driveState()["side"], "public");
}

TEST_F(QuillmarkE2eTest, LockedZoneOffersTheReformatAndCancelEndsWithoutLogin) {
    STEP(makeDrive(true));
    STEP(step(std::string("drive state ") + kDrive + " failed_attempts=5"));
    qmplat::MachineProgram copy;
    STEP(startFromDrive(&copy));
    STEP(acceptLanguage());
    uint64_t offer = waitWindow("Warning", kIdBoxText);
    ASSERT_NE(offer, 0u);
    EXPECT_NE(control(offer, kIdBoxText).find("maximum number of incorrect attempts"), std::string::npos);
    click(offer, kIdSecond); // Cancel
    EXPECT_EQ(exitCodeOf(copy.pid), std::optional<uint32_t>(0));
    const std::map<std::string, std::string> state = driveState();
    EXPECT_NE(state.at("zone_sectors"), "0") << "the locked zone was formatted away";
    EXPECT_EQ(state.at("side"), "public");
}

// A system the program does not support: it says so and ends before waiting for a drive.
class QuillmarkOnWindowsMeTest : public QuillmarkE2eTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o = QuillmarkE2eTest::machineOptions();
        o.profile = "winme";
        return o;
    }
};

TEST_F(QuillmarkOnWindowsMeTest, UnsupportedSystemIsToldAndTheProgramEnds) {
    fs::create_directories(machine().folder().driveC() / "Tools");
    fs::copy_file(QM_QUILLMARK_BINARY, machine().folder().driveC() / "Tools" / "Quillmark+.exe");
    const uint32_t first = run("C:\\Tools\\Quillmark+.exe");
    ASSERT_NE(first, 0u);
    EXPECT_EQ(exitCodeOf(first), std::optional<uint32_t>(0));
    std::optional<qmplat::MachineProgram> copy = waitProgram("\\Quillmark+\\Quillmark+.exe", first);
    ASSERT_TRUE(copy);
    uint64_t box = waitWindow(kErrorCaption, kIdSystemBoxText);
    ASSERT_NE(box, 0u);
    EXPECT_NE(control(box, kIdSystemBoxText).find("does not support this version of Windows"),
              std::string::npos);
    click(box, kIdOk);
    EXPECT_TRUE(exitCodeOf(copy->pid).has_value());
}

} // namespace

namespace {

// The program copy on the computer of the default profile's user, as a path of this host.
fs::path hostCopyOf(const qmtest::TempMachine& m) {
    return m.folder().driveC() / "Documents and Settings" / "User" / "Application Data" / "Quillmark+" /
           "Quillmark+.exe";
}

TEST_F(QuillmarkE2eTest, ANewerCopyOnTheComputerIsKeptAndStarted) {
    STEP(makeDrive(false));
    const fs::path copyFile = hostCopyOf(machine());
    fs::create_directories(copyFile.parent_path());
    fs::copy_file(QM_QUILLMARK_BINARY, copyFile);
    STEP(step("version stamp " + quoted(copyFile.string()) + " --product 9.0.0.0"));

    qmplat::MachineProgram copy;
    STEP(startFromDrive(&copy));
    EXPECT_NE(qmsim("version show " + quoted(copyFile.string())).find("product version  9.0.0.0"),
              std::string::npos)
        << "the newer copy was overwritten";
    // The kept copy is the one that runs the flow.
    ASSERT_NE(waitWindow(kLanguageCaption), 0u);
}

TEST_F(QuillmarkE2eTest, AnOlderCopyOnTheComputerIsReplaced) {
    STEP(makeDrive(false));
    const fs::path copyFile = hostCopyOf(machine());
    fs::create_directories(copyFile.parent_path());
    fs::copy_file(QM_QUILLMARK_BINARY, copyFile);
    STEP(step("version stamp " + quoted(copyFile.string()) + " --product 0.9.0.0"));

    qmplat::MachineProgram copy;
    STEP(startFromDrive(&copy));
    EXPECT_NE(qmsim("version show " + quoted(copyFile.string())).find("product version  1.0.0.0"),
              std::string::npos)
        << "the older copy was kept";
    ASSERT_NE(waitWindow(kLanguageCaption), 0u);
}

} // namespace
