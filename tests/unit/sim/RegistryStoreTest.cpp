// The registry store's own rules and its file.
#include "sim/machine/RegistryStore.h"
#include "sim/machine/WinCodes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qmsim;

// Runs RegistryStore against a file in a temporary folder and checks both its answers and what it
// leaves on disk. Tests on this fixture mostly change one store and then load a second from the
// same path, so that only what reached the file can pass; the plain tests use a store without a
// file. Older and damaged files are written by hand as lines of text. The file's name matters,
// since load errors are searched for it, and the same path with ".tmp" added is where the store
// prepares each write.
class StoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qmtest::makeTempDir("qmreg");
        file = dir / "registry.dat";
    }
    // Runs after a failed ASSERT as well, so a failing test leaves no folder behind.
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir, file;
};

TEST_F(StoreFile, EveryChangeIsOnDiskAndReloadsExactly) {
    // The length is given because the text starts with a NUL, at which a plain conversion would
    // stop and give an empty string. The newline, space and backslash are bytes that a line-based
    // file could confuse with its own separators.
    const std::string odd("\0\n \xff\\x", 6);
    {
        RegistryStore store(file);
        // There is no file yet: that counts as an empty registry, not as an error.
        ASSERT_TRUE(store.load(nullptr));
        bool created;
        // Creates the missing parents "A" and "A\B c" along with the last key; the value below is
        // set on one of them.
        ASSERT_EQ(store.createKey(win::kHkeyLocalMachine, "A\\B c\\D", &created), win::kSuccess);
        ASSERT_EQ(store.setValue(win::kHkeyLocalMachine, "A\\B c", "name with space", win::kRegBinary, odd),
                  win::kSuccess);
        // An empty path means the root itself and an empty name its unnamed value. The length 2
        // keeps the final NUL as part of the data.
        ASSERT_EQ(store.setValue(win::kHkeyDynData, "", "", win::kRegSz, std::string("x\0", 2)),
                  win::kSuccess);
        ASSERT_EQ(store.createKey(win::kHkeyCurrentUser, "Gone", &created), win::kSuccess);
        ASSERT_EQ(store.deleteKey(win::kHkeyCurrentUser, "Gone", false), win::kSuccess);
        // No temporary file is left behind.
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    } // no explicit save: the store was written on each change
    RegistryStore again(file);
    ASSERT_TRUE(again.load(nullptr));
    RegistryValue v;
    // Keys and values are found whatever their case, but the name returned below is spelled as it
    // was first stored.
    ASSERT_EQ(again.queryValue(win::kHkeyLocalMachine, "a\\B C", "NAME WITH SPACE", &v), win::kSuccess);
    EXPECT_EQ(v.data, odd);
    EXPECT_EQ(v.name, "name with space");
    EXPECT_EQ(again.openKey(win::kHkeyLocalMachine, "A\\B c\\D"), win::kSuccess);
    ASSERT_EQ(again.queryValue(win::kHkeyDynData, "", "", &v), win::kSuccess);
    EXPECT_EQ(v.data, std::string("x\0", 2));
    EXPECT_EQ(again.openKey(win::kHkeyCurrentUser, "Gone"), win::kFileNotFound);
}

