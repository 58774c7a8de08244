// Registry functions over the machine's registry store.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Registry = qmtest::MachineTest;

// Creates or opens a key with full access and hands back the handle, which the caller closes with
// RegCloseKey. A failing call is recorded by EXPECT_EQ and the test goes on, because GoogleTest's
// ASSERT macros need a function that returns void. Leave disposition null when it does not matter
// whether the key was new.
HKEY createKey(HKEY root, const char* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition), ERROR_SUCCESS);
    return key;
}

// Two handles opened through differently cased paths must reach one key: the value goes in through
// a as Level and comes out through b as LEVEL.
TEST_F(Registry, CreateReportsDispositionAndNamesIgnoreCase) {
    DWORD disposition = 0;
    HKEY a = createKey(HKEY_CURRENT_USER, "Software\\Ferrolyn\\Summit", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The same disposition variable is reused, so the call must overwrite the created result with
    // the opened one.
    HKEY b = createKey(HKEY_CURRENT_USER, "SOFTWARE\\ferrolyn\\SUMMIT", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    DWORD v = 7;
    ASSERT_EQ(RegSetValueExA(a, "Level", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    DWORD got = 0, size = 4, type = 0;
    ASSERT_EQ(RegQueryValueExA(b, "LEVEL", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(got, 7u);
    RegCloseKey(a);
    RegCloseKey(b);
}

// The size argument works both ways: it goes in as the buffer's capacity and comes back as the
// length of the stored data, also when the buffer is missing or too small.
TEST_F(Registry, QueryValueSizesAndMoreData) {
    HKEY k = createKey(HKEY_CURRENT_USER, "Software\\Q");
    const char text[] = "Service Pack 2";
    // sizeof counts the terminator, so 15 bytes are stored for 14 characters, and the queries
    // below must report 15.
    ASSERT_EQ(RegSetValueExA(k, "CSD", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // Size only.
    EXPECT_EQ(RegQueryValueExA(k, "CSD", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof(text));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Too small: ERROR_MORE_DATA with the size needed.
    char small[4];
    // Restates the capacity, since the size-only query left 15 in the variable. Four bytes against
    // 15 forces the refusal.
    size = sizeof(small);
    EXPECT_EQ(RegQueryValueExA(k, "CSD", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof(text));
    char buf[256];
    // The refused call left the needed size here, so the variable has to be set to the real
    // capacity of the new buffer again.
    size = sizeof(buf);
    ASSERT_EQ(RegQueryValueExA(k, "CSD", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, text);
    // A buffer without a size is refused; a missing value is not found.
    EXPECT_EQ(RegQueryValueExA(k, "CSD", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr),
              ERROR_INVALID_PARAMETER);
    size = sizeof(buf);
    EXPECT_EQ(RegQueryValueExA(k, "none", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);
}

// Writes every row first and then lists the values by index. The names are not in alphabetical
// order, so matching rows[i] at index i shows that values are listed in the order they were set,
// unlike the subkeys in the next test.
TEST_F(Registry, FourValueTypesRoundTrip) {
    HKEY k = createKey(HKEY_CURRENT_USER, "Software\\Types");
    // The length is explicit because the text holds zero bytes: 3 + 1 + 3 + 1 + 1 = 9. Without it
    // the string would end after "one".
    const std::string multi("one\0two\0\0", 9);
    // Zero bytes at the start and the end would be lost if binary data were handled as text.
    const uint8_t binary[] = {0x00, 0xFF, 0x10, 0x00};
    const DWORD dword = 0xDEADBEEF;
    struct Row {
        const char* name;
        DWORD type;
        std::string data;
    } rows[] = {
        {"sz", REG_SZ, std::string("text\0", 5)},
        {"dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4)},
        {"binary", REG_BINARY, std::string(reinterpret_cast<const char*>(binary), sizeof(binary))},
        {"multi", REG_MULTI_SZ, multi},
        {"", REG_SZ, std::string("default\0", 8)},
    };
    for (const auto& row : rows)
        ASSERT_EQ(RegSetValueExA(k, row.name, 0, row.type, reinterpret_cast<const BYTE*>(row.data.data()),
                                 static_cast<DWORD>(row.data.size())),
                  ERROR_SUCCESS);
    for (DWORD i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        char name[64], data[64];
        // Declared inside the loop so that each call starts with the full capacities. The previous
        // call has replaced them with actual lengths.
        DWORD nameLen = sizeof(name), type = 0, size = sizeof(data);
        ASSERT_EQ(RegEnumValueA(k, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
                  ERROR_SUCCESS);
        EXPECT_STREQ(name, rows[i].name);
        // The name length leaves out the terminator, while the data size includes it: the first
        // row gives 2 for "sz" but 5 for its text data.
        EXPECT_EQ(nameLen, std::strlen(rows[i].name));
        EXPECT_EQ(type, rows[i].type);
        EXPECT_EQ(std::string(data, size), rows[i].data);
    }
    char name[64];
    DWORD nameLen = sizeof(name);
    // Valid indexes are 0 to 4 for the five rows, so index 5 is the first one past the end.
    EXPECT_EQ(RegEnumValueA(k, std::size(rows), name, &nameLen, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // Three bytes cannot hold a DWORD, so the size is checked against the type.
    EXPECT_EQ(RegSetValueExA(k, "bad", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 3),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(k);
}

// Subkeys are listed sorted without regard to case, whatever order they were created in. A plain
// byte order would put Bravo and Charlie before alpha.
TEST_F(Registry, EnumKeysSortedWithMoreDataForShortBuffers) {
    HKEY parent = createKey(HKEY_CURRENT_USER, "Software\\Enum");
    // Only the keys are needed, so each handle is closed at once; the keys stay under the parent.
    for (const char* sub : {"Charlie", "alpha", "Bravo"})
        RegCloseKey(createKey(parent, sub));
    const char* expected[] = {"alpha", "Bravo", "Charlie"};
    for (DWORD i = 0; i < 3; ++i) {
        char name[32];
        // In, the capacity with room for the terminator; out, the name's length without it, so
        // "alpha" turns 32 into 5.
        DWORD len = sizeof(name);
        ASSERT_EQ(RegEnumKeyExA(parent, i, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_STREQ(name, expected[i]);
        EXPECT_EQ(len, std::strlen(expected[i]));
    }
    char tiny[5];
    DWORD len = sizeof(tiny); // "alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExA(parent, 0, tiny, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // Set again because the refused call may have changed it. The buffer is still too short for
    // any of the names, yet past the end the missing item is what gets reported.
    len = sizeof(tiny);
    EXPECT_EQ(RegEnumKeyExA(parent, 3, tiny, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(parent);
}

// Deleting is not recursive. The parent is refused while Child exists, the second delete of Child
// shows it is really gone, and only then can the parent go, so the order of the calls matters.
TEST_F(Registry, DeleteKeyRefusesKeysWithSubkeys) {
    // One call creates the missing parent Del along with Child, and the deletes below rely on
    // both.
    HKEY k = createKey(HKEY_CURRENT_USER, "Software\\Del\\Child");
    RegCloseKey(k);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del\\Child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del"), ERROR_SUCCESS);
    HKEY gone;
    // A failed open must also write null to the output handle, which the next check reads.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Del", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(gone, nullptr);
}

TEST_F(Registry, BadHandlesAndPaths) {
    HKEY k;
    // This number never came from an open call. HKEY_USERS on the next line is a predefined Win32
    // root, but this registry answers it as an invalid handle too.
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    // After C++ escaping the path is a, two backslashes, b, which leaves an empty name in the
    // middle.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_BAD_PATHNAME);
    // A single name of 256 characters is too long by itself, apart from the limit on depth tested
    // further down.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
    HKEY ro;
    // The test has not created this key, so it has to exist on a fresh machine. The access asked
    // for here decides what the handle may do later.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &ro), ERROR_SUCCESS);
    DWORD v = 1;
    EXPECT_EQ(RegSetValueExA(ro, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED)
        << "a key opened for reading was written";
    RegCloseKey(ro);
}

// "k\k\..." with `count` names.
std::string levels(size_t count) {
    // Starts with one name, so the loop adds count - 1 more: a count of 3 gives k\k\k.
    std::string path = "k";
    for (size_t i = 1; i < count; ++i)
        path += "\\k";
    return path;
}

// Checks each limit from both sides where it can: 512 levels pass and 513 fail, a value name of
// 16383 characters passes and one of 16384 fails. The reads at the end show that the refusals did
// no harm to the stored data or the open handle.
TEST_F(Registry, LimitsAreRefusedWithInvalidParameterAndTheServiceStaysUsable) {
    HKEY deep = nullptr;
    // One call creates all 512 levels. The handle stays open as the base for a later row and for
    // the value checks.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, levels(512).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &deep, nullptr),
              ERROR_SUCCESS);
    DWORD v = 3;
    EXPECT_EQ(RegSetValueExA(deep, "at the bottom", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    // The row based on deep shows that depth counts from the root and not from the handle passed
    // in: 512 levels plus "x" makes 513.
    struct Row {
        const char* what;
        HKEY base;
        std::string path;
    } rows[] = {
        {"513 levels", HKEY_CURRENT_USER, levels(513)},
        {"20000 levels", HKEY_CURRENT_USER, levels(20000)},
        {"one level below the deepest key", deep, "x"},
        {"a path longer than any request", HKEY_CURRENT_USER, std::string(2u << 20, 'p')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A non-null start value, so the null check below proves that the failed create cleared
        // the output.
        HKEY k = reinterpret_cast<HKEY>(0x5678);
        EXPECT_EQ(RegCreateKeyExA(row.base, row.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_INVALID_PARAMETER);
        EXPECT_EQ(k, nullptr);
        // None of these keys exist, yet the answer is an invalid parameter and not a missing file,
        // so the limits apply before the lookup.
        EXPECT_EQ(RegOpenKeyExA(row.base, row.path.c_str(), 0, KEY_READ, &k), ERROR_INVALID_PARAMETER);
    }
    const std::string longest(16383, 'n'), tooLong(16384, 'n');
    EXPECT_EQ(RegSetValueExA(deep, tooLong.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(deep, longest.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    DWORD got = 0, size = 4;
    // Reads the value written before the refused calls, again under a differently cased name.
    EXPECT_EQ(RegQueryValueExA(deep, "AT THE BOTTOM", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(got, 3u);
    RegCloseKey(deep);
}

// Nothing here writes the value, so it has to be part of the machine the fixture sets up.
TEST_F(Registry, SeededVersionValuesMatchTheProfile) {
    HKEY k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    char buf[256];
    DWORD size = sizeof(buf);
    ASSERT_EQ(RegQueryValueExA(k, "CSDVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, "Service Pack 2");
    RegCloseKey(k);
}

// Sends a value from a child process to this one, across a service restart, and back out through
// the command line.
TEST_F(Registry, ValueWrittenByOneProcessIsReadByAnotherAndSurvivesRestart) {
    ASSERT_EQ(qmtest::runProgram({QMSIM_BINARY, "reg", "set", "HKLM\\SOFTWARE\\Ferrolyn", "Installed", "REG_SZ",
                                  "yes, 4.3.2.18"}),
              0);
    // Opens the key afresh on each call, so no handle has to live through the restart. Failures
    // come back as text, which makes a failed comparison show the reason.
    auto readHere = [] {
        HKEY k;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\ferrolyn", 0, KEY_READ, &k) != ERROR_SUCCESS)
            return std::string("<no key>");
        char buf[64] = {};
        DWORD size = sizeof(buf);
        LONG e = RegQueryValueExA(k, "installed", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
        // Closed before the result is looked at, so success and error both release the handle.
        RegCloseKey(k);
        return e == ERROR_SUCCESS ? std::string(buf) : "<error " + std::to_string(e) + ">";
    };
    EXPECT_EQ(readHere(), "yes, 4.3.2.18");
    // The second read can only succeed if the service brings the value back after its restart.
    machine().restartService();
    EXPECT_EQ(readHere(), "yes, 4.3.2.18");
    std::string out;
    ASSERT_EQ(qmtest::runProgram({QMSIM_BINARY, "reg", "query", "HKLM\\SOFTWARE\\Ferrolyn", "Installed"}, &out), 0);
    EXPECT_NE(out.find("Installed    REG_SZ    yes, 4.3.2.18"), std::string::npos) << out;
}

// Runs the tests below on a machine whose profile lacks administrator rights; the other options
// keep their defaults.
class RegistryWithoutAdministrator : public qmtest::MachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.administrator = false;
        return o;
    }
};

TEST_F(RegistryWithoutAdministrator, MachineKeysAreReadOnlyUserKeysWritable) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_ACCESS_DENIED);
    // The key exists and could be read, so the refusal comes from the access asked for, before
    // anything is written.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_WRITE, &k), ERROR_ACCESS_DENIED);
    DWORD v = 1;
    // A predefined root needs no open call, so the rights have to be checked on the write as well.
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices"), ERROR_ACCESS_DENIED);
    // Reading works, and the user's own keys are writable.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    RegCloseKey(k);
    // The command line is refused the same way, with a non-zero exit.
    EXPECT_EQ(qmtest::runProgram({QMSIM_BINARY, "reg", "set", "HKLM\\SOFTWARE\\X", "v", "REG_DWORD", "1"}), 1);
}

// The same call on the same root handle goes from denied to allowed, with no restart and no new
// handle in between, so rights are not fixed when the service starts.
TEST_F(RegistryWithoutAdministrator, ProfileEditGrantsRightsToTheRunningService) {
    DWORD v = 1;
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_ACCESS_DENIED);
    machine().editProfile([](qmsim::Profile& p) { p.administrator = true; });
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
}

} // namespace
