// The FAT builder on simulated drives, judged by the host's FAT tools: fsck.fat, sfdisk and
// mtools.
#include "FatTestDrive.h"

#include "Fat16Services.h"
#include "Fat32Services.h"
#include "FatServices.h"
#include "FormatParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>

using namespace zyk;
using qmtest::FatTestDrive;
using qmtest::runTool;

namespace {

// Puts the value together byte by byte, so neither the alignment of p nor the byte order of the
// host matters.
DWORD le32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

CDeviceHandle makeHandle() {
    // Read and write access, shared; the test sector reader/writer does not use the HANDLE.
    return CDeviceHandle(nullptr, false, 0xC0000000u, 3u);
}

// The builder reports increments, not a running total, so the sum is what shows how far the
// progress got.
class SumProgress : public CProgressCallback {
public:
    void progress(int percent) override {
        sum += percent;
        ++calls;
    }
    int sum = 0;
    int calls = 0;
};

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one. After a failed read the test goes on with whatever the buffer holds. The count
// is a BYTE, so one call reads at most 255 sectors.
std::vector<BYTE> readSectors(FatTestDrive& d, DWORD first, BYTE count) {
    std::vector<BYTE> data(count * 512u);
    EXPECT_EQ(d.io->read(nullptr, data.data(), first, count), ZYK_OK);
    return data;
}

// fsck.fat -n passes without a word beyond its version line and its summary.
void expectClean(const std::string& image) {
    // With -n fsck.fat changes nothing on the image, so the same image can be used again
    // afterwards. Its exit status alone is not enough here: an extra line of output fails the
    // check too.
    const qmtest::ToolResult r = runTool("fsck.fat -n '" + image + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        ++n;
        const bool known = line.rfind("fsck.fat ", 0) == 0 || line.find(" files, ") != std::string::npos;
        EXPECT_TRUE(known) << "fsck.fat says: " << line << "\n" << r.output;
    }
    // One version line and one summary line; fewer would mean that the tool did not get to its
    // end.
    EXPECT_EQ(n, 2) << r.output;
}

// One drive size and what the builder must make of it. The partition type is hexadecimal text
// without a leading zero, since it is compared as a string with the output of sfdisk.
struct Expected {
    DWORD sectors;
    bool driveGeometry; // false: the drive reports none and 63 sectors per track are used
    const char* label;
    int fatBits;
    int sectorsPerCluster;
    const char* partitionType; // as sfdisk -J shows it
    bool stale;                // the drive was full of directory entries before
};

class FatFormatOnDrive : public ::testing::TestWithParam<Expected> {};

} // namespace