TEST_F(StoreFile, DamagedFileIsReportedNotHalfLoaded) {
    // The damage in turn: no header, data that is not hexadecimal, and a root number that matches
    // no root.
    for (const char* content : {"garbage\n", "QMREG 1\nV 2147483650 .61 .62 1 .zz\n", "QMREG 1\nK 5 .61\n"}) {
        SCOPED_TRACE(content);
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // load reads it. Opening it also discards the previous row's content.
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
        {"A\\B", win::kSuccess},       {"A\\B\\", win::kSuccess}, {"\\A", win::kBadPathname},
        {"A\\\\B", win::kBadPathname}, {"", win::kSuccess},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // The rows share one store, so "A\B\" finds its key already there and still succeeds. One
        // trailing backslash is accepted; a leading or doubled one is not.
        EXPECT_EQ(store.createKey(win::kHkeyCurrentUser, row.path, &created), row.result);
    }
    // In Windows this number is HKEY_USERS, a root this store does not keep.
    EXPECT_EQ(store.createKey(0x80000003, "A", &created), win::kInvalidHandle);
    // A root cannot be deleted, not even with the recursive flag.
    EXPECT_EQ(store.deleteKey(win::kHkeyCurrentUser, "", true), win::kAccessDenied);
    // The lower-case name finds "A", which still holds "B", so success here needs both the
    // case-blind lookup and the recursive flag.
    EXPECT_EQ(store.deleteKey(win::kHkeyCurrentUser, "a", true), win::kSuccess) << "recursive delete";

    uint32_t root;
    std::string path;
    // Root names are read in any case, short or long, and the path comes back without the
    // backslash that followed the root.
    ASSERT_TRUE(RegistryStore::parseKeyPath("hklm\\Software\\X", &root, &path));
    EXPECT_EQ(root, win::kHkeyLocalMachine);
    EXPECT_EQ(path, "Software\\X");
    ASSERT_TRUE(RegistryStore::parseKeyPath("HKEY_DYN_DATA", &root, &path));
    EXPECT_EQ(root, win::kHkeyDynData);
    EXPECT_FALSE(RegistryStore::parseKeyPath("HKXX\\a", &root, &path));
}

} // namespace

namespace {

using namespace qmsim;

// `levels` key names joined below a root: "k0\k1\...".
std::string deepPath(size_t levels, const std::string& stem = "k") {
    // For example, deepPath(3) gives "k0\k1\k2". A shorter result is always the beginning of a
    // longer one with the same stem, so deepPath(7) names an ancestor of deepPath(512).
    std::string path;
    for (size_t i = 0; i < levels; ++i)
        path += (i ? "\\" : "") + stem + std::to_string(i);
    return path;
}

std::string repeat(const std::string& unit, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

TEST(RegistryLimits, DepthAndNameLengthsAreThoseOfWindows) {
    const std::string eAcute = "\xc3\xa9";       // one UTF-16 unit, two bytes
    const std::string clef = "\xf0\x9d\x84\x9e"; // two UTF-16 units, four bytes
    // Lengths count UTF-16 units, not bytes or characters: 255 two-byte letters are 510 bytes and
    // pass, while 128 clefs are 128 * 2 = 256 units and fail. The limit holds for each name in a
    // path, not just the first.
    struct Row {
        const char* what;
        std::string path;
        uint32_t result;
    } rows[] = {
        {"512 levels", deepPath(512), win::kSuccess},
        {"513 levels", deepPath(513, "x"), win::kInvalidParameter},
        {"20000 levels", deepPath(20000, "y"), win::kInvalidParameter},
        {"a 255-character name", std::string(255, 'a'), win::kSuccess},
        {"a 256-character name", std::string(256, 'b'), win::kInvalidParameter},
        {"255 two-byte characters", repeat(eAcute, 255), win::kSuccess},
        {"128 characters of two units", repeat(clef, 128), win::kInvalidParameter},
        {"a long name deep down", "A\\B\\" + std::string(256, 'c'), win::kInvalidParameter},
    };
    RegistryStore store;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool created = false;
        EXPECT_EQ(store.createKey(win::kHkeyCurrentUser, row.path, &created), row.result);
        EXPECT_EQ(created, row.result == win::kSuccess);
        // A refused path makes none of its keys.
        std::string first = row.path.substr(0, row.path.find('\\'));
        // The refused rows use first names that no accepted row has made. With the stem "k", the
        // 513-level row would find the "k0" of the row before it and fail here. A path without a
        // backslash is its own first name, as substr then takes the whole text.
        EXPECT_EQ(store.openKey(win::kHkeyCurrentUser, first) == win::kSuccess, row.result == win::kSuccess);
    }
    // Opening checks the depth too, so a path that is too deep is an invalid parameter and not
    // merely a key that is not found.
    EXPECT_EQ(store.openKey(win::kHkeyCurrentUser, deepPath(513)), win::kInvalidParameter);

    // The same counting with a higher limit: 8192 clefs are 16384 units, one more than the 16383
    // allowed, though 16383 two-byte letters pass.
    struct ValueRow {
        const char* what;
        std::string name;
        uint32_t result;
    } values[] = {
        {"16383 characters", std::string(16383, 'v'), win::kSuccess},
        {"16384 characters", std::string(16384, 'w'), win::kInvalidParameter},
        {"16383 two-byte characters", repeat(eAcute, 16383), win::kSuccess},
        {"8192 characters of two units", repeat(clef, 8192), win::kInvalidParameter},
    };
    for (const ValueRow& row : values) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(store.setValue(win::kHkeyCurrentUser, "", row.name, win::kRegSz, "x"), row.result);
        RegistryValue v;
        // A refused name must not leave a value behind.
        EXPECT_EQ(store.queryValue(win::kHkeyCurrentUser, "", row.name, &v) == win::kSuccess,
                  row.result == win::kSuccess);
    }
}

