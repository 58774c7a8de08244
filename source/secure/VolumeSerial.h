// Volume serial numbers of new FAT volumes.
#pragma once

#include "win32.h"

namespace zyk {

// 32 bits from the platform's cryptographic random source, so that volumes formatted in the
// same second, on this drive or another, get different serials. Only when that source
// fails does the serial come from the clock and a counter.
DWORD randomVolumeSerial();

} // namespace zyk
