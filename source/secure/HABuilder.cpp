#include "HABuilder.h"

#include "CookieRecord.h"
#include "HAChunk.h"
#include "Logger.h"
#include "ZYKStatus.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zyk {

namespace {

constexpr WORD kOldPages = 31;
constexpr int kWriteAttempts = 3;
constexpr const char* kHintSection = "ZYK_SDK_DEPOSIT_API_HINT_SECTION";
constexpr const char* kHintEntry = "ZYK_SDK_DEPOSIT_API_HINT_ENTRY";

DWORD freeHeader(DWORD size) {
    return DWORD(CHAChunk::HA_CHUNKID_EMPTY) << 28 | size;
}

// The old int text: a decimal number taking the whole text after leading white space.
bool parseOldInt(const std::string& text, DWORD& value) {
    const char* p = text.c_str();
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (end == p || *end != '\0' || errno != 0 || v < INT32_MIN || v > UINT32_MAX)
        return false;
    value = DWORD(v);
    return true;
}

int storeCookie(CHAChunkMgr& chunks, CCookieRecord& record) {
    auto found = chunks.find(record, CHAChunk::HA_CHUNKID_COOKIE);
    if (!found && chunks.walkError() != 0)
        return chunks.walkError();
    return chunks.write(std::move(found), record);
}

// Writes one page, trying again when the drive refuses it.
bool writeWithRetry(CHAPageMgr& mgr, WORD page, const BYTE* bytes, int attempts) {
    for (int i = 0; i < attempts; ++i)
        if (mgr.io()->writePage(page, bytes))
            return true;
    return false;
}

// Lays out a fresh area in the cache: directory, data pages, and the free space. With
// `reserved` pages at the front, a placeholder chunk (type 0, which no search takes) covers
// pages 1..reserved so that the cookies go behind them.
void layOutCache(CHAPageMgr& mgr, WORD reserved) {
    const WORD n = mgr.pageCount();
    mgr.discardPages();
    CHAPage* dir = mgr.newPage(0, CHAPage::KIND_DIRECTORY);
    dir->clear(false);
    for (WORD p = 1; p < n; ++p)
        mgr.newPage(p, CHAPage::KIND_DATA)->init(CHAPage::KIND_DATA, false);
    if (n < 2)
        return;
    if (reserved == 0) {
        writeLE32(mgr.getPage(1)->dataPtr(0), freeHeader(DWORD(n - 1) * CHAPage::DATA_AREA_SIZE));
        return;
    }
    writeLE32(mgr.getPage(1)->dataPtr(0), DWORD(reserved) * CHAPage::DATA_AREA_SIZE);
    if (reserved + 1 < n)
        writeLE32(mgr.getPage(WORD(reserved + 1))->dataPtr(0),
                  freeHeader(DWORD(n - 1 - reserved) * CHAPage::DATA_AREA_SIZE));
}

} // namespace

int upgradeHA(int from, int to, CHAPageMgr& mgr) {
    if (from == to)
        return 0;
    if (from == 1 && to == 2)
        return CHABuilder::convert(mgr);
    if (from == 0 && to == 2)
        return CHABuilder::buildBlankHA(2, mgr);
    return ZYK_ERROR_OCCURED;
}

int CHABuilder::buildBlankHA(int version, CHAPageMgr& mgr) {
    const WORD n = mgr.pageCount();
    if (mgr.io() == nullptr)
        return ZYK_ERROR_OCCURED;
    BYTE blank[CHAPage::PAGE_SIZE] = {};
    writeLE32(blank, CHAPage::KIND_DATA);
    mgr.discardPages();
    int failures = 0;
    int written = 0;
    for (WORD p = 0; p < n; ++p) {
        bool ok = mgr.io()->writePage(p, blank);
        failures += ok ? 0 : 1;
        written += ok ? 1 : 0;
        ZYK_LOG_DEBUG("CHABuilder::buildBlankHA - write page %d, result %d", int(p), failures == 0 ? 1 : 0);
        if (failures > 4 && written == 0) {
            ZYK_LOG_ERROR("CHABuilder::buildBlankHA - too many errors in writing pages - convert aborted");
            return ZYK_ERROR_OCCURED;
        }
    }
    if (version != CHADirectory::LAYOUT_VERSION)
        return failures != 0 ? ZYK_NOT_COMPLETED : 0;
    BYTE directory[CHAPage::PAGE_SIZE] = {};
    writeLE32(directory, CHAPage::KIND_DIRECTORY);
    mgr.io()->writePage(0, directory);
    if (n < 2 || mgr.getPage(1) == nullptr)
        return ZYK_ERROR_OCCURED;
    CHAFreeChunk all;
    all.set_size(DWORD(n - 1) * CHAPage::DATA_AREA_SIZE);
    all.span().place(&mgr, 1, 0, all.get_size());
    int r = all.write(true);
    if (r == 0)
        r = mgr.commit();
    // A page that could not be blanked is not hidden behind a good commit, and a refused
    // write of the commit is a page not written either.
    if ((r == 0 && failures != 0) || r == ZYK_COMM_FAILURE)
        r = ZYK_NOT_COMPLETED;
    return r;
}