TEST_F(StoreFile, DeepKeysAreWrittenOnceEachAndReload) {
    {
        RegistryStore store(file);
        ASSERT_TRUE(store.load(nullptr));
        bool created;
        ASSERT_EQ(store.createKey(win::kHkeyCurrentUser, deepPath(512), &created), win::kSuccess);
        ASSERT_EQ(store.setValue(win::kHkeyCurrentUser, deepPath(512), "leaf", win::kRegSz, "bottom"),
                  win::kSuccess);
        // This key is the seventh level of the chain made above, so the value lands in the middle
        // of it and no new key is needed.
        ASSERT_EQ(store.setValue(win::kHkeyCurrentUser, deepPath(7), "mid", win::kRegDword, "\1\0\0\0"),
                  win::kSuccess);
    }
    // Each key's name once: the file grows with the number of keys, not with their depth
    // (the whole path per key would be some 3 MB here).
    EXPECT_LT(std::filesystem::file_size(file), 64u * 1024);
    RegistryStore again(file);
    std::string error;
    ASSERT_TRUE(again.load(&error)) << error;
    RegistryValue v;
    ASSERT_EQ(again.queryValue(win::kHkeyCurrentUser, deepPath(512), "LEAF", &v), win::kSuccess);
    EXPECT_EQ(v.data, "bottom");
    ASSERT_EQ(again.queryValue(win::kHkeyCurrentUser, deepPath(7), "mid", &v), win::kSuccess);
    EXPECT_EQ(v.type, win::kRegDword);
    std::string name;
    // deepPath(300) ends in "k299", so its only child is "k300".
    ASSERT_EQ(again.enumKey(win::kHkeyCurrentUser, deepPath(300), 0, &name), win::kSuccess);
    EXPECT_EQ(name, "k300");
    // The last key, "k511", has no children, so index 0 is already past the end.
    EXPECT_EQ(again.enumKey(win::kHkeyCurrentUser, deepPath(512), 0, &name), win::kNoMoreItems);
}

TEST_F(StoreFile, FilesOfTheFirstFormStillLoad) {
    // "HKCU\Soft\App" with value "Name" = "v" and an empty key "HKLM\Empty", each record with its
    // whole path, as older services wrote them.
    std::ofstream(file) << "QMREG 1\n"
                           "K 2147483649 .536f6674\n"
                           "K 2147483649 .536f66745c417070\n"
                           "V 2147483649 .536f66745c417070 .4e616d65 1 .76\n"
                           "K 2147483650 .456d707479\n"
                           "V 2147483654 . .64 4 .01000000\n";
    {
        RegistryStore store(file);
        std::string error;
        ASSERT_TRUE(store.load(&error)) << error;
        RegistryValue v;
        // The record's root number 2147483649 is 0x80000001, the current user's root. Its path
        // holds 5c, the backslash, because this form stores a whole path in one field.
        ASSERT_EQ(store.queryValue(win::kHkeyCurrentUser, "soft\\app", "name", &v), win::kSuccess);
        EXPECT_EQ(v.data, "v");
        EXPECT_EQ(store.openKey(win::kHkeyLocalMachine, "Empty"), win::kSuccess);
        // A lone dot in the record is an empty path, so this value sits on the root itself.
        ASSERT_EQ(store.queryValue(win::kHkeyDynData, "", "d", &v), win::kSuccess);
        EXPECT_EQ(v.type, win::kRegDword);
        // The next change writes the current form, which keeps everything.
        ASSERT_EQ(store.setValue(win::kHkeyCurrentUser, "Soft", "new", win::kRegSz, "n"), win::kSuccess);
    }
    std::ifstream in(file);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "QMREG 2");
    // Reads the rewritten file, so every key and value from the old form must have been carried
    // over, including the empty key and the value on a root.
    RegistryStore again(file);
    ASSERT_TRUE(again.load(nullptr));
    RegistryValue v;
    EXPECT_EQ(again.queryValue(win::kHkeyCurrentUser, "Soft\\App", "Name", &v), win::kSuccess);
    EXPECT_EQ(again.queryValue(win::kHkeyCurrentUser, "Soft", "new", &v), win::kSuccess);
    EXPECT_EQ(again.openKey(win::kHkeyLocalMachine, "Empty"), win::kSuccess);
    EXPECT_EQ(again.queryValue(win::kHkeyDynData, "", "d", &v), win::kSuccess);
}

