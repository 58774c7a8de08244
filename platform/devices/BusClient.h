// The platform layer's side of the machine's drive bus.
#pragma once

#include "sim/protocol/BusTypes.h"
#include "win32/kernel.h"

#include <map>
#include <string>

namespace qmplat {

struct BusVolume {
    qmsim::UnitKind kind = qmsim::UnitKind::FixedDisk;
    std::string drive;
};

// The machine's drive letters now; false (last error set) when the service cannot be asked.
bool queryBusVolumes(std::map<char, BusVolume>* volumes);
// Asks the bus to bind "\\.\" + target; answers a Win32 code.
DWORD openBusDevice(const std::string& target, bool viaHelper, DWORD pid, qmsim::DeviceBinding* binding);
DWORD busUnitPresent(uint64_t plugId, uint32_t unit);
DWORD reenumerateBusDrive(const std::string& drive);

} // namespace qmplat
