// Wiping of key material.
#pragma once

#include <cstddef>

namespace zyk {

// Overwrites n bytes with zeros in a way the compiler does not drop.
void secureWipe(void* p, size_t n);

} // namespace zyk
