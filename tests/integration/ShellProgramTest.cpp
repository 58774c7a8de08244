// Programs the machine's shell starts: the command line, working folder and module path they
// get, what their running image refuses, a program on a drive volume holding the volume lock,
// shortcuts, ShellExecuteA's failure codes, and qmsim run / ps.
#include "ChildProcess.h"
#include "DriveVolume.h"
#include "LinkInfo.h"
#include "MachineFixture.h"
#include "qmplatform/service.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Starts a helper program through the machine's shell and compares what that program reports about
// itself, and what the machine refuses meanwhile, with the expected Windows behaviour. The helper
// leaves name=value lines in a file on drive C, which the test polls until they are complete, and
// the machine's program list tells whether it still runs and how it ended. Programs started
// without an exit option are let go by a named event, so a test sets that event before it waits
// for their end. All programs of a test share one report file, so each report has to be read
// before the next start.
class ShellProgramTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_TRUE(CreateDirectoryA("C:\\Tools", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        fs::copy_file(QM_PROGRAM_HELPER, machine().folder().driveC() / "Tools" / "helper.exe");
        SetCurrentDirectoryA("C:\\");
        // Manual reset and not signalled at first: once set it stays set, so a single SetEvent
        // lets go every program waiting on it, and setting it again in TearDown does no harm.
        m_exit = CreateEventA(nullptr, TRUE, FALSE, "program-helper-exit");
        ASSERT_NE(m_exit, nullptr);
    }
    void TearDown() override {
        // No program of the test outlives it.
        SetEvent(m_exit);
        // Programs that have already ended return at once from this wait. The event is closed only
        // after the last one.
        for (uint32_t pid : m_started)
            waitForEnd(pid);
        CloseHandle(m_exit);
        MachineTest::TearDown();
    }

    fs::path reportFile() { return machine().folder().driveC() / "program-report.txt"; }

    // Returns 0 when no program was started. The check on the code does not stop the test, as a
    // fatal assertion cannot be used in a function that returns a value, so callers test the pid
    // themselves.
    uint32_t start(const char* file, const char* params = "", const char* dir = nullptr) {
        // Without this, report() could take the complete report of an earlier program for the new
        // one's.
        fs::remove(reportFile());
        uint32_t pid = 0;
        uintptr_t code = qmplat::shellExecuteProgram("open", file, params, dir, &pid);
        // The shell's answer is a number above 32 for success; 32 and below are failure codes.
        EXPECT_GT(code, 32u) << file;
        if (pid)
            m_started.push_back(pid);
        return pid;
    }

    // The result points into the caller's vector, so it is good only while that vector lives
    // unchanged. Null means the pid is not listed.
    static const qmplat::MachineProgram* find(const std::vector<qmplat::MachineProgram>& all, uint32_t pid) {
        for (const auto& p : all)
            if (p.pid == pid)
                return &p;
        return nullptr;
    }

    // The program's report; empty when it ended without one. Real time bounds the wait only as
    // a guard against a hanging test.
    std::map<std::string, std::string> report(uint32_t pid) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            // The file is opened again on each pass and the fields start empty, so nothing of a
            // half-written report is carried over. A file that does not exist yet simply yields no
            // lines.
            std::ifstream in(reportFile());
            std::map<std::string, std::string> fields;
            std::string line;
            bool complete = false;
            while (std::getline(in, line)) {
                // The closing line is what makes a report count. Until it is seen, the fields read
                // so far are thrown away.
                if (line == "end")
                    complete = true;
                // Splitting at the first equals sign keeps later ones in the value:
                // "argv1=--exit=4" gives the key argv1 and the value --exit=4.
                size_t eq = line.find('=');
                if (eq != std::string::npos)
                    fields[line.substr(0, eq)] = line.substr(eq + 1);
            }
            if (complete)
                return fields;
            std::vector<qmplat::MachineProgram> all;
            // Stops early only for a program that is listed and has ended. A pid missing from the
            // list keeps the loop going to its deadline.
            if (qmplat::listMachinePrograms(&all) == ERROR_SUCCESS && find(all, pid) &&
                !find(all, pid)->running)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    // The program's exit code once it ended; -1 when it did not end in time.
    int64_t waitForEnd(uint32_t pid) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            std::vector<qmplat::MachineProgram> all;
            // A list that cannot be read, or one without the pid, also gives -1, and at once.
            // Ended programs are expected to stay listed, since their exit code is taken from
            // there.
            if (qmplat::listMachinePrograms(&all) != ERROR_SUCCESS)
                return -1;
            const qmplat::MachineProgram* p = find(all, pid);
            if (!p)
                return -1;
            if (!p->running)
                return p->exitCode;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Reads at most the first 256 bytes, which is enough to notice a file that was truncated or
    // replaced. A failed open comes back as text such as "<error 32>", so a comparison that fails
    // shows the code.
    static std::string fileText(const char* path) {
        HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "<error " + std::to_string(GetLastError()) + ">";
        char buf[256];
        DWORD n = 0;
        ReadFile(h, buf, sizeof buf, &n, nullptr);
        CloseHandle(h);
        return std::string(buf, n);
    }
    static bool writeFile(const char* path, const std::string& bytes) {
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        DWORD n = 0;
        bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr);
        // The close comes first in the condition so that the handle is released even when the
        // write failed. With the operands swapped, a failed write would leave the file open and
        // unshared.
        return CloseHandle(h) && ok;
    }

    HANDLE m_exit = nullptr;
    std::vector<uint32_t> m_started;
};

