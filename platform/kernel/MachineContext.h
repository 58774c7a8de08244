// Which machine this process runs on, and its profile. Read once and kept; the test hook
// qmplat::reloadMachine reads them again.
#pragma once

#include "sim/machine/MachineFolder.h"
#include "sim/machine/Profile.h"

namespace qmplat {

qmsim::MachineFolder currentMachine();
// The machine's profile; the default profile when the machine has none (or an unreadable one).
qmsim::Profile currentProfile();
double currentTimeScale();
// Increments whenever the machine is reloaded, so cached connections know to reconnect.
unsigned machineGeneration();
void reloadMachineContext();

} // namespace qmplat
