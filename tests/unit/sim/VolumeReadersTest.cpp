// The readers of a drive's file systems that work straight on the flash image: the free space of
// a FAT (checked against mdir) and the ISO 9660 reader of the CD area (images made by xorriso,
// and damaged ones that must read as unrecognized or corrupt, never past the area).
#include "sim/machine/FatVolume.h"
#include "sim/machine/HostTool.h"
#include "sim/machine/IsoVolume.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A folder of the test's own under TMPDIR (or the system's temporary folder), removed after.
class OwnFolder {
public:
    // mkdtemp replaces the X characters inside the string's own buffer, so the pattern has to be a
    // writable std::string. When it fails, m_path stays empty, and callers can tell from an empty
    // path() that they have no folder.
    OwnFolder() {
        std::string pattern = (fs::temp_directory_path() / "qmtest-readers-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~OwnFolder() {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    fs::path path() const { return m_path; }

private:
    std::string m_path;
};

// A file that cannot be opened gives the same empty string as an empty file, so a copy should be
// known to have succeeded before its content is compared.
std::string readHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a tool or reader opens it.
void writeHost(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Keeps the mtools settings of the user and the machine out of the test, so that the results
// depend on the image alone.
const std::vector<std::string> kMtoolsEnvironment{"MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null",
                                                  "HOME=/nonexistent"};

// mdir groups the digits of its count with spaces, so the digits are gathered one by one from that
// line only: "1 040 384 bytes free" gives 1040384. Without such a line the result is UINT64_MAX,
// which no real free space equals, so the comparison in the test fails.
uint64_t mdirFree(const std::string& image) {
    auto r = qmsim::runHostTool({"mdir", "-i", image, "::/"}, {}, kMtoolsEnvironment);
    size_t at = r.out.find(" bytes free");
    if (at == std::string::npos)
        return UINT64_MAX;
    size_t start = r.out.rfind('\n', at);
    std::string digits;
    for (size_t i = start == std::string::npos ? 0 : start; i < at; ++i)
        if (r.out[i] >= '0' && r.out[i] <= '9')
            digits.push_back(r.out[i]);
    return std::stoull(digits);
}

// unitBytes is the size of the whole image and fsName the name locateFat must report. FAT12 and
// FAT16 share the name "FAT".
struct SpaceCase {
    const char* name;
    uint64_t unitBytes;
    const char* fsName;
};

class FatSpaceTest : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(FatSpaceTest, FreeClustersMatchWhatMdirCounts) {
    OwnFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string image = (dir.path() / "flash.img").string();
    {
        // ftruncate sets the length without writing data, so even the 2200 MiB image needs little
        // disk space where the host supports sparse files.
        int fd = ::open(image.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(GetParam().unitBytes)), 0);
        ::close(fd);
    }
    // The size goes over in sectors of 512 bytes: 1 MiB is 2048 sectors, and 2200 MiB is 4505600,
    // which still fits 32 bits.
    const uint32_t sectors = uint32_t(GetParam().unitBytes / 512);
    std::string error;
    ASSERT_TRUE(qmsim::formatPublicZone(image, sectors, error)) << error;
    auto fat = qmsim::locateFat(image, 0, sectors);
    ASSERT_TRUE(fat);
    EXPECT_EQ(fat->fsName, GetParam().fsName);
    // mtools reads "file@@offset" as a file system starting at that byte, so mdir and mcopy work
    // on the very FAT that locateFat found.
    const std::string mtools = image + "@@" + std::to_string(fat->offset);

    auto fresh = qmsim::fatSpace(image, *fat);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->freeClusters * fresh->clusterBytes, mdirFree(mtools));
    // A file of an odd size takes whole clusters.
    const fs::path file = dir.path() / "file.bin";
    // Three full clusters and one byte need a fourth: with clusters of 4096 bytes, 12289 bytes
    // take 4. The root directory has room for the new entry, so the free count drops by the file's
    // clusters alone.
    writeHost(file, std::string(3 * fresh->clusterBytes + 1, 'f'));
    auto r =
        qmsim::runHostTool({"mcopy", "-i", mtools, file.string(), "::/file.bin"}, {}, kMtoolsEnvironment);
    ASSERT_TRUE(r.ok()) << r.err;
    auto used = qmsim::fatSpace(image, *fat);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->freeClusters * used->clusterBytes, mdirFree(mtools));
    EXPECT_EQ(fresh->freeClusters - used->freeClusters, 4u);
    EXPECT_EQ(used->clustersFor(3 * used->clusterBytes + 1), 4u);
    EXPECT_EQ(used->clustersFor(0), 0u);
}

// The sizes lead the formatter to each of the three FAT widths. The last argument names each
// instance after its type, and gtest allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Types, FatSpaceTest,
                         ::testing::Values(SpaceCase{"FAT12", 1ull << 20, "FAT"},
                                           SpaceCase{"FAT16", 64ull << 20, "FAT"},
                                           SpaceCase{"FAT32", 2200ull << 20, "FAT32"}),
                         [](const ::testing::TestParamInfo<SpaceCase>& info) {
                             return std::string(info.param.name);
                         });

