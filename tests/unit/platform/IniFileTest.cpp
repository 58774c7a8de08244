// INI files on C: read and written through the profile functions: one table of reads and
// writes with the file before and after, then the refusals and the number reader.
#include "CaseNames.h"
#include "MachineFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace std::string_literals;

// Runs the profile functions against INI files on the machine's C: drive and checks the results
// from both sides. writeHost and readHost reach the same files directly through the host file
// system, so line ends and blanks are compared byte for byte without relying on the functions
// under test. Single reads and writes are rows of kCases, run by IniFileTableTest; cases that need
// several steps or an error code are tests of IniFileTest. Number parsing has its own table,
// kIntCases, run by IniIntTest.
std::string readHost(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    // A missing file and an empty one both give an empty string here, so tests that care about the
    // difference ask std::filesystem::exists.
    s << in.rdbuf();
    return s.str();
}

void writeHost(const std::filesystem::path& p, const std::string& bytes) {
    // Binary mode keeps "\n" and "\r\n" exactly as a case spells them. The parent folder must
    // exist already; a failed open is not reported.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

enum class Op { Read, Write };

// One row is one call. A write row fills size, expect and count with zero or empty values that are
// not looked at. In a read row, after stays nullopt, and the file is then compared with before.
struct IniCase {
    const char* name;
    std::optional<std::string> before; // nullopt: no file
    Op op;
    const char* app;
    const char* key;
    const char* text;                 // the default of a read, the value of a write
    DWORD size;                       // the buffer of a read
    // A std::string rather than a char pointer, since lists of names contain zero bytes:
    // "Alpha\0B\0"s keeps all 8 bytes, while a plain literal would end at the first zero.
    std::string expect;               // what a read returns (every byte up to its count plus the terminator)
    DWORD count;                      // the count a read answers
    std::optional<std::string> after; // the file after the call (nullopt: no file)
};

// Cut reads show how the count depends on the kind of result. A value of "abcdefgh" in a buffer of
// 5 leaves "abcd" and one terminator, count 4. A list of names ends in two zeros, so the same size
// leaves "Alp" and both of them, count 3. For an uncut list the count includes the zero after each
// name but not the final one: 5 + 1 + 1 + 1 = 8 for Alpha and B.
const IniCase kCases[] = {
    {"read_ignores_case_and_trims_blanks", "[Launcher PC]\r\n  Open =  Quillmark+.exe  \r\n"s, Op::Read,
     "launcher pc", "OPEN", "", 64, "Quillmark+.exe", 14, std::nullopt},
    {"read_section_name_with_blanks_inside_brackets", "[  Launcher PC  ]\r\nopen=x\r\n"s, Op::Read,
     "Launcher PC", "open", "", 64, "x", 1, std::nullopt},
    {"read_missing_key_gives_default_without_trailing_blanks", "[S]\r\na=1\r\n"s, Op::Read, "S", "b",
     "dflt  ", 64, "dflt", 4, std::nullopt},
    {"read_key_of_another_section_is_missing", "[S]\r\na=1\r\n[T]\r\nb=2\r\n"s, Op::Read, "S", "b", "none",
     64, "none", 4, std::nullopt},
    {"read_missing_file_gives_default", std::nullopt, Op::Read, "S", "a", "dflt", 64, "dflt", 4,
     std::nullopt},
    {"read_cut_value_answers_size_minus_one", "[S]\r\na=abcdefgh\r\n"s, Op::Read, "S", "a", "", 5, "abcd", 4,
     std::nullopt},
    {"read_cut_default_answers_size_minus_one", "[S]\r\n"s, Op::Read, "S", "a", "abcdefgh", 4, "abc", 3,
     std::nullopt},
    {"read_drops_one_pair_of_quotes", "[S]\r\na= \"x y\" \r\n"s, Op::Read, "S", "a", "", 64, "x y", 3,
     std::nullopt},
    {"read_keeps_unmatched_quote", "[S]\r\na=\"x\r\n"s, Op::Read, "S", "a", "", 64, "\"x", 2, std::nullopt},
    {"read_empty_value_is_found", "[S]\r\na=\r\n"s, Op::Read, "S", "a", "dflt", 64, "", 0, std::nullopt},
    {"read_file_with_line_feeds_only", "[S]\na=1\nb=2"s, Op::Read, "S", "b", "", 64, "2", 1, std::nullopt},
    {"read_comment_line_is_no_key", "[S]\r\n;a=1\r\n"s, Op::Read, "S", ";a", "none", 64, "none", 4,
     std::nullopt},
    {"read_section_names", "[Alpha]\r\nx=1\r\n[B]\r\n"s, Op::Read, nullptr, nullptr, "", 64, "Alpha\0B\0"s, 8,
     std::nullopt},
    {"read_cut_section_names_answer_size_minus_two", "[Alpha]\r\n[B]\r\n"s, Op::Read, nullptr, nullptr, "", 5,
     "Alp\0"s, 3, std::nullopt},
    {"read_key_names", "[S]\r\none=1\r\n two =2\r\n[T]\r\nthree=3\r\n"s, Op::Read, "s", nullptr, "", 64,
     "one\0two\0"s, 8, std::nullopt},
    {"write_replaces_value_and_keeps_every_other_line",
     "; settings\r\n[S]\r\nk=1\r\nother = 2\r\n\r\n[T]\r\nk=3\r\n"s, Op::Write, "s", "k", "9", 0, "", 0,
     "; settings\r\n[S]\r\nk=9\r\nother = 2\r\n\r\n[T]\r\nk=3\r\n"s},
    {"write_adds_key_after_last_entry_of_its_section", "[S]\r\na=1\r\n\r\n[T]\r\nb=2\r\n"s, Op::Write, "S",
     "c", "3", 0, "", 0, "[S]\r\na=1\r\nc=3\r\n\r\n[T]\r\nb=2\r\n"s},
    {"write_makes_file_and_section", std::nullopt, Op::Write, "Launcher PC", "open", "Quillmark+.exe", 0, "",
     0, "[Launcher PC]\r\nopen=Quillmark+.exe\r\n"s},
    {"write_new_section_after_a_last_line_without_end", "[A]\r\nx=1"s, Op::Write, "S", "k", "v", 0, "", 0,
     "[A]\r\nx=1\r\n[S]\r\nk=v\r\n"s},
    {"write_key_into_section_whose_last_line_has_no_end", "[S]\r\nx=1"s, Op::Write, "S", "k", "v", 0, "", 0,
     "[S]\r\nx=1\r\nk=v\r\n"s},
    {"write_trims_key_and_value", "[S]\r\n"s, Op::Write, "S", " k ", "  v w  ", 0, "", 0,
     "[S]\r\nk=v w\r\n"s},
    {"write_empty_value_keeps_key", "[S]\r\nk=1\r\n"s, Op::Write, "S", "k", "", 0, "", 0, "[S]\r\nk=\r\n"s},
    {"write_null_value_removes_key", "[S]\r\na=1\r\nk=1\r\nb=2\r\n"s, Op::Write, "S", "K", nullptr, 0, "", 0,
     "[S]\r\na=1\r\nb=2\r\n"s},
    {"write_null_key_removes_section", "[A]\r\nx=1\r\n[S]\r\nk=1\r\n\r\n[B]\r\ny=2\r\n"s, Op::Write, "s",
     nullptr, nullptr, 0, "", 0, "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"s},
    {"write_keeps_line_feed_only_lines", "[S]\nk=1\nz=2\n"s, Op::Write, "S", "k", "5", 0, "", 0,
     "[S]\nk=5\nz=2\n"s},
    {"write_same_value_leaves_file_as_it_was", "[S]\r\nk=1\r\n"s, Op::Write, "S", "k", "1", 0, "", 0,
     "[S]\r\nk=1\r\n"s},
};

class IniFileTableTest : public qmtest::MachineTest, public ::testing::WithParamInterface<IniCase> {};

TEST_P(IniFileTableTest, ReadOrWrite) {
    const IniCase& c = GetParam();
    std::filesystem::path host = machine().folder().driveC() / "cfg" / "Test.ini";
    // Made even for rows without a file: a write creates the file but not its folder, as
    // MissingFolderIsRefusedWithPathNotFound shows.
    std::filesystem::create_directories(host.parent_path());
    if (c.before)
        writeHost(host, *c.before);
    const char* path = "C:\\CFG\\Test.ini"; // folder names of C: match without regard to case
    if (c.op == Op::Read) {
        // Eight bytes more than the call is told about. With size 5 the buffer has 13 bytes, and
        // the last 8 must still be '#' afterwards.
        std::string buffer(c.size + 8, '#');
        SetLastError(0xdeadbeef);
        DWORD n = GetPrivateProfileStringA(c.app, c.key, c.text, buffer.data(), c.size, path);
        EXPECT_EQ(n, c.count);
        // The added zero is the terminator of a plain value, or the second closing zero of a list
        // whose expect already ends in one.
        EXPECT_EQ(buffer.substr(0, c.expect.size() + 1), c.expect + std::string(1, '\0'));
        // Nothing past the caller's buffer is touched.
        EXPECT_EQ(buffer.substr(c.size), std::string(8, '#'));
    } else {
        SetLastError(0xdeadbeef);
        EXPECT_TRUE(WritePrivateProfileStringA(c.app, c.key, c.text, path)) << GetLastError();
    }
    // Three outcomes: the file has the content given in after, it is unchanged from before, or it
    // still does not exist because reading a missing file must not create it.
    if (c.after) {
        EXPECT_EQ(readHost(host), *c.after);
    } else if (c.before) {
        EXPECT_EQ(readHost(host), *c.before);
    } else {
        EXPECT_FALSE(std::filesystem::exists(host));
    }
    // A write leaves no file of its own beside the INI file.
    size_t files = 0;
    // The folder was made for this test and holds nothing else, so a temporary file left behind by
    // a write would raise the count to 2.
    for (const auto& entry : std::filesystem::directory_iterator(host.parent_path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, std::filesystem::exists(host) ? 1u : 0u);
}

// The row's name becomes part of the test's name, so names must differ within the table:
// GoogleTest refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Cases, IniFileTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IniCase>& info) {
                             return qmtest::caseName(info.param.name);
                         });

