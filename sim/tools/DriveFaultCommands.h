// qmsim drive fault and drive log (DriveFaultCommands.cpp): the faults and the command log of
// a plugged drive's firmware in the machine's service.
#pragma once

#include "sim/tools/Command.h"

namespace qmsim {

// args: "fault", NAME, RULE words...
int driveFaultCommand(const Args& args);
// args: "log", NAME
int driveLogCommand(const Args& args);

} // namespace qmsim
