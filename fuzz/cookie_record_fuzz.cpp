// One cookie chunk from outside at the start of the stream, parsed by every record class.
#include "HiddenAreaFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2000)
        return 0;
    zyk::CVersion firmware("4.2");
    zyktest::MemoryPages pages(31, firmware);
    qmfuzz::blank(pages);
    // Header: a cookie chunk of the input's size, then the input; a free chunk behind it.
    std::vector<uint8_t> stream(4 + size + 4, 0);
    uint32_t header = 2u << 28 | uint32_t(4 + size);
    std::memcpy(stream.data(), &header, 4);
    if (size > 0)
        std::memcpy(stream.data() + 4, data, size);
    uint32_t rest = 1u << 28 | uint32_t(30 * 508 - 4 - size);
    std::memcpy(stream.data() + 4 + size, &rest, 4);
    for (size_t p = 1, at = 0; at < stream.size(); ++p, at += 508)
        std::memcpy(pages.pages[p].data() + 4, stream.data() + at, std::min<size_t>(508, stream.size() - at));
    zyk::CHAPageMgr mgr(&pages, 31, firmware);
    if (mgr.open() != 0)
        return 0;
    zyk::CHAChunkMgr chunks(&mgr);
    zyk::CCookieRecord any;
    zyk::CIntCookie i;
    zyk::CStringCookie s;
    zyk::CBinaryCookie b;
    for (const zyk::CHAChunk* prototype : std::initializer_list<const zyk::CHAChunk*>{&any, &i, &s, &b}) {
        auto c = chunks.at(*prototype, 1, 0);
        if (c && c->parse()) {
            auto& r = static_cast<zyk::CCookieRecord&>(*c);
            (void)std::strlen(r.section());
            (void)std::strlen(r.name());
        }
    }
    qmfuzz::cookieOperations(mgr);
    return 0;
}