class IniFileTest : public qmtest::MachineTest {
protected:
    // The base class goes first, before any call that reaches C:. The folder made here is the one
    // that host() points into.
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_TRUE(CreateDirectoryA("C:\\cfg", nullptr)) << GetLastError();
    }
    std::filesystem::path host(const char* name) { return machine().folder().driveC() / "cfg" / name; }
};

TEST_F(IniFileTest, ReadOnlyFileIsRefusedAndUnchanged) {
    writeHost(host("ro.ini"), "[S]\r\nk=1\r\n");
    // Set only after the content is in place, since the attribute is what has to stop the next
    // write.
    ASSERT_TRUE(SetFileAttributesA("C:\\cfg\\ro.ini", FILE_ATTRIBUTE_READONLY)) << GetLastError();
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "2", "C:\\cfg\\ro.ini"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(readHost(host("ro.ini")), "[S]\r\nk=1\r\n");
    // Reading a read-only file is fine.
    char value[8] = "";
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", value, sizeof value, "C:\\cfg\\ro.ini"), 1u);
    EXPECT_STREQ(value, "1");
}

TEST_F(IniFileTest, MissingFolderIsRefusedWithPathNotFound) {
    SetLastError(0xdeadbeef);
    // The missing folder must not be created on the way, which the last check of this test
    // confirms on the host side.
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", "C:\\nowhere\\x.ini"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(machine().folder().driveC() / "nowhere"));
}

