// The on-disk records and the layout arithmetic of the FAT builder, without a drive.
#include "BootSector.h"
#include "BootTemplates.h"
#include "Fat16Services.h"
#include "Fat32Services.h"
#include "FatDirEntry.h"
#include "FatLayout.h"
#include "MasterBootRecord.h"
#include "VolumeSerial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace zyk;

namespace {

// Widens each byte before shifting, so a top byte of 0x80 or more does not shift into the sign bit
// of an int.
DWORD le32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
WORD le16(const BYTE* p) {
    return WORD(p[0] | p[1] << 8);
}

} // namespace

TEST(FatLayout, PartitionEntryOfAMillionSectors) {
    CMasterBootRecord mbr;
    // Sectors per track, heads, the start sector, the type and the slot follow the two sizes.
    // 999937 plus the start 63 fills the 1000000 sectors exactly.
    mbr.setEntry(true, 999937, 1000000, 63, 16, 63, 0x0E, 0);
    const BYTE* e = mbr.entry(0);
    EXPECT_EQ(e[0], 0x80);
    // LBA 63 is one whole track of 63 sectors, so it falls on head 1 of cylinder 0, and sectors
    // count from 1.
    EXPECT_EQ(e[1], 1);    // start head
    EXPECT_EQ(e[2], 1);    // start sector
    EXPECT_EQ(e[3], 0);    // start cylinder
    EXPECT_EQ(e[4], 0x0E); // type
    EXPECT_EQ(e[5], 15);   // end head: 999937 / 62500
    EXPECT_EQ(e[6], 0xFF); // 63 with cylinder bits 0xC0 (991 = 0x3DF)
    // The low eight bits of cylinder 991. The two high bits share the byte before with the sector
    // number.
    EXPECT_EQ(e[7], 0xDF);
    EXPECT_EQ(le32(e + 8), 63u);
    EXPECT_EQ(le32(e + 12), 999937u);
    EXPECT_EQ(mbr.bytes()[510], 0x55);
    EXPECT_EQ(mbr.bytes()[511], 0xAA);
    EXPECT_EQ(mbr.checkEntry(0), ZYK_OK);
    DWORD lba = 0;
    EXPECT_EQ(mbr.entryStart(0, lba), ZYK_OK);
    EXPECT_EQ(lba, 63u);
}

TEST(FatLayout, EntryChecks) {
    CMasterBootRecord mbr;
    mbr.setEntry(false, 1000, 1063, 63, 16, 63, 0x01, 1);
    EXPECT_EQ(mbr.entry(1)[0], 0);
    EXPECT_EQ(mbr.checkEntry(1), ZYK_OK);
    // An end head of 0 fails the check even with a type byte.
    BYTE* raw = mbr.bytes() + CMasterBootRecord::TABLE_OFFSET + 2 * 16;
    raw[4] = 0x06;
    EXPECT_EQ(mbr.checkEntry(2), ZYK_WRONG_PARAMETERS);
    // A zero end head is enough for a refusal by itself, so it goes away before the first byte is
    // spoiled.
    raw[5] = 3;
    raw[0] = 0x01; // neither 0x80 nor 0
    EXPECT_EQ(mbr.checkEntry(2), ZYK_WRONG_PARAMETERS);
    // The table has slots 0 to 3. An index on either side is refused with the same code as bad
    // contents.
    EXPECT_EQ(mbr.checkEntry(4), ZYK_WRONG_PARAMETERS);
    EXPECT_EQ(mbr.checkEntry(-1), ZYK_WRONG_PARAMETERS);
    // Slot 1 passed its check above, so the refusal that follows comes from the clearing.
    mbr.clearEntry(1);
    EXPECT_EQ(mbr.checkEntry(1), ZYK_WRONG_PARAMETERS);
}

TEST(FatLayout, StartZeroPlacesThePartitionAfterTheFirstTrack) {
    CMasterBootRecord mbr;
    // A start of 0 asks for the default place. The first track is taken off the size, 1000000 - 63
    // = 999937, so the partition still ends within the drive.
    mbr.setEntry(true, 1000000, 1000000, 63, 16, 0, 0x0E, 0);
    EXPECT_EQ(le32(mbr.entry(0) + 8), 63u);
    EXPECT_EQ(le32(mbr.entry(0) + 12), 1000000u - 63);
}

