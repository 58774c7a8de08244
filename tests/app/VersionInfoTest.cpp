// Version resources of program files: the fixed product and file versions and the strings of
// the English Unicode block.
#include "VersionInfo.h"

#include "MachineFixture.h"
#include "sim/machine/VersionRecord.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Program files are written from the host side into C:\Apps and read back by CVersionInfo under
// their machine paths, so each test decides exactly which record a file holds.
class VersionInfoTest : public qmtest::MachineTest {
protected:
    void SetUp() override
    {
        // The base class comes first: c() asks for the machine's folder, which has to exist before
        // Apps can be made in it.
        MachineTest::SetUp();
        std::filesystem::create_directories(c() / "Apps");
    }
    std::filesystem::path c() { return machine().folder().driveC(); }

    // A program file with the record embedded between other bytes.
    void writeProgram(const std::string& name, const qmsim::VersionRecord& record)
    {
        // The text on both sides means that a reader has to locate the record inside the file and
        // not count on it at the start or the end. The stream closes on return, so the file is
        // complete when a test opens it.
        std::vector<uint8_t> bytes = qmsim::encodeVersionRecord(record);
        std::ofstream out(c() / "Apps" / name, std::ios::binary);
        out << "MZ program text ";
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out << " trailing bytes";
    }
    // File version words are the product words plus 10, so 1, 2, 3, 4 comes with 11, 12, 13, 14. A
    // reader that mixes up the two versions is caught. The strings stay unset; tests add the ones
    // they need.
    static qmsim::VersionRecord record(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
    {
        qmsim::VersionRecord r;
        uint16_t product[4] = {a, b, c, d};
        for (int i = 0; i < 4; ++i) {
            r.productVersion[i] = product[i];
            r.fileVersion[i] = uint16_t(product[i] + 10);
        }
        return r;
    }
};

TEST_F(VersionInfoTest, ReadsFixedVersionsAndEnglishStrings)
{
    qmsim::VersionRecord r = record(1, 2, 3, 4);
    // The texts are stored apart from the numeric words and are not derived from them, so both
    // have to be filled in and both are checked.
    r.setText("FileVersion", "11, 12, 13, 14");
    r.setText("ProductVersion", "1, 2, 3, 4");
    r.setText("CompanyName", "Ferrolyn");
    r.setText("OriginalFilename", "Quillmark+.exe");
    r.setText("ProductName", "Quillmark+");
    writeProgram("Quillmark+.exe", r);

    FileVersionRecord got;
    ASSERT_TRUE(CVersionInfo::ReadRecord("C:\\Apps\\Quillmark+.exe", got));
    const WORD product[4] = {1, 2, 3, 4};
    const WORD file[4] = {11, 12, 13, 14};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got.productVersion[i], product[i]) << i;
        EXPECT_EQ(got.fileVersion[i], file[i]) << i;
    }
    EXPECT_STREQ(got.fileVersionText, "11, 12, 13, 14");
    EXPECT_STREQ(got.productVersionText, "1, 2, 3, 4");
    EXPECT_STREQ(got.companyName, "Ferrolyn");
    EXPECT_STREQ(got.originalFilename, "Quillmark+.exe");
    EXPECT_STREQ(got.productName, "Quillmark+");
}

TEST_F(VersionInfoTest, GetVersionAnswersTheProductVersionHalves)
{
    writeProgram("a.exe", record(1, 2, 3, 4));
    DWORD high = 0, low = 0;
    ASSERT_TRUE(CVersionInfo::GetVersion("C:\\Apps\\a.exe", high, low));
    // Two words are packed into each half, the earlier one on top: 1 and 2 give 0x00010002, 3 and
    // 4 give 0x00030004.
    EXPECT_EQ(high, 0x00010002u);
    EXPECT_EQ(low, 0x00030004u);
    // Despite its name the string holds the product version: the file version of this record would
    // read 11.12.13.14.
    EXPECT_STREQ(CVersionInfo::GetFileVersionString("C:\\Apps\\a.exe"), "1.2.3.4");
}

