// A resource compiled into a program: its type (RT_STRING, RT_BITMAP, "GIF" ...), its numeric
// name, its language and its bytes. Resource compilers in tools/res write tables of these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmsim {

struct EmbeddedResource {
    const char* type;  // "#6" for a numeric type, else the type's name ("GIF")
    uint16_t id;       // numeric resource name
    uint16_t language; // language id, 0 for neutral
    const unsigned char* data;
    size_t size;
};

struct EmbeddedResourceTable {
    const EmbeddedResource* items;
    size_t count;
};

} // namespace qmsim