TEST(FatLayout, PartitionTypesOfTheFatFamilies) {
    EXPECT_EQ(CMasterBootRecord::fatTypeOfPartitionType(0x01), 1);
    EXPECT_EQ(CMasterBootRecord::fatTypeOfPartitionType(0x04), 1);
    EXPECT_EQ(CMasterBootRecord::fatTypeOfPartitionType(0x06), 1);
    EXPECT_EQ(CMasterBootRecord::fatTypeOfPartitionType(0x0E), 1);
    EXPECT_EQ(CMasterBootRecord::fatTypeOfPartitionType(0x0B), 2);
    // 0 covers foreign types, 0x0C and an empty slot alike, so a caller cannot read it as "slot
    // unused".
    EXPECT_EQ(CMasterBootRecord::fatTypeOfPartitionType(0x0C), 0);
    EXPECT_EQ(CMasterBootRecord::fatTypeOfPartitionType(0x83), 0);
    EXPECT_EQ(CMasterBootRecord::fatTypeOfPartitionType(0), 0);
}

// partition is the input in sectors; the rest is the expected answer. fatSize counts the sectors
// of one FAT copy, of which a volume has two.
struct LayoutRow {
    DWORD partition;
    int fatBits;
    int sectorsPerCluster;
    DWORD fatSize; // 0: not checked
};

TEST(FatLayout, FatLayoutsByPartitionSize) {
    // Overhead is 1 reserved sector, 32 of root directory and two FATs. For 32736 that is 1 + 32 +
    // 24 = 57, and 32679 / 8 gives 4084 clusters, the most FAT12 may have. For 32747 FAT12 would
    // give 4086, so FAT16 takes over: 1 + 32 + 32 = 65 leaves 4085, the fewest FAT16 may have.
    const LayoutRow rows[] = {
        {15937, 12, 4, 12},     // the tier's FAT12 with 4 sectors per cluster
        {32736, 12, 8, 12},     // 4084 clusters: still FAT12
        {32747, 16, 8, 16},     // the tier's FAT12 would get 4086 clusters
        {32740, 16, 4, 32},     // FAT12 at 4085 and FAT16 at 4084 with 8: smaller clusters
        {999937, 16, 16, 245},  //
        {0xFFFF, 16, 1, 254},   //
        {4194241, 16, 64, 256}, // 65526 clusters: too many for FAT16 (see FatServices)
    };
    for (const LayoutRow& r : rows) {
        SCOPED_TRACE(r.partition);
        const CFatLayout l = CFat16Services::layoutFor(r.partition);
        EXPECT_EQ(l.fatBits, r.fatBits);
        EXPECT_EQ(l.sectorsPerCluster, r.sectorsPerCluster);
        if (r.fatSize) {
            EXPECT_EQ(l.fatSize, r.fatSize);
        }
        // The last row is refused, yet its fields are filled in, so callers must ask isValid()
        // before they use a layout.
        EXPECT_EQ(l.isValid(), r.partition != 4194241);
    }
}

TEST(FatLayout, EveryLayoutCoversItsClusters) {
    // Sweep the sizes around every tier change of both families.
    const DWORD edges[] = {0x4000,   0x8000,   0x10000,  0x20000,   0x40000,   0x80000,  0x81FFF,
                           0x100000, 0x200000, 0x400000, 0x1000000, 0x2000000, 0x4000000};
    for (DWORD edge : edges) {
        for (DWORD s = edge - 300; s < edge + 300; ++s) {
            for (const CFatLayout& l : {CFat16Services::layoutFor(s), CFat32Services::layoutFor(s)}) {
                // Each family serves only part of the range, so a refusal by one of them is no
                // failure here.
                if (!l.isValid())
                    continue;
                const DWORD overhead = l.reservedSectors + l.rootSectors + 2 * l.fatSize;
                ASSERT_GE(s, overhead + l.clusters * l.sectorsPerCluster) << s;
                // A FAT sector has 4096 bits, and the first two FAT entries belong to no cluster.
                // The product comes before the division because 4096 / 12 is not whole: 12 sectors
                // of FAT12 hold exactly 4096 entries. The upper bound below leaves a slack of 1024
                // entries, which is 4 sectors of a FAT16 or 8 of a FAT32.
                ASSERT_GE((unsigned long long)l.fatSize * 4096 / l.fatBits, l.clusters + 2ull) << s;
                // Not wasteful: one sector less would not do.
                ASSERT_LT((unsigned long long)(l.fatSize - 1) * 4096 / l.fatBits, l.clusters + 2ull + 2 * 512)
                    << s;
            }
            // Either family gives a valid volume at every size a drive of the family has.
            if (s > 0x4000) {
                // Near 0x400000 FAT16 reaches its cluster limit even with 64 sectors per cluster,
                // and FAT32 has to take over without a gap.
                ASSERT_TRUE(CFat16Services::layoutFor(s).isValid() || CFat32Services::layoutFor(s).isValid())
                    << s;
            }
        }
    }
}

