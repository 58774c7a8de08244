// Shell integration: shell folders, shortcuts, starting and opening, Explorer windows closed
// and refreshed, the folder-view file, the system version code and the screen resolution.
#include "SystemUtils.h"

#include "CaseNames.h"
#include "PluggedStick.h"
#include "EventuallyTrue.h"
#include "LinkInfo.h"
#include "MachineFixture.h"
#include "qmplatform/service.h"
#include "qmplatform/testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Checks CSystemUtils in two layers. The first group passes literal values to its mapping and text
// functions and needs no machine. The second runs against a test machine whose profile, registry,
// files and windows each test sets up. SystemUtilsTest carries most of it: SetUp starts COM and
// writes the program file, a test calls CSystemUtils and reads the result back by another route,
// and TearDown removes the windows before it ends COM. Window behaviour is seen twice, through
// windows of this thread that show the exact messages and through folder windows opened by the
// shell that show the effect.
const char kDesktop[] = "C:\\Documents and Settings\\User\\Desktop";
const char kAppData[] = "C:\\Documents and Settings\\User\\Application Data";
// SetUp creates a file at this path. Its folder is the working directory that the shortcut tests
// expect.
const char kProgram[] = "C:\\Program Files\\Quillmark+\\Quillmark+.exe";

using qmtest::eventually;

// ---- Pure rules ---------------------------------------------------------------------------

struct OsCase {
    // Also the label of the generated test. The profile suite uses it as the machine profile's
    // name too, so there it has to name a profile.
    const char* name;
    // Read only by the pure mapping test. The profile suite leaves the three numbers at 0 and uses
    // just the name and the code.
    DWORD platform, major, minor;
    const char* csd;
    // The expected code, where 0 means that the system is not one of the recognised ones.
    int code;
};

class SystemUtilsOsCodeTest : public ::testing::TestWithParam<OsCase> {};

TEST_P(SystemUtilsOsCodeTest, MapsVersionFactsToTheCode)
{
    const OsCase& k = GetParam();
    EXPECT_EQ(CSystemUtils::OsVersionCodeOf(k.platform, k.major, k.minor, k.csd), k.code);
}

// The rows probe the edges of each rule. Platform 1 with 4.10 gives 4 only for the service text "
// A "; an empty text, a blank and " B " all give 3. On platform 2, versions 3.51 and 4.0 share
// code 6, 5.0 to 5.2 give 7 to 9 and 6.0 gives 10, while the neighbours 5.3 and 6.1 fall to 0 and
// are not rounded to the nearest known system.
INSTANTIATE_TEST_SUITE_P(
    SystemUtils, SystemUtilsOsCodeTest,
    ::testing::Values(OsCase{"win32s", 0, 3, 10, "", 1}, OsCase{"win95", 1, 4, 0, "", 2},
                      OsCase{"win98", 1, 4, 10, " ", 3}, OsCase{"win98se", 1, 4, 10, " A ", 4},
                      OsCase{"win98EmptyService", 1, 4, 10, "", 3}, OsCase{"win98ServiceB", 1, 4, 10, " B ", 3},
                      OsCase{"winme", 1, 4, 90, " ", 5}, OsCase{"win9xOtherMinor", 1, 4, 3, "", 0},
                      OsCase{"win9xMajor5", 1, 5, 0, "", 0}, OsCase{"nt351", 2, 3, 51, "", 6},
                      OsCase{"nt4", 2, 4, 0, "Service Pack 6", 6}, OsCase{"win2000", 2, 5, 0, "", 7},
                      OsCase{"xp", 2, 5, 1, "Service Pack 2", 8}, OsCase{"server2003", 2, 5, 2, "", 9},
                      OsCase{"nt53", 2, 5, 3, "", 0}, OsCase{"vista", 2, 6, 0, "", 10},
                      OsCase{"win7", 2, 6, 1, "", 0}, OsCase{"win10", 2, 10, 0, "", 0},
                      OsCase{"otherPlatform", 3, 5, 1, "", 0}),
    [](const ::testing::TestParamInfo<OsCase>& info) { return std::string(info.param.name); });

