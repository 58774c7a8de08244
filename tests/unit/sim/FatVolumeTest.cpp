// The factory format of a drive's unit, finding its file system, the path rule of volume
// requests, and host tools run without a shell.
#include "sim/machine/FatVolume.h"
#include "sim/machine/HostTool.h"
#include "sim/machine/Mtools.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

TEST(FatPath, OnlyPlainNamesUnderTheRootPass) {
    struct Row {
        const char* path;
        bool valid;
    } rows[] = {
        {"/", true},           {"/a.txt", true},      {"/dir/Sub Dir/file name.tar.gz", true},
        {"/-o", true}, // handed over as "::/-o": never an option
        {"/ lead", true},      {"", false},           {"a.txt", false},
        {"/a/", false},        {"/a//b", false},      {"/..", false},
        {"/a/../../b", false}, {"/.", false},         {"/a\\b", false},
        {"/a:b", false},       {"/a*", false},        {"/a?", false},
        {"/[ab]", false},      {"/a]", false},        {"/trailing.", false},
        {"/trailing ", false}, {"/tab\there", false}, {"/a|b", false},
        {"/a<b>", false},      {"/\"q\"", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(qmsim::validFatPath(r.path), r.valid) << '"' << r.path << '"';
    EXPECT_TRUE(qmsim::validFatPath("/" + std::string(255, 'n')));
    EXPECT_FALSE(qmsim::validFatPath("/" + std::string(256, 'n')));
    EXPECT_FALSE(qmsim::validFatPath("/" + std::string(200, 'a') + "/" + std::string(100, 'b')));
    EXPECT_EQ(qmsim::parentOf("/a/b/c"), "/a/b");
    EXPECT_EQ(qmsim::parentOf("/a"), "/");
    EXPECT_EQ(qmsim::leafOf("/a/b/c"), "c");
}

TEST(HostTool, ArgumentsReachTheProgramAsTheyAre) {
    auto r = qmsim::runHostTool({"/bin/echo", "$(id)", "a;b", "`x`", "it's"});
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, "$(id) a;b `x` it's\n");
    r = qmsim::runHostTool({"/bin/cat"}, "input text");
    EXPECT_EQ(r.out, "input text");
    r = qmsim::runHostTool({"no-such-program-here"});
    EXPECT_FALSE(r.ok());
    // A program that leaves without reading its input does not harm the caller.
    r = qmsim::runHostTool({"/bin/true"}, std::string(1 << 20, 'x'));
    EXPECT_TRUE(r.ok());
}

class FactoryFormat : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = qmtest::makeTempDir("qmtest-fat").string();
        m_image = m_dir + "/flash.img";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // A sparse image of the unit and a tail (the hidden area and CD area follow the units).
    void makeImage(uint64_t unitBytes) {
        int fd = ::open(m_image.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(unitBytes + (2 << 20))), 0);
        ::close(fd);
    }
    std::string m_dir, m_image;
};

TEST_F(FactoryFormat, TypeBySizeAndAFileSystemThatFitsTheUnit) {
    struct Row {
        uint64_t bytes;
        const char* fsType; // the boot sector's type text
        const char* fsName;
        uint32_t start;
    } rows[] = {
        {4ull << 20, "FAT12", "FAT", 32},
        {16ull << 20, "FAT16", "FAT", 2048},
        {1ull << 30, "FAT16", "FAT", 2048},
        {3ull << 30, "FAT32", "FAT32", 2048},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bytes);
        makeImage(r.bytes);
        uint32_t sectors = uint32_t(r.bytes / 512);
        std::string error;
        ASSERT_TRUE(qmsim::formatPublicZone(m_image, sectors, error)) << error;
        auto fat = qmsim::locateFat(m_image, 0, sectors);
        ASSERT_TRUE(fat);
        EXPECT_EQ(fat->offset, uint64_t(r.start) * 512);
        // mkfs.fat may leave off less than one track at the end of the partition.
        EXPECT_LE(fat->sectors, sectors - r.start);
        EXPECT_GT(int64_t(fat->sectors), int64_t(sectors - r.start) - 63 * 255);
        EXPECT_EQ(fat->fsName, r.fsName);
        EXPECT_EQ(fat->label, "");
        int fd = ::open(m_image.c_str(), O_RDONLY);
        char type[6] = {};
        ASSERT_EQ(::pread(fd, type, 5, off_t(fat->offset + (r.fsName[3] == '3' ? 0x52 : 0x36))), 5);
        ::close(fd);
        EXPECT_STREQ(type, r.fsType);
        // The zone is smaller than what it claims: no file system.
        EXPECT_FALSE(qmsim::locateFat(m_image, 0, sectors - r.start));
    }
}

TEST_F(FactoryFormat, NoFileSystemIsFoundInZerosOrGarbage) {
    makeImage(8 << 20);
    EXPECT_FALSE(qmsim::locateFat(m_image, 0, 16384));
    EXPECT_FALSE(qmsim::locateFat(m_image, 0, 0));
    EXPECT_FALSE(qmsim::locateFat(m_dir + "/missing.img", 0, 16384));
    // A partition table whose entry points past the zone.
    uint8_t mbr[512] = {};
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    mbr[0x1BE + 4] = 0x06;
    mbr[0x1BE + 8] = 0x00;
    mbr[0x1BE + 9] = 0x80; // sector 32768
    int fd = ::open(m_image.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, mbr, 512, 0), 512);
    ::close(fd);
    EXPECT_FALSE(qmsim::locateFat(m_image, 0, 16384));
    // Too small a unit for any file system.
    std::string error;
    EXPECT_FALSE(qmsim::formatPublicZone(m_image, 64, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