// The FAT is located while the image is still intact, so the refusal below comes from fatSpace's
// own reading of the boot sector.
TEST(FatSpace, BootSectorsThatDoNotAddUpAreRefused) {
    OwnFolder dir;
    const std::string image = (dir.path() / "flash.img").string();
    {
        int fd = ::open(image.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(4ull << 20)), 0);
        ::close(fd);
    }
    std::string error;
    ASSERT_TRUE(qmsim::formatPublicZone(image, 8192, error)) << error;
    auto fat = qmsim::locateFat(image, 0, 8192);
    ASSERT_TRUE(fat);
    // A FAT too small for the clusters the sizes give.
    int fd = ::open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Bytes 22 and 23 of a FAT boot sector hold the sectors per FAT, low byte first, so this
    // claims a single sector. Its 512 bytes hold at most 341 entries of 12 bits.
    uint8_t one[2] = {1, 0};
    ASSERT_EQ(::pwrite(fd, one, 2, off_t(fat->offset + 22)), 2);
    ::close(fd);
    EXPECT_FALSE(qmsim::fatSpace(image, *fat));
    EXPECT_FALSE(qmsim::fatSpace((dir.path() / "missing.img").string(), *fat));
}

// --- ISO 9660 ----------------------------------------------------------------------------------

class IsoVolumeTest : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body, so no test runs without its folder.
    // The tree has three root entries, a file two folders down and an empty file.
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        m_source = m_dir.path() / "source";
        fs::create_directories(m_source / "Program Files" / "Deep Folder");
        writeHost(m_source / "serial", std::string(40, 's'));
        writeHost(m_source / "Program Files" / "Deep Folder" / "a long file name.txt", m_long);
        writeHost(m_source / "empty.txt", "");
    }
    // An image of the source folder; Joliet on or off.
    fs::path makeIso(bool joliet) {
        // With Rock Ridge off, long names can only come from the Joliet tree. The function returns
        // a value, so it can use EXPECT but not ASSERT, which needs a void function.
        fs::path iso = m_dir.path() / (joliet ? "joliet.iso" : "plain.iso");
        auto r = qmsim::runHostTool({"xorriso", "-outdev", iso.string(), "-joliet", joliet ? "on" : "off",
                                     "-rockridge", "off", "-volid", "TESTCD", "-map", m_source.string(), "/",
                                     "-commit"});
        EXPECT_TRUE(r.ok()) << r.err;
        return iso;
    }
    // Zero bytes means the whole image file; another value gives the reader a smaller area over
    // the same file.
    static std::optional<qmsim::IsoVolume> open(const fs::path& iso, uint64_t bytes = 0) {
        return qmsim::IsoVolume::open(iso.string(), 0, bytes ? bytes : fs::file_size(iso));
    }

    OwnFolder m_dir;
    fs::path m_source;
    // These 70004 bytes fill 34 blocks of 2048 and 372 bytes of a 35th, so "tail" arrives only if
    // the copy includes the partly filled last block.
    const std::string m_long = std::string(70000, 'L') + "tail";
};

TEST_F(IsoVolumeTest, JolietNamesListStatAndCopyOut) {
    fs::path iso = makeIso(true);
    auto v = open(iso);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->label(), "TESTCD");
    std::vector<qmsim::FatEntry> root;
    ASSERT_EQ(v->list("/", &root), 0u);
    std::vector<std::string> names;
    for (const auto& e : root)
        names.push_back(e.name);
    // Sorting makes the check independent of the order on the disc. Capitals sort before small
    // letters, which puts "Program Files" first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Program Files", "empty.txt", "serial"}));
    qmsim::FatEntry entry;
    // The lookup ignores case, but the entry comes back with the spelling stored on the disc.
    ASSERT_EQ(v->stat("/program files/deep folder/A LONG FILE NAME.TXT", &entry), 0u);
    EXPECT_EQ(entry.name, "a long file name.txt");
    EXPECT_EQ(entry.size, m_long.size());
    EXPECT_EQ(entry.attributes & qmsim::kAttrReadOnly, qmsim::kAttrReadOnly);
    ASSERT_EQ(v->stat("/Program Files", &entry), 0u);
    EXPECT_EQ(entry.attributes & qmsim::kAttrDirectory, qmsim::kAttrDirectory);

    fs::path out = m_dir.path() / "out.txt";
    ASSERT_EQ(v->copyOut("/Program Files/Deep Folder/a long file name.txt", out.string()), 0u);
    EXPECT_TRUE(readHost(out) == m_long);
    // The output path still holds the long file, so an empty result also shows that copyOut
    // truncates its target.
    ASSERT_EQ(v->copyOut("/empty.txt", out.string()), 0u);
    EXPECT_EQ(readHost(out), "");

    // The codes are those of Windows: 2 (file not found) when only the last part is missing, 3
    // (path not found) when a part before it is missing or is a file.
    struct Missing {
        const char* path;
        uint32_t error;
    } missing[] = {{"/nothing", 2}, {"/nothing/serial", 3}, {"/serial/below", 3}, {"/Program Files/none", 2}};
    for (const auto& m : missing) {
        SCOPED_TRACE(m.path);
        EXPECT_EQ(v->stat(m.path, &entry), m.error);
    }
    std::vector<qmsim::FatEntry> none;
    EXPECT_EQ(v->list("/serial", &none), 3u);
}