// Two conditions have to hold together. 144 by 144 is equal but not standard, and 96 by 120 has
// two standard values that differ, so both give 0.
TEST(SystemUtilsDpiTest, OnlyEqualStandardResolutionsCount)
{
    EXPECT_EQ(CSystemUtils::DpiCodeOf(96, 96), 96);
    EXPECT_EQ(CSystemUtils::DpiCodeOf(120, 120), 120);
    EXPECT_EQ(CSystemUtils::DpiCodeOf(144, 144), 0);
    EXPECT_EQ(CSystemUtils::DpiCodeOf(96, 120), 0);
    EXPECT_EQ(CSystemUtils::DpiCodeOf(120, 96), 0);
    EXPECT_EQ(CSystemUtils::DpiCodeOf(72, 72), 0);
}

TEST(SystemUtilsDesktopIniTest, ContentIsThe192CharactersOfTheFolderView)
{
    const std::string content = CSystemUtils::DesktopIniContent();
    EXPECT_EQ(content.size(), 192u);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(content.rfind("[{BE098140-A513-11D0-A3A4-00C04FD706EC}]\r\n", 0), 0u);
    // One search over several lines also fixes their order and the CR LF between them.
    EXPECT_NE(content.find("\r\nIconArea_TextBackground=0x004080FF\r\nAttributes=1\r\n[ExtShellFolderViews]\r\n"),
              std::string::npos);
    // The text stops without a final line break; adding one would also change the 192 characters
    // counted above.
    EXPECT_NE(content.back(), '\n');
}

// ---- On a machine -------------------------------------------------------------------------

class SystemUtilsProfileTest : public qmtest::MachineTest, public ::testing::WithParamInterface<OsCase> {
protected:
    // Each parameter gets a machine of its own, with the profile chosen by the parameter's name.
    qmtest::MachineOptions machineOptions() const override
    {
        qmtest::MachineOptions options;
        options.profile = GetParam().name;
        return options;
    }
};

// Unlike the pure test, this passes no version facts: GetOsVersionCode has to obtain them from the
// machine itself before they are mapped.
TEST_P(SystemUtilsProfileTest, CodeOfTheMachinesSystem)
{
    EXPECT_EQ(CSystemUtils::GetOsVersionCode(), GetParam().code);
}

// The label goes through caseName because gtest allows only letters, digits and underscores in
// test names, and the profile name "xp-sp2" has a hyphen.
INSTANTIATE_TEST_SUITE_P(SystemUtils, SystemUtilsProfileTest,
                         ::testing::Values(OsCase{"win95", 0, 0, 0, "", 2}, OsCase{"win98", 0, 0, 0, "", 3},
                                           OsCase{"win98se", 0, 0, 0, "", 4}, OsCase{"winme", 0, 0, 0, "", 5},
                                           OsCase{"nt4", 0, 0, 0, "", 6}, OsCase{"win2000", 0, 0, 0, "", 7},
                                           OsCase{"xp-sp2", 0, 0, 0, "", 8}, OsCase{"server2003", 0, 0, 0, "", 9},
                                           OsCase{"vista", 0, 0, 0, "", 10}, OsCase{"win7", 0, 0, 0, "", 0}),
                         [](const ::testing::TestParamInfo<OsCase>& info) { return qmtest::caseName(info.param.name); });

// Fixture for the tests that need COM, the installed program file, a drive or windows. Its helpers
// register what they create in the members, so that TearDown can undo it.
class SystemUtilsTest : public qmtest::MachineTest {
protected:
    void SetUp() override
    {
        // The base class comes first because c() below asks the machine for its folder.
        MachineTest::SetUp();
        const HRESULT com = CoInitialize(nullptr);
        // S_FALSE means that COM was already initialised on this thread. It counts as success and
        // needs its CoUninitialize just the same.
        ASSERT_TRUE(com == S_OK || com == S_FALSE) << com;
        std::filesystem::create_directories(c() / "Program Files" / "Quillmark+");
        // The stream is a temporary, so the file is closed and complete at the end of this
        // statement.
        std::ofstream(c() / "Program Files" / "Quillmark+" / "Quillmark+.exe") << "program";
    }
    void TearDown() override
    {
        // A window can be destroyed only by the thread that created it, which is this one.
        for (HWND w : m_ownWindows)
            DestroyWindow(w);
        drainOwnQueue();
        // Folder and web windows opened through the shell are asked to close by a posted message,
        // which returns at once. The wait below is therefore needed before COM and the machine are
        // taken down.
        for (const auto& w : qmplat::listExplorerWindows())
            PostMessageA(reinterpret_cast<HWND>(w.hwnd), WM_CLOSE, 0, 0);
        EXPECT_TRUE(eventually([] { return qmplat::listExplorerWindows().empty(); }));
        // Balances the CoInitialize in SetUp, and comes before the base class ends the machine.
        CoUninitialize();
        MachineTest::TearDown();
    }
    std::filesystem::path c() { return machine().folder().driveC(); }

