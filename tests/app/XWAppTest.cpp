// The application object: its argument handling, the single-instance mutex, the relocation to
// the computer and the relaunch, the start-up advice and errors, on temporary machines. The
// boxes, the main dialog and the relaunch are recorded by a subclass instead of shown or run.
#include "XWApp.h"

#include "AppOperations.h"
#include "IniSettings.h"
#include "LangStrings.h"
#include "SystemUtils.h"

#include "CaseNames.h"
#include "MachineFixture.h"
#include "qmplatform/service.h"
#include "sim/machine/Profile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Element 0 is the program path, as in a real argument vector. The texts are copied into CString
// here, so a caller may pass c_str() of a temporary that ends with the full expression.
std::vector<CString> argv(std::initializer_list<const char*> items) {
    std::vector<CString> out;
    for (const char* s : items)
        out.push_back(CString(s));
    return out;
}

std::string str(const CString& s) {
    return std::string(static_cast<LPCTSTR>(s));
}

// Whether a thread other than the caller can take the mutex "Brantile" at once.
bool mutexFreeForOthers() {
    // The question is asked from a second thread because a mutex belongs to a thread: its owner
    // can take it again at once, so the calling thread would see it as free even while holding it.
    // The zero timeout makes this a look and not a wait, and what is taken is given back.
    bool free = false;
    std::thread t([&free] {
        HANDLE h = CreateMutexA(nullptr, FALSE, "Brantile");
        if (!h)
            return;
        if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
            free = true;
            ReleaseMutex(h);
        }
        CloseHandle(h);
    });
    // The join comes before the result is read, so the thread has finished writing it.
    t.join();
    return free;
}

// Holds the mutex "Brantile" on a thread of its own, as a running instance does.
class MutexHolder {
public:
    // Returns only after the thread has reported whether it got the mutex, so held() is settled
    // from then on. A test must assert held() first; otherwise the application under test could
    // take the mutex itself and the test would prove nothing.
    MutexHolder() {
        std::promise<bool> taken;
        std::future<bool> result = taken.get_future();
        m_thread = std::thread([this, &taken] {
            HANDLE h = CreateMutexA(nullptr, FALSE, "Brantile");
            const bool ok = h && WaitForSingleObject(h, 1000) == WAIT_OBJECT_0;
            taken.set_value(ok);
            // Bounded: the holder lets go after a minute of real time whatever happens.
            m_release.get_future().wait_for(std::chrono::seconds(60));
            // Released on the thread that took it, since no other thread may release a mutex, and
            // only if it was really taken.
            if (ok)
                ReleaseMutex(h);
            if (h)
                CloseHandle(h);
        });
        m_held = result.get();
    }
    ~MutexHolder() {
        // The signal has to come before the join; the other way round the join would wait for the
        // thread's one-minute limit.
        m_release.set_value();
        m_thread.join();
    }
    bool held() const { return m_held; }

private:
    std::promise<void> m_release;
    std::thread m_thread;
    bool m_held = false;
};

// Replaces the steps that would show something or start a process and leaves the rest of
// InitInstance to CXWApp. Which way a start took can then be told from what was recorded: an
// error, a box, a relaunch or a main dialog.
class RecordingApp : public CXWApp {
public:
    struct Box {
        std::string text, caption;
        UINT type;
    };
    struct Start {
        std::string path, params;
        // Measured during the StartProgram call. Afterwards would be too late, because a mutex
        // released after the launch would look the same as one released before it.
        bool mutexFree;
    };
    std::vector<std::pair<UINT, UINT>> errors;
    std::vector<Box> boxes;
    std::vector<Start> starts;
    int mainDialogRuns = 0;
    // The state at the moment the main dialog opened; IsCleanedUp() after InitInstance says
    // nothing about the order.
    bool cleanedBeforeMainDialog = false;

    void ErrorBox(UINT textId, UINT captionId) override { errors.push_back({textId, captionId}); }

protected:
    INT_PTR RunMainDialog() override {
        ++mainDialogRuns;
        cleanedBeforeMainDialog = IsCleanedUp();
        return IDOK;
    }
    BOOL StartProgram(const CString& path, const CString& parameters) override {
        // Checks the mutex from another thread, as the started copy would meet it, and answers
        // TRUE so that the application goes on as after a successful launch.
        starts.push_back({str(path), str(parameters), mutexFreeForOthers()});
        return TRUE;
    }
    int SystemMessageBox(const CString& text, const CString& caption, UINT type) override {
        boxes.push_back({str(text), str(caption), type});
        return IDOK;
    }
};

