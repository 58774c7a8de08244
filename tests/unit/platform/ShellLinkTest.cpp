// Shortcuts on C: written by the ShellLink object, read back by lnkinfo and by Load.
#include "LinkInfo.h"
#include "MachineFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Writes shortcuts through the shell's COM object onto the test machine's C drive and reads them
// back in two ways: with lnkinfo, through the host's path of the file, and with the object's own
// Load. The fixture starts the machine, then COM, then puts a small target program in place, and
// ends COM before the machine. Interface pointers are plain COM references, so each test releases
// what it obtained. Later tests feed damaged files to Load and check the object's identity and
// reference counts.
class ShellLinkTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        // The base class goes first, because c() below asks the machine for its drive.
        MachineTest::SetUp();
        // S_FALSE when an earlier test on this thread left COM initialised.
        const HRESULT com = CoInitialize(nullptr);
        // S_FALSE is a success too, and like S_OK it has to be matched by the CoUninitialize in
        // TearDown.
        ASSERT_TRUE(com == S_OK || com == S_FALSE) << com;
        std::filesystem::create_directories(c() / "Program Files" / "Quillmark+");
        // Seven bytes with no line end; the file size read back from the shortcut depends on it.
        std::ofstream(c() / "Program Files" / "Quillmark+" / "Quillmark+.exe") << "program";
    }
    void TearDown() override {
        CoUninitialize();
        MachineTest::TearDown();
    }
    std::filesystem::path c() { return machine().folder().driveC(); }

    // The caller owns the one reference returned. A failed creation is recorded but doesn't stop
    // the test, which is why callers check for null before going on.
    static IShellLinkA* newLink() {
        IShellLinkA* link = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link)),
                  S_OK);
        return link;
    }
    static HRESULT load(IShellLinkA* link, const std::string& path) {
        IPersistFile* file = nullptr;
        HRESULT hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
        if (FAILED(hr))
            return hr;
        // Load takes a UTF-16 name; the string is kept in a local so that its buffer lives through
        // the call.
        std::u16string name = qmtest::wideOf(path);
        hr = file->Load(reinterpret_cast<LPCOLESTR>(name.c_str()), STGM_READ);
        // Gives back the reference that QueryInterface added; the link itself stays with the
        // caller.
        file->Release();
        return hr;
    }

    const qmtest::LinkFields kFields{"C:\\Program Files\\Quillmark+\\Quillmark+.exe", "/autorun /lang 0409",
                                     "C:\\Program Files\\Quillmark+", "Quillmark+ drive program"};
    const std::string kDesktopLink = "C:\\Documents and Settings\\User\\Desktop\\Quillmark+.lnk";
};

TEST_F(ShellLinkTest, SavedShortcutIsReadByLnkinfo) {
    ASSERT_EQ(qmtest::saveLink(kDesktopLink, kFields), S_OK);
    // The same file as kDesktopLink, seen from the host's side of drive C.
    auto host = c() / "Documents and Settings" / "User" / "Desktop" / "Quillmark+.lnk";
    ASSERT_TRUE(std::filesystem::exists(host));
    auto fields = qmtest::lnkinfoFields(host.string());
    EXPECT_EQ(fields["status"], "0");
    EXPECT_EQ(fields["Local path"], kFields.target);
    EXPECT_EQ(fields["Command line arguments"], kFields.arguments);
    EXPECT_EQ(fields["Working directory"], kFields.workingDir);
    EXPECT_EQ(fields["Description"], kFields.description);
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test.
    EXPECT_EQ(fields["Drive type"].rfind("Fixed", 0), 0u) << fields["Drive type"];
    EXPECT_EQ(fields["File size"], "7 bytes");
}

