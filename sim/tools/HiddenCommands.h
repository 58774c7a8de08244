// qmsim drive hidden (HiddenCommands.cpp): the pages of a drive's hidden area.
#pragma once

#include "sim/machine/MachineFolder.h"
#include "sim/tools/Command.h"

namespace qmsim {

// args: "hidden", NAME, "show" | "dump" FILE | "load" FILE | "fill" BYTE
int driveHiddenCommand(const MachineFolder& machine, const Args& args);

} // namespace qmsim
