// Named events and mutexes: shared by every process of the machine, held by its service.
// Each function sets the last error as Windows does (ERROR_ALREADY_EXISTS with a handle when
// Create finds the name, ERROR_INVALID_HANDLE when the name belongs to another kind of object).
#pragma once

#include "win32/kernel.h"

namespace qmplat {

HANDLE createNamedEvent(bool manualReset, bool initialState, const char* name);
HANDLE openNamedEvent(const char* name);
HANDLE createNamedMutex(bool initialOwner, const char* name);
HANDLE openNamedMutex(const char* name);
// Called on a thread that ends; its named mutexes are abandoned by the service.
void releaseRemoteOwnership();

} // namespace qmplat
