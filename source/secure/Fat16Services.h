// The FAT12 and FAT16 pieces of the FAT builder.
#pragma once

#include "FatServices.h"

namespace zyk {

class CFat16Services : public CFatServices {
public:
    CFat16Services(CDeviceHandle& device, CSectorIO* io);

    // The tiers' FAT width and cluster size, moved to FAT16 where FAT12 would get 4085 or
    // more clusters (and to a smaller cluster where FAT16 would then get too few).
    static CFatLayout layoutFor(DWORD partitionSectors);
    // The tiers alone, by partition size.
    static void tierFor(DWORD partitionSectors, int& fatBits, BYTE& sectorsPerCluster);
    CFatLayout planLayout(DWORD partitionSectors) const override { return layoutFor(partitionSectors); }

protected:
    CBootSector* newBootSector() const override;
    const BYTE* mbrTemplate() const override;
    BYTE partitionType(DWORD partitionSectors) const override;
    int firstFatBytes(BYTE* buffer, int fatBits) const override;
    void fatParams(DWORD partitionSectors, int& fatBits, BYTE& sectorsPerCluster) const override;
};

} // namespace zyk
