/*
 * Walks the chunks of a paged stream and stores, moves, splits, merges and frees them. A walk
 * starts with first at page 1 and goes on with next, which computes a chunk's end from its size;
 * null ends it, and walkError then tells the end of the stream from a broken one. A store normally
 * runs find, optionally findMore, then write, which reuses the found place or takes free space.
 * Free chunks met on the way go into an in-memory list shared by find, takeFree and defragment.
 * Most changes here only mark pages dirty, so the caller still has to commit; moves and protected
 * pages commit in between because their steps depend on that order.
 */
#include "HAChunk.h"

#include "Logger.h"
#include "SecureWipe.h"
#include "ZYKStatus.h"

#include <algorithm>
#include <cstring>

namespace zyk {

// ---- CHAChunk ----

CHAChunk::~CHAChunk() = default;

// The span is at least one header long even when the chunk's size is still 0, so the four header
// bytes have room. The header changes only in the span's bytes here; putting them back is left to
// the caller.
BYTE* CHAChunk::writeHeaderInto(bool wholeRange) {
    m_span.setSize(std::max<DWORD>(get_size(), HEADER_SIZE));
    BYTE* bytes = wholeRange ? m_span.readForWrite() : m_span.read();
    if (bytes != nullptr)
        writeLE32(bytes, m_dwHeader);
    return bytes;
}

// Uses a span of its own, so a free chunk of many pages costs only its first four bytes. What lies
// behind the header stays as it was.
int CHAChunk::writeHeaderOnly() {
    CHAObjectSpan header(m_span.manager(), m_span.page(), m_span.offset(), HEADER_SIZE);
    BYTE* bytes = header.read();
    if (bytes == nullptr)
        return ZYK_COMM_FAILURE;
    writeLE32(bytes, m_dwHeader);
    return header.writeBack();
}

int CHAChunk::write(bool flushNow) {
    if (writeHeaderInto() == nullptr)
        return ZYK_COMM_FAILURE;
    return flushNow ? m_span.writeBack() : 0;
}

// The base has no fields, so any chunk parses. A derived type must read its fields here, because
// find and findMore call parse before matches.
bool CHAChunk::parse() {
    return true;
}

// The new object has header 0 and no place; at fills in both. The caller owns the raw pointer.
CHAChunk* CHAChunk::create() const {
    return new CHAChunk();
}

DWORD CHAChunk::size() const {
    return HEADER_SIZE;
}

// A chunk of exactly four bytes gives a pointer with no data behind it, so callers must check the
// size before reading.
BYTE* CHAChunk::dataPtr() {
    if (get_size() < HEADER_SIZE)
        return nullptr;
    m_span.setSize(get_size());
    BYTE* bytes = m_span.read();
    return bytes != nullptr ? bytes + HEADER_SIZE : nullptr;
}

bool CHAChunk::equals(const CHAChunk& other) const {
    return get_type() == other.get_type();
}

// During a search this runs on the chunk from the stream, with the wanted record as the argument.
// At this level, equal types are enough.
bool CHAChunk::matches(const CHAChunk& other) const {
    return equals(other);
}

bool CHAChunk::differs(const CHAChunk& other) const {
    return !equals(other);
}

// Copies size and place but not the type. Code that needs the whole header follows with
// setHeaderWord, as at and write do.
void CHAChunk::assign(const CHAChunk& other) {
    set_size(other.get_size());
    m_span.place(other.m_span.manager(), other.m_span.page(), other.m_span.offset(), other.get_size());
}

// ---- CHAFreeChunk ----

int CHAFreeChunk::write(bool) {
    set_type(HA_CHUNKID_EMPTY);
    return writeHeaderOnly();
}

// This object supplies the wanted size and the other one is the candidate. With 100 wanted, 100
// fits and so does 104 or more, but 101 to 103 do not, since the rest could not hold a header.
// Page ends are not considered here; sizeAt does that.
bool CHAFreeChunk::matches(const CHAChunk& other) const {
    return other.get_type() == HA_CHUNKID_EMPTY && fits(other.get_size(), m_dwRequested);
}

void CHAFreeChunk::assign(const CHAChunk& other) {
    CHAChunk::assign(other);
    set_type(HA_CHUNKID_EMPTY);
}

// ---- CHAProtectedRecord ----

CHAProtectedRecord::CHAProtectedRecord(DWORD id) : m_dwId(id) {
    std::memset(m_record, 0, sizeof m_record);
    set_type(HA_CHUNKID_PROTECTED);
}

CHAProtectedRecord::~CHAProtectedRecord() {
    // Clears all 64 bytes of the buffer, so the record does not linger in memory after the object
    // is gone.
    secureWipe(m_record, sizeof m_record);
}

// Puts down neither the record nor a chunk header: it only sets up the whole page as a data page.
// The chunk must therefore start at offset 0. The record itself goes through writeProtectedRecord.
int CHAProtectedRecord::write(bool flushNow) {
    if (!flushNow)
        return 0;
    CHAPage* page = m_span.manager() != nullptr ? m_span.manager()->getPage(m_span.page()) : nullptr;
    return page != nullptr ? page->init(CHAPage::KIND_DATA, false) : ZYK_COMM_FAILURE;
}

void CHAProtectedRecord::assign(const CHAChunk& other) {
    CHAChunk::assign(other);
    // Another kind of chunk gives only its size and place; the id and record then keep their
    // values.
    if (auto* p = dynamic_cast<const CHAProtectedRecord*>(&other)) {
        m_dwId = p->m_dwId;
        std::memcpy(m_record, p->m_record, sizeof m_record);
    }
}

// ---- CHAChunkMgr ----

std::unique_ptr<CHAChunk> CHAChunkMgr::at(const CHAChunk& prototype, WORD page, WORD offset, DWORD size) {
    // The position may move forward to a later page, so callers should use the chunk's own page()
    // and not the number they passed in.
    page = m_pMgr->streamPageFrom(page);
    if (page >= m_pMgr->pageCount()) {
        // Behind the last page: the end of the stream (any offset but 0 is past it).
        if (offset != 0 || page > m_pMgr->pageCount())
            m_nWalkError = ZYK_COMM_FAILURE;
        return nullptr;
    }
    if (offset >= CHAPage::DATA_AREA_SIZE) {
        m_nWalkError = ZYK_COMM_FAILURE;
        return nullptr;
    }
    std::unique_ptr<CHAChunk> chunk(prototype.create());
    // With a size given nothing is read from the stream. The header word is copied separately
    // because assign leaves out the type, and the place is set last because assign took over the
    // prototype's.
    if (size != 0) {
        chunk->assign(prototype);
        chunk->setHeaderWord(prototype.headerWord());
        chunk->set_size(size);
        chunk->span().place(m_pMgr, page, offset, size);
        return chunk;
    }
    CHAObjectSpan header(m_pMgr, page, offset, CHAChunk::HEADER_SIZE);
    const BYTE* bytes = header.read();
    if (bytes == nullptr) {
        m_nWalkError = ZYK_COMM_FAILURE;
        return nullptr;
    }
    // Only the header is known from here on. The fields are filled when the caller runs parse.
    chunk->setHeaderWord(readLE32(bytes));
    // A chunk smaller than its header, or one that runs past the stream, is broken: the walk
    // stops there instead of reading past it.
    if (chunk->get_size() < CHAChunk::HEADER_SIZE ||
        m_pMgr->collectSpan(page, offset, chunk->get_size()).pastStream) {
        m_nWalkError = ZYK_COMM_FAILURE;
        return nullptr;
    }
    chunk->span().place(m_pMgr, page, offset, chunk->get_size());
    return chunk;
}

std::unique_ptr<CHAChunk> CHAChunkMgr::first(const CHAChunk& prototype) {
    // Only a new walk clears the error. It survives next and direct calls of at, so it must be
    // read before another walk starts.
    m_nWalkError = 0;
    return at(prototype, 1, 0);
}

std::unique_ptr<CHAChunk> CHAChunkMgr::next(const CHAChunk& current, const CHAChunk& prototype) {
    CHASpanPlace behind = m_pMgr->collectSpan(current.page(), current.offset(), current.get_size());
    // A chunk that ends where it starts would keep the walk on the same spot forever. The walk
    // ends here without setting an error.
    if (behind.endPage == current.page() && behind.endOffset == current.offset())
        return nullptr;
    return at(prototype, behind.endPage, behind.endOffset);
}

std::unique_ptr<CHAChunk> CHAChunkMgr::find(CHAChunk& record, DWORD type, DWORD kind) {
    // The protected search does not walk the stream. The data lands in the caller's record, while
    // the returned object carries just the id and an empty buffer, so it serves only as a sign of
    // success.
    if (kind == KIND_PROTECTED) {
        auto* protectedRecord = dynamic_cast<CHAProtectedRecord*>(&record);
        if (protectedRecord == nullptr) {
            m_nProtectedStatus = ZYK_WRONG_PARAMETERS;
            return nullptr;
        }
        m_nProtectedStatus = m_pMgr->readProtectedRecord(protectedRecord->id(), protectedRecord->record());
        if (m_nProtectedStatus != 0)
            return nullptr;
        return std::make_unique<CHAProtectedRecord>(protectedRecord->id());
    }
    for (auto chunk = first(record); chunk; chunk = next(*chunk, record)) {
        if (chunk->get_type() == type && chunk->parse() && chunk->matches(record))
            return chunk;
        // Only free chunks in front of the match are listed, since the walk stops there. Nothing
        // is written.
        if (chunk->get_type() == CHAChunk::HA_CHUNKID_EMPTY)
            free(*chunk);
    }
    return nullptr;
}

void CHAChunkMgr::free(const CHAChunk& chunk) {
    ZYK_ASSERT_TEXT(chunk.get_type() == CHAChunk::HA_CHUNKID_EMPTY,
                    "chunk.get_type() == CHAChunk::HA_CHUNKID_EMPTY");
    // Page and offset identify an entry, so a chunk met again on a later walk updates its size and
    // is not listed twice.
    for (auto& entry : m_freeList) {
        if (entry->page() == chunk.page() && entry->offset() == chunk.offset()) {
            entry->set_size(chunk.get_size());
            return;
        }
    }
    auto copy = std::make_unique<CHAFreeChunk>();
    copy->set_size(chunk.get_size());
    copy->span().place(m_pMgr, chunk.page(), chunk.offset(), chunk.get_size());
    m_freeList.push_back(std::move(copy));
}

// Example with a data area of 508 bytes: a chunk at offset 400 and 106 bytes needed would put the
// rest's header at 506, past the limit of 504. The record is padded by 2 to 108, and the chunk
// must then have exactly 108 bytes or at least 112. A chunk of 110 is refused although 106 + 4
// would fit.
DWORD CHAChunkMgr::sizeAt(const CHAChunk& chunk, DWORD needed) {
    DWORD s = chunk.get_size();
    if (s == needed)
        return needed;
    if (s < needed + 4)
        return 0;
    // The free rest behind a split gets a header of its own, which must not cross a page:
    // the record then takes the one to three bytes up to the page's end as slack.
    CHASpanPlace behind = m_pMgr->collectSpan(chunk.page(), chunk.offset(), needed);
    if (behind.endOffset <= CHAChunk::LAST_HEADER_OFFSET)
        return needed;
    DWORD padded = needed + (CHAPage::DATA_AREA_SIZE - behind.endOffset);
    return s == padded || s >= padded + 4 ? padded : 0;
}

bool CHAChunkMgr::fitsAt(const CHAChunk& chunk, DWORD needed) {
    return sizeAt(chunk, needed) != 0;
}

// First fit: the list is tried before the whole stream is walked. The chunk leaves the list
// because the caller is about to fill it. A rest split off by write is not listed at once; a later
// walk finds it.
std::unique_ptr<CHAChunk> CHAChunkMgr::takeFree(DWORD needed) {
    for (auto it = m_freeList.begin(); it != m_freeList.end(); ++it) {
        if (fitsAt(**it, needed)) {
            std::unique_ptr<CHAChunk> taken(std::move(*it));
            m_freeList.erase(it);
            return taken;
        }
    }
    CHAFreeChunk prototype(needed);
    for (auto chunk = first(prototype); chunk; chunk = next(*chunk, prototype)) {
        if (chunk->get_type() != CHAChunk::HA_CHUNKID_EMPTY)
            continue;
        if (fitsAt(*chunk, needed)) {
            // A chunk already listed as free is taken out of the list with it.
            m_freeList.erase(std::remove_if(m_freeList.begin(), m_freeList.end(),
                                            [&](const std::unique_ptr<CHAFreeChunk>& e) {
                                                return e->page() == chunk->page() &&
                                                       e->offset() == chunk->offset();
                                            }),
                             m_freeList.end());
            return chunk;
        }
        free(*chunk);
    }
    return nullptr;
}

bool CHAChunkMgr::spansPages(const CHAChunk& chunk) {
    // A chunk that ends exactly at the page's end does not span: with 508 bytes a page, offset 400
    // and size 108 stay inside, size 109 does not.
    return DWORD(chunk.offset()) + chunk.get_size() > CHAPage::DATA_AREA_SIZE;
}

// `after` must still describe what stands in the stream, because its size leads to the next chunk.
// The copies are plain chunks with header and place, which is all releaseAll needs.
std::vector<std::unique_ptr<CHAChunk>> CHAChunkMgr::findMore(CHAChunk& record, DWORD type,
                                                             const CHAChunk& after) {
    std::vector<std::unique_ptr<CHAChunk>> more;
    for (auto chunk = next(after, record); chunk; chunk = next(*chunk, record)) {
        if (chunk->get_type() == type && chunk->parse() && chunk->matches(record)) {
            std::unique_ptr<CHAChunk> copy(new CHAChunk());
            copy->setHeaderWord(chunk->headerWord());
            copy->span().place(m_pMgr, chunk->page(), chunk->offset(), chunk->get_size());
            more.push_back(std::move(copy));
        }
    }
    return more;
}

// Stops at the first failure and keeps the whole list. Releasing it again only rewrites the same
// free headers. The changes are dirty pages until a commit.
int CHAChunkMgr::releaseAll(std::vector<std::unique_ptr<CHAChunk>>* chunks) {
    if (chunks == nullptr)
        return 0;
    for (auto& c : *chunks) {
        CHAFreeChunk freed;
        freed.set_size(c->get_size());
        freed.span().place(m_pMgr, c->page(), c->offset(), c->get_size());
        int r = freed.write(true);
        if (r != 0)
            return r;
    }
    chunks->clear();
    return 0;
}

int CHAChunkMgr::write(std::unique_ptr<CHAChunk> found, CHAChunk& record, DWORD kind,
                       std::vector<std::unique_ptr<CHAChunk>>* duplicates) {
    // `found` and the duplicates play no part for protected records.
    if (kind == KIND_PROTECTED) {
        auto* protectedRecord = dynamic_cast<CHAProtectedRecord*>(&record);
        if (protectedRecord == nullptr)
            return ZYK_WRONG_PARAMETERS;
        // The directory decides whether the id exists: its page is rewritten even when it
        // cannot be read.
        WORD page = m_pMgr->directory()->findPage(protectedRecord->id());
        if (page != 0)
            return m_pMgr->writeProtectedRecord(protectedRecord->id(), protectedRecord->record(), page);
        return allocateProtected(*protectedRecord);
    }
    const DWORD needed = record.size();
    if (!found) {
        found = takeFree(needed);
        if (!found) {
            // takeFree walked the whole stream before giving up, so this error belongs to that
            // walk. A broken stream must not be reported as a full one, and neither must one whose
            // directory page cannot be read.
            if (m_nWalkError != 0)
                return m_nWalkError;
            return m_pMgr->readDirectoryPage() == 0 ? ZYK_HA_FULL : ZYK_COMM_FAILURE;
        }
    }
    const DWORD s = found->get_size();
    const bool live = found->get_type() != CHAChunk::HA_CHUNKID_EMPTY;
    const WORD page = found->page();
    const WORD offset = found->offset();
    // A live record across pages is not rewritten in place: a cut-off commit would leave it
    // half old, half new.
    bool move = (s != needed && s < needed + 4) || (live && spansPages(*found));
    // A free chunk can pass the size test and still fail once slack is counted. A live one needs
    // no such test: it lies within one page here, so a rest of four bytes or more has its header
    // at or before the last allowed offset.
    if (!move && s != needed && !live && !fitsAt(*found, needed))
        move = true;
    if (move) {
        if (!live)
            return write(nullptr, record, kind, duplicates);
        // This goes one level deep only, since takeFree returns nothing but chunks that fit. The
        // duplicates are not passed on: released inside this call, they would go before the new
        // copy is committed.
        int r = write(nullptr, record, kind);
        if (r != 0)
            return r;
        // The new copy reaches the drive before the old place is released; stale copies go
        // in between, while the old one still comes first.
        r = m_pMgr->commit();
        if (r == 0 && duplicates != nullptr && !duplicates->empty()) {
            r = releaseAll(duplicates);
            if (r == 0)
                r = m_pMgr->commit();
        }
        if (r != 0)
            return r;
        CHAFreeChunk old;
        old.set_size(s);
        old.span().place(m_pMgr, page, offset, s);
        // The old place is only marked dirty as free here; the caller's commit puts it on the
        // drive.
        return old.write(true);
    }
    const DWORD size = s == needed ? s : sizeAt(*found, needed);
    std::unique_ptr<CHAChunk> target(record.create());
    target->assign(record);
    target->setHeaderWord(record.headerWord());
    target->set_size(size);
    // assign gave the target the record's own place, so it is placed again at the chosen chunk.
    // The size may include slack and then exceeds what the record needs.
    target->span().place(m_pMgr, page, offset, target->get_size());
    int r = target->write(true);
    if (r == 0)
        r = releaseAll(duplicates);
    // With nothing left over, no further header is needed. Otherwise the rest must get one, or the
    // next walk would take old bytes for a header.
    if (r != 0 || s == size)
        return r;
    CHASpanPlace behind = m_pMgr->collectSpan(page, offset, size);
    CHAFreeChunk rest;
    rest.set_size(s - size);
    rest.span().place(m_pMgr, behind.endPage, behind.endOffset, s - size);
    return rest.write(true);
}

int CHAChunkMgr::defragment() {
    std::sort(m_freeList.begin(), m_freeList.end(), [](const auto& a, const auto& b) {
        return a->page() != b->page() ? a->page() < b->page() : a->offset() < b->offset();
    });
    int result = 0;
    // Goes from the back so that a row of neighbours collapses in one pass: sizes 10, 20 and 30
    // become 10 and 50, then 60. With fewer than two entries the loop does not run.
    for (size_t i = m_freeList.size(); i-- > 1;) {
        CHAFreeChunk& x = *m_freeList[i - 1];
        CHAFreeChunk& y = *m_freeList[i];
        CHASpanPlace behind = m_pMgr->collectSpan(x.page(), x.offset(), x.get_size());
        if (behind.endPage != y.page() || behind.endOffset != y.offset())
            continue;
        DWORD merged = x.get_size() + y.get_size();
        // Joining across a listed page would make that page's release shift the stream.
        if (merged > CHAChunk::SIZE_MASK || m_pMgr->collectSpan(x.page(), x.offset(), merged).skipsListed)
            continue;
        ZYK_LOG_INFO("defrag chunk range (%d:%d-%d:%d) size %d, with (%d:%d) size %d\n", int(x.page()),
                     int(x.offset()), int(behind.endPage), int(behind.endOffset), int(x.get_size()),
                     int(y.page()), int(y.offset()), int(y.get_size()));
        x.set_size(merged);
        x.span().setSize(merged);
        int r = x.write(true);
        // The first error is kept, but the remaining pairs are still tried.
        if (r != 0 && result == 0)
            result = r;
    }
    return result;
}

int CHAChunkMgr::carveProtected(std::unique_ptr<CHAChunk> chunk, CHAProtectedRecord& record) {
    // Read before the chunk is moved into write, which takes it over.
    WORD page = chunk->page();
    CHAProtectedRecord placeholder(record.id());
    // The cookie kind is used on purpose: it takes the ordinary path for placing chunks, whereas
    // the protected kind would lead back to allocateProtected. That path also puts a free header
    // on whatever follows the page.
    int r = write(std::move(chunk), placeholder, KIND_COOKIE);
    if (r != 0)
        return r;
    // The rest's header must be on the drive before the page is handed to the protected record,
    // because the walk then has to go on behind that page.
    r = m_pMgr->commit();
    if (r != 0)
        return r;
    return m_pMgr->writeProtectedRecord(record.id(), record.record(), page);
}

int CHAChunkMgr::allocateProtected(CHAProtectedRecord& record) {
    if (m_pMgr->directory()->count() >= CHADirectory::MAX_ENTRIES)
        return ZYK_HA_FULL;
    const DWORD pageBytes = CHAPage::DATA_AREA_SIZE;
    int failure = 0;
    CHAFreeChunk prototype(pageBytes);
    for (auto chunk = first(prototype); chunk; chunk = next(*chunk, prototype)) {
        if (chunk->get_type() != CHAChunk::HA_CHUNKID_EMPTY)
            continue;
        const DWORD o = chunk->offset();
        const DWORD s = chunk->get_size();
        // A whole page at the chunk's start; 509 to 511 bytes would leave no room for the
        // rest's header.
        if (o == 0 && (s == pageBytes || s >= pageBytes + 4))
            return carveProtected(std::move(chunk), record);
        // The chunk starts inside a page but covers the whole next one. With 508 bytes a page,
        // offset 100 and size 1000 give a first part of 408 and a second of 592 at the next page's
        // start; 508 of those are carved out and 84 stay free. The first part needs at least four
        // bytes for its own header.
        if (o + s >= 2 * pageBytes && pageBytes - o >= 4 &&
            (o + s == 2 * pageBytes || o + s >= 2 * pageBytes + 4)) {
            CHASpanPlace split = m_pMgr->collectSpan(WORD(chunk->page()), WORD(o), pageBytes - o);
            CHAFreeChunk second;
            second.set_size(s - (pageBytes - o));
            second.span().place(m_pMgr, split.endPage, split.endOffset, second.get_size());
            CHAFreeChunk firstPart;
            firstPart.set_size(pageBytes - o);
            firstPart.span().place(m_pMgr, chunk->page(), WORD(o), firstPart.get_size());
            // The second header comes first: if it fails, the first is not shortened and the old
            // chunk still covers the whole range.
            int r = second.write(true);
            if (r == 0)
                r = firstPart.write(true);
            if (r == 0)
                r = m_pMgr->commit();
            if (r != 0) {
                failure = r;
                // `chunk` still holds its old size, so the walk passes over both parts and looks
                // for another place. The error is returned only if none is found.
                continue;
            }
            CHAFreeChunk any;
            auto carved = at(any, split.endPage, split.endOffset);
            if (!carved)
                return ZYK_COMM_FAILURE;
            return carveProtected(std::move(carved), record);
        }
    }
    if (m_nWalkError != 0)
        return m_nWalkError;
    return failure != 0 ? failure : ZYK_HA_FULL;
}

bool CHAChunkMgr::crossesPage(const CHAChunk& chunk, WORD page) {
    // A chunk that starts on or behind the page cannot lie around it. One on pages 4 and 6 does
    // cross a listed page 5.
    if (chunk.page() >= page)
        return false;
    CHASpanPlace place = m_pMgr->collectSpan(chunk.page(), chunk.offset(), chunk.get_size());
    return !place.pages.empty() && place.pages.back() > page;
}

int CHAChunkMgr::releaseProtected(DWORD id) {
    WORD page = m_pMgr->directory()->findPage(id);
    if (page == 0)
        return 0;
    CHAChunk any;
    for (auto chunk = first(any); chunk; chunk = next(*chunk, any))
        if (crossesPage(*chunk, page))
            return ZYK_COMM_FAILURE;
    // A walk that broke off cannot show that no chunk crosses the page, so nothing is changed.
    if (m_nWalkError != 0)
        return m_nWalkError;
    // The page becomes a data page with one free chunk while it is still listed (the stream
    // does not see it yet); only then does the directory give it back.
    m_pMgr->dropPage(page);
    CHAPage object(m_pMgr, page);
    BYTE freeHeader[4];
    // Type 1 and 508 bytes give 0x100001FC. The chunk fills the page exactly, so the next header
    // is found at the start of the following stream page.
    writeLE32(freeHeader, DWORD(CHAChunk::HA_CHUNKID_EMPTY) << 28 | CHAPage::DATA_AREA_SIZE);
    object.setData(CHAPage::KIND_DATA, freeHeader, sizeof freeHeader, false);
    int r = object.flush();
    if (r != 0)
        return r;
    // Page 0 stands for no page, the same value findPage gives for an unknown id. If the flush
    // above fails, this is not reached and the page stays listed.
    return m_pMgr->directory()->setEntry(0, id);
}

} // namespace zyk