TEST_P(FatFormatOnDrive, RealToolsAcceptTheVolume) {
    const Expected& e = GetParam();
    FatTestDrive d(e.sectors);
    d.io->reportGeometry = e.driveGeometry;
    // The partition starts at sector 32 when the drive reports its geometry. Otherwise it starts
    // after one track of 63 sectors.
    const DWORD start = e.driveGeometry ? 32 : 63;
    if (e.stale) {
        // Old directory entries everywhere the new volume's metadata goes.
        std::vector<BYTE> junk(64 * 512);
        // The buffer holds 64 * 512 / 32 = 1024 directory entries. Bytes 26 and 28 give each a
        // start cluster and a small size, so an entry left in a FAT, the root or another metadata
        // sector looks like a real file and upsets the tools.
        for (size_t i = 0; i < junk.size(); i += 32) {
            std::memcpy(&junk[i], "STALE   TXT\x20", 12);
            junk[i + 26] = BYTE(3 + i / 32);
            junk[i + 28] = 0x10;
        }
        // Writes chunks of 64 sectors; the last begins at 19968, so sectors 0 to 20031 are filled.
        for (DWORD s = 0; s < 20000; s += 64)
            ASSERT_EQ(d.io->write(nullptr, junk.data(), s, 64), ZYK_OK);
    }
    CDeviceHandle h = makeHandle();
    std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, 0, 0, d.io.get()));
    ASSERT_TRUE(fat);
    CFormatParams params(0);
    params.setLabel(e.label);
    // Without keeping, nothing already on the drive may find its way into the new boot code or
    // names.
    params.setKeep(false);
    SumProgress progress;
    ASSERT_EQ(fat->format(params, &progress, 0), ZYK_OK);
    // The increments may stop just short of the end: sums from 91 to 99 pass, and 100 does not.
    EXPECT_GT(progress.sum, 90);
    EXPECT_LT(progress.sum, 100);

    const std::vector<BYTE> boot = readSectors(d, start, 1);
    // Byte 13 of a boot sector is the number of sectors per cluster. The file system's type text
    // is at offset 82 in a FAT32 boot sector and at 54 in a FAT12 or FAT16 one, because the FAT32
    // parameter block is longer.
    EXPECT_EQ(boot[13], e.sectorsPerCluster);
    EXPECT_EQ(std::string((const char*)&boot[e.fatBits == 32 ? 82 : 54], 5),
              "FAT" + std::to_string(e.fatBits));

    const qmtest::ToolResult table = runTool("sfdisk -J '" + d.image() + "'");
    ASSERT_EQ(table.status, 0) << table.output;
    // Captures the start, size and type of the first partition sfdisk lists. It relies on these
    // three fields standing next to each other in this order.
    const std::regex entry("\"start\": *([0-9]+),\\s*\"size\": *([0-9]+),\\s*\"type\": *\"([0-9a-f]+)\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(table.output, m, entry)) << table.output;
    EXPECT_EQ(m[1].str(), std::to_string(start));
    // The partition takes all the rest of the drive: for the first row 16000 - 63 = 15937 sectors.
    EXPECT_EQ(m[2].str(), std::to_string(e.sectors - start));
    EXPECT_EQ(m[3].str(), e.partitionType);
    EXPECT_NE(table.output.find("\"bootable\": true"), std::string::npos);
    // The JSON has one brace for the document, one for the partition table and one for each
    // partition, so 3 means exactly one partition.
    EXPECT_EQ(std::count(table.output.begin(), table.output.end(), '{'), 3) << table.output; // one partition

    // The tools expect an image that begins with the boot sector, so the partition is cut out of
    // the drive first.
    const std::string part = d.extract(start, e.sectors - start);
    expectClean(part);
    // The variable turns off the geometry checks of mtools, which would otherwise reject volumes
    // over plain differences in geometry.
    const qmtest::ToolResult dir = runTool("MTOOLS_SKIP_CHECK=1 mdir -i '" + part + "' ::");
    EXPECT_EQ(dir.status, 0) << dir.output;
    if (e.label[0] != '\0')
        EXPECT_NE(dir.output.find(std::string("Volume in drive : is ") + e.label), std::string::npos)
            << dir.output;
    else
        EXPECT_NE(dir.output.find("has no label"), std::string::npos) << dir.output;

    const std::string in = d.folder() + "/in.bin", out = d.folder() + "/out.bin";
    {
        std::ofstream f(in, std::ios::binary);
        // The product alone repeats every 256 bytes and would make all sectors equal. The i / 251
        // term shifts the pattern along the file, so clusters that are swapped or lost show up in
        // the comparison.
        for (int i = 0; i < 200000; ++i)
            f.put(char(i * 7 + i / 251));
    }
    ASSERT_EQ(runTool("MTOOLS_SKIP_CHECK=1 mcopy -i '" + part + "' '" + in + "' ::/DATA.BIN").status, 0);
    ASSERT_EQ(runTool("MTOOLS_SKIP_CHECK=1 mcopy -i '" + part + "' ::/DATA.BIN '" + out + "'").status, 0);
    EXPECT_EQ(runTool("cmp '" + in + "' '" + out + "'").status, 0);
    // The file was written by mtools using the FAT and the root that the builder laid out, so this
    // second check covers the allocation as well as the empty volume.
    expectClean(part);
}