// Without Joliet the reader falls back to the primary tree, where ISO 9660 file names carry a
// version such as ";1". It has to be gone from both listing and lookup.
TEST_F(IsoVolumeTest, PrimaryNamesLoseTheirVersion) {
    fs::path iso = makeIso(false);
    auto v = open(iso);
    ASSERT_TRUE(v);
    std::vector<qmsim::FatEntry> root;
    ASSERT_EQ(v->list("/", &root), 0u);
    for (const auto& e : root)
        EXPECT_EQ(e.name.find(';'), std::string::npos) << e.name;
    qmsim::FatEntry entry;
    EXPECT_EQ(v->stat("/SERIAL", &entry), 0u);
    EXPECT_EQ(entry.size, 40u);
}

TEST_F(IsoVolumeTest, DamagedImagesNeverReadPastTheArea) {
    fs::path iso = makeIso(true);
    const std::string good = readHost(iso);
    ASSERT_GT(good.size(), 20u * 2048);
    auto v = open(iso);
    ASSERT_TRUE(v);

    // Blank, cut before the root directory, or with another block size: no file system.
    fs::path blank = m_dir.path() / "blank.iso";
    writeHost(blank, std::string(64 * 2048, '\0'));
    EXPECT_FALSE(open(blank));
    // Seventeen blocks end just after the primary descriptor in block 16. The file itself is
    // whole, so a reader that ignored the given size would open it.
    EXPECT_FALSE(open(iso, 17 * 2048)) << "an area that ends before the root";
    std::string odd = good;
    // Only the little-endian half of the primary descriptor's block size changes: 0x00, 0x02 reads
    // as 512.
    odd[16 * 2048 + 128] = 0x00; // logical block size 512
    odd[16 * 2048 + 129] = 0x02;
    fs::path oddPath = m_dir.path() / "odd.iso";
    writeHost(oddPath, odd);
    EXPECT_FALSE(open(oddPath));

    // A directory record longer than its directory: the directory is corrupt.
    qmsim::FatEntry entry;
    std::string broken = good;
    // The root directory of the tree read: the first record of its extent names itself.
    const uint8_t* root = reinterpret_cast<const uint8_t*>(good.data()) + 16 * 2048 + 156;
    // The root record sits at byte 156 of the descriptor, and its extent starts at byte 2 of the
    // record, low byte first. Three bytes are enough for an image this small.
    uint32_t rootExtent = uint32_t(root[2]) | uint32_t(root[3]) << 8 | uint32_t(root[4]) << 16;
    // With Joliet the reader uses the supplementary descriptor's root.
    for (uint32_t block = 17; block < 30; ++block) {
        const uint8_t* d = reinterpret_cast<const uint8_t*>(good.data()) + block * 2048;
        // Type 2 is a supplementary descriptor, and Joliet's escape sequence at byte 88 starts
        // with '%'. Type 255 ends the descriptor list.
        if (d[0] == 2 && d[88] == '%') {
            rootExtent = uint32_t(d[158]) | uint32_t(d[159]) << 8 | uint32_t(d[160]) << 16;
            break;
        }
        if (d[0] == 255)
            break;
    }
    size_t at = size_t(rootExtent) * 2048;
    // The first byte of a record is its length, so adding it leads to the next record.
    at += uint8_t(broken[at]);    // past "."
    at += uint8_t(broken[at]);    // past ".."
    // Byte 32 is the name's length. 240 bytes after the 33 fixed ones make 273, more than a
    // record's one-byte length can state.
    broken[at + 32] = char(0xF0); // a name longer than the record
    fs::path brokenPath = m_dir.path() / "broken.iso";
    writeHost(brokenPath, broken);
    // Opening still succeeds, since the descriptors are intact; the damage comes out only when the
    // directory is walked.
    auto b = open(brokenPath);
    ASSERT_TRUE(b);
    std::vector<qmsim::FatEntry> entries;
    EXPECT_EQ(b->list("/", &entries), 1392u); // ERROR_FILE_CORRUPT
    EXPECT_EQ(b->stat("/serial", &entry), 1392u);

    // A file whose extent lies past the end of the area does not show.
    std::string outside = good;
    size_t rec = size_t(rootExtent) * 2048;
    rec += uint8_t(outside[rec]);
    rec += uint8_t(outside[rec]);
    // The extent becomes block 0x7F7F7F7F, whose byte position no longer fits 32 bits. The listing
    // still succeeds and drops just this one of the three entries.
    for (int i = 0; i < 4; ++i)
        outside[rec + 2 + i] = char(0x7F); // extent far beyond the image
    fs::path outsidePath = m_dir.path() / "outside.iso";
    writeHost(outsidePath, outside);
    auto o = open(outsidePath);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->list("/", &entries), 0u);
    EXPECT_EQ(entries.size(), 2u) << "the entry pointing outside the area was shown";
}

} // namespace
