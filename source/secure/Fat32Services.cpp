/*
 * Gives the FAT builder its FAT32 values, of which only the cluster size depends on the partition;
 * fatParams and layoutFor both take it from clusterSizeFor and so cannot differ.
 */
#include "Fat32Services.h"

#include "BootTemplates.h"

namespace zyk {

CFat32Services::CFat32Services(CDeviceHandle& device, CSectorIO* io) : CFatServices(device, io) {}

CBootSector* CFat32Services::newBootSector() const {
    return new CFat32BootSector();
}

const BYTE* CFat32Services::mbrTemplate() const {
    return fat32MbrTemplate();
}

BYTE CFat32Services::partitionType(DWORD) const {
    return 0x0B;
}

int CFat32Services::firstFatBytes(BYTE* buffer, int) const {
    // Three entries, low byte first: 0x0FFFFFF8 with the media byte, 0xFFFFFFFF, and 0x0FFFFFFF,
    // which ends the chain of cluster 2. The buffer needs room for 12 bytes.
    static const BYTE first[12] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    for (int i = 0; i < 12; ++i)
        buffer[i] = first[i];
    return 12;
}

BYTE CFat32Services::clusterSizeFor(DWORD s) {
    if (s <= 0x81FFF)
        return 1;
    if (s < 0x1000000)
        return 8;
    if (s < 0x2000000)
        return 16;
    if (s < 0x4000000)
        return 32;
    return 64;
}

void CFat32Services::fatParams(DWORD s, int& fatBits, BYTE& c) const {
    fatBits = 32;
    c = clusterSizeFor(s);
}

CFatLayout CFat32Services::layoutFor(DWORD s) {
    return fatLayoutFor(s, 32, clusterSizeFor(s));
}

} // namespace zyk