// Two rows sit on either side of the border between FAT12 and FAT16. With 8 sectors per cluster
// 32768 - 32 = 32736 sectors are still FAT12, while 32810 - 63 = 32747 are already FAT16. The last
// row is the one that starts on a drive full of old entries.
INSTANTIATE_TEST_SUITE_P(Sizes, FatFormatOnDrive,
                         ::testing::Values(Expected{16000, false, "SMALL", 12, 4, "1", false},
                                           Expected{32768, true, "FAT12EDGE", 12, 8, "4", false},
                                           Expected{32810, false, "FAT16EDGE", 16, 8, "4", false},
                                           Expected{60000, true, "", 16, 1, "4", false},
                                           Expected{1000000, false, "ZONE", 16, 16, "e", false},
                                           Expected{4194304, true, "TWO GIB", 32, 8, "b", false},
                                           Expected{4194375, false, "PRIVATE", 32, 8, "b", false},
                                           Expected{16777216, true, "EIGHT", 32, 8, "b", false},
                                           Expected{70000000, true, "BIG ZONE", 32, 64, "b", true}),
                         [](const ::testing::TestParamInfo<Expected>& i) {
                             // The sector count makes the test name, so no two rows may have the
                             // same one: GoogleTest refuses duplicate names within a suite.
                             return "Sectors" + std::to_string(i.param.sectors);
                         });

namespace {

struct Formatted {
    std::unique_ptr<FatTestDrive> drive;
    ZYKStatus rc = ZYK_INTERNAL_ERROR;
};

// Makes a new builder for each call, so with type 0 the choice follows what is on the drive at
// that moment. When no builder can be made the result is ZYK_INTERNAL_ERROR, which keeps that case
// apart from the errors the tests expect of format itself.
ZYKStatus formatDrive(FatTestDrive& d, const CFormatParams& params, int fsType = 0,
                      CProgressCallback* progress = nullptr) {
    CDeviceHandle h = makeHandle();
    std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, fsType, 0, d.io.get()));
    if (!fat)
        return ZYK_INTERNAL_ERROR;
    return fat->format(params, progress, 0);
}

} // namespace

// The first FAT starts at sector 63 + 1 = 64, and the write that fails is at sector 74, inside
// that FAT rather than at its start.
TEST(FatFormat, WriteFailureInTheFirstFatIs203) {
    FatTestDrive d(1000000);
    d.io->reportGeometry = false;
    // FAT 1 of the FAT16 volume starts after the hidden and the reserved sector.
    d.drive->faults().failWrites(63 + 1 + 10, 1);
    CFormatParams params(0);
    params.setLabel("X");
    EXPECT_EQ(formatDrive(d, params), ZYK_FORMAT_FAILURE);
}

// Only writing fails, so the builder can still read sector 0 and be created; the error has to come
// from format.
TEST(FatFormat, WriteFailureOfSectorZeroIs203) {
    FatTestDrive d(100000);
    d.drive->faults().failWrites(0, 1);
    EXPECT_EQ(formatDrive(d, CFormatParams(0)), ZYK_FORMAT_FAILURE);
}

