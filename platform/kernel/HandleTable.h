// The process's handle table. Handle values grow and are never reused within a process, so a
// stale handle fails with ERROR_INVALID_HANDLE instead of reaching a newer object.
#pragma once

#include "kernel/KernelObject.h"

#include <memory>

namespace qmplat {

HANDLE insertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
// Removes the handle; false when it names nothing. Calls closeLastHandle when this was the
// last handle of its object, and stores what it answered in `closeError` when given.
bool closeHandle(HANDLE handle, DWORD* closeError = nullptr);

template <class T> std::shared_ptr<T> lookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(lookupHandle(handle));
}

// The pseudo handles of GetCurrentProcess and GetCurrentThread.
inline HANDLE currentProcessPseudoHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
inline HANDLE currentThreadPseudoHandle() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

} // namespace qmplat
