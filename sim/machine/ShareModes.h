// Windows' share-mode rule for two opens of one file, used by the volumes' files and by C:.
#pragma once

#include <cstdint>

namespace qmsim::shares {

constexpr uint32_t kShareRead = 1, kShareWrite = 2, kShareDelete = 4;
constexpr uint32_t kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericAll = 0x10000000u;
constexpr uint32_t kDeleteAccess = 0x00010000;

inline bool wantsRead(uint32_t access) { return access & (kGenericRead | kGenericAll | 0x0001); }
inline bool wantsWrite(uint32_t access) { return access & (kGenericWrite | kGenericAll | 0x0002 | 0x0004); }
inline bool wantsDelete(uint32_t access) { return access & (kDeleteAccess | kGenericAll); }

// Whether an open asking `access` with `share` clashes with a handle holding `heldAccess` and
// `heldShare`: each side must allow what the other does.
inline bool clashes(uint32_t access, uint32_t share, uint32_t heldAccess, uint32_t heldShare) {
    return (wantsRead(access) && !(heldShare & kShareRead)) || (wantsWrite(access) && !(heldShare & kShareWrite)) ||
           (wantsDelete(access) && !(heldShare & kShareDelete)) || (wantsRead(heldAccess) && !(share & kShareRead)) ||
           (wantsWrite(heldAccess) && !(share & kShareWrite)) || (wantsDelete(heldAccess) && !(share & kShareDelete));
}

} // namespace qmsim::shares
