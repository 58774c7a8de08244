// Shell services on a drive's volume: "Autorun.inf" written with the profile functions and read
// past the service with mtools, refusals of locked and read-only files, deletes by name and
// pattern, and a shortcut read back by lnkinfo.
#include "ChildProcess.h"
#include "DriveVolume.h"
#include "LinkInfo.h"
#include "MachineFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Works on a drive's volume through the Windows file, profile and shell calls, then looks at the
// result from outside by reading the drive's image with mtools and a file system check. The image
// can lag behind what the service has cached, so the volume is flushed before each look from
// outside. Expected texts are compared byte for byte, line ends included, which shows exactly what
// a call left on the drive.
class ShellVolumeTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        ::setenv("MTOOLSRC", "/dev/null", 1);
        std::string message;
        // The drive is made on the fixture's machine, so the base class must have been set up
        // first.
        ASSERT_TRUE(qmtest::DriveVolume::make(machine(), "stick", 'E', "32M", &m_drive, &message)) << message;
        SetCurrentDirectoryA("C:\\");
    }

    // Writes what the service caches for the volume to the drive.
    static void flushVolume() {
        // A flush on a handle of the volume itself covers all its files, and it needs write
        // access. A failed open ends only this helper, not the test that called it.
        HANDLE v = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(v, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_TRUE(FlushFileBuffers(v)) << GetLastError();
        CloseHandle(v);
    }
    // A file of the volume as mtools' mtype prints it from the drive's image.
    std::string onDrive(const std::string& name) {
        flushVolume();
        std::string out;
        // The two colons name the image given with -i. A failure comes back as text with mtype's
        // exit code, so the caller's comparison fails and shows it.
        int rc = qmtest::runProgram({"/usr/bin/mtype", "-i", m_drive.mtoolsImage(), "::/" + name}, &out);
        return rc == 0 ? out : "<mtype failed " + std::to_string(rc) + ">";
    }
    static bool writeFile(const char* path, const std::string& bytes) {
        HANDLE h =
            CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        DWORD n = 0;
        // A write that stored fewer bytes than asked counts as failed too.
        bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
        return CloseHandle(h) && ok;
    }
    void expectSound() {
        flushVolume();
        std::string fsck;
        EXPECT_EQ(m_drive.fsck(&fsck), 0) << fsck;
    }

    qmtest::DriveVolume m_drive;
};

TEST_F(ShellVolumeTest, AutorunEntryIsWrittenKeepingOtherLines) {
    ASSERT_TRUE(writeFile("E:\\Autorun.inf", "[autorun]\r\nicon=drive.ico\r\n"));
    ASSERT_TRUE(WritePrivateProfileStringA("Launcher PC", "open", "Quillmark+.exe", "E:\\Autorun.inf"))
        << GetLastError();
    EXPECT_EQ(onDrive("Autorun.inf"),
              "[autorun]\r\nicon=drive.ico\r\n[Launcher PC]\r\nopen=Quillmark+.exe\r\n");
    char value[1024];
    // File, section and key are all given in other letter case than they were written. 14 is the
    // length of Quillmark+.exe without the closing null.
    EXPECT_EQ(GetPrivateProfileStringA("launcher pc", "OPEN", "", value, sizeof value, "E:\\AUTORUN.INF"),
              14u);
    EXPECT_STREQ(value, "Quillmark+.exe");

    // Turning the start off writes an empty value; the file gets shorter with no stale tail.
    ASSERT_TRUE(WritePrivateProfileStringA("Launcher PC", "open", "", "E:\\Autorun.inf")) << GetLastError();
    // The key stays with nothing after its equals sign, 14 bytes less than before. A null value
    // instead of an empty one would have removed the key.
    EXPECT_EQ(onDrive("Autorun.inf"), "[autorun]\r\nicon=drive.ico\r\n[Launcher PC]\r\nopen=\r\n");
    expectSound();
}

TEST_F(ShellVolumeTest, MissingAutorunFileIsMadeWithItsSection) {
    ASSERT_TRUE(WritePrivateProfileStringA("Launcher PC", "open", "Quillmark+.exe", "E:\\Autorun.inf"))
        << GetLastError();
    // The section begins at the first byte, with no blank line ahead of it.
    EXPECT_EQ(onDrive("Autorun.inf"), "[Launcher PC]\r\nopen=Quillmark+.exe\r\n");
    expectSound();
}