TEST(FatFormat, ChoiceOfTheFileSystem) {
    {
        // An existing FAT32 entry on 60000 sectors: too small for FAT32.
        FatTestDrive d(60000);
        std::vector<BYTE> s0(512, 0);
        // The first partition entry is at offset 446. Byte 0 is the active flag, 4 the type (0x0B
        // is FAT32), 5 the end head and 8 the start sector. The bytes 0x55 and 0xAA end a valid
        // sector 0.
        BYTE* e = &s0[446];
        e[0] = 0x80;
        e[4] = 0x0B;
        e[5] = 3;
        e[8] = 32;
        s0[510] = 0x55;
        s0[511] = 0xAA;
        ASSERT_EQ(d.io->write(nullptr, s0.data(), 0, 1), ZYK_OK);
        CDeviceHandle h = makeHandle();
        std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, 0, 0, d.io.get()));
        ASSERT_TRUE(fat);
        // FAT32 needs at least 65525 clusters. The 60000 - 32 = 59968 sectors fall short of that
        // even at one sector per cluster, so the old entry's type must not decide.
        EXPECT_TRUE(dynamic_cast<CFat16Services*>(fat.get()));
        ASSERT_EQ(fat->format(CFormatParams(0), nullptr, 0), ZYK_OK);
        // The format has to replace the old type byte 0x0B as well; otherwise the table would go
        // on announcing FAT32 for a FAT16 volume.
        EXPECT_EQ(readSectors(d, 0, 1)[446 + 4], 0x04);
        EXPECT_EQ(std::string((const char*)readSectors(d, 32, 1).data() + 54, 8), "FAT16   ");
    }
    {
        // A blank drive of 8 GB: FAT32 with 8 sectors per cluster.
        FatTestDrive d(15625000);
        CDeviceHandle h = makeHandle();
        std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, 0, 0, d.io.get()));
        ASSERT_TRUE(fat);
        EXPECT_TRUE(dynamic_cast<CFat32Services*>(fat.get()));
        // planLayout takes the size of the partition, not of the drive, so the 32 sectors in front
        // are taken off.
        EXPECT_EQ(fat->planLayout(15625000 - 32).sectorsPerCluster, 8);
        // An explicit FAT request on a drive too large for FAT16 becomes FAT32 as well.
        std::unique_ptr<CFatServices> asked(CFatServices::createFatServices(h, 1, 0, d.io.get()));
        EXPECT_TRUE(dynamic_cast<CFat32Services*>(asked.get()));
    }
    {
        // A drive that cannot tell its capacity: no decision.
        FatTestDrive d(4096);
        // The result is null instead of a builder with a guessed type, so a caller has to test the
        // pointer before using it.
        d.drive->setNotReady(true);
        CDeviceHandle h = makeHandle();
        EXPECT_EQ(CFatServices::createFatServices(h, 0, 0, d.io.get()), nullptr);
    }
    {
        // A blank 2 GiB drive is FAT by its capacity, but FAT16 would get more than 65524
        // clusters on it.
        FatTestDrive d(4194304);
        CDeviceHandle h = makeHandle();
        std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, 0, 0, d.io.get()));
        EXPECT_TRUE(dynamic_cast<CFat32Services*>(fat.get()));
        // One sector per cluster is FAT16's tier there.
        FatTestDrive small(40000);
        std::unique_ptr<CFatServices> f16(CFatServices::createFatServices(h, 2, 0, small.io.get()));
        EXPECT_TRUE(dynamic_cast<CFat16Services*>(f16.get()));
    }
}

// Covers what a keeping format must leave alone and what it must renew. CFormatParams keeps by
// default: the second format relies on that, and only the third turns it off.
TEST(FatFormat, KeepPreservesCodeJumpAndOemName) {
    FatTestDrive d(200000);
    CFormatParams first(0);
    first.setLabel("ONE");
    ASSERT_EQ(formatDrive(d, first), ZYK_OK);
    // Another system's code and names on the drive.
    std::vector<BYTE> s0 = readSectors(d, 0, 1);
    // The 400 bytes end before the partition table at 446, so the entry written by the first
    // format stays valid and the volume can still be found.
    std::memset(s0.data(), 0x90, 400);
    ASSERT_EQ(d.io->write(nullptr, s0.data(), 0, 1), ZYK_OK);
    std::vector<BYTE> boot = readSectors(d, 32, 1);
    // Byte 1 is the target of the jump and bytes 3 to 10 are the OEM name. The code written from
    // byte 64 begins after the FAT16 parameter fields, which end at 61, so the volume's
    // description is untouched.
    boot[1] = 0x3E;
    std::memcpy(&boot[3], "OTHER1.0", 8);
    std::memset(&boot[64], 0xCC, 100);
    ASSERT_EQ(d.io->write(nullptr, boot.data(), 32, 1), ZYK_OK);

    CFormatParams keep(0);
    keep.setLabel("TWO");
    ASSERT_EQ(formatDrive(d, keep), ZYK_OK);
    const std::vector<BYTE> s0After = readSectors(d, 0, 1);
    EXPECT_EQ(std::memcmp(s0After.data(), s0.data(), 400), 0);
    const std::vector<BYTE> bootAfter = readSectors(d, 32, 1);
    EXPECT_EQ(bootAfter[1], 0x3E);
    EXPECT_EQ(std::string((const char*)&bootAfter[3], 8), "OTHER1.0");
    EXPECT_EQ(bootAfter[64], 0xCC);
    // The label at 43 and the serial at 39 belong to the new volume, so they change even when the
    // code around them is kept.
    EXPECT_EQ(std::string((const char*)&bootAfter[43], 11), "TWO        ");
    EXPECT_NE(le32(&bootAfter[39]), le32(&boot[39])); // a new serial

    CFormatParams fresh(0);
    fresh.setKeep(false);
    ASSERT_EQ(formatDrive(d, fresh), ZYK_OK);
    // With keeping off, the builder's own code and OEM name replace the foreign ones.
    EXPECT_EQ(readSectors(d, 0, 1)[0], 0xFA);
    EXPECT_EQ(std::string((const char*)readSectors(d, 32, 1).data() + 3, 8), "ZYK01.02");
}

