// A Privacy Zone made from outside the host, as the drive's maker would: the split and the
// password of 0x0041, then a fresh FAT file system on both zones.
#pragma once

#include <cstdint>
#include <string>

namespace qmsim {

class DriveFirmware;

// `bytes` of Privacy Zone (0 removes it) with the 16-byte password block; formats the Public
// Zone and, when there is one, the Privacy Zone. False with the reason in `error`.
bool makeDriveZone(DriveFirmware& firmware, uint64_t bytes, const uint8_t* block16, std::string& error);

} // namespace qmsim
