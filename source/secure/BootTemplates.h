// The 512-byte templates that supply the bytes the FAT builder does not compute: the boot
// code of sector 0 and of the FAT boot sectors.
#pragma once

#include "win32.h"

namespace zyk {

// Sector 0: real-mode code that moves itself to 0000:0600, finds the active partition,
// loads its first sector (by LBA through the BIOS disk extensions, by CHS without them) and
// starts it, or shows why it cannot. Bytes 436 to 511 are zero; only the first 446 bytes are
// meant to be used.
const BYTE* fat16MbrTemplate();
const BYTE* fat32MbrTemplate();

// Boot sectors: jump (EB 3C 90 for FAT12/16, EB 58 90 for FAT32), OEM name, a zero BPB,
// code that tells the user the volume cannot start a system and restarts after a key, and
// the signature 55 AA.
const BYTE* fat16BootTemplate();
const BYTE* fat32BootTemplate();

} // namespace zyk
