// Share modes of the files of C: across handles and processes: clashing opens refused with
// ERROR_SHARING_VIOLATION, deletion of a file held without delete sharing, a locked INI file
// refusing a write and staying as it was.
#include "CaseNames.h"
#include "MachineFixture.h"
#include "qmplatform/service.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Drives CreateFileA, DeleteFileA and WritePrivateProfileStringA against files that another handle
// already holds, and checks both the result and the last error. The tests seed a file through
// writeFile, whose handle is closed before it returns, so the handle a test then opens is the only
// one that can clash. readFile turns a refused open into text, which lets a test compare contents
// and error codes with the same string check. The parameterized test runs a table of access and
// share pairs; the others follow one file through being held and then released, the last with the
// holder in another process.
bool writeFile(const char* path, const std::string& bytes) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    return CloseHandle(h) && ok;
}

// Shares read and write, so it gets past a holder that only reads and shares reading. At most 512
// bytes come back, enough for the short files here, and a failed read gives an empty string
// because n stays 0.
std::string readFile(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<error " + std::to_string(GetLastError()) + ">";
    char buf[512];
    DWORD n = 0;
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
    return std::string(buf, n);
}

// One row of the table: what each of two handles asks for and what it lets others do, in the order
// they are opened. `allowed` is the expected outcome of the second open while the first is still
// held.
struct ShareCase {
    const char* name;
    DWORD firstAccess, firstShare;
    DWORD secondAccess, secondShare;
    bool allowed;
};

class HostShareTest : public qmtest::MachineTest, public ::testing::WithParamInterface<ShareCase> {};

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;

// The check runs both ways: the second handle's access must be in the first's share mode, and the
// first's access in the second's. With W, SR | SW first and R, SR second, the first would let a
// reader in, but the second does not share the writing already going on, so it is refused.
TEST_P(HostShareTest, SecondOpenFollowsBothShareModes) {
    const ShareCase& c = GetParam();
    ASSERT_TRUE(writeFile("C:\\shared.txt", "content"));
    HANDLE first =
        CreateFileA("C:\\shared.txt", c.firstAccess, c.firstShare, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    // A value no call here is expected to set, so the error checked below must come from the
    // second open and not from an earlier call.
    SetLastError(0xdeadbeef);
    // The second handle names the file in other letters: names match without regard to case.
    HANDLE second =
        CreateFileA("c:\\SHARED.TXT", c.secondAccess, c.secondShare, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c.allowed) {
        EXPECT_NE(second, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(second);
    } else {
        EXPECT_EQ(second, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    }
    CloseHandle(first);
    // Once the first handle is closed nothing stands in the way.
    second = CreateFileA("C:\\shared.txt", c.secondAccess, c.secondShare, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(second, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(second);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HostShareTest,
    ::testing::Values(ShareCase{"ReadersSharingRead", R, SR, R, SR, true},
                      ShareCase{"ReaderNotSharing", R, 0, R, SR | SW, false},
                      ShareCase{"WriterAfterReaderSharingOnlyRead", R, SR, W, SR | SW, false},
                      ShareCase{"WriterAfterReaderSharingWrite", R, SR | SW, W, SR | SW, true},
                      ShareCase{"ReaderNotSharingWithWriter", W, SR | SW, R, SR, false},
                      ShareCase{"ReaderSharingWithWriter", RW, SR | SW, R, SR | SW, true},
                      ShareCase{"DeleterAfterReaderWithoutDeleteSharing", R, SR, DELETE, SR, false},
                      ShareCase{"DeleterAfterReaderSharingDelete", R, SR | SD, DELETE, SR, true}),
    [](const ::testing::TestParamInfo<ShareCase>& info) { return qmtest::caseName(info.param.name); });

// HostShareTest carries a ShareCase parameter, so the tests that take none need a fixture of their
// own.
class HostShareFileTest : public qmtest::MachineTest {};

TEST_F(HostShareFileTest, DeletingAnOpenFileNeedsDeleteSharing) {
    ASSERT_TRUE(writeFile("C:\\held.txt", "content"));
    HANDLE h = CreateFileA("C:\\held.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeleteFileA("C:\\held.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    h = CreateFileA("C:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle is still open here; sharing delete is what lets the call succeed, not the absence
    // of a holder.
    EXPECT_TRUE(DeleteFileA("C:\\held.txt")) << GetLastError();
    CloseHandle(h);
}

TEST_F(HostShareFileTest, LockedIniFileRefusesAWriteAndStaysAsItWas) {
    const std::string before = "[Launcher]\r\nopen=old.exe\r\n";
    ASSERT_TRUE(writeFile("C:\\settings.ini", before));
    HANDLE lock =
        CreateFileA("C:\\settings.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    SetLastError(0xdeadbeef);
    // The lock shares only reading, so the write access this call needs is what clashes.
    EXPECT_FALSE(WritePrivateProfileStringA("Launcher", "open", "new.exe", "C:\\settings.ini"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(lock);
    // Compared before the retry below, which would hide a partly written or emptied file.
    EXPECT_EQ(readFile("C:\\settings.ini"), before);
    EXPECT_TRUE(WritePrivateProfileStringA("Launcher", "open", "new.exe", "C:\\settings.ini"))
        << GetLastError();
    EXPECT_EQ(readFile("C:\\settings.ini"), "[Launcher]\r\nopen=new.exe\r\n");
}

TEST_F(HostShareFileTest, AnotherProcessesHandleCountsUntilItEnds) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Tools", nullptr));
    // Copies through the host's path to the same folder that CreateDirectoryA made as C:\Tools, so
    // that call has to come first.
    std::filesystem::copy_file(QM_PROGRAM_HELPER, machine().folder().driveC() / "Tools" / "helper.exe");
    ASSERT_TRUE(writeFile("C:\\document.txt", "text"));
    // Manual reset and not signalled at first. It is created before the program starts, so the
    // name already exists when the program runs.
    HANDLE exitEvent = CreateEventA(nullptr, TRUE, FALSE, "program-helper-exit");
    ASSERT_NE(exitEvent, nullptr);
    uint32_t pid = 0;
    // ShellExecute's convention: results up to 32 are errors, larger ones mean the program was
    // started.
    ASSERT_GT(qmplat::shellExecuteProgram("open", "C:\\Tools\\helper.exe", "--hold=C:\\document.txt", nullptr,
                                          &pid),
              32u);
    // Its report comes once it holds the file.
    const auto report = machine().folder().driveC() / "program-report.txt";
    std::string text;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Reads the whole report again on each turn, since it may be missing or half written; a
    // missing file leaves the text empty. Only the closing "end" line stops the wait early.
    while (text.find("end\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(report);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_NE(text.find("held=0\n"), std::string::npos) << text;
    // 32 is ERROR_SHARING_VIOLATION, as readFile spells it: the other process's handle blocks this
    // one's open.
    EXPECT_EQ(readFile("C:\\document.txt"), "<error 32>");
    ASSERT_TRUE(SetEvent(exitEvent));
    bool ended = false;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < until) {
        std::vector<qmplat::MachineProgram> all;
        ASSERT_EQ(qmplat::listMachinePrograms(&all), 0u);
        // An empty list does not count as ended, so the wait goes on until the program is listed
        // and no longer running.
        ended = !all.empty() && !all[0].running;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ended);
    // Its handle went with it (closed, or let go with the process).
    until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A program listed as ended may still have its handle for a moment. Until that goes, readFile
    // returns the error text, which differs from "text" and keeps the loop polling.
    while (readFile("C:\\document.txt") != "text" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile("C:\\document.txt"), "text");
    CloseHandle(exitEvent);
}

} // namespace
