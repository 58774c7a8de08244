// The shell's delete operation on C:: plain names, patterns, folders, lists and failures.
#include "CaseNames.h"
#include "MachineFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct DeleteCase {
    const char* name;
    // Must be built from a literal with the s suffix: construction from a plain char pointer would
    // stop at the first zero and lose the second name and the closing zeros.
    std::string from;           // the name list as the caller passes it (zeros inside, two at the end)
    // For 0 the test accepts whatever nonzero result comes back, since it does not pin the error
    // code.
    int expectZero;             // 1: the operation answers 0
    std::set<std::string> left; // the files of C:\work afterwards
};

// C:\work holds these files before each case, and the folder "sub" with "inner.txt".
const std::vector<std::string> kFiles = {"A1.trd", "B22.trd", "keep.txt", "a.b.c", "Readme"};

const DeleteCase kDeleteCases[] = {
    {"plain_name", "C:\\work\\keep.txt\0\0"s, 1, {"A1.trd", "B22.trd", "a.b.c", "Readme", "sub"}},
    {"name_in_other_case", "c:\\WORK\\KEEP.TXT\0\0"s, 1, {"A1.trd", "B22.trd", "a.b.c", "Readme", "sub"}},
    {"star_with_extension", "C:\\work\\*.trd\0\0"s, 1, {"keep.txt", "a.b.c", "Readme", "sub"}},
    {"question_mark_is_one_character",
     "C:\\work\\??.trd\0\0"s,
     1,
     {"B22.trd", "keep.txt", "a.b.c", "Readme", "sub"}},
    {"pattern_ignores_case", "C:\\work\\a*\0\0"s, 1, {"B22.trd", "keep.txt", "Readme", "sub"}},
    {"star_dot_star_takes_names_without_dot", "C:\\work\\*.*\0\0"s, 1, {}},
    {"folder_with_what_it_holds",
     "C:\\work\\sub\0\0"s,
     1,
     {"A1.trd", "B22.trd", "keep.txt", "a.b.c", "Readme"}},
    {"two_names", "C:\\work\\Readme\0C:\\work\\a.b.c\0\0"s, 1, {"A1.trd", "B22.trd", "keep.txt", "sub"}},
    {"missing_file_fails",
     "C:\\work\\none.txt\0\0"s,
     0,
     {"A1.trd", "B22.trd", "keep.txt", "a.b.c", "Readme", "sub"}},
    {"pattern_matching_nothing_fails",
     "C:\\work\\*.zip\0\0"s,
     0,
     {"A1.trd", "B22.trd", "keep.txt", "a.b.c", "Readme", "sub"}},
    {"missing_name_does_not_stop_the_others",
     "C:\\work\\none\0C:\\work\\keep.txt\0\0"s,
     0,
     {"A1.trd", "B22.trd", "a.b.c", "Readme", "sub"}},
    {"empty_list_fails", "\0\0"s, 0, {"A1.trd", "B22.trd", "keep.txt", "a.b.c", "Readme", "sub"}},
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class FileDeleteTest : public qmtest::MachineTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(FileDeleteTest, DeletesWhatTheNamesDenote) {
    const DeleteCase& c = GetParam();
    // The files are made and listed through the host path of drive C, while the calls under test
    // name the same folder as C:\work.
    std::filesystem::path work = machine().folder().driveC() / "work";
    std::filesystem::create_directories(work / "sub");
    for (const auto& f : kFiles)
        std::ofstream(work / f) << f;
    std::ofstream(work / "sub" / "inner.txt") << "x";
    // The shell removes read-only files too.
    ASSERT_TRUE(SetFileAttributesA("C:\\work\\A1.trd", FILE_ATTRIBUTE_READONLY)) << GetLastError();

    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_DELETE;
    op.pFrom = c.from.c_str();
    op.fFlags = 0x414;
    // Starts as TRUE so that the later check proves the call cleared it, which is expected of the
    // failing cases as well.
    op.fAnyOperationsAborted = TRUE;
    int result = SHFileOperationA(&op);
    if (c.expectZero)
        EXPECT_EQ(result, 0);
    else
        EXPECT_NE(result, 0);
    EXPECT_FALSE(op.fAnyOperationsAborted);
    // A set makes the comparison independent of listing order. The listing is not recursive, so
    // "sub" counts as one entry and inner.txt does not appear.
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(work))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, c.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileDeleteTest, ::testing::ValuesIn(kDeleteCases),
                         [](const ::testing::TestParamInfo<DeleteCase>& info) {
                             return qmtest::caseName(info.param.name);
                         });

TEST(FileOperationArguments, NullAndOtherOperationsAreRefused) {
    EXPECT_NE(SHFileOperationA(nullptr), 0);
    // Zero initialization leaves pFrom null, which is the missing name list tested first.
    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_DELETE;
    EXPECT_NE(SHFileOperationA(&op), 0); // no names
    op.wFunc = FO_COPY;
    // The literal's own terminator follows the written zero, so the list ends in two zeros as
    // required. The names are valid here, which leaves the operation itself as the reason for
    // refusal.
    op.pFrom = "C:\\x\0";
    EXPECT_EQ(SHFileOperationA(&op), int(ERROR_NOT_SUPPORTED));
}

} // namespace
