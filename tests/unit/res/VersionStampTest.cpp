// The version record every program carries, read and stamped by qmsim.
#include "sim/machine/VersionRecord.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace {

struct Outcome {
    int code;
    std::string out;
};

// Both a failed popen and a child ended by a signal leave code at -1, which no test expects, so
// neither can pass for an exit code of 0, 1 or 2. The added 2>&1 puts error text into out as well,
// which lets the tests look for messages on either stream.
Outcome run(const std::string& command) {
    Outcome r{-1, {}};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    size_t n;
    // The pipe is drained before pclose. Closing it earlier could end a child that is still
    // writing with SIGPIPE, and its exit code would be lost. Appending by count keeps zero bytes.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Returns 0 when the file has no readable version block, so a caller must rule out 0 before it
// compares two results.
uint64_t productVersion(const std::string& path) {
    const auto block = qmsim::readVersionBlock(path);
    if (!block)
        return 0;
    // Reads four bytes, lowest first. Each byte is widened to 64 bits before its shift, so a top
    // byte of 0x80 or more cannot reach the sign bit of an int.
    auto get32 = [&](size_t at) {
        return uint64_t((*block)[at]) | uint64_t((*block)[at + 1]) << 8 | uint64_t((*block)[at + 2]) << 16 |
               uint64_t((*block)[at + 3]) << 24;
    };
    return get32(qmsim::VERSION_FIXED_OFFSET + 16) << 32 | get32(qmsim::VERSION_FIXED_OFFSET + 20);
}

class VersionStamp : public ::testing::Test {
protected:
    void SetUp() override {
        // This test program links the program's version record, so a copy of it stands for
        // the program file.
        std::filesystem::copy_file("/proc/self/exe", program);
    }
    std::string qmsim(const std::string& words) { return std::string(QMSIM_BINARY) + " " + words; }

    qmtest::TempDir dir{"version"};
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order. The path goes into shell commands unquoted, so the name must hold no spaces.
    std::string program = (dir.path() / "Quillmark+.exe").string();
};

TEST_F(VersionStamp, ShowsTheProgramsFiveTexts) {
    const Outcome r = run(qmsim("version show " + program));
    ASSERT_EQ(r.code, 0) << r.out;
    for (const char* line : {"OriginalFilename Quillmark+.exe", "ProductName      Quillmark+",
                             "CompanyName      QTronics", "product version  1.0.0.0"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(VersionStamp, AStampedCopyIsNewerAndStillReads) {
    const uint64_t before = productVersion(program);
    // A 0 here would mean no record was found, and the "newer" check below would then pass for any
    // stamped version.
    ASSERT_NE(before, 0u);
    const Outcome r = run(qmsim("version stamp " + program + " --product 1.0.0.1"));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_GT(productVersion(program), before);
    EXPECT_EQ(productVersion(program), (uint64_t(1) << 48) | 1);
    EXPECT_NE(run(qmsim("version show " + program)).out.find("product version  1.0.0.1"), std::string::npos);
    // The program still runs: only the record's bytes changed.
    EXPECT_EQ(run(program + " --gtest_list_tests --gtest_filter=VersionStamp.None").code, 0);
}

TEST_F(VersionStamp, RefusalsSayWhyAndChangeNothing) {
    const std::string plain = (dir.path() / "plain.txt").string();
    std::ofstream(plain) << "no record here";
    // Exit code 1 goes with a file that cannot be read or has no record, 2 with a wrong command
    // line, and 0 with --help, which wins over an otherwise valid stamp. 65536 is one more than a
    // 16-bit part of the version can hold.
    const struct {
        const char* name;
        std::string words;
        int code;
        const char* message;
    } cases[] = {
        {"no_record", "version stamp " + plain + " --product 1.0.0.1", 1, "carries no version record"},
        {"missing_file", "version show " + (dir.path() / "gone").string(), 1, "cannot read"},
        {"three_numbers", "version stamp " + program + " --product 1.0.0", 2, "four numbers"},
        {"too_big", "version stamp " + program + " --product 1.0.0.65536", 2, "four numbers"},
        {"no_version", "version stamp " + program, 2, "give --product"},
        {"unknown_option", "version stamp " + program + " --bogus 1.0.0.1", 2, "expected --product"},
        {"unknown_sub", "version burn " + program, 2, "unknown subcommand"},
        {"help_acts_on_nothing", "version stamp " + program + " --product 9.9.9.9 --help", 0, "usage:"},
    };
    const uint64_t before = productVersion(program);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(qmsim(c.words));
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // Checked after each case, since all of them share one program file and a later case could
        // otherwise be blamed for an earlier change.
        EXPECT_EQ(productVersion(program), before);
    }
}

} // namespace
