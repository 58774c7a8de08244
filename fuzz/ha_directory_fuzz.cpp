// A directory page from outside over a blank stream: entries, the stream passing over the
// listed pages, setting and removing entries.
#include "HiddenAreaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zyk::CVersion firmware("4.2");
    zyktest::MemoryPages pages(31, firmware);
    qmfuzz::blank(pages);
    qmfuzz::fillPages(pages, data, std::min<size_t>(size, 512));
    zyk::CHAPageMgr mgr(&pages, 31, firmware);
    zyk::CHADirectory* dir = mgr.directory();
    std::vector<zyk::CHADirectory::Entry> entries;
    dir->entries(entries);
    for (const auto& e : entries) {
        (void)dir->findPage(e.id);
        (void)mgr.collectSpan(1, 0, 508u * 31u);
    }
    dir->setEntry(7, 0x1234);
    dir->setEntry(0, entries.empty() ? 1 : entries.front().id);
    qmfuzz::cookieOperations(mgr);
    return 0;
}
