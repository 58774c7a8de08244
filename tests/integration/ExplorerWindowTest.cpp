// Explorer windows of the machine's shell host: folder, tree and web windows, what they hold
// open, F5, the three close messages, the host ending with its last window, ShellWindows with
// IWebBrowser2 and Navigate2, and qmsim explorer.
#include "CaseNames.h"
#include "ChildProcess.h"
#include "DriveVolume.h"
#include "MachineFixture.h"
#include "qmplatform/service.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace {

// Waits for `done` (real time bounds the wait only as a guard against a hanging test).
bool eventually(const std::function<bool()>& done) {
    // The steady clock keeps the 30 second limit unaffected by changes to the system time. The
    // condition is tried every 5 ms, so a quick success costs little.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last try after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

// Each test gets a fresh 32M drive E: with a folder docs, and C:\Work beside it. A window on E:
// shows what a shown folder holds open, and one on C: serves where the drive must stay free.
class ExplorerWindowTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        ::setenv("MTOOLSRC", "/dev/null", 1);
        std::string message;
        ASSERT_TRUE(qmtest::DriveVolume::make(machine(), "stick", 'E', "32M", &m_drive, &message)) << message;
        ASSERT_TRUE(CreateDirectoryA("E:\\docs", nullptr)) << GetLastError();
        ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr)) << GetLastError();
    }
    // Closes whatever windows the test left, then waits for the host to end before the base class
    // takes the machine down. This also runs after a failed assertion, so a test may return early
    // with windows open.
    void TearDown() override {
        for (const auto& w : qmplat::listExplorerWindows())
            PostMessageA(reinterpret_cast<HWND>(w.hwnd), WM_CLOSE, 0, 0);
        EXPECT_TRUE(eventually([] { return !hostRunning(); }));
        MachineTest::TearDown();
    }

    // Any running program of the machine counts, not just the shell host, so a test that starts
    // another program must end it before TearDown. A failed listing reads as "not running".
    static bool hostRunning() {
        std::vector<qmplat::MachineProgram> all;
        if (qmplat::listMachinePrograms(&all) != ERROR_SUCCESS)
            return false;
        for (const auto& p : all)
            if (p.running)
                return true;
        return false;
    }
    // Looks the window up at once, without waiting, so the call must not return before the window
    // exists with the folder path as its title. ShellExecute reports success by a value above 32.
    // ASSERT macros need a void function, so callers check the returned handle themselves.
    static HWND open(const char* folder) {
        EXPECT_GT(
            reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", folder, nullptr, nullptr, SW_SHOW)),
            32u)
            << folder;
        HWND w = FindWindowA("CabinetWClass", folder);
        EXPECT_NE(w, nullptr) << folder;
        return w;
    }
    // Probes whether the volume can be locked: ERROR_SUCCESS when it can, otherwise the error of
    // the open or of the lock. Both share modes are given so that other handles on the volume need
    // not make the open fail. A lock that was obtained is given back at once, leaving the drive
    // usable.
    static DWORD lockError() {
        HANDLE volume = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (volume == INVALID_HANDLE_VALUE)
            return GetLastError();
        DWORD got = 0;
        DWORD e = ERROR_SUCCESS;
        if (!DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr))
            e = GetLastError();
        else
            DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr);
        CloseHandle(volume);
        return e;
    }
    // Returns a snapshot, so each check must call it again to see new counts. A window that is no
    // longer listed gives a default record rather than a failure.
    static qmplat::ExplorerWindow shown(HWND hwnd) {
        for (const auto& w : qmplat::listExplorerWindows())
            if (w.hwnd == reinterpret_cast<uintptr_t>(hwnd))
                return w;
        return {};
    }

    qmtest::DriveVolume m_drive;
};

TEST_F(ExplorerWindowTest, ShownDriveRefusesTheVolumeLockUntilItsWindowCloses) {
    HWND w = open("E:\\docs");
    ASSERT_NE(w, nullptr);
    char title[64] = {};
    GetWindowTextA(w, title, sizeof title);
    EXPECT_STREQ(title, "E:\\docs");
    EXPECT_EQ(shown(w).location, "file:///E:/docs");
    EXPECT_EQ(lockError(), DWORD(ERROR_ACCESS_DENIED));
    // Posting only queues the message, so the window's end has to be waited for. The lock is
    // polled separately afterwards, since the folder may be let go a little later than the window
    // handle.
    ASSERT_TRUE(PostMessageA(w, WM_CLOSE, 0, 0));
    ASSERT_TRUE(eventually([&] { return !IsWindow(w); }));
    EXPECT_TRUE(eventually([&] { return lockError() == ERROR_SUCCESS; }));
    // The host ends with its last window.
    EXPECT_TRUE(eventually([] { return !hostRunning(); }));
}

