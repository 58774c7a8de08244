// The user's shell folders, the temporary folder, the user, computer and adapter facts and the
// network modules, on a 9x, an XP and a Vista machine.
#include "CaseNames.h"
#include "MachineFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Asks the Win32 calls for folders, names, adapters and network modules and compares the answers
// with what each machine profile should give. The case table drives it: a row's profile name
// reaches the machine through machineOptions, and the rest of the row holds expected paths. Tests
// that need other facts change the running machine with editProfile and call the API again, so the
// order of edits and calls within a test matters. Registry reads come back as plain text, with
// failures spelled out in angle brackets, so a mismatch shows its own cause.
std::string readValue(HKEY root, const char* key, const char* name) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return "<no key>";
    char buffer[MAX_PATH] = "";
    DWORD size = sizeof buffer, type = 0;
    LONG e = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(h);
    if (e != ERROR_SUCCESS)
        return "<error " + std::to_string(e) + ">";
    return type == REG_SZ ? std::string(buffer) : "<type " + std::to_string(type) + ">";
}

bool isFolder(const std::string& path) {
    // A missing path answers INVALID_FILE_ATTRIBUTES, which has all bits set, the directory bit
    // among them; without the first test it would pass as a folder.
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The temporary path is written with its closing backslash, the other two folders without one,
// because the tests compare the text exactly.
struct FolderCase {
    const char* profile;
    const char* desktop;
    const char* appData;
    const char* temp;
};

const FolderCase kFolderCases[] = {
    {"win98se", "C:\\WINDOWS\\Desktop", "C:\\WINDOWS\\Application Data", "C:\\WINDOWS\\TEMP\\"},
    {"xp-sp2", "C:\\Documents and Settings\\User\\Desktop",
     "C:\\Documents and Settings\\User\\Application Data",
     "C:\\Documents and Settings\\User\\Local Settings\\Temp\\"},
    {"vista", "C:\\Users\\User\\Desktop", "C:\\Users\\User\\AppData\\Roaming",
     "C:\\Users\\User\\AppData\\Local\\Temp\\"},
};

class ShellFolderTest : public qmtest::MachineTest, public ::testing::WithParamInterface<FolderCase> {
protected:
    qmtest::MachineOptions machineOptions() const override {
        // GoogleTest sets the parameter before it builds the fixture, so GetParam can be used
        // while the machine is being set up.
        qmtest::MachineOptions o;
        o.profile = GetParam().profile;
        return o;
    }
};

const char* const kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

TEST_P(ShellFolderTest, RegistryNamesFoldersThatExist) {
    const FolderCase& c = GetParam();
    std::string desktop = readValue(HKEY_CURRENT_USER, kShellFolders, "Desktop");
    std::string appData = readValue(HKEY_CURRENT_USER, kShellFolders, "AppData");
    EXPECT_EQ(desktop, c.desktop);
    EXPECT_EQ(appData, c.appData);
    EXPECT_TRUE(isFolder(desktop)) << desktop;
    EXPECT_TRUE(isFolder(appData)) << appData;
    // The tail starts with its own backslash, so this relies on AppData being stored without one.
    EXPECT_TRUE(isFolder(appData + "\\Microsoft\\Internet Explorer\\Quick Launch"));
}

TEST_P(ShellFolderTest, TempPathEndsWithBackslashAndExists) {
    const std::string expect = GetParam().temp;
    char buffer[MAX_PATH];
    // On success the count leaves out the terminator: 16 for "C:\WINDOWS\TEMP\".
    EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), expect.size());
    EXPECT_EQ(std::string(buffer), expect);
    EXPECT_TRUE(isFolder(expect));
    // A short buffer is left alone and the size with the terminator is answered.
    std::memset(buffer, '#', sizeof buffer);
    // Room for the characters but not for the terminator is one too few: with the 16-character
    // path, 16 is passed and 17 is answered.
    EXPECT_EQ(GetTempPathA(DWORD(expect.size()), buffer), expect.size() + 1);
    // The '#' fill makes a write to the start of the buffer visible.
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(GetTempPathA(0, nullptr), expect.size() + 1);
}