TEST_F(StoreFile, AnOlderFileDeeperThanTheLimitLoadsAndIsKept) {
    // 3000 levels in the first form: loaded and freed without recursion, kept on the next write.
    {
        std::ofstream out(file);
        out << "QMREG 1\n";
        // "d\d\...\d" hex-encoded: "64", then "5c64" per further level.
        out << "K 2147483649 .64" << repeat("5c64", 2999) << "\n";
    }
    RegistryStore store(file);
    std::string error;
    // The file has a single record, so loading must also make the 2999 parents that have no record
    // of their own.
    ASSERT_TRUE(store.load(&error)) << error;
    // deepPath(1, "d") is "d0"; cutting it to one character leaves "d", the first level.
    EXPECT_EQ(store.openKey(win::kHkeyCurrentUser, deepPath(1, "d").substr(0, 1)), win::kSuccess);
    // The value goes on the root, so the depth limit does not come into play, yet the change
    // writes all 3000 levels again.
    ASSERT_EQ(store.setValue(win::kHkeyCurrentUser, "", "x", win::kRegSz, "y"), win::kSuccess);
    // With the whole path in each record, the hexadecimal digits alone would come to about 18 MB.
    EXPECT_LT(std::filesystem::file_size(file), 64u * 1024);
    RegistryStore again(file);
    ASSERT_TRUE(again.load(&error)) << error;
    std::string name;
    // 511 times "d\" plus "d" is 512 levels, the deepest path the store accepts. Its child on
    // level 513 can therefore be listed, though a path to it could not be opened.
    EXPECT_EQ(again.enumKey(win::kHkeyCurrentUser, repeat("d\\", 511) + "d", 0, &name), win::kSuccess);
    EXPECT_EQ(name, "d") << "the keys below the limit are still there";
}

