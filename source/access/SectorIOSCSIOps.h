// The SCSI sector operations over a given executor, for CSectorIOSCSI (which passes the
// platform's executor) and for tests.
#pragma once

#include "SCSIExec.h"
#include "ZYKStatus.h"

namespace zyk {
namespace sectorio {

ZYKStatus write(CSCSIExec& executor, HANDLE handle, const BYTE* data, DWORD firstSector, BYTE count);
ZYKStatus read(CSCSIExec& executor, HANDLE handle, BYTE* data, DWORD firstSector, BYTE count);
ZYKStatus geometry(CSCSIExec& executor, HANDLE handle, BYTE& sectorsPerTrack, WORD& cylinders, BYTE& heads);
// (last LBA + 1) and (last LBA + 1) / 2 from READ CAPACITY(10); 0 when it fails.
DWORD sectorCount(CSCSIExec& executor, HANDLE handle);
DWORD capacityKB(CSCSIExec& executor, HANDLE handle);

} // namespace sectorio
} // namespace zyk
