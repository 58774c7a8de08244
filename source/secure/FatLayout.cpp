/*
 * Works out how many sectors each of two equal FATs needs and how many clusters that leaves.
 * fatLayoutFor takes the fixed regions off the partition, fatSizeFor settles the FAT size, and
 * isValid judges the outcome. A partition that is too small yields zero clusters instead of an
 * error, so callers must ask isValid before using a layout.
 */
#include "FatLayout.h"

namespace zyk {

namespace {

const WORD FAT16_RESERVED = 1;
const DWORD FAT16_ROOT_SECTORS = 32; // 512 entries of 32 bytes
const WORD FAT32_RESERVED = 32;

} // namespace

bool CFatLayout::isValid() const {
    if (clusters == 0 || sectorsPerCluster == 0 || fatSize == 0)
        return false;
    // A sector holds 4096 bits, so 98 sectors of FAT16 give 25088 entries; two of them are
    // reserved, hence the + 2 below.
    const unsigned long long entries = (unsigned long long)fatSize * 4096u / (unsigned)fatBits;
    if (entries < (unsigned long long)clusters + 2)
        return false;
    switch (fatBits) {
    case 12:
        return clusters <= FAT12_MAX_CLUSTERS;
    case 16:
        return clusters > FAT12_MAX_CLUSTERS && clusters <= FAT16_MAX_CLUSTERS;
    case 32:
        return clusters > FAT16_MAX_CLUSTERS && clusters <= 0x0FFFFFF5u;
    default:
        return false;
    }
}

DWORD fatSectorsFor(DWORD x, DWORD c, int b) {
    const DWORD bits = (x / c + 2) * (DWORD)b;
    return (bits + 4095) / 4096;
}

DWORD fatSizeFor(DWORD d, DWORD c, int b) {
    DWORD fat = fatSectorsFor(d, c, b);
    if (d == 0)
        return fat;
    if (2 * fat > d)
        return fat;
    DWORD data = d - 2 * fat;
    DWORD s;
    // At most two rounds: the first estimate counts the FATs' own sectors as data, the
    // second takes them off again; the result always covers what remains.
    do {
        // For d 100000, c 4 and b 16 the first estimate is 98, data becomes 99804, and this gives
        // 98 again, so s equals d and the loop ends.
        fat = fatSectorsFor(data, c, b);
        s = data + 2 * fat;
        if (s != d) {
            if (2 * fat > d)
                return fat;
            data = d - 2 * fat;
        }
    } while (s < d);
    return fat;
}

CFatLayout fatLayoutFor(DWORD partitionSectors, int fatBits, BYTE sectorsPerCluster) {
    CFatLayout l;
    l.fatBits = fatBits;
    l.sectorsPerCluster = sectorsPerCluster;
    l.reservedSectors = fatBits == 32 ? FAT32_RESERVED : FAT16_RESERVED;
    l.rootSectors = fatBits == 32 ? 0 : FAT16_ROOT_SECTORS;
    if (sectorsPerCluster == 0)
        return l;
    const DWORD overhead = l.reservedSectors + l.rootSectors;
    if (partitionSectors <= overhead)
        return l;
    const DWORD d = partitionSectors - overhead;
    l.fatSize = fatSizeFor(d, sectorsPerCluster, fatBits);
    if (2ull * l.fatSize >= d)
        return l;
    l.clusters = (d - 2 * l.fatSize) / sectorsPerCluster;
    return l;
}

} // namespace zyk
