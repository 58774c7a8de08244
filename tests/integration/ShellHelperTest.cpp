// The shell helper library over the machine's shell: freeing a drive from Explorer windows,
// opening a program with its folder as working folder, the drives folder's item-ID list and
// its VARIANT form.
#include "DriveVolume.h"
#include "MachineFixture.h"
#include "SHShellUtils.h"
#include "SHWinExplorer.h"
#include "ShellItemIdList.h"
#include "qmplatform/service.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

// Opens Explorer windows and a helper program on a machine whose clock runs in real time, calls
// the shell helpers, and reads back window titles, volume locks and a report file. Windows and
// programs finish in their own time, so results are polled here every 5 ms for up to 30 seconds,
// with one last try at the end. TearDown relies on the same polling to see all programs gone
// before the machine is taken down. The item-ID list tests at the end use no fixture.
bool eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A list that cannot be read counts as nothing running.
bool anyProgramRunning() {
    std::vector<qmplat::MachineProgram> all;
    if (qmplat::listMachinePrograms(&all) != ERROR_SUCCESS)
        return false;
    for (const auto& p : all)
        if (p.running)
            return true;
    return false;
}

class ShellHelperTest : public qmtest::MachineTest {
protected:
    // Machine time runs as real time here: the one-second wait of ReleaseDrive is measured.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.timeScale = "1";
        return o;
    }
    void SetUp() override {
        MachineTest::SetUp();
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        ::setenv("MTOOLSRC", "/dev/null", 1);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); // S_FALSE when this thread has COM already
    }
    // Undoes SetUp in reverse: windows first, then COM, then the machine. Posting WM_CLOSE does
    // not wait for the window to go, hence the polling before the next step.
    void TearDown() override {
        for (const auto& w : qmplat::listExplorerWindows())
            PostMessageA(reinterpret_cast<HWND>(w.hwnd), WM_CLOSE, 0, 0);
        EXPECT_TRUE(eventually([] { return !anyProgramRunning(); }));
        // Balances CoInitialize, which needs its counterpart even when it answered S_FALSE.
        CoUninitialize();
        MachineTest::TearDown();
    }
    // ShellExecute reports success as a value above 32. The window is then looked up by its title,
    // which is the folder's path as given, so callers must pass the path just as Explorer shows
    // it. The answer is null when no such window is found.
    static HWND open(const char* folder) {
        EXPECT_GT(
            reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", folder, nullptr, nullptr, SW_SHOW)),
            32u);
        return FindWindowA("CabinetWClass", folder);
    }
    // Probes whether something still holds E: by trying to lock the volume. Answers ERROR_SUCCESS
    // when the lock was granted, otherwise the error of the open or of the lock. A granted lock is
    // released at once so that the probe can be repeated.
    static DWORD lockError() {
        HANDLE volume = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (volume == INVALID_HANDLE_VALUE)
            return GetLastError();
        DWORD got = 0;
        DWORD e = ERROR_SUCCESS;
        // The error is saved here because the CloseHandle below may change the thread's last
        // error.
        if (!DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr))
            e = GetLastError();
        else
            DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr);
        CloseHandle(volume);
        return e;
    }
};

TEST_F(ShellHelperTest, ReleaseDriveWithoutItsWindowsDoesNotWait) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr));
    HWND other = open("C:\\Work");
    ASSERT_NE(other, nullptr);
    DWORD before = GetTickCount();
    EXPECT_TRUE(CSHWinExplorer('E').ReleaseDrive());
    // The tick difference is unsigned and so stays right if the counter wraps. Less than 1000 ms
    // shows that the one-second wait was skipped.
    EXPECT_LT(GetTickCount() - before, 1000u);
    EXPECT_TRUE(IsWindow(other));
    char title[64] = {};
    GetWindowTextA(other, title, sizeof title);
    // An unchanged title shows that the window on C: was neither closed nor sent to another
    // folder.
    EXPECT_STREQ(title, "C:\\Work");
}

TEST_F(ShellHelperTest, ReleaseDriveMovesTheFirstWindowAndClosesTheSecond) {
    qmtest::DriveVolume drive;
    std::string message;
    ASSERT_TRUE(qmtest::DriveVolume::make(machine(), "stick", 'E', "32M", &drive, &message)) << message;
    ASSERT_TRUE(CreateDirectoryA("E:\\docs", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr));
    // The order of opening decides the outcome: the first window on E: is the one to be moved and
    // the later one the one to be closed. The window on C: in between must be left alone.
    HWND first = open("E:\\");
    HWND other = open("C:\\Work");
    HWND second = open("E:\\docs");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(second, nullptr);
    // Shows that the open windows really hold the volume; without this, the successful lock at the
    // end would prove nothing.
    EXPECT_EQ(lockError(), DWORD(ERROR_ACCESS_DENIED));

    DWORD before = GetTickCount();
    EXPECT_TRUE(CSHWinExplorer('E').ReleaseDrive());
    EXPECT_GE(GetTickCount() - before, 1000u);

    EXPECT_TRUE(eventually([&] { return !IsWindow(second); }));
    ASSERT_TRUE(IsWindow(first));
    char title[64] = {};
    GetWindowTextA(first, title, sizeof title);
    // The surviving window has left the drive for the drives folder, so it no longer holds E:.
    EXPECT_STREQ(title, "My Computer");
    EXPECT_TRUE(IsWindow(other));
    EXPECT_TRUE(eventually([] { return lockError() == ERROR_SUCCESS; }));
}

