// The registry store's own rules and its file.
#include "sim/machine/RegistryStore.h"
#include "sim/machine/WinCodes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

using namespace qmsim;

class StoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qmtest::makeTempDir("qmreg");
        file = dir / "registry.dat";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir, file;
};

TEST_F(StoreFile, EveryChangeIsOnDiskAndReloadsExactly) {
    const std::string odd("\0\n \xff\\x", 6);
    {
        RegistryStore store(file);
        ASSERT_TRUE(store.load(nullptr));
        bool created;
        ASSERT_EQ(store.createKey(win::kHkeyLocalMachine, "A\\B c\\D", &created), win::kSuccess);
        ASSERT_EQ(store.setValue(win::kHkeyLocalMachine, "A\\B c", "name with space", win::kRegBinary, odd),
                  win::kSuccess);
        ASSERT_EQ(store.setValue(win::kHkeyDynData, "", "", win::kRegSz, std::string("x\0", 2)), win::kSuccess);
        ASSERT_EQ(store.createKey(win::kHkeyCurrentUser, "Gone", &created), win::kSuccess);
        ASSERT_EQ(store.deleteKey(win::kHkeyCurrentUser, "Gone", false), win::kSuccess);
        // No temporary file is left behind.
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    } // no explicit save: the store was written on each change
    RegistryStore again(file);
    ASSERT_TRUE(again.load(nullptr));
    RegistryValue v;
    ASSERT_EQ(again.queryValue(win::kHkeyLocalMachine, "a\\B C", "NAME WITH SPACE", &v), win::kSuccess);
    EXPECT_EQ(v.data, odd);
    EXPECT_EQ(v.name, "name with space");
    EXPECT_EQ(again.openKey(win::kHkeyLocalMachine, "A\\B c\\D"), win::kSuccess);
    ASSERT_EQ(again.queryValue(win::kHkeyDynData, "", "", &v), win::kSuccess);
    EXPECT_EQ(v.data, std::string("x\0", 2));
    EXPECT_EQ(again.openKey(win::kHkeyCurrentUser, "Gone"), win::kFileNotFound);
}

TEST_F(StoreFile, DamagedFileIsReportedNotHalfLoaded) {
    for (const char* content : {"garbage\n", "QMREG 1\nV 2147483650 .61 .62 1 .zz\n", "QMREG 1\nK 5 .61\n"}) {
        SCOPED_TRACE(content);
        std::ofstream(file) << content;
        RegistryStore store(file);
        std::string error;
        EXPECT_FALSE(store.load(&error));
        EXPECT_NE(error.find("registry.dat"), std::string::npos);
    }
}

TEST(RegistryStore, PathsAndRoots) {
    RegistryStore store;
    bool created;
    struct Row {
        const char* path;
        uint32_t result;
    } rows[] = {
        {"A\\B", win::kSuccess},   {"A\\B\\", win::kSuccess},    {"\\A", win::kBadPathname},
        {"A\\\\B", win::kBadPathname}, {"", win::kSuccess},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(store.createKey(win::kHkeyCurrentUser, row.path, &created), row.result);
    }
    EXPECT_EQ(store.createKey(0x80000003, "A", &created), win::kInvalidHandle);
    EXPECT_EQ(store.deleteKey(win::kHkeyCurrentUser, "", true), win::kAccessDenied);
    EXPECT_EQ(store.deleteKey(win::kHkeyCurrentUser, "a", true), win::kSuccess) << "recursive delete";

    uint32_t root;
    std::string path;
    ASSERT_TRUE(RegistryStore::parseKeyPath("hklm\\Software\\X", &root, &path));
    EXPECT_EQ(root, win::kHkeyLocalMachine);
    EXPECT_EQ(path, "Software\\X");
    ASSERT_TRUE(RegistryStore::parseKeyPath("HKEY_DYN_DATA", &root, &path));
    EXPECT_EQ(root, win::kHkeyDynData);
    EXPECT_FALSE(RegistryStore::parseKeyPath("HKXX\\a", &root, &path));
}

} // namespace
