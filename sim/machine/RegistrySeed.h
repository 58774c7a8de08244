// The keys a new machine's registry starts with, from its profile.
#pragma once

#include "sim/machine/Profile.h"
#include "sim/machine/RegistryStore.h"

namespace qmsim {

// Writes the version, computer-name and language values the profile implies.
uint32_t seedRegistry(RegistryStore& store, const Profile& profile);

} // namespace qmsim