// The result of LoadString is not looked at, so a test that depends on the text being there has to
// check it first.
std::string loaded(UINT id) {
    CString text;
    CLangStrings::LoadString(id, text);
    return str(text);
}

// ---- arguments ----------------------------------------------------------------------------

struct RelaunchCase {
    const char* name;
    std::vector<CString> args;
    const char* expected;
};

// Covers the text handed to the relaunched copy, without a machine: BuildRelaunchParameters works
// on the vector alone.
class CXWAppRelaunchParameters : public ::testing::TestWithParam<RelaunchCase> {};

TEST_P(CXWAppRelaunchParameters, AreTheArgumentsEachWithABlankThenTheDriveLetter) {
    EXPECT_EQ(str(CXWApp::BuildRelaunchParameters(GetParam().args)), GetParam().expected);
}

// The drive letter comes from the program path and the arguments from element 1 on:
// E:\Quillmark+.exe with a and b gives "a b E". An empty argument still adds its blank, hence "
// E". An empty path or an empty vector gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, CXWAppRelaunchParameters,
    ::testing::Values(RelaunchCase{"TwoArguments", argv({"E:\\Quillmark+.exe", "a", "b"}), "a b E"},
                      RelaunchCase{"NoArgument", argv({"F:\\Quillmark+.exe"}), "F"},
                      RelaunchCase{"EmptyArgument", argv({"E:\\Quillmark+.exe", ""}), " E"},
                      RelaunchCase{"NoProgramPath", argv({""}), ""},
                      RelaunchCase{"NoArgumentVector", {}, ""}),
    [](const ::testing::TestParamInfo<RelaunchCase>& info) { return std::string(info.param.name); });

struct HostPathCase {
    const char* name;
    std::vector<CString> args;
    const char* expected;
};

class CXWAppMonitorHostPath : public ::testing::TestWithParam<HostPathCase> {};

TEST_P(CXWAppMonitorHostPath, IsRebuiltFromArgumentThreeOnEachFollowedByABlank) {
    EXPECT_EQ(str(CXWApp::BuildMonitorHostPath(GetParam().args)), GetParam().expected);
}

// A path with blanks arrives split into several arguments and is joined again from element 3;
// elements 0 to 2 are the program, the word and the serial. Each piece is followed by a blank, the
// last one too, so the expected paths end in one. Code that uses the result has to reckon with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CXWAppMonitorHostPath,
    ::testing::Values(
        HostPathCase{"PathWithBlanks",
                     argv({"q.exe", "monitor", "SER1", "C:\\Documents", "and", "Settings\\Quillmark+.exe"}),
                     "C:\\Documents and Settings\\Quillmark+.exe "},
        HostPathCase{"PathWithoutBlank", argv({"q.exe", "monitor", "SER1", "C:\\Q\\q.exe"}), "C:\\Q\\q.exe "},
        HostPathCase{"NoPath", argv({"q.exe", "monitor", "SER1"}), ""}),
    [](const ::testing::TestParamInfo<HostPathCase>& info) { return std::string(info.param.name); });

struct ModeCase {
    const char* name;
    std::vector<CString> args;
    bool monitor;
};

class CXWAppMonitorMode : public ::testing::TestWithParam<ModeCase> {};

// The two entries counted here include the program path, so "q.exe monitor" is already enough.
TEST_P(CXWAppMonitorMode, NeedsTwoArgumentsAndTheWordMonitorFirst) {
    CXWApp app;
    app.SetArguments(GetParam().args);
    EXPECT_EQ(app.IsMonitorMode() != FALSE, GetParam().monitor);
}