TEST(FatFormat, ProgressAddsUpOnALargeFat) {
    FatTestDrive d(70000000);
    SumProgress p;
    ASSERT_EQ(formatDrive(d, CFormatParams(0), 0, &p), ZYK_OK);
    EXPECT_GE(p.calls, 90); // one per percent, not one at the end
    // Only 98 and 99 pass, a tighter range than in the test over the drive sizes, which accepts 91
    // and up.
    EXPECT_GE(p.sum, 98);
    EXPECT_LT(p.sum, 100);
}

TEST(FatFormat, RefusesWhatCannotHoldAFileSystem) {
    FatTestDrive d(2048);
    CFormatParams p(1);
    // The first number is the heads and the second the start sector. Starting at 2040 leaves 8
    // sectors on a drive of 2048, and 4000 lies beyond its end. Zero heads are refused too, as is
    // start 0, where the partition would cover its own table.
    p.setGeometry(16, 2040);
    EXPECT_EQ(formatDrive(d, p, 1), ZYK_WRONG_PARAMETERS);
    p.setGeometry(16, 4000);
    EXPECT_EQ(formatDrive(d, p, 1), ZYK_WRONG_PARAMETERS);
    p.setGeometry(0, 63);
    EXPECT_EQ(formatDrive(d, p, 1), ZYK_WRONG_PARAMETERS);
    p.setGeometry(16, 0);
    EXPECT_EQ(formatDrive(d, p, 1), ZYK_WRONG_PARAMETERS);
    // All four refusals must come before the first write, so a wrong parameter costs no data.
    EXPECT_EQ(d.io->writes, 0u);
    CDeviceHandle h = makeHandle();
    std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, 1, 0, d.io.get()));
    ASSERT_TRUE(fat);
    EXPECT_EQ(fat->format(CFormatParams(1), nullptr, 4), ZYK_WRONG_PARAMETERS);
    // The smallest drive of the family takes a FAT12 volume.
    p.setGeometry(16, 63);
    // The volume gets 2048 - 63 = 1985 sectors.
    EXPECT_EQ(formatDrive(d, p, 1), ZYK_OK);
    expectClean(d.extract(63, 2048 - 63));
}

TEST(FatFormat, EmptyLabelWritesNoEntryAndLabelsReadBack) {
    FatTestDrive d(100000);
    CFormatParams p(0);
    p.setLabel("");
    ASSERT_EQ(formatDrive(d, p), ZYK_OK);
    CDeviceHandle h = makeHandle();
    std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, 0, 0, d.io.get()));
    // Room for the 11 characters of a FAT label and the terminator. Neither array is initialised,
    // so getLabels has to end the text even when it returns an error, as the check of the empty
    // boot label shows.
    char bootLabel[12], dirLabel[12];
    EXPECT_EQ(fat->getLabels(bootLabel, dirLabel, 0), ZYK_WRONG_PARAMETERS); // no label entry
    EXPECT_STREQ(bootLabel, "");

    // The root has no label entry yet, so this call has to create one rather than change one.
    ASSERT_EQ(fat->setLabels("NEWNAME", "NEWNAME", 0), ZYK_OK);
    ASSERT_EQ(fat->getLabels(bootLabel, dirLabel, 0), ZYK_OK);
    // Labels come back padded with blanks to 11 characters: 7 letters and 4 blanks.
    EXPECT_STREQ(bootLabel, "NEWNAME    ");
    EXPECT_STREQ(dirLabel, "NEWNAME    ");
    DWORD serial = 0;
    ASSERT_EQ(fat->getSerial(serial, 0), ZYK_OK);
    // The serial is compared with the raw bytes at offset 39 of the boot sector, so a value merely
    // remembered by the builder would not do.
    EXPECT_EQ(serial, le32(readSectors(d, 32, 1).data() + 39));
    const std::string part = d.extract(32, 100000 - 32);
    expectClean(part);
    EXPECT_NE(runTool("MTOOLS_SKIP_CHECK=1 mdir -i '" + part + "' ::").output.find("is NEWNAME"),
              std::string::npos);
}

