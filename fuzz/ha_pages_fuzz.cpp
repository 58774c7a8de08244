// A whole hidden area from outside: the first byte picks the firmware (page count), the rest
// are the pages; the version check, the walk, get, set and delete run on them.
#include "HiddenAreaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    zyk::CVersion firmware(qmfuzz::firmwareFor(data[0]));
    WORD n = zyk::CHAPageMgr::pageCountFor(firmware);
    zyktest::MemoryPages pages(n, firmware);
    qmfuzz::fillPages(pages, data + 1, size - 1);
    zyk::CHAPageMgr mgr(&pages, n, firmware);
    mgr.setSerial("0123456789ABCDEF");
    qmfuzz::cookieOperations(mgr);
    return 0;
}