TEST(FatLayout, Fat32CountsItsOwnOverhead) {
    // 32 reserved sectors and no fixed root directory.
    const CFatLayout l = CFat32Services::layoutFor(8388576);
    EXPECT_EQ(l.sectorsPerCluster, 8);
    EXPECT_EQ(l.reservedSectors, 32);
    EXPECT_EQ(l.rootSectors, 0u);
    // The division drops the sectors left over after the last whole cluster.
    EXPECT_EQ(l.clusters, (8388576 - 32 - 2 * l.fatSize) / 8);
    EXPECT_TRUE(l.isValid());
    EXPECT_EQ(CFat32Services::clusterSizeFor(0x81FFF), 1);
    // The very next size jumps from 1 sector per cluster straight to 8.
    EXPECT_EQ(CFat32Services::clusterSizeFor(0x82000), 8);
    EXPECT_EQ(CFat32Services::clusterSizeFor(0x1000000), 16);
    EXPECT_EQ(CFat32Services::clusterSizeFor(0x2000000), 32);
    EXPECT_EQ(CFat32Services::clusterSizeFor(0x4000000), 64);
    // Below 65525 clusters a FAT32 volume is not valid.
    EXPECT_FALSE(CFat32Services::layoutFor(66000).isValid());
    // With one sector per cluster, 32 reserved sectors and about 1080 for both FATs leave some
    // 68900 clusters. The same sum for 66000 ends near 64900, below the limit.
    EXPECT_TRUE(CFat32Services::layoutFor(70000).isValid());
}

TEST(FatLayout, TooSmallPartitionsHaveNoLayout) {
    // 33 sectors are used up by the boot sector and root directory, and 35 by adding two FATs of
    // one sector, with no cluster left. The result must be an invalid layout, not a wrapped-around
    // count.
    for (DWORD s : {0u, 1u, 33u, 34u, 35u}) {
        EXPECT_FALSE(CFat16Services::layoutFor(s).isValid()) << s;
        EXPECT_FALSE(CFat32Services::layoutFor(s).isValid()) << s;
    }
    EXPECT_TRUE(CFat16Services::layoutFor(100).isValid());
}

TEST(FatLayout, Fat16BootSectorFields) {
    CFat16BootSector b;
    // The template brings the jump and the code; fill() then writes the volume's fields over it,
    // so the order matters.
    b.setRaw(fat16BootTemplate());
    CBootSectorFields f;
    f.fatBits = 16;
    f.sectorsPerCluster = 16;
    f.fatSize = 245;
    f.partitionSectors = 999937;
    f.sectorsPerTrack = 63;
    f.heads = 16;
    f.start = 63;
    f.label = "ZONE";
    b.fill(f);
    const BYTE* s = b.bytes();
    // The jump skips 0x3C bytes after its own two, which lands on offset 62, where bootCode() must
    // point.
    EXPECT_EQ(std::memcmp(s, "\xEB\x3C\x90ZYK01.02", 11), 0);
    EXPECT_EQ(le16(s + 11), 512);
    EXPECT_EQ(s[13], 16);
    EXPECT_EQ(le16(s + 14), 1);
    EXPECT_EQ(s[16], 2);
    // 512 root entries of 32 bytes make the 32 root sectors of the layout.
    EXPECT_EQ(le16(s + 17), 512);
    // 999937 does not fit 16 bits, so this field is 0 and the size stands at offset 32.
    EXPECT_EQ(le16(s + 19), 0);
    EXPECT_EQ(s[21], 0xF8);
    EXPECT_EQ(le16(s + 22), 245);
    EXPECT_EQ(le16(s + 24), 63);
    EXPECT_EQ(le16(s + 26), 16);
    EXPECT_EQ(le32(s + 28), 63u);
    EXPECT_EQ(le32(s + 32), 999937u);
    EXPECT_EQ(s[36], 0x80);
    EXPECT_EQ(s[38], 0x29);
    EXPECT_EQ(std::string((const char*)s + 43, 11), "ZONE       ");
    EXPECT_EQ(std::string((const char*)s + 54, 8), "FAT16   ");
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
    EXPECT_TRUE(b.isFatType());
    DWORD start, fat, total;
    WORD reserved;
    // Three of the four results are DWORDs, so a swapped order would still compile; the distinct
    // values below catch it.
    b.geometry(start, reserved, fat, total);
    EXPECT_EQ(start, 63u);
    EXPECT_EQ(reserved, 1);
    EXPECT_EQ(fat, 245u);
    EXPECT_EQ(total, 999937u);
    // The serial differs from run to run, so it is compared only with its own field.
    EXPECT_EQ(b.serial(), le32(s + 39));
    // The code the jump lands on.
    EXPECT_EQ(b.bootCode(), b.bytes() + 62);
    EXPECT_EQ(b.bootCode()[0], 0xFA);
}