TEST(FatFormat, SetLabelsLeavesAFileInTheFirstEntry) {
    FatTestDrive d(20000);
    CFormatParams p(0);
    p.setLabel("");
    ASSERT_EQ(formatDrive(d, p), ZYK_OK);
    CDeviceHandle h = makeHandle();
    std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, 0, 0, d.io.get()));
    ASSERT_TRUE(fat);
    std::unique_ptr<CFatServices> probe(CFatServices::createFatServices(h, 0, 0, d.io.get()));
    const CFatLayout l = probe->planLayout(20000 - 32);
    // The root directory follows the 32 sectors before the partition, one reserved sector and two
    // FATs. The plan supplies the FAT size, since it depends on the size of the volume.
    const DWORD root = 32 + 1 + 2 * l.fatSize;
    std::vector<BYTE> dir = readSectors(d, root, 1);
    // Makes the first root entry an ordinary file: an 8.3 name followed by attribute 0x20, where a
    // label entry has 0x08.
    std::memcpy(dir.data(), "README  TXT\x20", 12);
    ASSERT_EQ(d.io->write(nullptr, dir.data(), root, 1), ZYK_OK);
    // A null text leaves that label alone, so only the root entry is asked for. It is refused
    // because a file holds the place, and the next check shows that the entry was not overwritten.
    EXPECT_EQ(fat->setLabels(nullptr, "LABEL", 0), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(std::string((const char*)readSectors(d, root, 1).data(), 11), "README  TXT");
}

namespace {

struct ShortHeadCase {
    const char* name;
    BYTE heads;
    WORD start;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would show the raw bytes of the case.
void PrintTo(const ShortHeadCase& c, std::ostream* os) {
    *os << c.name;
}

class FatFormatEndHeadZero : public ::testing::TestWithParam<ShortHeadCase> {};

} // namespace

// With one head, or a partition shorter than one head's span, the entry's end head is 0:
// the builder's own entry must still be taken for a partition by the label and serial
// queries and by a later format that keeps the drive's sectors.
TEST_P(FatFormatEndHeadZero, TheBuildersEntryIsReadBack) {
    const ShortHeadCase& c = GetParam();
    const DWORD total = 40000;
    FatTestDrive d(total);
    CFormatParams p(0);
    p.setGeometry(c.heads, c.start);
    p.setLabel("HEADS");
    ASSERT_EQ(formatDrive(d, p), ZYK_OK);
    // Byte 5 of the entry is the end head. With one head it can only be 0; the check stops the
    // test if a change in the geometry sums means a case no longer has the property it was chosen
    // for.
    ASSERT_EQ(readSectors(d, 0, 1)[446 + 5], 0) << "the case must give an end head of 0";

    CDeviceHandle h = makeHandle();
    std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, 0, 0, d.io.get()));
    ASSERT_TRUE(fat);
    char bootLabel[12], dirLabel[12];
    ASSERT_EQ(fat->getLabels(bootLabel, dirLabel, 0), ZYK_OK);
    EXPECT_STREQ(bootLabel, "HEADS      ");
    EXPECT_STREQ(dirLabel, "HEADS      ");
    DWORD serial = 0;
    ASSERT_EQ(fat->getSerial(serial, 0), ZYK_OK);
    EXPECT_EQ(serial, le32(readSectors(d, c.start, 1).data() + 39));

    // A keeping format finds the volume valid and keeps its OEM name.
    std::vector<BYTE> boot = readSectors(d, c.start, 1);
    // Puts in a foreign OEM name. Had the next format not recognised the partition, it would have
    // written its own name here.
    std::memcpy(&boot[3], "OTHER1.0", 8);
    ASSERT_EQ(d.io->write(nullptr, boot.data(), c.start, 1), ZYK_OK);
    ASSERT_EQ(formatDrive(d, p), ZYK_OK);
    EXPECT_EQ(std::string((const char*)readSectors(d, c.start, 1).data() + 3, 8), "OTHER1.0");
    expectClean(d.extract(c.start, total - c.start));
}