    // The tests address the plugged volume as E:, and use Q as a letter without a volume.
    void plugDrive()
    {
        ASSERT_TRUE(qmtest::plugStick(machine(), m_drive));
    }

    // Windows of this thread that stand in for Explorer windows, to see the exact messages.
    HWND ownWindow(const char* className, const char* title)
    {
        WNDCLASSA wc{};
        // The default procedure would destroy the window if WM_CLOSE were dispatched to it. The
        // tests take messages out with takeMessages, which doesn't dispatch, so the window
        // survives until TearDown.
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        // Class and title are the two things under test: the class makes a window count as
        // Explorer's, and the title tells which drive it shows.
        wc.lpszClassName = className;
        RegisterClassA(&wc); // a second registration of the class fails harmlessly
        HWND w = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        // A failure is recorded without leaving the function, since gtest's ASSERT macros work
        // only in functions that return void. Callers check the handle themselves.
        EXPECT_NE(w, nullptr) << className;
        if (w)
            m_ownWindows.push_back(w);
        return w;
    }
    // The messages waiting for `w`, removed from the queue (bounded).
    static std::vector<MSG> takeMessages(HWND w)
    {
        // With a null `w` this takes the messages of all windows of the thread, which the tests
        // use to empty the queue before the call they measure.
        std::vector<MSG> got;
        MSG msg;
        // PeekMessage reports whether a message was found, so WM_QUIT is collected like the
        // others; GetMessage would return 0 for it and end the loop.
        for (int i = 0; i < 100 && PeekMessageA(&msg, w, 0, 0, PM_REMOVE); ++i)
            got.push_back(msg);
        return got;
    }
    static void drainOwnQueue()
    {
        MSG msg;
        // The bound keeps a window that goes on producing messages from hanging the test.
        for (int i = 0; i < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i)
            if (msg.message != WM_QUIT)
                DispatchMessageA(&msg);
    }
    static HWND openFolder(const char* folder)
    {
        // ShellExecute returns a number disguised as a handle: above 32 is success, and 32 or less
        // is an error code.
        EXPECT_GT(reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", folder, nullptr, nullptr, SW_SHOW)), 32u)
            << folder;
        // The search is for the full path as title, so "E:\\docs" doesn't find the window of
        // "E:\\".
        HWND w = FindWindowA("CabinetWClass", folder);
        EXPECT_NE(w, nullptr) << folder;
        return w;
    }
    static qmplat::ExplorerWindow shown(HWND hwnd)
    {
        for (const auto& w : qmplat::listExplorerWindows())
            if (w.hwnd == reinterpret_cast<uintptr_t>(hwnd))
                return w;
        // A window that isn't listed gives a default entry and not an error, so a test that
        // compares fields should first make sure the window still exists.
        return {};
    }
    // Reads a shortcut back through the shell link object.
    static qmtest::LinkFields loadLink(const std::string& path)
    {
        // Fields are filled one by one as each call succeeds; whatever can't be read keeps its
        // default value. The calling thread must have COM initialised.
        qmtest::LinkFields fields;
        IShellLinkA* link = nullptr;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                    reinterpret_cast<void**>(&link))))
            return fields;
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            // IPersistFile takes a wide path. The string is a named variable so that its buffer
            // lives through the call to Load.
            std::u16string name = qmtest::wideOf(path);
            if (SUCCEEDED(file->Load(reinterpret_cast<LPCOLESTR>(name.c_str()), STGM_READ))) {
                // One buffer serves all four getters, so each result is copied into its field
                // before the next call overwrites it.
                char text[MAX_PATH];
                if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0)))
                    fields.target = text;
                if (SUCCEEDED(link->GetArguments(text, MAX_PATH)))
                    fields.arguments = text;
                if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH)))
                    fields.workingDir = text;
                if (SUCCEEDED(link->GetDescription(text, MAX_PATH)))
                    fields.description = text;
            }
            file->Release();
        }
        link->Release();
        return fields;
    }

    // Filled by plugDrive; tests that don't call it run without the stick.
    qmtest::DriveVolume m_drive;
    // Windows made by ownWindow, destroyed in TearDown.
    std::vector<HWND> m_ownWindows;
};

