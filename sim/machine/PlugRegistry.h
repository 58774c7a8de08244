// The registry entries Windows keeps for a plugged USB drive of the family, written by the
// drive bus on plug and taken back on unplug. On the NT family: the mounted-device values
// "\DosDevices\X:", the USB storage enumeration keys with "ParentIdPrefix" and the USB device
// key with "Driver". On Windows 98 and Me: the configuration manager's dynamic keys with
// "HardWareKey", the enumeration keys with "CurrentDriveLetterAssignment" and the storage
// driver's "SymbolicName".
#pragma once

#include "sim/drive/DriveProfile.h"
#include "sim/machine/Profile.h"
#include "sim/machine/RegistryStore.h"

#include <string>
#include <vector>

namespace qmsim {

struct BusUnit;

constexpr uint16_t kFamilyVendorId = 0x0A3F;

// The instance prefix the USB storage stack gives a unit; stable across plugs of one drive.
std::string parentIdPrefix(const std::string& serial, unsigned unit);
// A text the drive supplies, made fit for a key name: blanks and anything outside printable
// ASCII become '_', and so does a backslash (it would start a new key).
std::string enumKeyText(const std::string& text);

// The C: value of "SYSTEM\MountedDevices" (disk signature and partition offset).
uint32_t writeFixedDiskEntry(RegistryStore& store);
uint32_t writePlugEntries(RegistryStore& store, const Profile& machine, const DriveProfile& drive,
                          const std::vector<BusUnit>& units);
// Whether the machine has seen the drive before: its USB storage enumeration key (on Windows
// 98 and Me its "Enum\USB" key) is there.
bool driveSeenBefore(const RegistryStore& store, const Profile& machine, const DriveProfile& drive);
// Removes what stops being true when the drive leaves: its letters' mounted-device values,
// the dynamic configuration-manager keys and the drive-letter assignments. The enumeration
// keys stay, as Windows keeps them for a drive seen before.
void removePlugEntries(RegistryStore& store, const DriveProfile& drive, const std::vector<BusUnit>& units);

// The driver key ("{36fc9e60-...}\NNNN") the drive's USB node was given when it was first
// installed on the NT family; empty when it never was.
std::string usbDriverKeyOf(const RegistryStore& store, const DriveProfile& drive);
// The device instance id of the drive's USB node ("USB\Vid_0a3f&Pid_0330\SERIAL").
std::string usbInstanceId(const DriveProfile& drive);

// The Windows 9x hardware key of a unit ("ESDI\..." for the disk, "SCSI\..." for the CD-ROM);
// the drive's serial starts at offset 75 and its USB ids at offset 57.
std::string win9xHardwareKey(const DriveProfile& drive, unsigned unit);

} // namespace qmsim