TEST_F(ShellProgramTest, ProgramGetsItsArgumentsWorkingFolderAndModulePath) {
    // The profile's folders may be there already.
    for (const char* dir : {"C:\\Documents and Settings", "C:\\Documents and Settings\\user",
                            "C:\\Documents and Settings\\user\\Quill Tools"})
        ASSERT_TRUE(CreateDirectoryA(dir, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << dir;
    ASSERT_TRUE(CopyFileA("C:\\Tools\\helper.exe",
                          "C:\\Documents and Settings\\user\\Quill Tools\\helper.exe", TRUE));
    // The path as a starter writes it, with a trailing blank, and an unquoted path with blanks
    // in the parameters that the program puts together again from its arguments.
    const char* file = "C:\\Documents and Settings\\user\\Quill Tools\\helper.exe ";
    const std::string hostPath =
        "C:\\Documents and Settings\\user\\Application Data\\Quillmark+\\Quillmark+.exe";
    const std::string params = "monitor 0123456789ABCDEF " + hostPath;
    uint32_t pid = start(file, params.c_str(), "C:\\Documents and Settings\\user");
    ASSERT_NE(pid, 0u);
    auto r = report(pid);
    ASSERT_FALSE(r.empty());
    // The trailing blank survives in argv0 because the name is quoted as it was given. The module
    // path checked below names the real file and has no blank.
    EXPECT_EQ(r["argv0"], file);
    EXPECT_EQ(r["argv1"], "monitor");
    EXPECT_EQ(r["argv2"], "0123456789ABCDEF");
    int argc = std::stoi(r["argc"]);
    std::string rebuilt;
    for (int i = 3; i < argc; ++i)
        rebuilt += (i > 3 ? " " : "") + r["argv" + std::to_string(i)];
    EXPECT_EQ(rebuilt, hostPath);
    EXPECT_EQ(r["main-argv"], "same");
    // The command line is the quoted name, one blank, then the parameters exactly as passed, with
    // no quoting added to them.
    EXPECT_EQ(r["cmdline"], "\"" + std::string(file) + "\" " + params);
    EXPECT_EQ(r["module"], "C:\\Documents and Settings\\user\\Quill Tools\\helper.exe");
    EXPECT_EQ(r["cwd"], "C:\\Documents and Settings\\user");
    ASSERT_TRUE(SetEvent(m_exit));
    EXPECT_EQ(waitForEnd(pid), 7);
}

TEST_F(ShellProgramTest, WorkingFolderIsTheCallersWhenNoneIsGiven) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Work"));
    struct Case {
        const char* directory;
        const char* cwd;
    } cases[] = {{nullptr, "C:\\Work"}, {"", "C:\\Work"}, {"C:\\Tools", "C:\\Tools"}};
    // An empty directory counts like a null one. Each round waits for its program to end, so the
    // next start does not remove a report still in use.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory ? c.directory : "(null)");
        uint32_t pid = start("C:\\Tools\\helper.exe", "--exit=0", c.directory);
        ASSERT_NE(pid, 0u);
        EXPECT_EQ(report(pid)["cwd"], c.cwd);
        EXPECT_EQ(waitForEnd(pid), 0);
    }
}