TEST_F(ShellHelperTest, ShellOpenRunsTheProgramInItsFolder) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Tools", nullptr));
    // Copies through the host's file system into the folder behind the machine's C: drive, where
    // the machine sees it as C:\Tools\helper.exe.
    std::filesystem::copy_file(QM_PROGRAM_HELPER, machine().folder().driveC() / "Tools" / "helper.exe");
    const std::filesystem::path reportFile = machine().folder().driveC() / "program-report.txt";
    // Reads the working folder the helper program reports. The file may be seen half written, so
    // it is opened afresh until a line "end" is there; a line "cwd=C:\Tools" gives "C:\Tools". The
    // file is removed afterwards so that the next call cannot pick up an old report.
    auto cwdOfReport = [&] {
        std::string cwd;
        eventually([&] {
            std::ifstream in(reportFile);
            std::string line;
            bool complete = false;
            while (std::getline(in, line)) {
                if (line.rfind("cwd=", 0) == 0)
                    cwd = line.substr(4);
                complete = complete || line == "end";
            }
            return complete;
        });
        std::filesystem::remove(reportFile);
        return cwd;
    };
    // Starts from another folder, so that C:\Tools in the report can only come from ShellOpen and
    // not from the caller's current folder.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
    EXPECT_TRUE(CSHShellUtils::ShellOpen("C:\\Tools\\helper.exe", "--exit=0"));
    EXPECT_EQ(cwdOfReport(), "C:\\Tools");
    // Without a backslash the working folder is empty: the caller's current folder.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Tools"));
    EXPECT_TRUE(CSHShellUtils::ShellOpen("helper.exe", "--exit=0"));
    EXPECT_EQ(cwdOfReport(), "C:\\Tools");
    EXPECT_FALSE(CSHShellUtils::ShellOpen("C:\\Tools\\missing.exe", nullptr));
}

TEST(ShellItemIdListTest, OnlyTheDrivesFolderHasAList) {
    // CSIDL_DRIVES is 17, so 16 and 18 test its direct neighbours.
    for (int id : {0, 5, 16, 18, 0x26, -1}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(CSHShellUtils::GetSpecialFolderIDList(id), nullptr);
    }
    CShellItemIdList drives(CSHShellUtils::GetSpecialFolderIDList(CSIDL_DRIVES));
    ASSERT_NE(drives.Get(), nullptr);
    // 22 bytes are one item of 20 bytes and the two-byte zero that ends the list.
    EXPECT_EQ(CShellItemIdList::SizeOf(drives.Get()), 22u);
    // Free also sets the held pointer to null, which is what makes a second call harmless.
    drives.Free();
    EXPECT_EQ(drives.Get(), nullptr);
    drives.Free(); // a second free does nothing
    EXPECT_EQ(drives.Get(), nullptr);
}

TEST(ShellItemIdListTest, ToVariantCopiesTheListIntoAByteArray) {
    CShellItemIdList empty;
    VARIANT v;
    VariantInit(&v);
    // A known value goes in first, so that an output left untouched can be told from one that was
    // cleared.
    v.vt = VT_I4;
    v.lVal = 5;
    // The answer is 0 here as well as after a real copy, so a caller has to look at vt to learn
    // whether an array came back.
    EXPECT_EQ(empty.ToVariant(&v), 0);
    EXPECT_EQ(v.vt, VT_I4); // a null list leaves the output as it was
    EXPECT_EQ(v.lVal, 5);

    CShellItemIdList drives(CSHShellUtils::GetSpecialFolderIDList(CSIDL_DRIVES));
    ASSERT_NE(drives.Get(), nullptr);
    EXPECT_EQ(drives.ToVariant(nullptr), 0);
    VariantInit(&v);
    ASSERT_EQ(drives.ToVariant(&v), 0);
    // The list comes as a plain array of bytes, one dimension counted from 0, with the closing
    // zero included in its 22 elements.
    ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
    ASSERT_NE(v.parray, nullptr);
    EXPECT_EQ(v.parray->cDims, 1u);
    EXPECT_EQ(v.parray->rgsabound[0].lLbound, 0);
    ASSERT_EQ(v.parray->rgsabound[0].cElements, 22u);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
    EXPECT_EQ(std::memcmp(data, drives.Get(), 22), 0);
    // Access locks the array, and VariantClear fails on a locked one, so it has to be given back
    // first.
    SafeArrayUnaccessData(v.parray);
    EXPECT_EQ(VariantClear(&v), S_OK);

    // Attach lets the old list go and holds the new one.
    LPITEMIDLIST next = CSHShellUtils::GetSpecialFolderIDList(CSIDL_DRIVES);
    ASSERT_NE(next, nullptr);
    drives.Attach(next);
    EXPECT_EQ(drives.Get(), next);
}

} // namespace
