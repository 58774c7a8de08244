// Records of the machine's drive bus that its clients read: the kind of a unit behind a drive
// letter and what an opened device path is bound to.
#pragma once

#include <cstdint>
#include <string>

namespace qmsim {

enum class UnitKind : uint8_t { FixedDisk = 0, Removable = 1, CdRom = 2 };

// GetDriveTypeA's answer for a unit of this kind.
uint32_t windowsDriveType(UnitKind kind);

// What a device path names, once the bus allowed opening it.
struct DeviceBinding {
    UnitKind kind = UnitKind::FixedDisk;
    std::string drive; // empty for C:
    uint32_t unit = 0; // index into the drive's units
    uint64_t plugId = 0;
    char letter = 0;
};

} // namespace qmsim