TEST_F(ShellProgramTest, RunningImageRefusesWritersAndRemovalUntilItEnds) {
    const std::string before = fileText("C:\\Tools\\helper.exe");
    ASSERT_TRUE(writeFile("C:\\other.exe", "not the program"));
    uint32_t pid = start("C:\\Tools\\helper.exe");
    ASSERT_NE(pid, 0u);
    // Waiting for the report proves that the program is up before the refusals are tried.
    ASSERT_FALSE(report(pid).empty());

    SetLastError(0xdeadbeef);
    // The path differs in letter case from the one started, so the refusal must go by the file and
    // not by the spelling.
    EXPECT_FALSE(CopyFileA("C:\\other.exe", "C:\\tools\\HELPER.EXE", FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(fileText("C:\\Tools\\helper.exe"), before); // never truncated
    SetLastError(0xdeadbeef);
    // Offering to share reading and writing does not help the caller: it is the running image that
    // does not admit a writer.
    EXPECT_EQ(CreateFileA("C:\\Tools\\helper.exe", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    SetLastError(0xdeadbeef);
    // Removal is refused with access denied, unlike the sharing violation that a writer gets.
    EXPECT_FALSE(DeleteFileA("C:\\Tools\\helper.exe"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // Reading it is fine.
    EXPECT_EQ(fileText("C:\\Tools\\helper.exe"), before);

    ASSERT_TRUE(SetEvent(m_exit));
    EXPECT_EQ(waitForEnd(pid), 7);
    // The same copy that failed above now succeeds, which ties the refusal to the program's life.
    EXPECT_TRUE(CopyFileA("C:\\other.exe", "C:\\Tools\\helper.exe", FALSE)) << GetLastError();
    EXPECT_TRUE(DeleteFileA("C:\\Tools\\helper.exe")) << GetLastError();
}

TEST_F(ShellProgramTest, ProgramOnAVolumeHoldsItsVolumeUntilItEnds) {
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::setenv("MTOOLSRC", "/dev/null", 1);
    qmtest::DriveVolume drive;
    std::string message;
    ASSERT_TRUE(qmtest::DriveVolume::make(machine(), "stick", 'E', "64M", &drive, &message)) << message;
    ASSERT_TRUE(CopyFileA("C:\\Tools\\helper.exe", "E:\\Quillmark+.exe", FALSE)) << GetLastError();

    uint32_t pid = start("E:\\Quillmark+.exe", "", "E:\\");
    ASSERT_NE(pid, 0u);
    auto r = report(pid);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r["module"], "E:\\Quillmark+.exe");
    EXPECT_EQ(r["cwd"], "E:\\");

    // Opening the volume is allowed while the program runs; only the lock request on this handle
    // is refused.
    HANDLE volume = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD got = 0;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CopyFileA("C:\\Tools\\helper.exe", "E:\\Quillmark+.exe", FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeleteFileA("E:\\QUILLMARK+.EXE"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(SetEvent(m_exit));
    EXPECT_EQ(waitForEnd(pid), 7);
    // The handle is the one refused before, so nothing but the program's end made the difference.
    EXPECT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr))
        << GetLastError();
    // The lock has to go before the delete below, which reaches the volume by path and not through
    // this handle.
    EXPECT_TRUE(DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr));
    CloseHandle(volume);
    EXPECT_TRUE(DeleteFileA("E:\\Quillmark+.exe")) << GetLastError();
}

TEST_F(ShellProgramTest, ShortcutStartsItsTargetWithItsArguments) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr));
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); // S_FALSE when this thread has COM already
    ASSERT_EQ(qmtest::saveLink("C:\\Logout Privacy Zone.lnk",
                               {"C:\\Tools\\helper.exe", "E", "C:\\Work", "Quillmark+ Security Application"}),
              S_OK);
    CoUninitialize();
    // ShellExecuteA hands back no pid, so it is looked up in the machine's list, which must hold
    // exactly one program. Recording it by hand lets TearDown wait for it, as start() was not
    // used.
    HINSTANCE code = ShellExecuteA(nullptr, "open", "C:\\Logout Privacy Zone.lnk", nullptr, nullptr, SW_SHOW);
    EXPECT_GT(reinterpret_cast<uintptr_t>(code), 32u);
    std::vector<qmplat::MachineProgram> all;
    ASSERT_EQ(qmplat::listMachinePrograms(&all), 0u);
    ASSERT_EQ(all.size(), 1u);
    m_started.push_back(all[0].pid);
    auto r = report(all[0].pid);
    EXPECT_EQ(r["argv0"], "C:\\Tools\\helper.exe");
    EXPECT_EQ(r["argc"], "2");
    EXPECT_EQ(r["argv1"], "E");
    EXPECT_EQ(r["cwd"], "C:\\Work");
}

