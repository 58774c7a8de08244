// qmsim drive state and drive zone: the firmware's run-time settings and the Privacy Zone
// made from outside, through the machine's service (live for a plugged drive).
#pragma once

#include "sim/tools/Command.h"

#include <string>

namespace qmsim {

// The drive's configuration settings (config_mode=N cd_size=SIZE edits, or none to read),
// printed as "key = value" lines; the exit code.
int driveSettings(const std::string& name, const Args& edits);
// "drive state NAME [KEY=VALUE ...]": prints (after editing) the drive's configuration
// settings, then its state rows.
int driveStateCommand(const Args& args);
// "drive zone NAME SIZE": the password is read from standard input.
int driveZoneCommand(const Args& args);

} // namespace qmsim