// The word must match in lower case and stand at element 1: "Monitor", or "monitor" after another
// argument, is an ordinary start.
INSTANTIATE_TEST_SUITE_P(Cases, CXWAppMonitorMode,
                         ::testing::Values(ModeCase{"MonitorAlone", argv({"q.exe", "monitor"}), true},
                                           ModeCase{"MonitorWithSerialAndPath",
                                                    argv({"q.exe", "monitor", "S", "C:\\q.exe"}), true},
                                           ModeCase{"ProgramOnly", argv({"q.exe"}), false},
                                           ModeCase{"OtherWord", argv({"q.exe", "E"}), false},
                                           ModeCase{"OtherCase", argv({"q.exe", "Monitor", "S"}), false},
                                           ModeCase{"MonitorSecond", argv({"q.exe", "a", "monitor"}), false}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- start-up on a machine ------------------------------------------------------------------

class CXWAppStartup : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // The window class behind topWindow(). The result of the registration is ignored, because
        // nothing unregisters the class and a later test in the same process may find it there
        // already.
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "XWAppTestWindow";
        RegisterClassA(&wc);
    }
    // Order matters: programs are listed and ended while the machine still exists, then the
    // windows go, then their left-over messages, and the machine itself last.
    void TearDown() override {
        // The shell's programs this machine started (the web page's window host) end with it.
        std::vector<qmplat::MachineProgram> programs;
        if (qmplat::listMachinePrograms(&programs) == ERROR_SUCCESS)
            for (const auto& p : programs)
                if (p.running)
                    ::kill(static_cast<pid_t>(p.pid), SIGKILL);
        for (HWND w : m_windows)
            DestroyWindow(w);
        MSG msg;
        // Empties the thread's queue so that nothing reaches the next test. The limit of 1000
        // keeps a source that goes on posting from holding up the end, and WM_QUIT is taken out
        // without being dispatched.
        for (int i = 0; i < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i)
            if (msg.message != WM_QUIT)
                DispatchMessageA(&msg);
        MachineTest::TearDown();
    }

    // The folder of the program copy on the computer.
    static std::string hostFolder() { return str(CSystemUtils::GetAppDataFolder()) + "\\Quillmark+"; }

    // The host path of a machine path under C:.
    fs::path onC(const std::string& windowsPath) {
        // Drops the three characters "C:\" and turns the separators round, so
        // C:\Stick\Quillmark+.exe becomes Stick/Quillmark+.exe under the host folder. The letter
        // is not checked; a path on another drive would land on C: as well.
        std::string rest = windowsPath.substr(3);
        for (char& c : rest)
            if (c == '\\')
                c = '/';
        return machine().folder().driveC() / rest;
    }

    // Makes a visible window without a parent, so that it can be found by its caption and brought
    // to the front. It is remembered for TearDown; a null result is passed on, and the tests
    // assert against it.
    HWND topWindow(const std::string& caption) {
        HWND w = CreateWindowExA(0, "XWAppTestWindow", caption.c_str(), WS_POPUP | WS_VISIBLE, 10, 10, 100,
                                 60, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        if (w)
            m_windows.push_back(w);
        return w;
    }

    std::vector<HWND> m_windows;
};

// Two entries are enough for monitor mode, but InitInstance also needs the serial and the host
// path. It gives up before the mutex is created, hence the null handle, and shows no error.
TEST_F(CXWAppStartup, MonitorWordWithTooFewArgumentsEndsAtOnceWithoutTheMutex) {
    RecordingApp app;
    app.SetArguments(argv({"C:\\q.exe", "monitor"}));
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.GetMutexHandle(), nullptr);
    EXPECT_TRUE(app.GetMonitorSerial().IsEmpty());
    EXPECT_TRUE(app.errors.empty());
    EXPECT_EQ(app.mainDialogRuns, 0);
    EXPECT_TRUE(app.starts.empty());
}

// The path given is that of the copy on the computer, so the held mutex is the only thing that
// stops this start. The pair holds the text id and the caption id.
TEST_F(CXWAppStartup, HeldMutexWithoutRunningWindowShowsAlreadyRunningAndNothingElse) {
    MutexHolder other;
    ASSERT_TRUE(other.held());
    RecordingApp app;
    app.SetArguments(argv({(hostFolder() + "\\Quillmark+.exe").c_str()}));
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.errors, (std::vector<std::pair<UINT, UINT>>{{49, 35}}));
    EXPECT_EQ(app.mainDialogRuns, 0);
    EXPECT_TRUE(app.starts.empty());
    EXPECT_TRUE(app.IsCleanedUp());
}

TEST_F(CXWAppStartup, HeldMutexBringsTheRunningInstanceWindowToTheFront) {
    MutexHolder other;
    ASSERT_TRUE(other.held());
    const std::string caption = loaded(41); // a caption the program gives its dialogs
    ASSERT_FALSE(caption.empty());
    HWND running = topWindow(caption);
    ASSERT_NE(running, nullptr);
    HWND later = topWindow("Some other program");
    ASSERT_NE(later, nullptr);
    // The other window is put in front on purpose: otherwise the running window might already be
    // there and the test would pass without any activation.
    SetForegroundWindow(later);
    ASSERT_EQ(GetForegroundWindow(), later);

    RecordingApp app;
    // The program path lies outside the computer's copy, yet neither a relaunch nor a copy error
    // follows: the held mutex ends the start first.
    app.SetArguments(argv({"E:\\Quillmark+.exe"}));
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(GetForegroundWindow(), running);
    EXPECT_TRUE(app.errors.empty());
    EXPECT_TRUE(app.starts.empty());
    EXPECT_EQ(app.mainDialogRuns, 0);
}