TEST_P(ShellFolderTest, UserAndComputerNamesWithWindowsSizes) {
    machine().editProfile([](qmsim::Profile& p) {
        p.user = "Jane Doe";
        p.computerName = "office-pc";
    });
    char user[257];
    // "Jane Doe" needs 8 characters and a terminator, so 3 is too small and the call must put 9 in
    // size.
    DWORD size = 3;
    // A marker value, so that the error read below is known to come from this call and not from an
    // earlier one.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetUserNameA(user, &size));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 9u);
    // The failed call overwrote size with the needed length, so the real capacity has to be put
    // back.
    size = sizeof user;
    ASSERT_TRUE(GetUserNameA(user, &size)) << GetLastError();
    EXPECT_STREQ(user, "Jane Doe");
    EXPECT_EQ(size, 9u); // with the terminator

    char computer[MAX_COMPUTERNAME_LENGTH + 1];
    // "office-pc" has exactly 9 characters, so this is one short of the 10 needed with the
    // terminator.
    size = 9;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetComputerNameA(computer, &size));
    // The computer name reports a short buffer with a different error code from the user name's.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 10u);
    size = sizeof computer;
    ASSERT_TRUE(GetComputerNameA(computer, &size)) << GetLastError();
    // The profile holds the name in lower case; the API answers it in capitals.
    EXPECT_STREQ(computer, "OFFICE-PC");
    EXPECT_EQ(size, 9u); // without the terminator
}

TEST_P(ShellFolderTest, AdaptersNoneOneAndTwo) {
    ULONG size = 0;
    machine().editProfile([](qmsim::Profile& p) { p.adapters.clear(); });
    // With no adapters even the size query fails with its own code, so a caller can't treat
    // ERROR_BUFFER_OVERFLOW as the sole first answer.
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), ULONG(ERROR_NO_DATA));

    machine().editProfile([](qmsim::Profile& p) { p.adapters = {{"First Adapter", "00-0C-29-3A-5B-7C"}}; });
    size = 0;
    // A null buffer with size 0 asks for the room needed; size then carries over into the real
    // call.
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), ULONG(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, sizeof(IP_ADAPTER_INFO));
    std::vector<IP_ADAPTER_INFO> one(1);
    ASSERT_EQ(GetAdaptersInfo(one.data(), &size), ULONG(ERROR_SUCCESS));
    EXPECT_EQ(one[0].Next, nullptr);
    EXPECT_STREQ(one[0].Description, "First Adapter");
    ASSERT_EQ(one[0].AddressLength, 6u);
    const BYTE mac[6] = {0x00, 0x0C, 0x29, 0x3A, 0x5B, 0x7C};
    EXPECT_EQ(std::memcmp(one[0].Address, mac, 6), 0);

    machine().editProfile([](qmsim::Profile& p) {
        p.adapters = {{"First Adapter", "00-0C-29-3A-5B-7C"}, {"Second Adapter", "02-00-00-00-00-02"}};
    });
    // The list now needs two entries, so the call must refuse and raise size to cover both.
    size = sizeof(IP_ADAPTER_INFO); // room for one only
    EXPECT_EQ(GetAdaptersInfo(one.data(), &size), ULONG(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO));
    std::vector<IP_ADAPTER_INFO> two(2);
    ASSERT_EQ(GetAdaptersInfo(two.data(), &size), ULONG(ERROR_SUCCESS));
    // The entries are linked by pointers into the caller's own buffer, so the vector must not be
    // resized while the list is in use.
    ASSERT_EQ(two[0].Next, &two[1]);
    EXPECT_EQ(two[1].Next, nullptr);
    EXPECT_STREQ(two[1].Description, "Second Adapter");
    EXPECT_EQ(two[1].Address[5], 0x02);
    EXPECT_EQ(GetAdaptersInfo(two.data(), nullptr), ULONG(ERROR_INVALID_PARAMETER));
}