TEST_F(SystemUtilsTest, ShellFoldersComeFromTheUsersKey)
{
    EXPECT_STREQ(CSystemUtils::GetShellFolder("Desktop"), kDesktop);
    EXPECT_STREQ(CSystemUtils::GetShellFolder("AppData"), kAppData);
    // An unknown name gives an empty string and not a null pointer; EXPECT_STREQ tells the two
    // apart.
    EXPECT_STREQ(CSystemUtils::GetShellFolder("NoSuchFolder"), "");
    EXPECT_STREQ(CSystemUtils::GetAppDataFolder(), kAppData);
}

TEST_F(SystemUtilsTest, AppDataFallsBackToTheTemporaryFolder)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // Deleting the value, which must exist for this to succeed, forces the fallback while the rest
    // of the key stays in place.
    ASSERT_EQ(RegDeleteValueA(key, "AppData"), ERROR_SUCCESS);
    RegCloseKey(key);
    char temp[MAX_PATH] = {0};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    std::string expected = temp;
    // GetTempPath ends its result with a backslash and GetAppDataFolder doesn't: "C:\\Temp\\"
    // would be expected as "C:\\Temp".
    ASSERT_EQ(expected.back(), '\\');
    expected.pop_back();
    EXPECT_EQ(std::string(CSystemUtils::GetAppDataFolder()), expected);
    // Without AppData there is no Quick Launch shortcut to make.
    EXPECT_FALSE(CSystemUtils::CreateQuickLaunchShortcut(kProgram));
    EXPECT_FALSE(CSystemUtils::HasQuickLaunchShortcut());
}

TEST_F(SystemUtilsTest, DesktopShortcutIsMadeFoundAndDeleted)
{
    // The machine starts without the shortcut, so the one found below was made by this call.
    EXPECT_FALSE(CSystemUtils::HasDesktopShortcut());
    ASSERT_TRUE(CSystemUtils::CreateDesktopShortcut(kProgram));
    EXPECT_TRUE(CSystemUtils::HasDesktopShortcut());
    // The same file as the host sees it, under the machine's drive C folder. This checks the place
    // and the file's content without going through CSystemUtils or the shell link object.
    auto host = c() / "Documents and Settings" / "User" / "Desktop" / "Quillmark+.lnk";
    ASSERT_TRUE(std::filesystem::exists(host));
    auto fields = qmtest::lnkinfoFields(host.string());
    EXPECT_EQ(fields["Local path"], kProgram);
    EXPECT_EQ(fields["Working directory"], "C:\\Program Files\\Quillmark+");
    EXPECT_EQ(fields["Description"], "Quillmark+ Security Application");
    EXPECT_TRUE(CSystemUtils::DeleteDesktopShortcut());
    EXPECT_FALSE(CSystemUtils::HasDesktopShortcut());
    EXPECT_FALSE(std::filesystem::exists(host));
    // With nothing left to delete, the second call reports failure.
    EXPECT_FALSE(CSystemUtils::DeleteDesktopShortcut());
}

TEST_F(SystemUtilsTest, QuickLaunchShortcutLivesUnderAppData)
{
    ASSERT_TRUE(CSystemUtils::CreateQuickLaunchShortcut(kProgram));
    EXPECT_TRUE(CSystemUtils::HasQuickLaunchShortcut());
    // Built here from the user's folder, so that the path CSystemUtils reports is compared with an
    // independent one.
    const std::string path = std::string(kAppData) + "\\Microsoft\\Internet Explorer\\Quick Launch\\Quillmark+.lnk";
    EXPECT_STREQ(CSystemUtils::GetQuickLaunchShortcutPath(), path.c_str());
    qmtest::LinkFields fields = loadLink(path);
    EXPECT_EQ(fields.target, kProgram);
    EXPECT_EQ(fields.arguments, "");
    EXPECT_EQ(fields.workingDir, "C:\\Program Files\\Quillmark+");
    EXPECT_EQ(fields.description, "Quillmark+ Security Application");
    EXPECT_TRUE(CSystemUtils::DeleteQuickLaunchShortcut());
    EXPECT_FALSE(CSystemUtils::HasQuickLaunchShortcut());
}