TEST(FatLayout, SmallFat16StoresItsSizeInTheShortField) {
    CFat16BootSector b;
    CBootSectorFields f;
    f.partitionSectors = 0xFFFF;
    b.fill(f);
    EXPECT_EQ(le16(b.bytes() + 19), 0xFFFF);
    EXPECT_EQ(le32(b.bytes() + 32), 0u);
    // Refilling the same object must also zero the short field, or the old 0xFFFF would contradict
    // the new size.
    f.partitionSectors = 0x10000;
    b.fill(f);
    EXPECT_EQ(le16(b.bytes() + 19), 0);
    EXPECT_EQ(le32(b.bytes() + 32), 0x10000u);
}

TEST(FatLayout, Fat32BootSectorFields) {
    CFat32BootSector b;
    b.setRaw(fat32BootTemplate());
    CBootSectorFields f;
    f.fatBits = 32;
    f.sectorsPerCluster = 8;
    f.fatSize = 8177;
    f.partitionSectors = 8388576;
    f.sectorsPerTrack = 32;
    f.heads = 64;
    f.start = 32;
    f.label = "ABCDEFGHIJKLMN"; // only 11 characters count
    b.fill(f);
    const BYTE* s = b.bytes();
    EXPECT_EQ(std::memcmp(s, "\xEB\x58\x90ZYK02.02", 11), 0);
    EXPECT_EQ(le16(s + 14), 32);
    EXPECT_EQ(le16(s + 17), 0);
    EXPECT_EQ(le16(s + 19), 0);
    // A zero 16-bit FAT size sends readers to the 32-bit one at offset 36.
    EXPECT_EQ(le16(s + 22), 0);
    EXPECT_EQ(le32(s + 32), 8388576u);
    EXPECT_EQ(le32(s + 36), 8177u);
    // The root directory is an ordinary cluster chain here and starts at cluster 2, the first one
    // there is.
    EXPECT_EQ(le32(s + 44), 2u);
    EXPECT_EQ(le16(s + 48), 1);
    EXPECT_EQ(le16(s + 50), 6);
    EXPECT_EQ(s[64], 0x80);
    EXPECT_EQ(s[66], 0x29);
    EXPECT_EQ(std::string((const char*)s + 71, 11), "ABCDEFGHIJK");
    EXPECT_EQ(std::string((const char*)s + 82, 8), "FAT32   ");
    EXPECT_TRUE(b.isFatType());
    // 0x58 + 2 = 90: the longer FAT32 fields push the code back by 28 bytes.
    EXPECT_EQ(b.bootCode(), b.bytes() + 90);
    EXPECT_EQ(b.bootCode()[0], 0xFA);
    char label[11];
    EXPECT_TRUE(b.getLabel(label));
    // getLabel() fills 11 bytes without a terminator, so the length must be given.
    EXPECT_EQ(std::string(label, 11), "ABCDEFGHIJK");
}

TEST(FatLayout, KeepLeavesJumpOemMediaAndDrive) {
    CFat16BootSector b;
    BYTE raw[512];
    std::memcpy(raw, fat16BootTemplate(), 512);
    std::memcpy(raw + 3, "OTHEROEM", 8);
    raw[21] = 0xF0;
    raw[36] = 0x81;
    b.setRaw(raw);
    CBootSectorFields f;
    f.keep = true;
    f.partitionSectors = 30000;
    b.fill(f);
    EXPECT_EQ(std::string((const char*)b.bytes() + 3, 8), "OTHEROEM");
    EXPECT_EQ(b.bytes()[21], 0xF0);
    EXPECT_EQ(b.bytes()[36], 0x81);
    // keep spares the bytes above, but the size is still written.
    EXPECT_EQ(le16(b.bytes() + 19), 30000);
}

