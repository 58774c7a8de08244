// The FAT32 pieces of the FAT builder.
#pragma once

#include "FatServices.h"

namespace zyk {

// Fills the base class's hooks for FAT32. The size calculations are static, so a layout can be
// worked out without a device or an object; planLayout gives the same result to callers that know
// only the base class.
class CFat32Services : public CFatServices {
public:
    CFat32Services(CDeviceHandle& device, CSectorIO* io);

    static CFatLayout layoutFor(DWORD partitionSectors);
    CFatLayout planLayout(DWORD partitionSectors) const override { return layoutFor(partitionSectors); }
    static BYTE clusterSizeFor(DWORD partitionSectors);

protected:
    CBootSector* newBootSector() const override;
    const BYTE* mbrTemplate() const override;
    BYTE partitionType(DWORD partitionSectors) const override;
    int firstFatBytes(BYTE* buffer, int fatBits) const override;
    void fatParams(DWORD partitionSectors, int& fatBits, BYTE& sectorsPerCluster) const override;
};

} // namespace zyk
