// Class and interface id of the privileged device-access helper (an outside COM class).
#pragma once

#include "win32.h"

namespace zyk {

inline const CLSID CLSID_ZYKAccessHelper = {
    0x7D41B2E9, 0x3C58, 0x4F0A, {0x9B, 0x16, 0x52, 0xE8, 0xC0, 0xA4, 0xD7, 0xF3}};
inline const IID IID_IZYKAccessHelper = {
    0xE6A09C34, 0x71BD, 0x4E82, {0x8F, 0x5C, 0x0D, 0x9B, 0x3A, 0x62, 0x17, 0xC8}};

// The helper's open call: the eighth entry of its function table.
constexpr int ACCESS_HELPER_OPEN_SLOT = 7;

} // namespace zyk
