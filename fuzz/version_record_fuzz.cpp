// Version records as programs carry them: found in a file's bytes, checked, and their texts
// looked up as VerQueryValueA does.
#include "sim/machine/VersionRecord.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto block = qmsim::findVersionBlock(data, size)) {
        if (qmsim::validVersionBlock(block->data(), block->size())) {
            uint32_t offset = 0, length = 0;
            for (const char* name : {"FileVersion", "ProductName", "CompanyName", ""})
                qmsim::findVersionText(block->data(), 0x040904B0, name, offset, length);
        }
    }
    if (qmsim::validVersionBlock(data, size)) {
        uint32_t offset = 0, length = 0;
        qmsim::findVersionText(data, 0x040904B0, "FileVersion", offset, length);
    }
    uint16_t quad[4];
    qmsim::parseVersionQuad(std::string(reinterpret_cast<const char*>(data), size), quad);
    return 0;
}