TEST(FatLayout, EmptyLabelsAreNoName) {
    CFat16BootSector b;
    // The return value tells whether there is a real label; the field gets its placeholder even
    // when the answer is false.
    EXPECT_FALSE(b.setLabel(""));
    EXPECT_EQ(std::string((const char*)b.bytes() + 43, 11), "NO NAME    ");
    char out[11];
    EXPECT_FALSE(b.getLabel(out));
    EXPECT_FALSE(b.setLabel(nullptr));
    EXPECT_FALSE(b.getLabel(out));
    EXPECT_TRUE(b.setLabel("DATA"));
    EXPECT_TRUE(b.getLabel(out));
    EXPECT_EQ(std::string(out, 11), "DATA       ");
    // A field of zeros (never written) reads as no label.
    CFat32BootSector z;
    EXPECT_FALSE(z.getLabel(out));
}

TEST(FatLayout, TypeTextIsCheckedInItsField) {
    CFat16BootSector b16;
    CFat32BootSector b32;
    EXPECT_FALSE(b16.isFatType());
    EXPECT_FALSE(b32.isFatType());
    BYTE raw[512] = {};
    std::memcpy(raw + 54, "FAT12   ", 8);
    b16.setRaw(raw);
    EXPECT_TRUE(b16.isFatType());
    // Replaces only "FAT12", so the field is now "FAT" and five blanks. A search running past its
    // end would find the "16" placed next.
    std::memcpy(raw + 54, "FAT  ", 5);
    std::memcpy(raw + 62, "16", 2); // beyond the 8 bytes of the field
    b16.setRaw(raw);
    EXPECT_FALSE(b16.isFatType());
    std::memcpy(raw + 82, "FAT32   ", 8);
    b32.setRaw(raw);
    EXPECT_TRUE(b32.isFatType());
}

TEST(FatLayout, DirectoryEntryNamesArePaddedWithBlanks) {
    CFatDirEntry e;
    for (int i = 0; i < CFatDirEntry::SIZE; ++i)
        EXPECT_EQ(e.bytes()[i], 0);
    e.setName("LBL");
    e.setVolumeLabel(true);
    EXPECT_EQ(std::string((const char*)e.bytes(), 11), "LBL        ");
    EXPECT_EQ(e.attributes(), 0x08);
    e.setArchive(true);
    e.setHidden(true);
    // 0x08 + 0x20 + 0x02: each setter changes its own bit and leaves the others.
    EXPECT_EQ(e.attributes(), 0x2A);
    e.setVolumeLabel(false);
    EXPECT_EQ(e.attributes(), 0x22);
    e.setName("TWELVE_CHARS");
    EXPECT_EQ(std::string((const char*)e.bytes(), 11), "TWELVE_CHAR");
    // The attributes directly follow the 11 name bytes, so a twelfth character would have
    // overwritten them.
    EXPECT_EQ(e.bytes()[11], 0x22);
}

TEST(FatLayout, SerialsDoNotRepeatWithinASecond) {
    std::set<DWORD> seen;
    for (int i = 0; i < 64; ++i)
        seen.insert(randomVolumeSerial());
    // Allows one chance repeat among the 64 values.
    EXPECT_GE(seen.size(), 63u);
}

TEST(FatLayout, TemplatesHaveCodeTableRoomAndSignatures) {
    for (const BYTE* t : {fat16MbrTemplate(), fat32MbrTemplate()}) {
        EXPECT_EQ(t[0], 0xFA);
        // The partition table and signature lie in this range. They are zero in the template and
        // come with the finished sector.
        for (int i = 436; i < 512; ++i)
            EXPECT_EQ(t[i], 0) << i;
    }
    const BYTE* b16 = fat16BootTemplate();
    const BYTE* b32 = fat32BootTemplate();
    EXPECT_EQ(std::memcmp(b16, "\xEB\x3C\x90", 3), 0);
    EXPECT_EQ(std::memcmp(b32, "\xEB\x58\x90", 3), 0);
    EXPECT_EQ(b16[510], 0x55);
    EXPECT_EQ(b32[511], 0xAA);
    // The message address in each copy of the code points at its own text.
    for (auto [t, at] : {std::pair{b16, 62}, std::pair{b32, 90}}) {
        // The BIOS loads the sector at 0x7C00, and the code holds the absolute address of its
        // message in bytes 13 and 14. As the code sits at 62 in one sector and 90 in the other,
        // each copy needs its own address.
        const unsigned address = t[at + 13] | t[at + 14] << 8;
        // Also keeps the unsigned subtraction below from wrapping.
        ASSERT_GE(address, 0x7C00u + at);
        EXPECT_EQ(std::string((const char*)t + (address - 0x7C00), 4), "This");
    }
}
