// qmsim drive cd (DriveCdCommand.cpp): the image in a drive's CD area.
#pragma once

#include "sim/machine/MachineFolder.h"
#include "sim/tools/Command.h"

namespace qmsim {

// args: "cd", NAME, "put", DIR|ISO
int driveCdCommand(const MachineFolder& machine, const Args& args);

} // namespace qmsim
