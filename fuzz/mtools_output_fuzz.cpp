// What the service reads from the mtools: mdir's listing of a directory and mattrib's lines.
// Byte 0 picks the directory the listing is taken as (root or a sub-folder); the rest up to the
// first NUL byte is mdir's output, after it mattrib's.
#include "sim/machine/Mtools.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t split = text.find('\0');
    std::string mdir = text.substr(0, split);
    std::string mattrib = split == std::string::npos ? std::string() : text.substr(split + 1);
    std::vector<qmsim::FatEntry> entries;
    if (qmsim::parseMdirListing(mdir, data[0] % 2 ? "/DOCS" : "/", &entries))
        qmsim::applyMattribListing(mattrib, &entries);
    return 0;
}
