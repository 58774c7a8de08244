#include "SecureWipe.h"

#include <cstring>

namespace zyk {

void secureWipe(void* p, size_t n) {
    if (p == nullptr || n == 0)
        return;
    std::memset(p, 0, n);
    // The compiler must take the memory as read after the memset, so the stores stay even when
    // the block is freed right after.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

} // namespace zyk
