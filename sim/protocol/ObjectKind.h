// The kinds of the machine's named objects, as requests to open one name them.
#pragma once

#include <cstdint>

namespace qmsim {

enum class ObjectKind : uint8_t { Mutex = 1, Event = 2 };

} // namespace qmsim