TEST_F(ShellVolumeTest, LockedAndReadOnlyFilesAreRefusedAndUnchanged) {
    const std::string before = "[Launcher PC]\r\nopen=old.exe\r\n";
    ASSERT_TRUE(writeFile("E:\\Autorun.inf", before));
    // Share mode 0 shuts out readers as well as writers, which is why the profile read below fails
    // too.
    HANDLE locked = CreateFileA("E:\\Autorun.inf", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE) << GetLastError();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WritePrivateProfileStringA("Launcher PC", "open", "new.exe", "E:\\Autorun.inf"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    char value[64];
    SetLastError(0xdeadbeef);
    // A file that cannot be opened looks like a missing key: the default comes back with its
    // length, 4. Only the last error tells the two apart.
    EXPECT_EQ(GetPrivateProfileStringA("Launcher PC", "open", "dflt", value, sizeof value, "E:\\Autorun.inf"),
              4u);
    EXPECT_STREQ(value, "dflt");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    // The lock must be gone before the read-only part, or the next write would be refused for
    // sharing and not for the attribute.
    CloseHandle(locked);
    EXPECT_EQ(onDrive("Autorun.inf"), before);

    ASSERT_TRUE(SetFileAttributesA("E:\\Autorun.inf", FILE_ATTRIBUTE_READONLY)) << GetLastError();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WritePrivateProfileStringA("Launcher PC", "open", "new.exe", "E:\\Autorun.inf"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(onDrive("Autorun.inf"), before);
}

TEST_F(ShellVolumeTest, DeleteByNameAndByPattern) {
    for (const char* f : {"E:\\A1.trd", "E:\\B2.trd", "E:\\keep.txt"})
        ASSERT_TRUE(writeFile(f, f));
    ASSERT_TRUE(CreateDirectoryA("E:\\docs", nullptr));
    ASSERT_TRUE(writeFile("E:\\docs\\note.txt", "n"));

    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_DELETE;
    op.fFlags = 0x414;
    // The call takes a list of names closed by an additional null. The one written here and the
    // one that ends the literal make up the pair.
    op.pFrom = "E:\\keep.txt\0";
    EXPECT_EQ(SHFileOperationA(&op), 0);
    EXPECT_FALSE(op.fAnyOperationsAborted);
    EXPECT_EQ(GetFileAttributesA("E:\\keep.txt"), INVALID_FILE_ATTRIBUTES);

    // The pattern is in capitals while the files end in .trd, so matching must ignore case.
    op.pFrom = "E:\\*.TRD\0";
    EXPECT_EQ(SHFileOperationA(&op), 0);
    EXPECT_EQ(GetFileAttributesA("E:\\A1.trd"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("E:\\B2.trd"), INVALID_FILE_ATTRIBUTES);

    // Naming the folder alone is enough, although it still holds note.txt.
    op.pFrom = "E:\\docs\0";
    EXPECT_EQ(SHFileOperationA(&op), 0);
    EXPECT_EQ(GetFileAttributesA("E:\\docs"), INVALID_FILE_ATTRIBUTES);

    op.pFrom = "E:\\keep.txt\0";
    // This file went with the first delete, so naming it again must give an error code.
    EXPECT_NE(SHFileOperationA(&op), 0);
    expectSound();
}

TEST_F(ShellVolumeTest, ShortcutOnTheVolumeIsReadByLnkinfo) {
    // S_FALSE when an earlier user on this thread initialised COM already; both are undone once.
    const HRESULT com = CoInitialize(nullptr);
    // Any other answer, such as a refusal because the thread uses another COM mode, must not be
    // paired with the CoUninitialize at the end.
    ASSERT_TRUE(com == S_OK || com == S_FALSE) << com;
    ASSERT_TRUE(writeFile("E:\\Quillmark+.exe", "program"));
    const qmtest::LinkFields fields{"E:\\Quillmark+.exe", "/logout", "E:\\", "Logout Privacy Zone"};
    ASSERT_EQ(qmtest::saveLink("E:\\Logout Privacy Zone.lnk", fields), S_OK);
    // mcopy reads the image directly, so the new shortcut has to be on the drive first.
    flushVolume();
    auto copy = machine().root() / "copy.lnk";
    ASSERT_EQ(qmtest::runProgram({"/usr/bin/mcopy", "-n", "-o", "-i", m_drive.mtoolsImage(),
                                  "::/Logout Privacy Zone.lnk", copy.string()}),
              0);
    auto info = qmtest::lnkinfoFields(copy.string());
    EXPECT_EQ(info["status"], "0");
    EXPECT_EQ(info["Local path"], fields.target);
    EXPECT_EQ(info["Command line arguments"], fields.arguments);
    EXPECT_EQ(info["Working directory"], fields.workingDir);
    EXPECT_EQ(info["Description"], fields.description);
    // Searching backwards from position 0 can match only at the start, so this accepts any text
    // that begins with Removable.
    EXPECT_EQ(info["Drive type"].rfind("Removable", 0), 0u) << info["Drive type"];
    CoUninitialize();
    expectSound();
}

} // namespace