TEST_F(SystemUtilsTest, ShortcutOnAThreadWithoutCom)
{
    BOOL made = FALSE;
    HRESULT afterwards = S_OK;
    // COM is initialised per thread, and SetUp has done so for the test's own thread. Only a new
    // thread shows whether the shortcut code can start COM by itself.
    std::thread worker([&] {
        made = CSystemUtils::CreateDesktopShortcut(kProgram);
        // The call leaves the thread as it found it: still without COM.
        IShellLinkA* link = nullptr;
        // This direct attempt must fail with CO_E_NOTINITIALIZED. If CreateDesktopShortcut left
        // COM running on the thread, it would succeed instead.
        afterwards = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                      reinterpret_cast<void**>(&link));
        if (link)
            link->Release();
    });
    // The worker writes `made` and `afterwards` by reference, so they may be read only after the
    // join.
    worker.join();
    EXPECT_TRUE(made);
    EXPECT_TRUE(CSystemUtils::HasDesktopShortcut());
    EXPECT_EQ(afterwards, HRESULT(CO_E_NOTINITIALIZED));
}

TEST_F(SystemUtilsTest, ShortcutIntoAMissingFolderFails)
{
    // The missing folder isn't created on the way; the call simply fails, as it does for an empty
    // path.
    EXPECT_FALSE(CSystemUtils::CreateShortcut("C:\\NoFolder\\x.lnk", kProgram, "d", ""));
    EXPECT_FALSE(CSystemUtils::CreateShortcut("", kProgram, "d", ""));
}

TEST_F(SystemUtilsTest, LogoutShortcutOnTheDriveCarriesTheLetter)
{
    plugDrive();
    ASSERT_TRUE(CSystemUtils::CreateLogoutShortcut('E', kProgram));
    qmtest::LinkFields fields = loadLink("E:\\Logout Privacy Zone.lnk");
    EXPECT_EQ(fields.target, kProgram);
    // The argument is the bare letter, without colon or backslash.
    EXPECT_EQ(fields.arguments, "E");
    EXPECT_EQ(fields.workingDir, "C:\\Program Files\\Quillmark+");
    EXPECT_EQ(fields.description, "Quillmark+ Security Application");
    EXPECT_FALSE(CSystemUtils::CreateLogoutShortcut('Q', kProgram));
}

