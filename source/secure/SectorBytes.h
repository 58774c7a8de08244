// Little-endian fields of on-disk records.
#pragma once

#include "win32.h"

namespace zyk {

// Works byte by byte, so p needs no alignment and host byte order does not matter: 0x34 0x12 reads
// as 0x1234.
inline WORD getLE16(const BYTE* p) {
    return WORD(p[0] | (p[1] << 8));
}
inline DWORD getLE32(const BYTE* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
inline void putLE16(BYTE* p, WORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
// The lowest byte goes first, so getLE32 restores the value.
inline void putLE32(BYTE* p, DWORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}

} // namespace zyk
