// Any bytes into the extended dialog template reader: it answers a template whose every item
// has a class, or nothing, and never reads past the bytes.
#include "user/DialogTemplate.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qmplat::DialogTemplateData t;
    if (!qmplat::parseDialogTemplate(data, size, &t))
        return 0;
    // Each item takes at least 24 bytes of the template after a 26-byte header.
    if (t.items.size() > size / 24)
        std::abort();
    for (const auto& item : t.items)
        if (!item.windowClass.isOrdinal && item.windowClass.text.empty())
            std::abort();
    return 0;
}