TEST_F(ShellLinkTest, LoadGivesBackWhatWasSaved) {
    ASSERT_EQ(qmtest::saveLink(kDesktopLink, kFields), S_OK);
    IShellLinkA* link = newLink();
    ASSERT_NE(link, nullptr);
    // A fresh object is loaded, so the values below can come from nowhere but the file.
    ASSERT_EQ(load(link, kDesktopLink), S_OK);
    char text[MAX_PATH];
    EXPECT_EQ(link->GetPath(text, MAX_PATH, nullptr, 0), S_OK);
    EXPECT_EQ(std::string(text), kFields.target);
    EXPECT_EQ(link->GetArguments(text, MAX_PATH), S_OK);
    EXPECT_EQ(std::string(text), kFields.arguments);
    EXPECT_EQ(link->GetWorkingDirectory(text, MAX_PATH), S_OK);
    EXPECT_EQ(std::string(text), kFields.workingDir);
    EXPECT_EQ(link->GetDescription(text, MAX_PATH), S_OK);
    EXPECT_EQ(std::string(text), kFields.description);
    // A getter's short buffer gets the cut text and its terminator.
    char small[6] = "#####";
    // A size of 5 counts the terminator, which leaves four characters of "Quillmark+ drive
    // program".
    EXPECT_EQ(link->GetDescription(small, 5), S_OK);
    EXPECT_STREQ(small, "Quil");
    link->Release();
}

TEST_F(ShellLinkTest, RelativeTargetIsKeptAsFullPath) {
    // The relative target below is completed from this folder, giving "C:\Program Files\" and the
    // path that was set.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Program Files")) << GetLastError();
    IShellLinkA* link = newLink();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->SetPath("Quillmark+\\Quillmark+.exe"), S_OK);
    char text[MAX_PATH];
    link->GetPath(text, MAX_PATH, nullptr, 0);
    EXPECT_STREQ(text, "C:\\Program Files\\Quillmark+\\Quillmark+.exe");
    link->Release();
    // The current directory belongs to the whole process, so it is moved back for whatever runs
    // next.
    SetCurrentDirectoryA("C:\\");
}

TEST_F(ShellLinkTest, SaveIntoMissingFolderFails) {
    HRESULT hr = qmtest::saveLink("C:\\No Such Folder\\x.lnk", kFields);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    // Saving must not create the missing folder on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(c() / "No Such Folder"));
}

TEST_F(ShellLinkTest, LoadRefusesMissingAndMalformedFiles) {
    IShellLinkA* link = newLink();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(load(link, "C:\\none.lnk"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The text is 77 characters long, one more than a shortcut's 76-byte header, so a length check
    // alone wouldn't turn it away.
    std::ofstream(c() / "junk.lnk")
        << "not a shortcut at all, but long enough to hold a header of 76 bytes or more..";
    EXPECT_EQ(load(link, "C:\\junk.lnk"), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));

    // Every cut of a good file short of its strings' end is refused, never read past.
    ASSERT_EQ(qmtest::saveLink("C:\\good.lnk", kFields), S_OK);
    std::ifstream in(c() / "good.lnk", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    ASSERT_GT(bytes.size(), 80u);
    // The last cut tried is five bytes short of the full size: for a 200-byte file the cuts run
    // from 0 to 195. Losing just the closing four bytes is left out, as the strings are then still
    // whole.
    for (size_t cut = 0; cut + 4 < bytes.size(); ++cut) {
        // The temporary stream closes at the end of this statement, so the cut file is complete on
        // disk before Load opens it.
        std::ofstream(c() / "cut.lnk", std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
        EXPECT_EQ(load(link, "C:\\cut.lnk"), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)) << "cut at " << cut;
    }
    link->Release();
}

TEST_F(ShellLinkTest, InterfacesOfTheObject) {
    IShellLinkA* link = newLink();
    ASSERT_NE(link, nullptr);
    IPersistFile* file = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    CLSID clsid{};
    EXPECT_EQ(file->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ShellLink));
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(file->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    // COM identifies an object by its IUnknown pointer, so asking through either interface must
    // give the same address.
    EXPECT_EQ(a, b); // one identity
    a->Release();
    b->Release();
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(link->QueryInterface(IID_IPersist, &other), S_OK);
    static_cast<IUnknown*>(other)->Release();
    const IID unknownIid = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Here other still holds the pointer released above, so the null checked next must have been
    // written by the refusal.
    EXPECT_EQ(link->QueryInterface(unknownIid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // The creation and the IPersistFile query each left one reference; the other queries were
    // released, so the count goes from 2 to 1 and then to 0.
    EXPECT_EQ(file->Release(), 1u);
    EXPECT_EQ(link->Release(), 0u);
}

} // namespace
