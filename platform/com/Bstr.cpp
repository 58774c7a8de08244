// BSTR: a 32-bit byte length, the UTF-16 text, a terminator. The BSTR points at the text.
#include "win32/ole.h"

#include <cstdlib>
#include <cstring>

namespace {

// Builds, measures and frees length-prefixed UTF-16 strings. Both allocators share one routine
// that lays out prefix, text and terminator in a single malloc block and returns a pointer just
// past the prefix, so the length and free functions step back four bytes to reach it. The prefix
// counts bytes without the terminator: "abc" stores 6 and measures as 3 characters.
BSTR allocate(const OLECHAR* text, size_t length) {
    if (length > 0x3FFFFFF0u)
        return nullptr;
    size_t bytes = length * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    uint32_t prefix = static_cast<uint32_t>(bytes);
    std::memcpy(block, &prefix, sizeof(prefix));
    BSTR s = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
    if (text)
        std::memcpy(s, text, bytes);
    else
        std::memset(s, 0, bytes);
    s[length] = 0;
    return s;
}

} // namespace

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    return allocate(strIn, ui);
}

// Stops at the first zero, so text with embedded zeros needs SysAllocStringLen.
BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    if (!psz)
        return nullptr;
    size_t n = 0;
    while (psz[n])
        ++n;
    return allocate(psz, n);
}

void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString)
        std::free(reinterpret_cast<unsigned char*>(bstrString) - sizeof(uint32_t));
}

UINT WINAPI SysStringByteLen(BSTR bstr) {
    if (!bstr)
        return 0;
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<unsigned char*>(bstr) - sizeof(uint32_t), sizeof(prefix));
    return prefix;
}

UINT WINAPI SysStringLen(BSTR pbstr) {
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}