TEST_P(ShellFolderTest, DomainAndWorkgroupAsTheNetworkModulesTellThem) {
    qmsim::Profile profile = machine().folder().loadProfile(nullptr).value();
    // The two Windows families have their network calls in different modules, and each branch also
    // checks that the other family's module can't be loaded.
    if (profile.isWindows9x()) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(LoadLibraryA("NETAPI32.DLL"), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
        HMODULE svr = LoadLibraryA("SVRAPI.DLL");
        ASSERT_NE(svr, nullptr);
        auto shareEnum = reinterpret_cast<PFN_NetShareEnum9x>(GetProcAddress(svr, "NetShareEnum"));
        ASSERT_NE(shareEnum, nullptr);
        char buffer[256];
        // Starting at 9 shows that the zeros checked below were written by the call.
        unsigned short read = 9, total = 9;
        // The 9x form fills a buffer supplied by the caller and counts in 16 bits; the NT form
        // further down hands back a buffer through a pointer.
        EXPECT_EQ(shareEnum(nullptr, 50, buffer, sizeof buffer, &read, &total), DWORD(NERR_Success));
        EXPECT_EQ(read, 0);
        EXPECT_EQ(total, 0);
        EXPECT_EQ(GetProcAddress(svr, "DsGetDcNameA"), nullptr);
        FreeLibrary(svr);
        EXPECT_EQ(
            readValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\VxD\\VNETSUP", "Workgroup"),
            "WORKGROUP");
        return;
    }
    EXPECT_EQ(LoadLibraryA("SVRAPI.DLL"), nullptr);
    HMODULE net = LoadLibraryA("NETAPI32.DLL");
    ASSERT_NE(net, nullptr);
    auto getDc = reinterpret_cast<PFN_DsGetDcNameA>(GetProcAddress(net, "DsGetDcNameA"));
    auto bufferFree = reinterpret_cast<PFN_NetApiBufferFree>(GetProcAddress(net, "NetApiBufferFree"));
    auto shareEnum = reinterpret_cast<PFN_NetShareEnumNT>(GetProcAddress(net, "NetShareEnum"));
    ASSERT_NE(getDc, nullptr);
    ASSERT_NE(bufferFree, nullptr);
    ASSERT_NE(shareEnum, nullptr);

    // In a workgroup there is no domain controller.
    PDOMAIN_CONTROLLER_INFOA info = reinterpret_cast<PDOMAIN_CONTROLLER_INFOA>(1);
    EXPECT_EQ(getDc(nullptr, nullptr, nullptr, nullptr, DS_RETURN_DNS_NAME, &info),
              DWORD(ERROR_NO_SUCH_DOMAIN));
    // The pointer started as 1, so null here means the failing call cleared it.
    EXPECT_EQ(info, nullptr);

    // The same function pointer is used again after the edit, so the domain must be looked up at
    // call time.
    machine().editProfile([](qmsim::Profile& p) { p.domain = "corp.example.com"; });
    ASSERT_EQ(getDc(nullptr, nullptr, nullptr, nullptr, DS_RETURN_DNS_NAME, &info), DWORD(ERROR_SUCCESS));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->DomainName, "corp.example.com");
    // The answer was allocated by the module and goes back through its own free function; null is
    // accepted as well.
    EXPECT_EQ(bufferFree(info), DWORD(NERR_Success));
    EXPECT_EQ(bufferFree(nullptr), DWORD(NERR_Success));

    LPBYTE shares = reinterpret_cast<LPBYTE>(1);
    DWORD read = 9, total = 9;
    EXPECT_EQ(shareEnum(nullptr, 1, &shares, 0xFFFFFFFF, &read, &total, nullptr), DWORD(NERR_Success));
    // With no shares there is no list, so nothing has to be freed.
    EXPECT_EQ(shares, nullptr);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(total, 0u);
    FreeLibrary(net);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ShellFolderTest, ::testing::ValuesIn(kFolderCases),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                             // GoogleTest allows no hyphen in a test name, and "xp-sp2" has one,
                             // so the profile name isn't used as it stands.
                             return qmtest::caseName(info.param.profile);
                         });

} // namespace
