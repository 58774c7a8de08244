/*
 * Translates a unit's kind into the number GetDriveTypeA reports for it.
 */
#include "sim/protocol/BusTypes.h"

namespace qmsim {

namespace {

constexpr uint32_t kDriveRemovable = 2;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kDriveCdrom = 5;

} // namespace

uint32_t windowsDriveType(UnitKind kind) {
    switch (kind) {
    case UnitKind::FixedDisk:
        return kDriveFixed;
    case UnitKind::Removable:
        return kDriveRemovable;
    case UnitKind::CdRom:
        return kDriveCdrom;
    }
    // Reached only by a value outside the enum; 0 is Win32's DRIVE_UNKNOWN.
    return 0;
}

} // namespace qmsim