TEST_F(ExplorerWindowTest, F5ReadsTheFolderAgain) {
    HANDLE f = CreateFileA("C:\\Work\\first.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    HWND w = open("C:\\Work");
    ASSERT_NE(w, nullptr);
    // Opening the folder does not count as a refresh: one entry has been read, yet the count is
    // still 0.
    EXPECT_EQ(shown(w).refreshes, 0u);
    EXPECT_EQ(shown(w).entries, 1u);
    // A file made meanwhile shows only once the folder is read again.
    f = CreateFileA("C:\\Work\\second.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    EXPECT_EQ(shown(w).entries, 1u);
    // As the application posts it: key down and key up of F5.
    ASSERT_TRUE(PostMessageA(w, WM_KEYDOWN, VK_F5, 0xE0001));
    ASSERT_TRUE(PostMessageA(w, WM_KEYUP, VK_F5, 0xE0001));
    EXPECT_TRUE(eventually([&] { return shown(w).refreshes == 1; }));
    EXPECT_EQ(shown(w).entries, 2u);
    // Another key goes in ahead of the second F5. The count must still stop by at 2, one for each
    // F5 press.
    ASSERT_TRUE(PostMessageA(w, WM_KEYDOWN, 'A', 0));
    ASSERT_TRUE(PostMessageA(w, WM_KEYDOWN, VK_F5, 0xE0001));
    EXPECT_TRUE(eventually([&] { return shown(w).refreshes == 2; }));
}

// Pixels that differ from the window's background in rows [top, top + 18) of the surface the
// window last published; -1 while it has none.
// Lines are counted from the top of the window's client area: below the sizing frame and the
// caption of the shell's overlapped window.
long inkInLine(HWND w, int top, const qmsim::MachineFolder& machine) {
    top += GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION);
    // 16 hex digits and the 8 characters of ".surface" make 24, well inside the buffer.
    char name[40];
    std::snprintf(name, sizeof name, "%016llx.surface",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(w)));
    std::ifstream in(machine.runDir() / "surfaces" / name, std::ios::binary);
    uint32_t header[3];
    // The header words are a fixed tag, the width and the height. Besides a wrong tag, this
    // refuses a surface too short for the 18 rows asked for, and the 4096 limits keep the pixel
    // buffer to 64 MiB at most.
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 0x46534D51u ||
        header[1] == 0 || header[2] < static_cast<uint32_t>(top + 18) || header[1] > 4096 || header[2] > 4096)
        return -1;
    std::vector<uint32_t> pixels(static_cast<size_t>(header[1]) * header[2]);
    // A file with too few pixels also gives -1, so a caller that polls for ink simply tries again.
    if (!in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4)))
        return -1;
    // The client area's bottom right corner holds no text.
    const size_t inset = static_cast<size_t>(GetSystemMetrics(SM_CXFRAME)) + 1;
    // With a frame 4 pixels wide, inset is 5, and the sample lies in row height - 5 and column
    // width - 5, the last client pixel. The mask leaves the top byte out of the comparison.
    const uint32_t background =
        pixels[(header[2] - inset) * header[1] + (header[1] - inset)] & 0xFFFFFF;
    long ink = 0;
    // The frame is skipped on both sides: at width 200 and inset 5, x runs from 5 to 194. Each
    // differing pixel adds one.
    for (int y = top; y < top + 18; ++y)
        for (uint32_t x = static_cast<uint32_t>(inset); x + inset < header[1]; ++x)
            ink += (pixels[static_cast<size_t>(y) * header[1] + x] & 0xFFFFFF) != background;
    return ink;
}