INSTANTIATE_TEST_SUITE_P(Geometries, FatFormatEndHeadZero,
                         ::testing::Values(ShortHeadCase{"OneHead", 1, 63},
                                           ShortHeadCase{"ShortPartition", 2, 20100}),
                         [](const ::testing::TestParamInfo<ShortHeadCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(FatFormat, TheTypeIsDecidedOnThePartitionTheCallersStartGives) {
    // A FAT32 entry on a drive whose partition after the first track just holds FAT32; the
    // caller's later start leaves a partition only FAT16 can use.
    const DWORD total = 67500;
    const WORD start = 2000;
    // The numbers have to be right for the test to mean anything. The later start leaves 67500 -
    // 2000 = 65500 sectors, fewer than the 65525 clusters FAT32 needs, whereas 67500 - 63 = 67437
    // is enough.
    ASSERT_TRUE(CFat32Services::layoutFor(total - 63).isValid());
    ASSERT_FALSE(CFat32Services::layoutFor(total - start).isValid());
    ASSERT_TRUE(CFat16Services::layoutFor(total - start).isValid());
    FatTestDrive d(total);
    std::vector<BYTE> s0(512, 0);
    BYTE* e = &s0[446];
    e[0] = 0x80;
    e[4] = 0x0B;
    e[5] = 3;
    e[8] = 63;
    s0[510] = 0x55;
    s0[511] = 0xAA;
    ASSERT_EQ(d.io->write(nullptr, s0.data(), 0, 1), ZYK_OK);
    CDeviceHandle h = makeHandle();
    std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, 0, 0, d.io.get()));
    ASSERT_TRUE(dynamic_cast<CFat32Services*>(fat.get()));
    CFormatParams p(0);
    p.setGeometry(16, start);
    p.setLabel("MOVED");
    // The builder was made for FAT32 before the caller's start was known, so format itself has to
    // decide again. The volume at sector 2000 must then be FAT16, and the table entry must point
    // to it.
    ASSERT_EQ(fat->format(p, nullptr, 0), ZYK_OK);
    EXPECT_EQ(std::string((const char*)readSectors(d, start, 1).data() + 54, 8), "FAT16   ");
    EXPECT_EQ(le32(readSectors(d, 0, 1).data() + 446 + 8), DWORD(start));
    expectClean(d.extract(start, total - start));
}

namespace {

// For a refused label the two expected texts are not used, as the test returns before it reads
// them.
struct LabelCase {
    const char* name;
    const char* label;
    ZYKStatus status;
    const char* bootLabel; // the 11 bytes of the boot sector's field
    const char* dirLabel;  // the root's label entry, or null when there is none
};

void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.name << " \"" << c.label << '"';
}

class FatLabel : public ::testing::TestWithParam<LabelCase> {};

} // namespace

