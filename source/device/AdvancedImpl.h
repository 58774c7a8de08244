// The feature object "Advanced API": raw image write and read of the removable-disk volume in
// 32 KB pieces, volume formatting, and two layout queries of generation-5 firmware.
#pragma once

#include "ZYKAPIBase.h"
#include "ZYKStatus.h"
#include "win32.h"

#include <istream>
#include <ostream>

namespace zyk {

class CDeviceHandle;
class CFormatParams;
class CProgressCallback;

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

    // A fresh file system on the zone the drive shows, on a handle of its own. With `lock`, and
    // raw device access above Windows Me, every volume of the drive is dismounted first (202
    // when that fails). 200 when no handle opens; else formatVolume's result (with pulse).
    ZYKStatus formatEntry(const CFormatParams& params, CProgressCallback* progress, bool lock);
    // Formats through the open handle: 200 when REQUEST SENSE fails, 101 when the drive
    // reports a sense key other than none or unit attention, 203 when no builder fits the
    // parameters, else the builder's result. After a good format the drive is waited for
    // (not on Windows Me) and, with `pulse` and not on Windows 98, the handle is reopened on
    // the removable disk and the drive pulsed (200 when that fails). The handle may be closed
    // or reopened on return.
    ZYKStatus formatVolume(CDeviceHandle& handle, const CFormatParams& params, CProgressCallback* progress,
                           bool pulse);

    // 0x0410's layout word as three fields (generation 5 only).
    ZYKStatus getLayoutInfo(ZYKLayoutInfo& info);
    // 2 when 0x0114 word 1 has bit 8 or bit 16 set, else 1 (generation 5 only).
    ZYKStatus getModeInfo(DWORD& value);

private:
    // 501 for a drive known only from its CD area or a generation other than 5.
    ZYKStatus checkGeneration5();
};

} // namespace zyk