TEST_F(IniFileTest, MissingFileReadGivesDefaultWithFileNotFound) {
    char value[16] = "#";
    SetLastError(0xdeadbeef);
    // The default is delivered and counted as usual, so only the last error tells a missing file
    // from a key whose value is "d".
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "d", value, sizeof value, "C:\\cfg\\none.ini"), 1u);
    EXPECT_STREQ(value, "d");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(IniFileTest, BadArgumentsAreRefused) {
    char value[4];
    SetLastError(0xdeadbeef);
    // A size of 0 leaves no room even for the terminator. The buffer is never looked at
    // afterwards, as it was not initialized.
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "d", value, 0, "C:\\cfg\\a.ini"), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0xdeadbeef);
    // A null key or a null value asks for a removal, but a null section name has no such meaning
    // and is refused.
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", "C:\\cfg\\a.ini"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Neither refused call may leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(host("a.ini")));
}

TEST_F(IniFileTest, RelativePathIsTheFileInTheCurrentFolder) {
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\cfg")) << GetLastError();
    // The leading ".\\" makes this a path, looked up from the current folder. Without it the name
    // would go to the Windows folder, as the next test shows.
    EXPECT_TRUE(WritePrivateProfileStringA("Settings", "Autostart", "1", ".\\Quillmark+.ini"))
        << GetLastError();
    EXPECT_TRUE(SetCurrentDirectoryA("C:\\"));
    EXPECT_EQ(readHost(host("Quillmark+.ini")), "[Settings]\r\nAutostart=1\r\n");
    // The fallback 7 differs from the stored 1, so a key that was not found could not pass.
    EXPECT_EQ(GetPrivateProfileIntA("settings", "autostart", 7, "C:\\cfg\\Quillmark+.ini"), 1u);
}

