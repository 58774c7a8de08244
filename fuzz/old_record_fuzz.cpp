// An old-layout page from outside (page 1 of a version-1 area, the rest empty old pages):
// its records read and the whole conversion run.
#include "HiddenAreaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    zyk::CVersion firmware(qmfuzz::firmwareFor(data[0]));
    WORD n = zyk::CHAPageMgr::pageCountFor(firmware);
    zyktest::MemoryPages pages(n, firmware);
    for (auto& p : pages.pages)
        p.fill(0); // header word 0: old pages without records
    std::memcpy(pages.pages[1].data() + 4, data + 1, std::min<size_t>(size - 1, 508));
    zyk::CHintRecordPage records(1, pages.pages[1].data() + 4, "0123456789ABCDEF");
    for (const auto& r : records.records())
        (void)r.workedOutLength();
    zyk::CHAPageMgr mgr(&pages, n, firmware);
    mgr.setSerial("0123456789ABCDEF");
    qmfuzz::cookieOperations(mgr);
    return 0;
}