TEST_F(ExplorerWindowTest, WindowPaintsItsPathAndEntries) {
    for (const char* name : {"C:\\Work\\alpha.txt", "C:\\Work\\beta.txt"}) {
        HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        CloseHandle(f);
    }
    HWND w = open("C:\\Work");
    ASSERT_NE(w, nullptr);
    const auto& folder = machine().folder();
    // The path on the first line, one entry a line below it, nothing further down.
    ASSERT_TRUE(eventually([&] { return inkInLine(w, 4, folder) > 0; }));
    EXPECT_GT(inkInLine(w, 22, folder), 0);
    EXPECT_GT(inkInLine(w, 40, folder), 0);
    // Lines are 18 pixels apart: 4 is the path, 22 and 40 the two files, 58 the first free one.
    // Exactly 0 is required, because -1 would mean the surface was absent or too short to tell.
    EXPECT_EQ(inkInLine(w, 58, folder), 0);
    HANDLE f = CreateFileA("C:\\Work\\gamma.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    ASSERT_TRUE(PostMessageA(w, WM_KEYDOWN, VK_F5, 0xE0001));
    EXPECT_TRUE(eventually([&] { return inkInLine(w, 58, folder) > 0; }));
}

// One way of ending a window. wParam is needed because SC_CLOSE travels as the parameter of
// WM_SYSCOMMAND; lParam is 0 in every case.
struct CloseCase {
    const char* name;
    UINT msg;
    WPARAM wParam;
};

class ExplorerCloseTest : public ExplorerWindowTest, public ::testing::WithParamInterface<CloseCase> {};

// The first window is on E: and the second on C:, so a successful lock shows that the first one's
// hold is gone while the second lives on. WM_QUIT ends a thread's message loop, so this case would
// also stop the second window if both shared a thread.
TEST_P(ExplorerCloseTest, MessageEndsOnlyTheWindowItIsPostedTo) {
    HWND first = open("E:\\docs");
    HWND second = open("C:\\Work");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(PostMessageA(first, GetParam().msg, GetParam().wParam, 0));
    ASSERT_TRUE(eventually([&] { return !IsWindow(first); }));
    EXPECT_TRUE(eventually([&] { return lockError() == ERROR_SUCCESS; }));
    // The other window's thread goes on: it still answers.
    EXPECT_TRUE(IsWindow(second));
    ASSERT_TRUE(PostMessageA(second, WM_KEYDOWN, VK_F5, 0xE0001));
    EXPECT_TRUE(eventually([&] { return shown(second).refreshes == 1; }));
    ASSERT_EQ(qmplat::listExplorerWindows().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(CloseMessages, ExplorerCloseTest,
                         ::testing::Values(CloseCase{"WM_CLOSE", WM_CLOSE, 0},
                                           CloseCase{"WM_QUIT", WM_QUIT, 0},
                                           CloseCase{"SC_CLOSE", WM_SYSCOMMAND, SC_CLOSE}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                             return qmtest::caseName(info.param.name);
                         });

TEST_F(ExplorerWindowTest, WebAddressOpensAnIEFrameWindow) {
    const char* page = "http://www.ferrolyn.example/support";
    EXPECT_GT(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", page, nullptr, nullptr, SW_RESTORE)),
              32u);
    // Searched by class alone, so the test does not depend on the title. The location must be the
    // address as given, not a file URL.
    HWND w = FindWindowA("IEFrame", nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(shown(w).location, page);
    EXPECT_EQ(shown(w).className, "IEFrame");
}

TEST_F(ExplorerWindowTest, ShellWindowsListsWindowsAndNavigate2LetsTheDriveGo) {
    HWND drive = open("E:\\docs");
    HWND work = open("C:\\Work");
    ASSERT_NE(drive, nullptr);
    ASSERT_NE(work, nullptr);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); // S_FALSE when this thread has COM already
    IShellWindows* windows = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows,
                               reinterpret_cast<void**>(&windows)),
              S_OK);
    EXPECT_EQ(OleRun(windows), S_OK);
    LONG count = 0;
    ASSERT_EQ(windows->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);

    // The loop keeps the reference to the window on E: here and releases the other one. It tells
    // them apart by URL, so the order in which Item returns them does not matter.
    IWebBrowser2* onDrive = nullptr;
    for (LONG i = 0; i < count; ++i) {
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = i;
        IDispatch* item = nullptr;
        ASSERT_EQ(windows->Item(index, &item), S_OK);
        IWebBrowser2* browser = nullptr;
        ASSERT_EQ(item->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser)), S_OK);
        // The browser pointer holds its own reference, so the dispatch pointer can go now.
        item->Release();
        BSTR url = nullptr;
        ASSERT_EQ(browser->get_LocationURL(&url), S_OK);
        // The text is copied by its stored length before the BSTR, which the caller owns, is
        // freed.
        std::u16string text(reinterpret_cast<const char16_t*>(url), SysStringLen(url));
        SysFreeString(url);
        SHANDLE_PTR hwnd = 0;
        ASSERT_EQ(browser->get_HWND(&hwnd), S_OK);
        if (text == u"file:///E:/docs") {
            EXPECT_EQ(reinterpret_cast<HWND>(hwnd), drive);
            onDrive = browser;
        } else {
            EXPECT_EQ(text, u"file:///C:/Work");
            EXPECT_EQ(reinterpret_cast<HWND>(hwnd), work);
            browser->Release();
        }
    }
    ASSERT_NE(onDrive, nullptr);
    VARIANT bad;
    VariantInit(&bad);
    // A non-null start value makes the later null check meaningful: Item must clear the pointer
    // even when it fails.
    IDispatch* none = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(windows->Item(bad, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
    VARIANT past;
    VariantInit(&past);
    past.vt = VT_I4;
    // Valid indexes are 0 and 1, so 2 is the first one past the end. S_FALSE passes SUCCEEDED, so
    // callers must look at the pointer as well.
    past.lVal = count;
    EXPECT_EQ(windows->Item(past, &none), S_FALSE);
    EXPECT_EQ(none, nullptr);

    // The drive is still held here, so the successful lock further down must come from the
    // navigation.
    EXPECT_EQ(lockError(), DWORD(ERROR_ACCESS_DENIED));
    // The drives folder's item-ID list as a byte array moves the window to "My Computer".
    LPITEMIDLIST drives = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &drives), S_OK);
    // The array size must match the number of bytes copied from the list below.
    SAFEARRAYBOUND bound{22, 0};
    VARIANT where;
    VariantInit(&where);
    where.vt = VT_ARRAY | VT_UI1;
    where.parray = SafeArrayCreate(VT_UI1, 1, &bound);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(where.parray, &data), S_OK);
    std::memcpy(data, drives, 22);
    // Ends the access begun above; an array still locked could not be destroyed by VariantClear.
    SafeArrayUnaccessData(where.parray);
    LPMALLOC malloc = nullptr;
    ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
    // The array has its own copy by now, and the list belongs to the caller, who frees it through
    // the shell's allocator.
    malloc->Free(drives);
    malloc->Release();
    VARIANT flags;
    VariantInit(&flags);
    flags.vt = VT_I4;
    flags.lVal = 0x2E;
    VARIANT text;
    VariantInit(&text);
    // This variant is still empty, a kind of target that is refused. The same window must then
    // accept the byte array.
    EXPECT_EQ(onDrive->Navigate2(&text, &flags, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(onDrive->Navigate2(&where, &flags, nullptr, nullptr, nullptr), S_OK);
    VariantClear(&where);
    EXPECT_TRUE(IsWindow(drive));
    char title[64] = {};
    GetWindowTextA(drive, title, sizeof title);
    EXPECT_STREQ(title, "My Computer");
    BSTR url = nullptr;
    ASSERT_EQ(onDrive->get_LocationURL(&url), S_OK);
    // "My Computer" has no file URL, so the location is empty.
    EXPECT_EQ(SysStringLen(url), 0u);
    SysFreeString(url);
    // Checked without waiting: Navigate2 must have let go of the drive by the time it returns,
    // though the window stays open.
    EXPECT_EQ(lockError(), DWORD(ERROR_SUCCESS));
    // Interface pointers are released before CoUninitialize, which pairs with CoInitialize even
    // when that returned S_FALSE.
    onDrive->Release();
    windows->Release();
    CoUninitialize();
}

TEST_F(ExplorerWindowTest, QmsimExplorerOpensAndLists) {
    auto help = qmtest::runQmsim("explorer open 'E:\\docs' --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(qmplat::listExplorerWindows().empty()); // --help showed nothing

    auto open = qmtest::runQmsim("explorer open 'E:\\docs' --tree");
    EXPECT_EQ(open.status, 0) << open.output;
    // --tree gives the window a different class from the CabinetWClass of plain folder windows, so
    // the fixture's open() would not find it.
    HWND w = FindWindowA("ExploreWClass", "E:\\docs");
    ASSERT_NE(w, nullptr) << open.output;
    auto list = qmtest::runQmsim("explorer list");
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("ExploreWClass"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("file:///E:/docs"), std::string::npos) << list.output;

    auto missing = qmtest::runQmsim("explorer open 'E:\\nothing'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cannot show E:\\nothing"), std::string::npos) << missing.output;
    // Status 2 stands for a missing or unknown subcommand, while 1 above means a valid command
    // that could not show the folder.
    EXPECT_EQ(qmtest::runQmsim("explorer").status, 2);
    EXPECT_EQ(qmtest::runQmsim("explorer shut").status, 2);
}

} // namespace