int CHABuilder::storeOldRecords(const OldPages& pages, CHAChunkMgr& chunks, const std::string& serial) {
    for (const auto& [number, page] : pages) {
        for (const CHintRecord& record : page.records()) {
            int r = 0;
            if (record.type() == "bin")
                continue;
            if (record.type() == "int") {
                DWORD value = 0;
                if (!parseOldInt(record.value(), value))
                    break; // the rest of the page goes with it
                CIntCookie cookie(record.section().c_str(), record.name().c_str(), value);
                r = storeCookie(chunks, cookie);
            } else if (record.type() == "string") {
                CStringCookie cookie(record.section().c_str(), record.name().c_str(), record.value().c_str());
                r = storeCookie(chunks, cookie);
            } else if (record.section() == serial && record.name() == "Default") {
                CStringCookie cookie(kHintSection, kHintEntry, record.fourth().c_str());
                r = storeCookie(chunks, cookie);
            }
            if (r != 0)
                return r;
        }
    }
    return 0;
}

int CHABuilder::convert(CHAPageMgr& mgr) {
    const WORD n = mgr.pageCount();
    if (mgr.io() == nullptr || n < 2)
        return ZYK_COMM_FAILURE;
    // 1. Every old page is read before anything is written.
    OldPages pages;
    WORD last = 0; // the last page holding records
    bool allRead = true;
    for (WORD p = 1; p <= kOldPages && p < n; ++p) {
        BYTE buffer[CHAPage::PAGE_SIZE];
        bool old = false;
        bool readable = false;
        for (int attempt = 0; attempt < 2 && !readable; ++attempt) {
            for (DWORD mode :
                 {DWORD(CHAPage::KIND_OLD0), DWORD(CHAPage::KIND_OLD1), DWORD(CHAPage::KIND_DATA)}) {
                if (mgr.io()->readPage(p, mode, buffer)) {
                    readable = true;
                    old = mode != CHAPage::KIND_DATA;
                    break;
                }
            }
        }
        if (!readable)
            allRead = false;
        ZYK_LOG_DEBUG("CHABuilder::convert - read page %d, result %d", int(p), allRead ? 1 : 0);
        if (!readable)
            return ZYK_COMM_FAILURE;
        if (!old)
            continue;
        CHintRecordPage records(p, buffer + CHAPage::HEADER_SIZE, mgr.serial());
        if (records.recordCount() > 0) {
            pages.emplace(p, records);
            last = p;
        }
    }
    // 2. The new area in the cache: the cookies behind the old pages that hold records, so
    //    that those are overwritten only after the new directory is in place.
    CHAChunkMgr chunks(&mgr);
    bool inPlace = last == 0;
    layOutCache(mgr, last);
    int r = storeOldRecords(pages, chunks, mgr.serial());
    chunks.clearFreeList();
    if (r == ZYK_HA_FULL && !inPlace) {
        inPlace = true;
        layOutCache(mgr, 0);
        r = storeOldRecords(pages, chunks, mgr.serial());
        chunks.clearFreeList();
    }
    if (r != 0) {
        mgr.discardPages();
        return r;
    }
    // 3. The writes.
    if (inPlace) {
        for (WORD p = WORD(n - 1); p >= 1; --p)
            if (!writeWithRetry(mgr, p, mgr.getPage(p)->buffer(), kWriteAttempts))
                return ZYK_COMM_FAILURE;
        if (!writeWithRetry(mgr, 0, mgr.getPage(0, CHAPage::KIND_DIRECTORY)->buffer(), kWriteAttempts))
            return ZYK_COMM_FAILURE;
        mgr.discardPages();
        return 0;
    }
    writeLE32(mgr.getPage(1)->dataPtr(0), freeHeader(DWORD(last) * CHAPage::DATA_AREA_SIZE));
    for (WORD p = 2; p <= last; ++p)
        writeLE32(mgr.getPage(p)->dataPtr(0), freeHeader(DWORD(last + 1 - p) * CHAPage::DATA_AREA_SIZE));
    for (WORD p = WORD(n - 1); p > last; --p)
        if (mgr.getPage(p)->flush() != 0)
            return ZYK_COMM_FAILURE;
    if (mgr.getPage(0, CHAPage::KIND_DIRECTORY)->flush() != 0)
        return ZYK_COMM_FAILURE;
    for (WORD p = last; p >= 1; --p)
        if (mgr.getPage(p)->flush() != 0)
            return ZYK_COMM_FAILURE;
    mgr.discardPages();
    return 0;
}

int CHABuilder::finishConversion(CHAPageMgr& mgr) {
    const WORD n = mgr.pageCount();
    if (mgr.io() == nullptr || n < 2 || mgr.directory()->isPageUsed(1))
        return 0;
    if (mgr.getPage(1) != nullptr)
        return 0;
    BYTE buffer[CHAPage::PAGE_SIZE];
    if (!mgr.io()->readPage(1, CHAPage::KIND_OLD0, buffer) &&
        !mgr.io()->readPage(1, CHAPage::KIND_OLD1, buffer))
        return 0;
    // The first data page behind the old ones begins with the free chunk that reaches the
    // cookies; every old page in front of it becomes the start of a free chunk up to it.
    WORD first = 0;
    for (WORD p = 2; p < n && first == 0; ++p)
        if (mgr.io()->readPage(p, CHAPage::KIND_DATA, buffer))
            first = p;
    if (first == 0)
        return ZYK_COMM_FAILURE;
    for (WORD p = WORD(first - 1); p >= 1; --p) {
        BYTE page[CHAPage::PAGE_SIZE] = {};
        writeLE32(page, CHAPage::KIND_DATA);
        writeLE32(page + CHAPage::HEADER_SIZE, freeHeader(DWORD(first - p) * CHAPage::DATA_AREA_SIZE));
        if (!mgr.io()->writePage(p, page))
            return ZYK_COMM_FAILURE;
    }
    return 0;
}

} // namespace zyk
