// Writes compiled resources as C++ source: one byte array per resource and a table of them
// behind a function with the given name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmsim {

struct CompiledResource {
    std::string type; // "#6" or a name
    uint16_t id = 0;
    uint16_t language = 0;
    std::vector<uint8_t> bytes;
};

// The source of `qmsim::EmbeddedResourceTable FUNCTION()` holding the resources in order.
std::string resourceTableSource(const std::string& function, const std::vector<CompiledResource>& resources);

} // namespace qmsim