TEST_F(StoreFile, AFailedWriteIsNeverSeen) {
    RegistryStore store(file);
    ASSERT_TRUE(store.load(nullptr));
    bool created;
    ASSERT_EQ(store.createKey(win::kHkeyCurrentUser, "Keep\\Sub", &created), win::kSuccess);
    ASSERT_EQ(store.setValue(win::kHkeyCurrentUser, "Keep", "a", win::kRegSz, "old"), win::kSuccess);
    // Three values, so that the one deleted below is in the middle: if a failed delete put "b"
    // back at the end, the order would read a, c, b and the snapshot would differ.
    ASSERT_EQ(store.setValue(win::kHkeyCurrentUser, "Keep", "b", win::kRegSz, "second"), win::kSuccess);
    ASSERT_EQ(store.setValue(win::kHkeyCurrentUser, "Keep", "c", win::kRegSz, "third"), win::kSuccess);

    // What the store answers, all of it: keys with their values in order.
    auto snapshot = [](const RegistryStore& s) {
        std::string out;
        // Walks the tree with its own stack, beginning at the root's empty path. Children are
        // taken last first, but equal contents still give equal text, which is all the comparison
        // needs.
        std::vector<std::string> pending{""};
        while (!pending.empty()) {
            std::string path = pending.back();
            pending.pop_back();
            out += "[" + path + "]";
            RegistryValue v;
            for (uint32_t i = 0; s.enumValue(win::kHkeyCurrentUser, path, i, &v) == win::kSuccess; ++i)
                out += v.name + "=" + v.data + ";";
            std::string name;
            for (uint32_t i = 0; s.enumKey(win::kHkeyCurrentUser, path, i, &name) == win::kSuccess; ++i)
                pending.push_back(path.empty() ? name : path + "\\" + name);
        }
        return out;
    };
    const std::string before = snapshot(store);

    // The temporary file cannot be made, so the store file cannot be replaced.
    std::filesystem::create_directory(file.string() + ".tmp");
    // The calls are stored and made only in the loop below, after the obstacle is in place. They
    // capture by reference, so they all act on the same store.
    struct Row {
        const char* what;
        std::function<uint32_t()> change;
    } rows[] = {
        {"a new key", [&] { return store.createKey(win::kHkeyCurrentUser, "Keep\\New\\Deeper", &created); }},
        {"a new value",
         [&] { return store.setValue(win::kHkeyCurrentUser, "Keep", "z", win::kRegSz, "new"); }},
        {"a changed value",
         [&] { return store.setValue(win::kHkeyCurrentUser, "Keep", "A", win::kRegDword, "1234"); }},
        {"a deleted value", [&] { return store.deleteValue(win::kHkeyCurrentUser, "Keep", "b"); }},
        {"a deleted key", [&] { return store.deleteKey(win::kHkeyCurrentUser, "Keep\\Sub", false); }},
        {"a deleted tree", [&] { return store.deleteKey(win::kHkeyCurrentUser, "Keep", true); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.change(), win::kCantWrite);
        // The change must be undone in memory as well. As the rows share one store, a change that
        // stayed would also fail the rows after it.
        EXPECT_EQ(snapshot(store), before);
    }
    std::filesystem::remove(file.string() + ".tmp");
    RegistryStore reloaded(file);
    // Loads what the last successful write left, which must match the store that refused six
    // changes since.
    ASSERT_TRUE(reloaded.load(nullptr));
    EXPECT_EQ(snapshot(reloaded), before) << "memory and file agree";
    // And the store still writes once it can.
    EXPECT_EQ(store.setValue(win::kHkeyCurrentUser, "Keep", "z", win::kRegSz, "new"), win::kSuccess);
}

TEST_F(StoreFile, ADamagedFileLeavesTheRegistryAsItWas) {
    RegistryStore store(file);
    ASSERT_TRUE(store.load(nullptr));
    bool created;
    ASSERT_EQ(store.createKey(win::kHkeyCurrentUser, "Kept", &created), win::kSuccess);
    // The first text has a good record, "Lost", before a bad one, so a loader that applied records
    // as it read them would show it. The others have a value before any root, a key name with a
    // backslash in it, an unknown root number and an unknown form in the header.
    for (const char* content : {"QMREG 2\nR 2147483649\nK 0 .4c6f7374\nK 9 .78\n", "QMREG 2\nV .61 1 .62\n",
                                "QMREG 2\nR 2147483649\nK 0 .615c62\n", "QMREG 2\nR 7\n", "QMREG 3\n"}) {
        SCOPED_TRACE(content);
        std::ofstream(file) << content;
        std::string error;
        // Loads into a store that already holds "Kept": the contents may be replaced only once the
        // whole file has been read without error.
        EXPECT_FALSE(store.load(&error));
        EXPECT_NE(error.find("registry.dat"), std::string::npos);
        EXPECT_EQ(store.openKey(win::kHkeyCurrentUser, "Kept"), win::kSuccess);
        EXPECT_EQ(store.openKey(win::kHkeyCurrentUser, "Lost"), win::kFileNotFound) << "nothing half loaded";
    }
}

TEST_F(StoreFile, TheFileIsTheOwnersAloneWhateverTheUmask) {
    // With a umask of 0 nothing is masked out, so the mode checked below is the one the store
    // itself chose.
    mode_t old = ::umask(0);
    RegistryStore store(file);
    bool created;
    // The result is kept and checked only after the umask is restored: a failing ASSERT returns at
    // once and would leave the open umask to the tests that follow.
    uint32_t e = store.createKey(win::kHkeyCurrentUser, "A", &created);
    ::umask(old);
    ASSERT_EQ(e, win::kSuccess);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