TEST_F(VersionInfoTest, VersionsThatDifferInTheLastWordCompareByTheLowHalf)
{
    writeProgram("old.exe", record(1, 2, 3, 4));
    writeProgram("new.exe", record(1, 2, 3, 5));
    DWORD oldHigh = 0, oldLow = 0, newHigh = 0, newLow = 0;
    ASSERT_TRUE(CVersionInfo::GetVersion("C:\\Apps\\old.exe", oldHigh, oldLow));
    ASSERT_TRUE(CVersionInfo::GetVersion("C:\\Apps\\new.exe", newHigh, newLow));
    // A caller that compares versions has to look at the high halves first and at the low ones
    // only when those are equal, as here: 0x00030004 against 0x00030005.
    EXPECT_EQ(oldHigh, newHigh);
    EXPECT_LT(oldLow, newLow);
}

TEST_F(VersionInfoTest, FileWithoutResourceOrMissingFileFails)
{
    std::ofstream(c() / "Apps" / "plain.exe") << "no version here";
    // The value 7 marks the outputs as untouched: a failing GetVersion leaves high as the caller
    // had it, so a caller must look at the result before using the numbers.
    DWORD high = 7, low = 7;
    EXPECT_FALSE(CVersionInfo::GetVersion("C:\\Apps\\plain.exe", high, low));
    EXPECT_EQ(high, 7u);
    EXPECT_STREQ(CVersionInfo::GetFileVersionString("C:\\Apps\\plain.exe"), "");
    EXPECT_FALSE(CVersionInfo::GetVersion("C:\\Apps\\missing.exe", high, low));
    EXPECT_STREQ(CVersionInfo::GetFileVersionString("C:\\Apps\\missing.exe"), "");
    FileVersionRecord got;
    // ReadRecord behaves differently from GetVersion on failure: it empties the record, so the old
    // name must be gone afterwards.
    got.productName = "stale";
    EXPECT_FALSE(CVersionInfo::ReadRecord("C:\\Apps\\plain.exe", got));
    EXPECT_STREQ(got.productName, "");
    EXPECT_EQ(got.productVersion[0], 0);
}

TEST_F(VersionInfoTest, StringsInAnotherBlockLeaveTheTextsEmpty)
{
    qmsim::VersionRecord r = record(2, 0, 0, 1);
    // Each key misses the English Unicode block by one half: the first by its language, 0407
    // instead of 0409, the second by its code page, 04E4 instead of 04B0. ReadRecord does not fall
    // back to either of them.
    r.setText("ProductName", "Quillmark+ deutsch", 0x040704B0);
    r.setText("CompanyName", "Ferrolyn", 0x040904E4);
    writeProgram("de.exe", r);
    FileVersionRecord got;
    // Missing texts are no failure: the fixed version words are enough for the read to succeed.
    ASSERT_TRUE(CVersionInfo::ReadRecord("C:\\Apps\\de.exe", got));
    EXPECT_EQ(got.productVersion[0], 2);
    EXPECT_EQ(got.productVersion[3], 1);
    EXPECT_STREQ(got.productName, "");
    EXPECT_STREQ(got.companyName, "");
    // The string is built from the numeric words, so it is there even when the English block is
    // not.
    EXPECT_STREQ(CVersionInfo::GetFileVersionString("C:\\Apps\\de.exe"), "2.0.0.1");
}

TEST_F(VersionInfoTest, LongStringsAreCutTo255Characters)
{
    qmsim::VersionRecord r = record(1, 0, 0, 0);
    // One text above the limit and one exactly on it: 300 characters come back as 255, and 255
    // come back whole. A limit that counted one character too few would fail the second.
    r.setText("CompanyName", std::string(300, 'x'));
    r.setText("ProductName", std::string(255, 'y'));
    writeProgram("long.exe", r);
    FileVersionRecord got;
    ASSERT_TRUE(CVersionInfo::ReadRecord("C:\\Apps\\long.exe", got));
    EXPECT_EQ(got.companyName.GetLength(), 255);
    EXPECT_EQ(std::string(got.companyName), std::string(255, 'x'));
    EXPECT_EQ(got.productName.GetLength(), 255);
}

} // namespace
