// The chunk stream from outside under a valid empty directory: the walk, search, writes that
// split, move and free, and merges.
#include "HiddenAreaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zyk::CVersion firmware("4.2");
    zyktest::MemoryPages pages(31, firmware);
    qmfuzz::blank(pages);
    // The data areas of pages 1.. from the input, headers kept.
    for (size_t p = 1; p < 31 && size > 0; ++p) {
        size_t n = std::min<size_t>(size, 508);
        std::memcpy(pages.pages[p].data() + 4, data, n);
        data += n;
        size -= n;
    }
    zyk::CHAPageMgr mgr(&pages, 31, firmware);
    qmfuzz::cookieOperations(mgr);
    return 0;
}
