/*
 * Fails each create or open of a named event or mutex with ERROR_NOT_SUPPORTED and a null handle,
 * so releaseRemoteOwnership has nothing to release.
 */
#include "kernel/NamedObjects.h"
#include "kernel/MachineContext.h"
#include "qmplatform/testing.h"
namespace qmplat {
HANDLE createNamedEvent(bool, bool, const char*) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
HANDLE openNamedEvent(const char*) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
HANDLE createNamedMutex(bool, const char*) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
HANDLE openNamedMutex(const char*) { SetLastError(ERROR_NOT_SUPPORTED); return nullptr; }
void releaseRemoteOwnership() {}
void reloadMachine() { reloadMachineContext(); }
}
