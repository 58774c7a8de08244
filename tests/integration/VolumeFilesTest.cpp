// The files of a drive's volume as programs see them: the platform's file functions over
// the machine service, checked against qmsim, the mtools and fsck.fat.
#include "ChildProcess.h"
#include "DriveVolume.h"
#include "MachineFixture.h"
#include "SCSIExecWinNT.h"
#include "SCSICommands.h"
#include "qmplatform/service.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as "", the same as an empty one, so a comparison with ""
// cannot tell the two apart.
std::string readHostFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own machine with a fresh 32M drive at E:, so no test sees files of another.
// The static helpers need no fixture state because the letter is fixed. They go through the
// platform functions, except qmsimOutput, which runs a second process, and openCount, which asks
// the service directly.
class VolumeFilesTest : public qmtest::MachineTest {
protected:
    // The base class goes first because the drive is plugged into its machine. If making the drive
    // fails, the fatal assertion keeps the test body from running.
    void SetUp() override {
        MachineTest::SetUp();
        std::string message;
        ASSERT_TRUE(qmtest::DriveVolume::make(machine(), "stick", 'E', "32M", &m_drive, &message)) << message;
        // The current directory outlives a single test, so relative names need a known starting
        // point here.
        SetCurrentDirectoryA("C:\\");
    }
    void TearDown() override {
        // Leaves E: before the machine that holds it is torn down.
        SetCurrentDirectoryA("C:\\");
        MachineTest::TearDown();
    }

