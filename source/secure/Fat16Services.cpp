/*
 * Chooses the FAT width, cluster size, partition type and first FAT bytes for small volumes, all
 * sizes being in sectors. A size tier gives the first guess and the cluster count corrects it,
 * since readers tell FAT12 from FAT16 by that count. fatParams and planLayout both go through
 * layoutFor, so they agree.
 */
#include "Fat16Services.h"

#include "BootTemplates.h"

namespace zyk {

CFat16Services::CFat16Services(CDeviceHandle& device, CSectorIO* io) : CFatServices(device, io) {}

CBootSector* CFat16Services::newBootSector() const {
    return new CFat16BootSector();
}

const BYTE* CFat16Services::mbrTemplate() const {
    return fat16MbrTemplate();
}

BYTE CFat16Services::partitionType(DWORD s) const {
    if (s < 32680)
        return 0x01;
    if (s <= 0xFFFF)
        return 0x04;
    if (s < 0x3FFFD)
        return 0x06;
    return 0x0E;
}

// Fills the two reserved entries, 3 bytes at 12 bits each or 4 at 16; F8 is the media byte.
int CFat16Services::firstFatBytes(BYTE* buffer, int fatBits) const {
    buffer[0] = 0xF8;
    buffer[1] = 0xFF;
    buffer[2] = 0xFF;
    if (fatBits != 16)
        return 3;
    buffer[3] = 0xFF;
    return 4;
}

void CFat16Services::tierFor(DWORD s, int& fatBits, BYTE& c) {
    fatBits = 16;
    if (s <= 0x4000) {
        fatBits = 12;
        c = 4;
    } else if (s <= 0x8000) {
        fatBits = 12;
        c = 8;
    } else if (s <= 0x10000) {
        // FAT16 starts again at one sector per cluster, then doubles with the size to stay within
        // 16 bits: 0x20000 / 2 is 65536, less what the FATs and root directory take.
        c = 1;
    } else if (s <= 0x20000) {
        c = 2;
    } else if (s <= 0x40000) {
        c = 4;
    } else if (s <= 0x80000) {
        c = 8;
    } else if (s <= 0x100000) {
        c = 16;
    } else if (s <= 0x200000) {
        c = 32;
    } else {
        c = 64;
    }
}

void CFat16Services::fatParams(DWORD s, int& fatBits, BYTE& c) const {
    const CFatLayout l = layoutFor(s);
    fatBits = l.fatBits;
    c = l.sectorsPerCluster;
}

CFatLayout CFat16Services::layoutFor(DWORD s) {
    int bits;
    BYTE c;
    tierFor(s, bits, c);
    CFatLayout l = fatLayoutFor(s, bits, c);
    if (bits == 12 && l.clusters > FAT12_MAX_CLUSTERS) {
        // Just below 0x8000 sectors the tier gives a FAT12 cluster count no reader takes as
        // FAT12; the count makes the volume FAT16, with smaller clusters if need be.
        l = fatLayoutFor(s, 16, c);
        // The wider FAT entries take more sectors, which can push the count back to 4084 or fewer;
        // going from 8 to 4 sectors per cluster roughly doubles it.
        while (!l.isValid() && c > 1 && l.clusters <= FAT12_MAX_CLUSTERS) {
            c = BYTE(c / 2);
            l = fatLayoutFor(s, 16, c);
        }
    }
    return l;
}

} // namespace zyk