TEST_F(ShellProgramTest, FailuresAnswerWindowsCodes) {
    ASSERT_TRUE(writeFile("C:\\notes.txt", "text"));
    // The file has the first two letters of a program and nothing valid after them, so that mark
    // alone must not be enough to start it.
    ASSERT_TRUE(writeFile("C:\\fake.exe", "MZ but not a program"));
    struct Case {
        const char* name;
        const char* verb;
        const char* file;
        const char* directory;
        // The returned code and the last error are separate answers: 31 goes with
        // ERROR_NO_ASSOCIATION, which is 1155, while for 2, 3 and 11 both numbers are equal.
        uintptr_t code;
        DWORD error; // the last error afterwards
    } cases[] = {
        {"MissingFile", "open", "C:\\Tools\\nothing.exe", nullptr, 2, ERROR_FILE_NOT_FOUND},
        {"MissingFolder", "open", "C:\\No\\Such\\helper.exe", nullptr, 3, ERROR_PATH_NOT_FOUND},
        {"EmptyName", "open", "", nullptr, 2, ERROR_FILE_NOT_FOUND},
        {"FileWithoutProgram", "open", "C:\\notes.txt", nullptr, 31, ERROR_NO_ASSOCIATION},
        {"UnknownVerb", "print", "C:\\Tools\\helper.exe", nullptr, 31, ERROR_NO_ASSOCIATION},
        {"MissingWorkingFolder", nullptr, "C:\\Tools\\helper.exe", "C:\\Nowhere", 3, ERROR_PATH_NOT_FOUND},
        {"NotAProgram", "open", "C:\\fake.exe", nullptr, 11, ERROR_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset in every round, so that a row cannot pass on the error left by the row before it.
        SetLastError(0xdeadbeef);
        HINSTANCE code = ShellExecuteA(nullptr, c.verb, c.file, nullptr, c.directory, SW_SHOW);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(code), c.code);
        EXPECT_EQ(GetLastError(), c.error);
    }
    std::vector<qmplat::MachineProgram> all;
    ASSERT_EQ(qmplat::listMachinePrograms(&all), 0u);
    EXPECT_TRUE(all.empty()); // nothing was started
}

TEST_F(ShellProgramTest, QmsimRunStartsAndPsListsPrograms) {
    auto help = qmtest::runQmsim("run 'C:\\Tools\\helper.exe' --exit=4 --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: qmsim run"), std::string::npos) << help.output;

    // The single quotes keep the host's shell from touching the backslashes and the blank. The
    // tool answers 1 for a program that ended with 4; the program's own code appears only in the
    // text.
    auto run = qmtest::runQmsim("run 'C:\\Tools\\helper.exe' 'two words' --exit=4 --wait");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("ended with exit code 4"), std::string::npos) << run.output;
    // The pid is not known here, and 0 stands for no program. As the run has waited for the end,
    // the report is already there to be read.
    auto r = report(0);
    EXPECT_EQ(r["argv1"], "two words");

    auto ps = qmtest::runQmsim("ps");
    EXPECT_EQ(ps.status, 0) << ps.output;
    EXPECT_NE(ps.output.find("C:\\Tools\\helper.exe"), std::string::npos) << ps.output;
    // Only the argument with a blank is quoted in the command line that is put together.
    EXPECT_NE(ps.output.find("\"C:\\Tools\\helper.exe\" \"two words\" --exit=4"), std::string::npos)
        << ps.output;
    std::vector<qmplat::MachineProgram> all;
    ASSERT_EQ(qmplat::listMachinePrograms(&all), 0u);
    ASSERT_EQ(all.size(), 1u); // --help started nothing
    EXPECT_EQ(all[0].exitCode, 4u);
    EXPECT_NE(ps.output.find(std::to_string(all[0].pid)), std::string::npos);

    auto missing = qmtest::runQmsim("run 'C:\\Tools\\nothing.exe'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cannot open C:\\Tools\\nothing.exe: the file does not exist"),
              std::string::npos)
        << missing.output;
    // A missing program name is a usage error, 2, as opposed to 1 for a start that failed.
    EXPECT_EQ(qmtest::runQmsim("run").status, 2);
}

} // namespace
