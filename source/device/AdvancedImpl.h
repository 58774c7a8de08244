// The feature object "Advanced API": raw image write and read of the removable-disk volume in
// 32 KB pieces, and two layout queries of generation-5 firmware.
// FIXME: the volume formatting (formatEntry, formatVolume) is not built yet.
#pragma once

#include "ZYKAPIBase.h"
#include "ZYKStatus.h"
#include "win32.h"

#include <istream>
#include <ostream>

namespace zyk {

// Four 32-bit fields; getLayoutInfo sets the second, third and fourth.
struct ZYKLayoutInfo {
    DWORD field1;
    DWORD field2;
    DWORD field3;
    DWORD field4;
};

class CAdvancedImpl : public CZYKAPIBase {
public:
    static constexpr const char* API_NAME = "Advanced API";
    enum { KIND_CD_ONLY = 2 };

    CAdvancedImpl() : CZYKAPIBase(API_NAME) {}
    explicit CAdvancedImpl(CZYKImpl* device) : CZYKAPIBase(API_NAME, device) {}
    CAdvancedImpl(const CAdvancedImpl& other) = default;
    ~CAdvancedImpl() override;

    CZYKAPIBase* clone() const override;

    enum { IMAGE_PIECE = 32768, SECTOR = 512 };

    // The image of a file or of a memory block onto the volume from `firstSector` on. 100 for
    // a null or empty path, a file that cannot be opened, a null block or a length of 0.
    ZYKStatus writeImageFile(const char* path, DWORD firstSector);
    ZYKStatus writeImageMemory(const BYTE* buffer, DWORD length, DWORD firstSector);
    // Pieces of 32 KB (64 sectors) from the stream; a first piece below one sector is 100; a
    // partial last sector is not written (its bytes are logged as dropped); a stream error
    // other than its end is 200; 202 when the volume cannot be had for exclusive use.
    ZYKStatus writeImage(std::istream& stream, DWORD firstSector);
    // The whole volume from sector 0 into a file or a stream; a failing output is 200.
    ZYKStatus readImageFile(const char* path, DWORD unused);
    ZYKStatus readImage(std::ostream& stream);

    // 0x0410's layout word as three fields (generation 5 only).
    ZYKStatus getLayoutInfo(ZYKLayoutInfo& info);
    // 2 when 0x0114 word 1 has bit 8 or bit 16 set, else 1 (generation 5 only).
    ZYKStatus getModeInfo(DWORD& value);

private:
    // 501 for a drive known only from its CD area or a generation other than 5.
    ZYKStatus checkGeneration5();
};

} // namespace zyk