// Labels a FAT volume cannot hold are refused before anything is written; lower case is
// made upper case; "NO NAME" is the empty label in both places.
TEST_P(FatLabel, WhatIsWrittenPassesTheRealTools) {
    const LabelCase& c = GetParam();
    FatTestDrive d(20000);
    CFormatParams p(0);
    p.setLabel(c.label);
    ASSERT_EQ(formatDrive(d, p), c.status);
    if (c.status != ZYK_OK) {
        // Nothing may be written for a refused label. The drive is then formatted with default
        // parameters only to give setLabels a volume to work on, and each of its two texts is
        // tried alone so that one check cannot hide the other.
        EXPECT_EQ(d.io->writes, 0u);
        // The same text is refused for an existing volume too.
        ASSERT_EQ(formatDrive(d, CFormatParams(0)), ZYK_OK);
        CDeviceHandle h = makeHandle();
        std::unique_ptr<CFatServices> fat(CFatServices::createFatServices(h, 0, 0, d.io.get()));
        EXPECT_EQ(fat->setLabels(c.label, nullptr, 0), ZYK_WRONG_PARAMETERS);
        EXPECT_EQ(fat->setLabels(nullptr, c.label, 0), ZYK_WRONG_PARAMETERS);
        return;
    }
    std::unique_ptr<CFatServices> probe;
    {
        CDeviceHandle h = makeHandle();
        probe.reset(CFatServices::createFatServices(h, 0, 0, d.io.get()));
    }
    // Takes the start from the partition entry instead of assuming it, so the offsets below hold
    // for whatever geometry the drive reports.
    const DWORD start = le32(readSectors(d, 0, 1).data() + 446 + 8);
    const std::vector<BYTE> boot = readSectors(d, start, 1);
    EXPECT_EQ(std::string((const char*)&boot[43], 11), c.bootLabel);
    const CFatLayout l = probe->planLayout(20000 - start);
    const std::vector<BYTE> root = readSectors(d, start + 1 + 2 * l.fatSize, 1);
    if (c.dirLabel != nullptr) {
        EXPECT_EQ(std::string((const char*)root.data(), 11), c.dirLabel);
        // Attribute 0x08 marks the entry as the volume label; without it the same 11 bytes would
        // be a file name.
        EXPECT_EQ(root[11], 0x08);
    } else {
        // A first byte of 0 marks the end of a FAT directory, so the root is empty.
        EXPECT_EQ(root[0], 0) << "no label entry";
    }
    const std::string part = d.extract(start, 20000 - start);
    expectClean(part);
    // With -s mlabel only shows the label, so the image stays as the builder wrote it.
    const std::string shown = runTool("MTOOLS_SKIP_CHECK=1 mlabel -s -i '" + part + "' ::").output;
    if (c.dirLabel != nullptr)
        EXPECT_NE(shown.find(std::string("Volume label is ") + c.dirLabel), std::string::npos) << shown;
    else
        EXPECT_NE(shown.find("has no label"), std::string::npos) << shown;
}

// Accepted texts are padded to 11 characters: the ten of "A-B_C!#$%&" get one blank. "no name" is
// made upper case first and so counts as the empty label as well. The refused rows cover a star, a
// dot, a question mark, a control character and a blank in front, while blanks at the end are
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Texts, FatLabel,
    ::testing::Values(LabelCase{"Plain", "PLAIN LABEL", ZYK_OK, "PLAIN LABEL", "PLAIN LABEL"},
                      LabelCase{"LowerCase", "lower", ZYK_OK, "LOWER      ", "LOWER      "},
                      LabelCase{"TrailingBlanks", "TRAIL   ", ZYK_OK, "TRAIL      ", "TRAIL      "},
                      LabelCase{"Punctuation", "A-B_C!#$%&", ZYK_OK, "A-B_C!#$%& ", "A-B_C!#$%& "},
                      LabelCase{"NoName", "NO NAME", ZYK_OK, "NO NAME    ", nullptr},
                      LabelCase{"NoNameLowerCase", "no name", ZYK_OK, "NO NAME    ", nullptr},
                      LabelCase{"Empty", "", ZYK_OK, "NO NAME    ", nullptr},
                      LabelCase{"Star", "A*B", ZYK_WRONG_PARAMETERS, "", nullptr},
                      LabelCase{"LeadingBlank", " LEAD", ZYK_WRONG_PARAMETERS, "", nullptr},
                      LabelCase{"Dot", "A.B", ZYK_WRONG_PARAMETERS, "", nullptr},
                      LabelCase{"Question", "WHY?", ZYK_WRONG_PARAMETERS, "", nullptr},
                      LabelCase{"Control", "TAB\tX", ZYK_WRONG_PARAMETERS, "", nullptr}),
    [](const ::testing::TestParamInfo<LabelCase>& i) { return std::string(i.param.name); });
