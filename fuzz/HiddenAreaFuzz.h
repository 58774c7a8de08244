// Shared pieces of the hidden-area fuzz targets: pages made from the input and the cookie
// operations run on them through the page and chunk managers (no cookie mutex, no device).
#pragma once

#include "CookieRecord.h"
#include "HABuilder.h"
#include "HAChunk.h"
#include "HAPageMgr.h"
#include "MemoryPages.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace qmfuzz {

inline const char* firmwareFor(uint8_t selector) {
    static const char* const kFirmware[] = {"2.72", "4.2", "4.52"};
    return kFirmware[selector % 3];
}

// Fills the pages from the bytes, page after page.
inline void fillPages(zyktest::MemoryPages& m, const uint8_t* data, size_t size, size_t firstPage = 0) {
    for (size_t p = firstPage; p < m.pages.size() && size > 0; ++p) {
        size_t n = std::min<size_t>(size, 512);
        std::memcpy(m.pages[p].data(), data, n);
        data += n;
        size -= n;
    }
}

// A blank version-2 area written the way the builder lays it out.
inline void blank(zyktest::MemoryPages& m) {
    for (size_t p = 0; p < m.pages.size(); ++p) {
        m.pages[p].fill(0);
        m.pages[p][0] = p == 0 ? 3 : 2;
    }
    std::memcpy(m.pages[0].data() + 4, "AHA3", 5);
    m.pages[0][9] = 2;
    uint32_t header = 1u << 28 | uint32_t((m.pages.size() - 1) * 508);
    std::memcpy(m.pages[1].data() + 4, &header, 4);
}

// What a cookie operation does: open, find, get, set, delete, commit; every step on
// whatever the pages hold.
inline void cookieOperations(zyk::CHAPageMgr& mgr) {
    try {
        if (mgr.open() != 0)
            return;
    } catch (const zyk::CHAWrongVersionException&) {
        return;
    }
    zyk::CHAChunkMgr chunks(&mgr);
    zyk::CCookieRecord any;
    int walked = 0;
    for (auto c = chunks.first(any); c && walked < 100000; c = chunks.next(*c, any), ++walked)
        if (c->get_type() == zyk::CHAChunk::HA_CHUNKID_COOKIE && c->parse())
            (void)std::strlen(static_cast<zyk::CCookieRecord&>(*c).section());
    zyk::CStringCookie key("S", "n", "a value that is set");
    auto found = chunks.find(key, zyk::CHAChunk::HA_CHUNKID_COOKIE);
    if (found || chunks.walkError() == 0) {
        std::vector<std::unique_ptr<zyk::CHAChunk>> more;
        if (found)
            more = chunks.findMore(key, zyk::CHAChunk::HA_CHUNKID_COOKIE, *found);
        if (chunks.write(std::move(found), key, zyk::CHAChunkMgr::KIND_COOKIE, &more) == 0 &&
            mgr.commit() == 0) {
            chunks.defragment();
            mgr.commit();
        }
    }
    chunks.clearFreeList();
    mgr.discardPages();
    zyk::CCookieRecord section(zyk::CCookieRecord::TYPE_UNDEF, "S", nullptr);
    for (int i = 0; i < 64; ++i) {
        auto victim = chunks.find(section, zyk::CHAChunk::HA_CHUNKID_COOKIE);
        if (!victim)
            break;
        zyk::CHAFreeChunk freed;
        freed.set_size(victim->get_size());
        freed.span().place(&mgr, victim->page(), victim->offset(), victim->get_size());
        if (freed.write(true) != 0)
            break;
    }
    mgr.commit();
    chunks.releaseProtected(1);
    mgr.discardPages();
}

} // namespace qmfuzz
