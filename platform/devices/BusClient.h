// The platform layer's side of the machine's drive bus.
#pragma once

#include "sim/protocol/BusTypes.h"
#include "win32/kernel.h"

#include <map>
#include <string>
#include <vector>

namespace qmplat {

struct BusVolume {
    qmsim::UnitKind kind = qmsim::UnitKind::FixedDisk;
    std::string drive;
};

// The machine's drive letters now; false (last error set) when the service cannot be asked.
bool queryBusVolumes(std::map<char, BusVolume>* volumes);
// The volume on drive letter `letter` ('A' to 'Z') now: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND
// when no volume has the letter, else the error that kept the service from answering.
DWORD queryBusVolume(char letter, BusVolume* volume);
// Asks the bus to bind "\\.\" + target; answers a Win32 code.
DWORD openBusDevice(const std::string& target, bool viaHelper, DWORD pid, qmsim::DeviceBinding* binding);
DWORD busUnitPresent(uint64_t plugId, uint32_t unit);
DWORD reenumerateBusDrive(const std::string& drive);
// The drive's CD-ROM door opened: it leaves now and comes back after its re-attach time.
DWORD openBusDriveDoor(const std::string& drive);

// A present node of the machine's device tree (the configuration manager's view).
struct BusDeviceNode {
    std::string instanceId;  // "USB\Vid_0a3f&Pid_0330\SERIAL"
    std::string description; // SPDRP_DEVICEDESC, "USB Mass Storage Device" for a drive
    std::string driverKey;   // SPDRP_DRIVER, "{36fc9e60-c465-11cf-8056-444553540000}\0001"; may be empty
};
// The present device nodes in the machine's order; false (last error set) when the service
// cannot be asked.
bool queryDeviceNodes(std::vector<BusDeviceNode>* nodes);
// Asks the machine to eject the node `instanceId` and answers the configuration manager's code:
// CR_SUCCESS (0) when the drive left, CR_REMOVE_VETOED (0x17) with *vetoType
// PNP_VetoOutstandingOpen (5) and *vetoName the volume ("E:") while a file on one of its
// volumes is open or one is locked, CR_NO_SUCH_DEVNODE (0x0D) for a node that is not present.
// On a failure to reach the service: CR_FAILURE (0x13), last error set. Both outputs may be
// null; they are written whenever the machine answered.
DWORD requestNodeEject(const std::string& instanceId, DWORD* vetoType, std::string* vetoName);

} // namespace qmplat