TEST_F(SystemUtilsTest, DesktopIniIsWrittenOnceWithItsAttributes)
{
    plugDrive();
    ASSERT_TRUE(CSystemUtils::WriteDesktopIni('E'));
    DWORD attributes = GetFileAttributesA("E:\\desktop.ini");
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    // The mask limits the comparison to the three attributes that matter, so others on the file
    // don't disturb it.
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              DWORD(FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    auto readBack = [] {
        std::string text;
        HANDLE f = CreateFileA("E:\\desktop.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return text;
        // Larger than the 192 characters expected, so extra text after them would be read too and
        // make the comparison fail.
        char buffer[512];
        DWORD got = 0;
        if (ReadFile(f, buffer, sizeof buffer, &got, nullptr))
            text.assign(buffer, got);
        CloseHandle(f);
        return text;
    };
    EXPECT_EQ(readBack(), std::string(CSystemUtils::DesktopIniContent()));
    // The second login finds the read-only file and leaves it as it is.
    EXPECT_FALSE(CSystemUtils::WriteDesktopIni('E'));
    EXPECT_EQ(readBack(), std::string(CSystemUtils::DesktopIniContent()));
    EXPECT_FALSE(CSystemUtils::WriteDesktopIni('Q'));
}

TEST_F(SystemUtilsTest, DesktopIniOverAnExistingWritableFileIsNotTruncated)
{
    plugDrive();
    // Longer than the 192 characters to be written. A truncated file would end up with 192 bytes,
    // while one overwritten in place keeps its 300.
    const std::string longer(300, 'z');
    HANDLE f = CreateFileA("E:\\desktop.ini", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(f, longer.data(), DWORD(longer.size()), &written, nullptr));
    // The file was opened without sharing, so WriteDesktopIni could not open it while this handle
    // exists.
    CloseHandle(f);
    ASSERT_TRUE(CSystemUtils::WriteDesktopIni('E'));
    f = CreateFileA("E:\\desktop.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(f, nullptr), 300u);
    CloseHandle(f);
}

TEST_F(SystemUtilsTest, CloseDriveWindowsPostsTheThreeMessagesToMatchingExplorerWindows)
{
    // The first three must match: a path as title, a lower-case letter after other words, and a
    // web window that mentions the drive in mid-title. The fourth has an Explorer class but
    // another drive, and the last has the drive but not the class.
    HWND drive = ownWindow("CabinetWClass", "E:\\docs");
    HWND lower = ownWindow("ExploreWClass", "Exploring - e:\\");
    HWND web = ownWindow("IEFrame", "file:///C:/notes mentions E: too");
    HWND otherDrive = ownWindow("CabinetWClass", "C:\\Work");
    HWND notExplorer = ownWindow("Notepad", "E:\\readme.txt");
    ASSERT_TRUE(drive && lower && web && otherDrive && notExplorer);
    // Creating windows may leave messages behind, which would spoil the exact counts below.
    takeMessages(nullptr);

    const DWORD before = GetTickCount();
    CSystemUtils::CloseDriveWindows('E');
    // Unsigned subtraction stays right even if the tick counter wraps between the two readings.
    const DWORD elapsed = GetTickCount() - before;
    // Three windows closed, each followed by a pause of 1.5 s of machine time.
    EXPECT_GE(elapsed, 4500u);

    for (HWND w : {drive, lower, web}) {
        std::vector<MSG> got = takeMessages(w);
        // Has to stop the test on a mismatch, because the lines below index the three entries.
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].message, UINT(WM_CLOSE));
        EXPECT_EQ(got[1].message, UINT(WM_QUIT));
        EXPECT_EQ(got[2].message, UINT(WM_SYSCOMMAND));
        EXPECT_EQ(got[2].wParam, WPARAM(SC_CLOSE));
        for (const MSG& m : got)
            EXPECT_EQ(m.lParam, 0);
    }
    EXPECT_TRUE(takeMessages(otherDrive).empty());
    EXPECT_TRUE(takeMessages(notExplorer).empty());
}

TEST_F(SystemUtilsTest, RefreshPostsF5DownAndUpToEveryExplorerWindow)
{
    // This window and the Notepad one have the same title, so only the class can explain why one
    // is refreshed and the other is not.
    HWND cabinet = ownWindow("CabinetWClass", "C:\\Work");
    HWND frame = ownWindow("IEFrame", "http://www.example.com/");
    HWND other = ownWindow("Notepad", "C:\\Work");
    ASSERT_TRUE(cabinet && frame && other);
    takeMessages(nullptr);
    CSystemUtils::RefreshExplorerWindows();
    for (HWND w : {cabinet, frame}) {
        std::vector<MSG> got = takeMessages(w);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].message, UINT(WM_KEYDOWN));
        EXPECT_EQ(got[1].message, UINT(WM_KEYUP));
        for (const MSG& m : got) {
            EXPECT_EQ(m.wParam, WPARAM(VK_F5));
            // Key down and key up are expected with the same lParam.
            EXPECT_EQ(m.lParam, LPARAM(0xE0001));
        }
    }
    EXPECT_TRUE(takeMessages(other).empty());
}