// The caption begins with the program's name but is none of its own captions, so sharing the first
// words must not be enough for a match.
TEST_F(CXWAppStartup, ActivationFindsNoWindowWithoutOneOfTheProgramCaptions) {
    ASSERT_NE(topWindow("Quillmark+ Login window of another kind"), nullptr);
    CXWApp app;
    EXPECT_FALSE(app.ActivateRunningInstance());
}

TEST_F(CXWAppStartup, StartedElsewhereCopiesToTheComputerAndRelaunchesAfterReleasingTheMutex) {
    // Any folder other than the copy's own counts as elsewhere, even one on the same drive C:.
    const std::string source = "C:\\Stick\\Quillmark+.exe";
    fs::create_directories(onC(source).parent_path());
    {
        // The inner block closes the file, so that all its bytes are on disk before the
        // application copies it.
        std::ofstream out(onC(source), std::ios::binary);
        out << "program bytes";
    }
    RecordingApp app;
    app.SetArguments(argv({source.c_str(), "a", "b"}));
    EXPECT_FALSE(app.InitInstance());

    const std::string copy = hostFolder() + "\\Quillmark+.exe";
    ASSERT_EQ(app.starts.size(), 1u);
    EXPECT_EQ(app.starts[0].path, copy);
    // The letter is that of the source path C:\Stick, not of the copy, though both are C here.
    EXPECT_EQ(app.starts[0].params, "a b C");
    // The copy asks for the same mutex when it starts. Were it still held at that moment, the copy
    // would take this process for a running instance and end.
    EXPECT_TRUE(app.starts[0].mutexFree) << "the copy could not take the mutex when it was started";
    EXPECT_EQ(app.mainDialogRuns, 0);
    EXPECT_TRUE(app.errors.empty());
    EXPECT_NE(GetFileAttributesA(copy.c_str()), INVALID_FILE_ATTRIBUTES) << copy << " was not written";
}

TEST_F(CXWAppStartup, ProgramThatCannotBeCopiedEndsWithTheTerminateError) {
    RecordingApp app;
    // No file is ever written at this path, so the copying step fails for want of a source.
    app.SetArguments(argv({"C:\\Nowhere\\Quillmark+.exe"}));
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.errors, (std::vector<std::pair<UINT, UINT>>{{44, 35}}));
    EXPECT_TRUE(app.starts.empty());
    EXPECT_EQ(app.mainDialogRuns, 0);
    // The error path has to clean up like the normal one; a mutex left behind would block the next
    // start.
    EXPECT_TRUE(app.IsCleanedUp());
    EXPECT_TRUE(mutexFreeForOthers());
}

TEST_F(CXWAppStartup, CopyOnTheComputerRunsTheMainDialogWithTheIniBesideItThenCleansUp) {
    RecordingApp app;
    const std::string self = hostFolder() + "\\Quillmark+.exe";
    // These are the arguments a relaunch produces: the original ones, then the letter of the drive
    // the program came from.
    app.SetArguments(argv({self.c_str(), "x", "E"}));
    // FALSE is the answer after a successful run too: the main dialog has already come and gone by
    // then, so the result cannot be used to tell success from failure.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.mainDialogRuns, 1);
    // Cleaning up before the dialog would pull its resources away while it still needs them, so
    // both moments are checked, this one and the end.
    EXPECT_FALSE(app.cleanedBeforeMainDialog);
    EXPECT_TRUE(app.starts.empty());
    EXPECT_TRUE(app.errors.empty());
    EXPECT_TRUE(app.boxes.empty());
    EXPECT_EQ(str(CAppOperations::GetAppPath()), self);
    EXPECT_EQ(str(CIniSettings::GetIniPath()), hostFolder() + "\\Quillmark+.ini");
    EXPECT_TRUE(app.IsCleanedUp());
    EXPECT_TRUE(mutexFreeForOthers()) << "the mutex outlived the main dialog";
}

