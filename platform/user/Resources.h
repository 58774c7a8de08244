// The resource directories of the program and of the system's modules.
#pragma once

#include "qmplatform/resources.h"

#include <cstddef>
#include <vector>

namespace qmplat {

// Replaces a module's resources (a system module's when it is loaded). Handles of the old ones
// stay readable.
void setModuleResources(HMODULE module, std::vector<ResourceData> resources);

// When `p` lies in a resource's bytes or in a global memory block: the bytes from `p` to the
// end of that memory in *remaining.
bool knownMemoryExtent(const void* p, size_t* remaining);

// The program's module handle (GetModuleHandleA(nullptr)).
HMODULE programModule();

} // namespace qmplat