TEST_F(IniFileTest, BareNameIsAFileOfTheWindowsFolder) {
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\cfg")) << GetLastError();
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", "bare.ini")) << GetLastError();
    EXPECT_TRUE(SetCurrentDirectoryA("C:\\"));
    // The current folder was C:\cfg during the write, so the file's absence here shows that a bare
    // name does not follow it.
    EXPECT_FALSE(std::filesystem::exists(host("bare.ini")));
    EXPECT_EQ(readHost(machine().folder().driveC() / "WINDOWS" / "bare.ini"), "[S]\r\nk=v\r\n");
    char value[8] = "";
    // Read with the current folder changed and the name in capitals; both must still lead to the
    // same file.
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", value, sizeof value, "BARE.INI"), 1u);
    EXPECT_STREQ(value, "v");
}

TEST_F(IniFileTest, WrittenValuesReadBackOverManyWrites) {
    const char* path = "C:\\cfg\\many.ini";
    // Even and odd numbers alternate between two sections, so from the third write on each key is
    // added to a section that already exists, half of them in the middle of the file.
    for (int i = 0; i < 20; ++i) {
        std::string key = "key" + std::to_string(i);
        ASSERT_TRUE(WritePrivateProfileStringA(i % 2 ? "Odd" : "Even", key.c_str(),
                                               std::to_string(i * i).c_str(), path))
            << GetLastError();
    }
    for (int i = 0; i < 20; ++i) {
        std::string key = "KEY" + std::to_string(i);
        // As a UINT the default -1 is 4294967295, which no square up to 361 equals, so a lost key
        // cannot pass. Section and key are asked for in another case than they were written.
        EXPECT_EQ(GetPrivateProfileIntA(i % 2 ? "odd" : "even", key.c_str(), -1, path), UINT(i * i)) << key;
    }
    char names[64];
    // "Even" and "Odd" with a zero after each make 4 + 1 + 3 + 1 = 9. The tenth byte, compared
    // below, is the zero that closes the list. Even comes first because the write for 0 created
    // it.
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", names, sizeof names, path), 9u);
    EXPECT_EQ(std::string(names, 10), "Even\0Odd\0\0"s);
}

// Each row uses 7 as fallback, and only the row with no entry expects it, so a default returned by
// mistake stands out.
struct IntCase {
    const char* name;
    const char* line; // the entry of section S, or nullptr for none
    INT fallback;
    UINT expect;
};

// A key that is present never yields the default: text without leading digits and an empty value
// both give 0. A negative number comes back as its unsigned bit pattern, so -5 is expected as
// 4294967291.
const IntCase kIntCases[] = {
    {"decimal", "n=42", 7, 42},
    {"leading_digits_only", "n=12abc", 7, 12},
    {"negative", "n=-5", 7, UINT(-5)},
    {"hexadecimal", "n=0x1F", 7, 31},
    {"not_a_number_is_zero", "n=abc", 7, 0},
    {"empty_value_is_zero", "n=", 7, 0},
    {"missing_key_is_default", nullptr, 7, 7},
    {"quoted_number", "n=\"8\"", 7, 8},
};

class IniIntTest : public qmtest::MachineTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IniIntTest, ReadsTheNumber) {
    const IntCase& c = GetParam();
    std::filesystem::path host = machine().folder().driveC() / "n.ini";
    // Without an entry the section is still written, followed by an empty line, so the missing key
    // is tested rather than a missing section.
    writeHost(host, std::string("[S]\r\n") + (c.line ? c.line : "") + "\r\n");
    EXPECT_EQ(GetPrivateProfileIntA("S", "n", c.fallback, "C:\\n.ini"), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniIntTest, ::testing::ValuesIn(kIntCases),
                         [](const ::testing::TestParamInfo<IntCase>& info) {
                             return qmtest::caseName(info.param.name);
                         });

} // namespace