TEST_F(CXWAppStartup, HelpOpensTheSupportPageInTheShell) {
    const std::string page = loaded(10);
    // rfind with position 0 tests the beginning only. It also makes sure that the text is not
    // empty, as an empty page would be found in every window below.
    ASSERT_EQ(page.rfind("http", 0), 0u) << page;
    const HRESULT com = CoInitialize(nullptr); // S_FALSE when this thread has COM already
    ASSERT_TRUE(SUCCEEDED(com)) << com;
    CXWApp app;
    app.WinHelp(0);
    bool shown = false;
    std::string seen;
    // The address may turn up as the window's location or in its title; either counts. What was
    // seen is collected for the failure message.
    for (const auto& w : qmplat::listExplorerWindows()) {
        seen += w.className + " " + w.title + " " + w.location + "\n";
        if (w.location.find(page) != std::string::npos || w.title.find(page) != std::string::npos)
            shown = true;
    }
    // Pairs with the successful CoInitialize above. S_FALSE counts as success and needs its own
    // uninitialise call too.
    CoUninitialize();
    EXPECT_TRUE(shown) << "no shell window shows " << page << "; windows:\n" << seen;
}

struct FontsCase {
    const char* name;
    uint32_t dpi;
    std::optional<int> key; // the INI key before the start; nullopt: absent
    bool advice;
    int keyAfter;
};

// Adds the table's parameter to the start-up fixture, so each row starts from that fixture's
// machine and not from what another row wrote.
class CXWAppSmallFonts : public CXWAppStartup, public ::testing::WithParamInterface<FontsCase> {};

TEST_P(CXWAppSmallFonts, AdviceFollowsTheResolutionAndTheIniKey) {
    const FontsCase& c = GetParam();
    machine().editProfile([&c](qmsim::Profile& p) { p.dpi = p.dpiY = c.dpi; });
    const std::string self = hostFolder() + "\\Quillmark+.exe";
    // The application has not run yet, so the folder is made here; the INI key has to be in place
    // before the start that reads it.
    fs::create_directories(onC(self).parent_path());
    CIniSettings::SetIniPath(self.c_str());
    // An absent key is not written as 0, so that both ways of having no value are tried.
    if (c.key) {
        ASSERT_TRUE(CIniSettings::WriteInt("LrrgeFontsMessage", *c.key));
    }

    RecordingApp app;
    app.SetArguments(argv({self.c_str()}));
    EXPECT_FALSE(app.InitInstance());
    if (c.advice) {
        ASSERT_EQ(app.boxes.size(), 1u);
        EXPECT_EQ(app.boxes[0].text, loaded(67));
        EXPECT_EQ(app.boxes[0].caption, loaded(34));
        EXPECT_EQ(app.boxes[0].type, UINT(MB_ICONINFORMATION));
    } else {
        EXPECT_TRUE(app.boxes.empty());
    }
    // Read after the start to see whether the advice changed the key. An absent key reads as 0.
    EXPECT_EQ(CIniSettings::ReadInt("LrrgeFontsMessage"), c.keyAfter);
    EXPECT_EQ(app.mainDialogRuns, 1);
}

// The advice needs both a resolution of 120 and a key other than 0. Showing it turns the key from
// 7 into 1; at 96 nothing is shown and the 7 stays. The main dialog runs in every row.
INSTANTIATE_TEST_SUITE_P(Cases, CXWAppSmallFonts,
                         ::testing::Values(FontsCase{"LargeFontsKeyAbsent", 120, std::nullopt, false, 0},
                                           FontsCase{"LargeFontsKeyZero", 120, 0, false, 0},
                                           FontsCase{"LargeFontsKeySet", 120, 7, true, 1},
                                           FontsCase{"SmallFontsKeySet", 96, 7, false, 7}),
                         [](const ::testing::TestParamInfo<FontsCase>& info) {
                             return std::string(info.param.name);
                         });

// The same start-up on a machine whose user is no administrator; machineOptions() is the hook that
// sets this.
class CXWAppWithoutRights : public CXWAppStartup {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.administrator = false;
        return o;
    }
};

TEST_F(CXWAppWithoutRights, NoRawAccessAndNoHelperShowsTheAccessErrorInsteadOfTheMainDialog) {
    RecordingApp app;
    // Uses the copy's own path so that the start gets past the relocation and reaches the check
    // for drive access.
    app.SetArguments(argv({(hostFolder() + "\\Quillmark+.exe").c_str()}));
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.errors, (std::vector<std::pair<UINT, UINT>>{{46, 35}}));
    EXPECT_EQ(app.mainDialogRuns, 0);
    EXPECT_TRUE(app.IsCleanedUp());
}

} // namespace
