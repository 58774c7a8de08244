#include "SecureWipe.h"

namespace zyk {

void secureWipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--)
        *v++ = 0;
}

} // namespace zyk
