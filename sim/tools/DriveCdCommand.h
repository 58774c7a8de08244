// qmsim drive cd (DriveCdCommand.cpp): the image in a drive's CD area.
#pragma once

#include "sim/drive/DriveProfile.h"
#include "sim/machine/MachineFolder.h"

#include <string>
#include "sim/tools/Command.h"

namespace qmsim {

// args: "cd", NAME, "put", DIR|ISO or "cd", NAME, "get", FILE
int driveCdCommand(const MachineFolder& machine, const Args& args);

// The image a drive with a CD area leaves the factory with: an ISO 9660 image whose root holds
// the file "serial" (16 bytes serial, 8 bytes vendor, 16 bytes product, each blank-padded),
// written into the CD area of the drive in `folder`. *fits is false (and nothing written) when
// the CD area is too small for the image; false with *message when it cannot be made.
bool writeFactoryCdImage(const std::string& folder, const DriveProfile& profile, bool* fits,
                         std::string* message);
// The 40 bytes of that file.
std::string factorySerialFile(const DriveProfile& profile);

} // namespace qmsim