// The counterpart of the two tests above with windows opened by the shell: it checks that they
// really close and refresh, not which messages they get.
TEST_F(SystemUtilsTest, ShellExplorerWindowsOfTheDriveCloseAndOthersRefresh)
{
    plugDrive();
    ASSERT_TRUE(CreateDirectoryA("E:\\docs", nullptr));
    std::filesystem::create_directories(c() / "Work");
    ASSERT_TRUE(CSystemUtils::OpenDrive('E'));
    HWND root = FindWindowA("CabinetWClass", "E:\\");
    HWND docs = openFolder("E:\\docs");
    HWND work = openFolder("C:\\Work");
    ASSERT_TRUE(root && docs && work);

    const DWORD before = GetTickCount();
    CSystemUtils::CloseDriveWindows('E');
    // Two windows match, root and docs, at 1.5 s each. The window of C:\\Work adds no pause that
    // the test requires.
    EXPECT_GE(GetTickCount() - before, 3000u);
    EXPECT_TRUE(eventually([&] { return !IsWindow(root) && !IsWindow(docs); }));
    // Must hold before the refresh count is read, since shown() gives a default entry for a window
    // that is gone.
    ASSERT_TRUE(IsWindow(work));

    const unsigned refreshes = shown(work).refreshes;
    CSystemUtils::RefreshExplorerWindows();
    // The keys are posted, so the count rises some time after the call. Any increase over the
    // earlier value is enough.
    EXPECT_TRUE(eventually([&] { return shown(work).refreshes > refreshes; }));
}

TEST_F(SystemUtilsTest, ShellOpenStartsInTheFilesFolder)
{
    std::filesystem::create_directories(c() / "Work");
    EXPECT_TRUE(CSystemUtils::ShellOpen("C:\\Work", nullptr));
    EXPECT_NE(FindWindowA("CabinetWClass", "C:\\Work"), nullptr);
    // A missing file has to come back as a plain failure, also when arguments are given.
    EXPECT_FALSE(CSystemUtils::ShellOpen("C:\\Work\\missing.exe", "monitor"));
    EXPECT_FALSE(CSystemUtils::ShellOpen("", nullptr));
}

TEST_F(SystemUtilsTest, SupportPageOpensAWebWindow)
{
    ASSERT_TRUE(CSystemUtils::OpenSupportPage());
    // Searched by class alone, as the page's title isn't known here.
    HWND w = FindWindowA("IEFrame", nullptr);
    ASSERT_NE(w, nullptr);
    // The prefix accepts both http and https addresses.
    EXPECT_EQ(shown(w).location.rfind("http", 0), 0u) << shown(w).location;
}

TEST_F(SystemUtilsTest, OpenDriveWithoutVolumeFails)
{
    EXPECT_FALSE(CSystemUtils::OpenDrive('Q'));
}

TEST_F(SystemUtilsTest, VersionCodeIsZeroWhenTheVersionCannotBeRead)
{
    // The baseline: this machine normally gives 8, so the 0 below can come only from the failing
    // query.
    EXPECT_EQ(CSystemUtils::GetOsVersionCode(), 8);
    qmplat::failVersionQueries(true);
    EXPECT_EQ(CSystemUtils::GetOsVersionCode(), 0);
    // The switch is set outside the fixture's own state, so it is put back here. The check before
    // it is an EXPECT, which lets this line run even when that check fails.
    qmplat::failVersionQueries(false);
}

// A screen's horizontal and vertical resolution with the code expected for it, 0 for anything but
// 96 or 120 on both axes.
struct DpiCase {
    const char* name;
    uint32_t x, y;
    int expected;
};

class SystemUtilsScreenTest : public qmtest::MachineTest, public ::testing::WithParamInterface<DpiCase> {};

TEST_P(SystemUtilsScreenTest, ResolutionOfTheMachinesScreen)
{
    // The two axes are set separately, which makes the unequal 96 by 120 screen possible.
    machine().editProfile([](qmsim::Profile& p) {
        p.dpi = GetParam().x;
        p.dpiY = GetParam().y;
    });
    // Comes after the edit and before the query, so that GetScreenDpi meets the new resolution.
    qmplat::reloadMachine();
    EXPECT_EQ(CSystemUtils::GetScreenDpi(), GetParam().expected);
}

// Repeats the main cases of the pure rule, this time with the values read from the machine's
// screen.
INSTANTIATE_TEST_SUITE_P(SystemUtils, SystemUtilsScreenTest,
                         ::testing::Values(DpiCase{"dpi96", 96, 96, 96}, DpiCase{"dpi120", 120, 120, 120},
                                           DpiCase{"dpi144", 144, 144, 0}, DpiCase{"dpi96x120", 96, 120, 0}),
                         [](const ::testing::TestParamInfo<DpiCase>& info) { return std::string(info.param.name); });

} // namespace