    // Writes a whole file with CreateFileA and WriteFile; answers the error, 0 on success.
    static DWORD writeFile(const char* path, const std::string& bytes, DWORD disposition = CREATE_ALWAYS) {
        // Share mode 0 makes this open fail with a sharing violation while another handle has read
        // or write access to the file.
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        DWORD written = 0;
        BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        // The error is taken before CloseHandle, which may replace the last error.
        DWORD e = ok ? 0 : GetLastError();
        CloseHandle(h);
        return e;
    }
    // A failed open comes back as text in place of the content, so a comparison shows the code:
    // error 5 gives "<error 5>". The share mode allows other readers only, so a file still open
    // for writing elsewhere cannot be read with this.
    static std::string readFile(const char* path) {
        HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "<error " + std::to_string(GetLastError()) + ">";
        std::string all;
        char buffer[4096];
        DWORD got = 0;
        // A successful read of 0 bytes marks the end of the file. A failing read ends the loop
        // too, and the bytes gathered so far are returned.
        while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
            all.append(buffer, got);
        CloseHandle(h);
        return all;
    }
    // Runs qmsim as a separate process, so its view of the volume does not depend on this
    // process's handles. The exit code is dropped unless the caller passes rc.
    static std::string qmsimOutput(const std::vector<std::string>& args, int* rc = nullptr) {
        std::vector<std::string> argv{QMSIM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        int code = qmtest::runProgram(argv, &out);
        if (rc)
            *rc = code;
        return out;
    }
    // Sharing both reading and writing lets several volume handles exist side by side, which the
    // lock tests depend on.
    static HANDLE openVolume(const char* path = "\\\\.\\E:") {
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
    // The files open on E: over all processes, as the service counts them.
    static uint32_t openCount() {
        // The request is just the drive letter as one byte, and the answer one 32-bit count. A
        // failed call gives 0xFFFFFFFF, which cannot pass for the expected 0 or 1.
        qmsim::proto::Writer w;
        w.u8('E');
        std::string response;
        if (qmplat::callMachineService(qmsim::proto::Family::Volumes, qmsim::proto::kVolOpenCount, w,
                                       &response) != 0)
            return 0xFFFFFFFF;
        qmsim::proto::Reader r(response);
        return r.u32();
    }
    // For control codes without input or output data. The call is synchronous, so it still needs a
    // place for the returned byte count.
    static BOOL control(HANDLE h, DWORD code) {
        DWORD returned = 0;
        return DeviceIoControl(h, code, nullptr, 0, nullptr, 0, &returned, nullptr);
    }

    qmtest::DriveVolume m_drive;
};

TEST_F(VolumeFilesTest, WrittenFileShowsInTheListingAndTheFileSystemStaysSound) {
    // More than one service request's worth, so the writes come in pieces.
    std::string content(300 * 1024 + 17, '\0');
    // The letters repeat every 23 bytes, which divides no power of two. A piece written 4096 bytes
    // off would be shifted by two letters (4096 = 178 * 23 + 2), so lost, doubled or swapped
    // pieces show in the comparison. The 17 extra bytes leave the last sector partly filled.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char('a' + i % 23);
    HANDLE h = CreateFileA("E:\\Report 2024.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, content.data(), DWORD(content.size()), &written, nullptr));
    EXPECT_EQ(written, content.size());
    // Data can stay cached while a file is open, so the handle is closed before the image is
    // checked.
    ASSERT_TRUE(CloseHandle(h));

    std::string listing = qmsimOutput({"files", "E:", "ls"});
    // A listing line is the padded size, the attributes and the long name, here "307217 A---
    // Report 2024.txt". Searching for this part leaves the padding out of the check.
    EXPECT_NE(listing.find(std::to_string(content.size()) + " A--- Report 2024.txt"), std::string::npos)
        << listing;
    // The copy lands in the machine's host directory, where it is compared without the platform's
    // file functions.
    auto copy = machine().root() / "copy.txt";
    int rc = 0;
    qmsimOutput({"files", "E:", "get", "Report 2024.txt", copy.string()}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readHostFile(copy), content);

    std::string fsck;
    EXPECT_EQ(m_drive.fsck(&fsck), 0) << fsck;
}

TEST_F(VolumeFilesTest, NewDriveHasOnePartitionWithAnEmptyFat16Volume) {
    // With 512-byte sectors the partition begins at 1 MiB, and 65536 sectors are the 32 MiB asked
    // for in SetUp.
    EXPECT_EQ(m_drive.partitionStart, 2048u);
    EXPECT_EQ(m_drive.partitionStart + m_drive.partitionSectors, 65536u); // the whole unit
    // The label starts as "x", so an empty result proves that the call wrote it.
    char label[32] = "x", fs[16] = {};
    DWORD serial = 0, maxName = 0, flags = 0;
    ASSERT_TRUE(GetVolumeInformationA("E:\\", label, sizeof label, &serial, &maxName, &flags, fs, sizeof fs))
        << GetLastError();
    // The type is reported as plain "FAT"; the variant is only found in the boot sector, checked
    // below.
    EXPECT_STREQ(fs, "FAT");
    EXPECT_STREQ(label, "");
    EXPECT_EQ(maxName, 255u);
    // The serial of the boot sector (FAT16: offset 0x27).
    int fd = ::open(m_drive.image.c_str(), O_RDONLY);
    uint8_t boot[512];
    // Reads the image directly, past the service: 2048 * 512 puts the boot sector at byte 1048576.
    ASSERT_EQ(::pread(fd, boot, 512, off_t(m_drive.partitionStart * 512)), 512);
    ::close(fd);
    // The serial is stored low byte first. The top byte is widened to unsigned before the shift,
    // as a value of 0x80 or more would otherwise run into the sign bit of an int.
    EXPECT_EQ(serial, uint32_t(boot[0x27] | boot[0x28] << 8 | boot[0x29] << 16 | uint32_t(boot[0x2A]) << 24));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(boot + 0x36), 5), "FAT16");
    WIN32_FIND_DATAA data;
    // A marker no call returns as its error, so the check below proves that the failing call set
    // the last error itself. The other tests use it in the same way.
    SetLastError(0xdeadbeef);
    // A FAT root directory has no "." and ".." entries, so even "*" matches nothing on an empty
    // volume. In a subdirectory the same pattern would find those two.
    EXPECT_EQ(FindFirstFileA("E:\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    std::string fsck;
    EXPECT_EQ(m_drive.fsck(&fsck), 0) << fsck;
}

TEST_F(VolumeFilesTest, CreationDispositions) {
    ASSERT_EQ(writeFile("E:\\old.txt", "old content"), 0u);
    // The rows run in order on one volume and build on each other. old.txt keeps its content until
    // the CREATE_ALWAYS row empties it, and new2.txt exists for the TRUNCATE_EXISTING row only
    // because the row before created it.
    struct Case {
        // Filled from __LINE__, so a failure inside the loop names the row it came from.
        int line;
        const char* path;
        DWORD access;
        DWORD disposition;
        bool opens;
        // Checked after successful opens too: OPEN_ALWAYS and CREATE_ALWAYS succeed on an existing
        // file but report ERROR_ALREADY_EXISTS, and clear the error when they create one.
        DWORD error;
        const char* contentAfter; // of the path, null when it must not exist
    } cases[] = {
        {__LINE__, "E:\\old.txt", GENERIC_WRITE, CREATE_NEW, false, ERROR_FILE_EXISTS, "old content"},
        {__LINE__, "E:\\none.txt", GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {__LINE__, "E:\\none.txt", GENERIC_WRITE, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {__LINE__, "E:\\nodir\\a.txt", GENERIC_WRITE, CREATE_NEW, false, ERROR_PATH_NOT_FOUND, nullptr},
        {__LINE__, "E:\\old.txt", GENERIC_READ, OPEN_EXISTING, true, ERROR_SUCCESS, "old content"},
        {__LINE__, "E:\\old.txt", GENERIC_READ, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old content"},
        {__LINE__, "E:\\new1.txt", GENERIC_READ, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        {__LINE__, "E:\\old.txt", GENERIC_WRITE, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {__LINE__, "E:\\new2.txt", GENERIC_WRITE, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
        {__LINE__, "E:\\new2.txt", GENERIC_READ, TRUNCATE_EXISTING, false, ERROR_INVALID_PARAMETER, ""},
        {__LINE__, "E:\\", GENERIC_READ, OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        SetLastError(0xdeadbeef);
        HANDLE h = CreateFileA(c.path, c.access, 0, nullptr, c.disposition, 0, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        // The handle shares nothing, so readFile below would fail while it is open.
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        // Failed opens are checked as well: CREATE_NEW on old.txt must leave "old content"
        // untouched. The root has a null content but does exist, so it is kept out of the check
        // for absence.
        if (c.contentAfter) {
            EXPECT_EQ(readFile(c.path), c.contentAfter);
        } else if (std::strcmp(c.path, "E:\\") != 0) {
            EXPECT_EQ(GetFileAttributesA(c.path), INVALID_FILE_ATTRIBUTES);
        }
    }
}

TEST_F(VolumeFilesTest, ShareModesCountAcrossHandles) {
    ASSERT_EQ(writeFile("E:\\shared.txt", "x"), 0u);
    // Sharing is tested in both directions: the first handle must share what the second wants, and
    // the second must share what the first already has. With a writer that shares reading, a
    // reader sharing only reads fails because it does not tolerate the writer; adding
    // FILE_SHARE_WRITE lets it in.
    struct Case {
        int line;
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    } cases[] = {
        {__LINE__, GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {__LINE__, GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
        {__LINE__, GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
        {__LINE__, GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
        {__LINE__, GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {__LINE__, 0, 0, GENERIC_READ | GENERIC_WRITE, 0, true}, // a handle without data access shares all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line);
        HANDLE a =
            CreateFileA("E:\\shared.txt", c.firstAccess, c.firstShare, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        SetLastError(0xdeadbeef);
        // The name is spelled in another case, so the service has to recognize the same file
        // before it can compare share modes.
        HANDLE b =
            CreateFileA("e:\\SHARED.TXT", c.secondAccess, c.secondShare, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.secondOpens);
        if (!c.secondOpens) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        }
        if (b != INVALID_HANDLE_VALUE)
            CloseHandle(b);
        CloseHandle(a);
    }
    // Deleting needs every open handle to share deletion.
    HANDLE open =
        CreateFileA("E:\\shared.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeleteFileA("E:\\shared.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(open);
    EXPECT_TRUE(DeleteFileA("E:\\shared.txt"));
}

TEST_F(VolumeFilesTest, DirectoriesAttributesSearchCopyAndDelete) {
    // The host directory "c" is the machine's C: drive. The temporary stream closes at the end of
    // the statement, so the full 70000 bytes are there for the copy.
    std::ofstream(machine().root() / "c" / "source.bin", std::ios::binary) << std::string(70000, 'q');
    ASSERT_TRUE(CreateDirectoryA("E:\\docs", nullptr));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CreateDirectoryA("E:\\docs", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // The last error is not reset here, but the code expected differs from the one before, so a
    // stale value would still fail the check.
    EXPECT_FALSE(CreateDirectoryA("E:\\none\\deeper", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA("E:\\docs"), DWORD(FILE_ATTRIBUTE_DIRECTORY));

    // TRUE means fail if the target exists: the first copy creates the file, the same call again
    // must be refused.
    ASSERT_TRUE(CopyFileA("C:\\source.bin", "E:\\docs\\copy.bin", TRUE)) << GetLastError();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CopyFileA("C:\\source.bin", "E:\\docs\\copy.bin", TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    ASSERT_EQ(writeFile("E:\\docs\\notes.txt", "n"), 0u);
    // Going back to C: checks the copy in both directions, with the result read from the host.
    ASSERT_TRUE(CopyFileA("E:\\docs\\copy.bin", "C:\\back.bin", FALSE));
    EXPECT_EQ(readHostFile(machine().root() / "c" / "back.bin"), std::string(70000, 'q'));

    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("E:\\docs\\*.bin", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        names.push_back(data.cFileName);
        EXPECT_EQ(data.nFileSizeLow, 70000u);
    } while (FindNextFileA(find, &data));
    // The loop also ends when a search fails, and this code is what marks a complete one.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(names, std::vector<std::string>{"copy.bin"});
    names.clear();
    find = FindFirstFileA("E:\\docs\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        names.push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    // Unlike the root, a subdirectory lists "." and "..", and the order is part of the check.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "copy.bin", "notes.txt"}));

    // The call replaces the whole attribute set, so the exact comparison below also shows that no
    // archive bit remains.
    ASSERT_TRUE(SetFileAttributesA("E:\\docs\\copy.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesA("E:\\docs\\copy.bin"),
              DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    errno = 0;
    // Mode 4 asks for reading, 2 for writing and 6 for both; 0 asks only whether the file exists.
    // The result is reported in errno, not as the last error, so a read-only file gives EACCES
    // here but passes with 4.
    EXPECT_EQ(_access("E:\\docs\\copy.bin", 6), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(_access("E:\\docs\\copy.bin", 4), 0);
    EXPECT_EQ(_access("E:\\docs\\gone.bin", 0), -1);
    EXPECT_EQ(errno, ENOENT);
    SetLastError(0xdeadbeef);
    // The read-only attribute blocks both deletion and opening for writing. Setting only the
    // archive attribute further down removes it, and then the deletion works.
    EXPECT_FALSE(DeleteFileA("E:\\docs\\copy.bin"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CreateFileA("E:\\docs\\copy.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetFileAttributesA("E:\\docs\\copy.bin", FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_TRUE(DeleteFileA("E:\\docs\\copy.bin"));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesA("E:\\docs\\copy.bin"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    std::string fsck;
    EXPECT_EQ(m_drive.fsck(&fsck), 0) << fsck;
}

TEST_F(VolumeFilesTest, NamesAreUtf8AndMatchWithoutCase) {
    // The name mixes two-byte and three-byte UTF-8 sequences, written as escapes so that they do
    // not depend on the encoding of the source.
    const char* name = "E:\\M\xC3\xBCller \xE6\x97\xA5\xE6\x9C\xAC.txt";
    ASSERT_EQ(writeFile(name, "utf-8"), 0u);
    // The literal is split because "b" and "e" are hex digits and would otherwise be read as part
    // of the \x9C escape.
    ASSERT_TRUE(CreateDirectoryA("E:\\\xC3\x9C"
                                 "bersicht",
                                 nullptr));
    ASSERT_EQ(writeFile("E:\\\xC3\x9C"
                        "bersicht\\Inhalt.txt",
                        "inner"),
              0u);
    EXPECT_EQ(readFile(name), "utf-8");
    // The drive letter, directory and file name change case in their ASCII letters; the two-byte
    // letter is the same in both spellings.
    EXPECT_EQ(readFile("e:\\\xC3\x9C"
                       "BERSICHT\\inhalt.TXT"),
              "inner");
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("E:\\M*.txt", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // Skips the three characters of "E:\" and compares the rest byte for byte, so the long name
    // must come back in UTF-8 unchanged.
    EXPECT_STREQ(data.cFileName, name + 3);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_STRNE(data.cAlternateFileName, ""); // the short name beside the long one
    FindClose(find);
    std::string listing = qmsimOutput({"files", "E:", "ls",
                                       "\xC3\x9C"
                                       "bersicht"});
    // The whole output is compared: the size is padded to 12 columns, and the listing of a
    // subdirectory leaves out "." and "..".
    EXPECT_EQ(listing, "           5 A--- Inhalt.txt\n");
}

// Names from programs never leave the volume or reach the mtools as options or patterns.
TEST_F(VolumeFilesTest, HostileNamesStayNames) {
    // To a command line tool this name looks like an option.
    ASSERT_EQ(writeFile("E:\\-o", "dash"), 0u);
    // Going up from the root stays at the root, so this file becomes E:\escape.txt. The next line
    // lands in the host directory "c" in the same way, not above it.
    ASSERT_EQ(writeFile("E:\\..\\..\\escape.txt", "up"), 0u);
    ASSERT_EQ(writeFile("C:\\..\\..\\outside.txt", "host"), 0u);
    std::string listing = qmsimOutput({"files", "E:", "ls"});
    EXPECT_NE(listing.find(" A--- -o\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" A--- escape.txt\n"), std::string::npos) << listing;
    EXPECT_EQ(readFile("E:\\-o"), "dash");
    EXPECT_TRUE(std::filesystem::exists(machine().root() / "c" / "outside.txt"));
    EXPECT_FALSE(std::filesystem::exists(machine().root() / "outside.txt"));
    // Besides wildcards and characters that Windows forbids, square brackets are refused too,
    // because the mtools would read them as a pattern.
    for (const char* bad : {"E:\\a[1].txt", "E:\\x*.txt", "E:\\what?", "E:\\a<b", "E:\\a|b"}) {
        SCOPED_TRACE(bad);
        SetLastError(0xdeadbeef);
        EXPECT_EQ(writeFile(bad, "no"), DWORD(ERROR_INVALID_NAME));
    }
    // A link inside C: that leads out of it is refused.
    std::filesystem::create_directory_symlink(machine().root(), machine().root() / "c" / "link");
    // The link points to the machine's root directory, so a file written through it would appear
    // there. The next check makes sure that none does.
    EXPECT_EQ(writeFile("C:\\link\\planted.txt", "no"), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(std::filesystem::exists(machine().root() / "planted.txt"));
}

// The service checks every path itself: a client that skips the platform layer cannot step
// out of the volume or hand the mtools an option or a pattern.
TEST_F(VolumeFilesTest, ServiceRefusesMalformedRequests) {
    using qmsim::proto::Writer;
    // The service expects paths that start with "/" and separate names with it. Each entry but
    // "/-" breaks a rule: going up, no leading slash, a trailing slash, a backslash, a pattern or
    // an empty name. "/-" shows that a dash alone is no reason to refuse.
    for (const char* path : {"/../../etc/passwd", "x.txt", "/a/", "/a\\b", "/[a].txt", "/*", "/-", "/a//b"}) {
        SCOPED_TRACE(path);
        Writer w;
        w.u8('E').str(path).u32(GENERIC_WRITE).u32(0).u32(CREATE_ALWAYS).u32(0);
        std::string response;
        uint32_t e =
            qmplat::callMachineService(qmsim::proto::Family::Volumes, qmsim::proto::kVolOpen, w, &response);
        if (std::string(path) == "/-") {
            EXPECT_EQ(e, 0u); // a plain, if odd, name
        } else {
            EXPECT_EQ(e, DWORD(ERROR_INVALID_NAME));
        }
        Writer stat;
        stat.u8('E').str(path);
        e = qmplat::callMachineService(qmsim::proto::Family::Volumes, qmsim::proto::kVolDelete, stat,
                                       &response);
        // Either answer to the deletion is accepted for "/-", whose open above is not followed by
        // a close. The listing at the end expects that file to be there still.
        EXPECT_TRUE(e == DWORD(ERROR_INVALID_NAME) || std::string(path) == "/-") << e;
    }
    Writer read;
    // Asks for 16 bytes through a handle number that no open here has answered.
    read.u64(424242).u64(0).u32(16);
    std::string response;
    EXPECT_EQ(
        qmplat::callMachineService(qmsim::proto::Family::Volumes, qmsim::proto::kVolRead, read, &response),
        DWORD(ERROR_INVALID_HANDLE));
    Writer huge;
    // 64 << 20 is 67108864 bytes, and a request of that size is refused as a bad parameter.
    huge.u64(1).u64(0).u32(64u << 20);
    EXPECT_EQ(
        qmplat::callMachineService(qmsim::proto::Family::Volumes, qmsim::proto::kVolRead, huge, &response),
        DWORD(ERROR_INVALID_PARAMETER));
    std::string listing = qmsimOutput({"files", "E:", "ls"});
    // The odd but valid name is the only entry, so none of the refused requests left a file
    // behind.
    EXPECT_EQ(listing, "           0 A--- -\n");
}

TEST_F(VolumeFilesTest, LettersWithoutMediumOrFileSystemFailAsWindowsDoes) {
    auto firmware = m_drive.firmware(machine());
    ASSERT_TRUE(firmware);
    HANDLE volume = openVolume();
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    zyk::CSCSIExecWinNT scsi;
    zyk::CSCSIRequestSense sense;
    ASSERT_TRUE(scsi.run(volume, sense)); // the power-on unit attention of the plug
    // Byte 2 of the sense data is the sense key, and 6 is a unit attention. Fetching the sense
    // clears it; left pending, it would turn up in the checks below in place of the state they
    // look for.
    EXPECT_EQ(sense.getBuffer()[2], 0x06);

    // The whole unit as the hidden zone: the visible side has no medium.
    ASSERT_TRUE(firmware->setZones(65536, false));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileAttributesA("E:\\"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
    EXPECT_FALSE(GetVolumeInformationA("E:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
    errno = 0;
    // errno has no code for a drive that is not ready, so _access gives EACCES, not the ENOENT of
    // a missing file.
    EXPECT_EQ(_access("E:\\", 0), -1);
    EXPECT_EQ(errno, EACCES);
    for (int i = 0; i < 2; ++i) { // not ready for as long as the medium is missing
        zyk::CSCSIRequestSense s;
        ASSERT_TRUE(scsi.run(volume, s));
        // Key 2 means not ready, and 0x3A in byte 12, the additional sense code, means that no
        // medium is present. Unlike a unit attention, this is a state, so asking does not clear
        // it.
        EXPECT_EQ(s.getBuffer()[2], 0x02);
        EXPECT_EQ(s.getBuffer()[12], 0x3A);
    }
    // The medium comes back: one unit attention, then ready.
    ASSERT_TRUE(firmware->setZones(0, false));
    zyk::CSCSIRequestSense changed, ready;
    ASSERT_TRUE(scsi.run(volume, changed));
    // Key 6 with code 0x28 reports that the medium may have changed. It is delivered once, so the
    // second request finds key 0, nothing to report.
    EXPECT_EQ(changed.getBuffer()[2], 0x06);
    EXPECT_EQ(changed.getBuffer()[12], 0x28);
    ASSERT_TRUE(scsi.run(volume, ready));
    EXPECT_EQ(ready.getBuffer()[2], 0x00);
    EXPECT_NE(GetFileAttributesA("E:\\"), INVALID_FILE_ATTRIBUTES);

    // No file system: the boot sector wiped.
    int fd = ::open(m_drive.image.c_str(), O_WRONLY);
    char zero[512] = {};
    // Written straight into the image, past the service. The partition table is left alone, so the
    // drive keeps its letter and a ready medium but no volume that can be recognized.
    ASSERT_EQ(::pwrite(fd, zero, 512, off_t(m_drive.partitionStart * 512)), 512);
    ::close(fd);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateFileA("E:\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNRECOGNIZED_VOLUME));
    EXPECT_FALSE(GetVolumeInformationA("E:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNRECOGNIZED_VOLUME));
    // A letter nothing holds.
    EXPECT_EQ(GetFileAttributesA("Q:\\"), INVALID_FILE_ATTRIBUTES);
    // An unassigned letter is a missing path, unlike a drive without a medium, which is not ready.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    CloseHandle(volume);
}

TEST_F(VolumeFilesTest, LockFailsWhileAnotherProcessHoldsAFileAndWorksAfter) {
    ASSERT_EQ(writeFile("E:\\held.txt", "document"), 0u);
    HANDLE volume = openVolume();
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
    {
        // A hold far longer than the test; it ends when the process is killed.
        qmtest::ChildProcess holder({QMSIM_BINARY, "files", "E:", "hold", "held.txt", "1000000"});
        std::string line;
        // The line arrives once the other process has the file open, so the lock attempt below
        // cannot come too early.
        ASSERT_TRUE(holder.readLine(&line));
        EXPECT_EQ(line, "holding E:\\held.txt");
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(control(volume, FSCTL_LOCK_VOLUME));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        // Only the held file is counted; the volume handle, open at the same time, is not.
        EXPECT_EQ(openCount(), 1u);
        holder.kill();
        holder.wait();
    }
    // The service lets the dead process's files go once its connections are gone.
    bool locked = false;
    // Killing the process does not release its files at the same instant, so the lock is tried
    // again every 5 ms, for about 2.5 seconds of waiting at most.
    for (int i = 0; i < 500 && !locked; ++i) {
        locked = control(volume, FSCTL_LOCK_VOLUME);
        if (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(locked);
    EXPECT_EQ(openCount(), 0u);
    EXPECT_TRUE(control(volume, FSCTL_UNLOCK_VOLUME));

    // A hold that ends by itself (one machine second).
    qmtest::ChildProcess shortHold({QMSIM_BINARY, "files", "E:", "hold", "held.txt", "1"});
    std::string line;
    ASSERT_TRUE(shortHold.readLine(&line));
    // The first line was the start of the hold; this read waits for the second, printed at its
    // end.
    ASSERT_TRUE(shortHold.readLine(&line));
    EXPECT_EQ(line, "released E:\\held.txt");
    EXPECT_EQ(shortHold.wait(), 0);
    // No retries this time: the process has reported the release and ended, so the lock must
    // succeed at once.
    EXPECT_TRUE(control(volume, FSCTL_LOCK_VOLUME)) << GetLastError();
    CloseHandle(volume);
}

TEST_F(VolumeFilesTest, OneLockPerVolumeAndLockedVolumesRefuseFiles) {
    ASSERT_EQ(writeFile("E:\\f.txt", "f"), 0u);
    // Both handles belong to one process, which shows that the lock is owned by the handle and not
    // by the process.
    HANDLE a = openVolume(), b = openVolume();
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(control(a, FSCTL_LOCK_VOLUME));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(control(b, FSCTL_LOCK_VOLUME));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // For a handle that does not hold the lock, unlocking fails as not locked, while dismounting
    // is denied because another handle has it.
    EXPECT_FALSE(control(b, FSCTL_UNLOCK_VOLUME));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));
    EXPECT_FALSE(control(b, FSCTL_DISMOUNT_VOLUME));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // Error 5 is ERROR_ACCESS_DENIED: even the process that owns the lock cannot open files by
    // path. The qmsim run below is refused as well and exits with 1.
    EXPECT_EQ(readFile("E:\\f.txt"), "<error 5>");
    int rc = 0;
    qmsimOutput({"files", "E:", "ls"}, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(control(a, FSCTL_DISMOUNT_VOLUME)); // the holder may
    EXPECT_TRUE(control(a, FSCTL_UNLOCK_VOLUME));
    EXPECT_TRUE(control(b, FSCTL_LOCK_VOLUME));
    CloseHandle(b); // closing the handle ends its lock
    EXPECT_TRUE(control(a, FSCTL_LOCK_VOLUME));
    CloseHandle(a);
    EXPECT_EQ(readFile("E:\\f.txt"), "f");
    // The fixed disk carries the system.
    HANDLE c = openVolume("\\\\.\\C:");
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    // Opening C: as a volume works; only the lock is refused.
    EXPECT_FALSE(control(c, FSCTL_LOCK_VOLUME));
    CloseHandle(c);
}

TEST_F(VolumeFilesTest, DismountWritesBackAndInvalidatesOpenFiles) {
    HANDLE file =
        CreateFileA("E:\\open.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file, "cached", 6, &n, nullptr));
    HANDLE volume = openVolume();
    // No lock is needed for a dismount, and an open file does not prevent it, although the same
    // file would prevent a lock.
    ASSERT_TRUE(control(volume, FSCTL_DISMOUNT_VOLUME)) << GetLastError();
    SetLastError(0xdeadbeef);
    // The handle remains but its file is gone from the mounted volume, so reads and writes fail
    // from now on. Closing it still succeeds.
    EXPECT_FALSE(WriteFile(file, "more", 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_INVALID));
    char buffer[8];
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_INVALID));
    EXPECT_TRUE(CloseHandle(file));
    // The six bytes written before the dismount were saved, and the refused "more" left no trace.
    EXPECT_EQ(readFile("E:\\open.txt"), "cached");
    // Nothing open any more: the lock is free.
    EXPECT_TRUE(control(volume, FSCTL_LOCK_VOLUME));
    CloseHandle(volume);
}

TEST_F(VolumeFilesTest, FlushOnTheVolumeHandleWritesCachedDataToTheDrive) {
    HANDLE file = CreateFileA("E:\\log.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file, "entry one", 9, &n, nullptr));
    // What the drive holds, read past the service with the mtools.
    auto onDrive = [&] {
        auto copy = machine().root() / "ondrive.txt";
        // Without this, a failed mcopy would leave the previous copy in place and pass old data
        // off as the current content. With it, a failure reads as "".
        std::filesystem::remove(copy);
        qmtest::runProgram(
            {"/usr/bin/mcopy", "-n", "-o", "-i", m_drive.mtoolsImage(), "::/log.txt", copy.string()});
        return readHostFile(copy);
    };
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::setenv("MTOOLSRC", "/dev/null", 1);
    EXPECT_EQ(onDrive(), ""); // still empty on the drive: the data is cached
    HANDLE volume = openVolume();
    // Flushing the volume handle writes out the cached data of a file opened through another
    // handle. The file stays open, so it is not a close that saves the data.
    ASSERT_TRUE(FlushFileBuffers(volume)) << GetLastError();
    EXPECT_EQ(onDrive(), "entry one");
    ASSERT_TRUE(WriteFile(file, ", two", 5, &n, nullptr));
    // A flush on the file's own handle saves its data too.
    ASSERT_TRUE(FlushFileBuffers(file));
    EXPECT_EQ(onDrive(), "entry one, two");
    CloseHandle(file);
    CloseHandle(volume);
}

TEST_F(VolumeFilesTest, CurrentDirectoryPerDriveLetter) {
    ASSERT_TRUE(CreateDirectoryA("E:\\work", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA("E:\\work\\"));
    char cwd[MAX_PATH];
    // On success the length does not count the terminator: "E:\work" is 7 characters, the trailing
    // backslash having been dropped. The size needed, as returned below for a buffer of 7, does
    // count it and is 8.
    EXPECT_EQ(GetCurrentDirectoryA(sizeof cwd, cwd), 7u);
    EXPECT_STREQ(cwd, "E:\\work");
    EXPECT_EQ(GetCurrentDirectoryA(7, cwd), 8u); // too small: the size needed
    ASSERT_EQ(writeFile("notes.txt", "relative"), 0u);
    EXPECT_EQ(readFile("E:\\work\\notes.txt"), "relative");
    EXPECT_EQ(readFile("..\\work\\.\\notes.txt"), "relative");
    // A leading backslash without a letter starts at the root of the current drive, here E:.
    EXPECT_EQ(GetFileAttributesA("\\work"), DWORD(FILE_ATTRIBUTE_DIRECTORY));

    char windows[MAX_PATH], system[MAX_PATH];
    ASSERT_EQ(GetWindowsDirectoryA(windows, sizeof windows), 10u);
    EXPECT_STREQ(windows, "C:\\WINDOWS");
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    EXPECT_STREQ(system, "C:\\WINDOWS\\system32");
    // Moves to C: while E: keeps its own directory, which the names without a backslash below rely
    // on.
    ASSERT_TRUE(SetCurrentDirectoryA(windows)) << GetLastError();
    GetCurrentDirectoryA(sizeof cwd, cwd);
    EXPECT_STREQ(cwd, "C:\\WINDOWS");
    // "E:name" goes to the directory E: had.
    EXPECT_EQ(readFile("E:notes.txt"), "relative");
    // A bare letter returns to the directory remembered for that drive, not to its root.
    EXPECT_TRUE(SetCurrentDirectoryA("E:"));
    GetCurrentDirectoryA(sizeof cwd, cwd);
    EXPECT_STREQ(cwd, "E:\\work");

    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SetCurrentDirectoryA("E:\\nowhere"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // The path exists but is a file, so the error differs from that of a missing path. Both failed
    // calls leave the current directory as it was, which the last check confirms.
    EXPECT_FALSE(SetCurrentDirectoryA("E:\\work\\notes.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
    GetCurrentDirectoryA(sizeof cwd, cwd);
    EXPECT_STREQ(cwd, "E:\\work");
}

} // namespace

namespace {

// Uses no fixture, because each row needs a machine with its own Windows profile. The Windows
// directory and the system directory below it both vary with the version.
TEST(SystemDirectories, FollowTheWindowsVersionAndExistOnC) {
    struct Row {
        const char* profile;
        const char* windows;
        const char* system;
    } rows[] = {
        {"win98se", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
        {"nt4", "C:\\WINNT", "C:\\WINNT\\system32"},
        {"win2000", "C:\\WINNT", "C:\\WINNT\\system32"},
        {"xp-sp2", "C:\\WINDOWS", "C:\\WINDOWS\\system32"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.profile);
        // The machine lives for one pass of the loop, so the next profile starts with a new one.
        qmtest::TempMachine machine(r.profile);
        char windows[MAX_PATH] = {}, system[MAX_PATH] = {};
        // With a buffer too small the result is the size needed with the terminator: 11 for
        // "C:\WINDOWS", 9 for "C:\WINNT".
        EXPECT_EQ(GetWindowsDirectoryA(windows, 3), UINT(std::strlen(r.windows) + 1)); // too small
        ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
        ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
        EXPECT_STREQ(windows, r.windows);
        EXPECT_STREQ(system, r.system);
        EXPECT_EQ(GetFileAttributesA(windows), DWORD(FILE_ATTRIBUTE_DIRECTORY));
        EXPECT_EQ(GetFileAttributesA(system), DWORD(FILE_ATTRIBUTE_DIRECTORY)); // names match without case
        EXPECT_TRUE(SetCurrentDirectoryA(system));
        // Goes back to the root so that the next machine does not begin in a system directory it
        // may not have.
        EXPECT_TRUE(SetCurrentDirectoryA("C:\\"));
    }
}

} // namespace
