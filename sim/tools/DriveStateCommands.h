// qmsim drive state and drive zone: the firmware's run-time settings and the Privacy Zone
// made from outside, through the machine's service (live for a plugged drive).
#pragma once

#include "sim/tools/Command.h"

namespace qmsim {

// "drive state NAME [KEY=N ...]": prints (after editing) the drive's state rows.
int driveStateCommand(const Args& args);
// "drive zone NAME SIZE": the password is read from standard input.
int driveZoneCommand(const Args& args);

} // namespace qmsim
