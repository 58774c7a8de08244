/*
 * Caches drive pages on demand and presents the data areas of the unlisted pages as one continuous
 * byte stream. Page 0 holds a directory of id and page pairs; the stream passes over the pages it
 * lists, which hold enciphered records. CHAObjectSpan turns a stream range into one block: read or
 * readForWrite first, change the bytes, then writeBack, which only marks pages dirty. The drive
 * sees those changes at flush or commit, whereas directory changes and protected records are
 * written at once. open is meant to come first, since it checks the layout and converts an old
 * one.
 */
#include "HAPageMgr.h"

#include "HABuilder.h"
#include "Logger.h"
#include "RSAContext.h"
#include "SecureWipe.h"
#include "ZYKStatus.h"

#include <algorithm>
#include <cstring>

namespace zyk {

// ---- CHADirectory ----

bool CHADirectory::entries(std::vector<Entry>& out) {
    out.clear();
    CHAPage* page = m_pMgr->getPage(0, CHAPage::KIND_DIRECTORY);
    if (page == nullptr)
        return false;
    const BYTE* data = page->buffer() + CHAPage::HEADER_SIZE;
    // The cut to (508 - 8) / 10 = 50 entries keeps a damaged count from sending the loop past the
    // data area.
    DWORD count = std::min<DWORD>(readLE16(data + COUNT_OFFSET), MAX_STORED_ENTRIES);
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* e = data + ENTRIES_OFFSET + i * ENTRY_SIZE;
        // An entry has its page at bytes 0-1 and its id at bytes 6-9. Bytes 2-5 are skipped here
        // and written as zero by writeEntries.
        out.push_back({readLE16(e), readLE32(e + 6)});
    }
    return true;
}

int CHADirectory::writeEntries(const std::vector<Entry>& list, bool withHeader) {
    CHAPage* page = m_pMgr->getPage(0, CHAPage::KIND_DIRECTORY);
    if (page == nullptr)
        return ZYK_COMM_FAILURE;
    BYTE* data = page->buffer() + CHAPage::HEADER_SIZE;
    if (withHeader) {
        std::memcpy(data, MAGIC, MAGIC_SIZE);
        data[VERSION_OFFSET] = LAYOUT_VERSION;
    }
    size_t n = std::min<size_t>(list.size(), MAX_STORED_ENTRIES);
    writeLE16(data + COUNT_OFFSET, WORD(n));
    // Clearing the whole entry area first leaves no remains of removed entries behind the new
    // count.
    std::memset(data + ENTRIES_OFFSET, 0, CHAPage::DATA_AREA_SIZE - ENTRIES_OFFSET);
    for (size_t i = 0; i < n; ++i) {
        BYTE* e = data + ENTRIES_OFFSET + i * ENTRY_SIZE;
        writeLE16(e, list[i].page);
        writeLE32(e + 2, 0);
        writeLE32(e + 6, list[i].id);
    }
    return page->init(CHAPage::KIND_DIRECTORY, true);
}

int CHADirectory::load() {
    std::vector<Entry> list;
    return entries(list) ? 0 : ZYK_COMM_FAILURE;
}

int CHADirectory::store() {
    std::vector<Entry> list;
    if (!entries(list))
        return ZYK_COMM_FAILURE;
    return writeEntries(list, true);
}

// 0 can stand for "none" because page 0 is the directory itself.
WORD CHADirectory::findPage(DWORD id) {
    std::vector<Entry> list;
    if (!entries(list))
        return 0;
    for (const Entry& e : list)
        if (e.id == id)
            return e.page;
    return 0;
}

bool CHADirectory::isPageUsed(WORD page) {
    std::vector<Entry> list;
    if (!entries(list))
        return false;
    for (const Entry& e : list)
        if (e.page == page)
            return true;
    return false;
}

// An id keeps at most one entry through this method: a known id gets its page replaced, and only a
// new id can meet the full list. Removing an unknown id still rewrites page 0.
int CHADirectory::setEntry(WORD page, DWORD id) {
    std::vector<Entry> list;
    if (!entries(list))
        return ZYK_COMM_FAILURE;
    auto it = std::find_if(list.begin(), list.end(), [id](const Entry& e) { return e.id == id; });
    if (it != list.end()) {
        if (page == 0)
            list.erase(it);
        else
            it->page = page;
    } else if (page != 0) {
        if (list.size() >= MAX_STORED_ENTRIES)
            return ZYK_HA_FULL;
        list.push_back({page, id});
    }
    return writeEntries(list, false);
}

DWORD CHADirectory::count() {
    std::vector<Entry> list;
    return entries(list) ? DWORD(list.size()) : 0;
}

// ---- CHAObjectSpan ----

void CHAObjectSpan::place(CHAPageMgr* mgr, WORD page, WORD offset, DWORD size) {
    m_pMgr = mgr;
    m_wPage = page;
    m_wOffset = offset;
    m_dwSize = size;
    // A block assembled for the old position must not be returned for the new one.
    m_bAssembled = false;
}

void CHAObjectSpan::setSize(DWORD size) {
    if (size != m_dwSize)
        m_bAssembled = false;
    m_dwSize = size;
}

BYTE* CHAObjectSpan::read() {
    return assemble(false);
}

BYTE* CHAObjectSpan::readForWrite() {
    return assemble(true);
}

// Returns either a pointer into the cached page or one into m_buffer. The first becomes invalid
// when the manager drops or replaces that page, the second when the span is assembled again.
BYTE* CHAObjectSpan::assemble(bool forWrite) {
    if (m_pMgr == nullptr || m_wOffset >= CHAPage::DATA_AREA_SIZE)
        return nullptr;
    // The first page is loaded in every case, so the blank-page shortcut below can only apply to
    // later pages.
    CHAPage* first = m_pMgr->getPage(m_wPage);
    if (first == nullptr)
        return nullptr;
    if (DWORD(m_wOffset) + m_dwSize <= CHAPage::DATA_AREA_SIZE)
        return first->dataPtr(m_wOffset);
    CHASpanPlace where = m_pMgr->collectSpan(m_wPage, m_wOffset, m_dwSize);
    // The size comes from the stream: nothing is allocated for a range the stream cannot hold.
    if (where.pastStream)
        return nullptr;
    // An assembled block is handed out again as it is, including edits not yet written back. Page
    // changes made elsewhere since then do not show in it.
    if (m_bAssembled && m_dwAssembled == m_dwSize)
        return m_buffer.data();
    m_buffer.assign(m_dwSize, 0);
    DWORD done = 0;
    DWORD offset = m_wOffset;
    for (WORD p : where.pages) {
        if (done >= m_dwSize)
            break;
        DWORD n = std::min<DWORD>(CHAPage::DATA_AREA_SIZE - offset, m_dwSize - done);
        CHAPage* page = nullptr;
        // A page may be taken as blank only if the range covers all 508 bytes and no cached copy
        // exists; otherwise neighbouring data or pending changes would be lost.
        if (forWrite && offset == 0 && n == CHAPage::DATA_AREA_SIZE && !m_pMgr->isCached(p)) {
            page = m_pMgr->newPage(p, CHAPage::KIND_DATA);
            if (page != nullptr)
                page->init(CHAPage::KIND_DATA, false);
        } else {
            page = m_pMgr->getPage(p);
        }
        if (page == nullptr)
            return nullptr;
        std::memcpy(m_buffer.data() + done, page->buffer() + CHAPage::HEADER_SIZE + offset, n);
        done += n;
        // Only the first page starts at the span's offset; the range enters every later page at
        // its beginning.
        offset = 0;
    }
    if (done != m_dwSize)
        return nullptr;
    m_bAssembled = true;
    m_dwAssembled = m_dwSize;
    return m_buffer.data();
}

int CHAObjectSpan::writeBack() {
    if (m_pMgr == nullptr)
        return ZYK_COMM_FAILURE;
    if (DWORD(m_wOffset) + m_dwSize <= CHAPage::DATA_AREA_SIZE) {
        CHAPage* page = m_pMgr->getPage(m_wPage);
        if (page == nullptr)
            return ZYK_COMM_FAILURE;
        // The caller has edited the page in place, so nothing is copied. For a data page, this
        // init without flush sets the dirty mark.
        return page->init(CHAPage::KIND_DATA, false);
    }
    // Without a block assembled at the present size, m_buffer does not match the range and must
    // not be copied into the pages.
    if (!m_bAssembled || m_dwAssembled != m_dwSize)
        return ZYK_COMM_FAILURE;
    CHASpanPlace where = m_pMgr->collectSpan(m_wPage, m_wOffset, m_dwSize);
    DWORD done = 0;
    DWORD offset = m_wOffset;
    for (WORD p : where.pages) {
        if (done >= m_dwSize)
            break;
        CHAPage* page = m_pMgr->getPage(p);
        if (page == nullptr)
            return ZYK_COMM_FAILURE;
        DWORD n = std::min<DWORD>(CHAPage::DATA_AREA_SIZE - offset, m_dwSize - done);
        page->write(m_buffer.data() + done, n, offset);
        // write does not mark the page dirty; this call does.
        page->init(CHAPage::KIND_DATA, false);
        done += n;
        offset = 0;
    }
    return 0;
}

// ---- CHAPageMgr ----

WORD CHAPageMgr::pageCountFor(const CVersion& firmware) {
    // Version "3.0" itself gives 31 pages, and "4.3" itself gives 250.
    if (firmware < CVersion("3.0"))
        return 15;
    if (!(firmware < CVersion("4.3")))
        return 250;
    return 31;
}

CHAPageMgr::CHAPageMgr(CHAPageIO* io, WORD pageCount, const CVersion& firmware)
    : m_pIO(io), m_wPageCount(pageCount), m_firmware(firmware), m_pages(pageCount) {}

// Destruction writes nothing, so changes still in the dirty set are lost unless commit or flush
// ran before.
CHAPageMgr::~CHAPageMgr() = default;

CHADirectory* CHAPageMgr::directory() {
    if (!m_pDirectory)
        m_pDirectory = std::make_unique<CHADirectory>(this);
    return m_pDirectory.get();
}

int CHAPageMgr::readHAVersion() {
    CHAPage* page = getPage(0, CHAPage::KIND_DIRECTORY);
    if (page != nullptr) {
        const BYTE* data = page->buffer() + CHAPage::HEADER_SIZE;
        if (std::memcmp(data, CHADirectory::MAGIC, CHADirectory::MAGIC_SIZE) == 0)
            return data[CHADirectory::VERSION_OFFSET];
        return 0;
    }
    BYTE buffer[CHAPage::PAGE_SIZE];
    // Page 0 could not be had as a directory page, so both old header words are tried. The local
    // buffer keeps the old page out of the cache.
    for (DWORD mode : {DWORD(CHAPage::KIND_OLD0), DWORD(CHAPage::KIND_OLD1)})
        if (m_pIO != nullptr && m_pIO->readPage(0, mode, buffer))
            return 1;
    return 0;
}

int CHAPageMgr::open() {
    directory();
    int version = readHAVersion();
    // A nonzero device status ends the call with 0 before the version is judged, so that result
    // does not prove an accepted layout.
    if (m_pIO != nullptr && m_pIO->deviceStatus() != 0)
        return 0;
    switch (version) {
    case 0:
        throw CHAWrongVersionException(0);
    case 1: {
        // A conversion that failed leaves the old area as it was, and the operation fails.
        int r = upgradeHA(1, 2, *this);
        if (r != 0)
            return r;
        return directory()->load();
    }
    case 2: {
        int r = directory()->load();
        if (r != 0)
            return r;
        // A conversion cut off after its directory: the old pages in front are still to be
        // laid over with free space.
        return CHABuilder::finishConversion(*this);
    }
    default:
        throw CHAWrongVersionException(DWORD(version));
    }
}

CHAPage* CHAPageMgr::getPage(WORD page, DWORD kind) {
    if (page >= m_wPageCount)
        return nullptr;
    // A cached page is returned whatever its kind; `kind` matters only when the page has to be
    // loaded.
    if (m_pages[page])
        return m_pages[page].get();
    std::unique_ptr<CHAPage> object(createHAPage(this, page, kind));
    // The object enters the cache only after a successful read, so a failed page is tried again on
    // the next call.
    if (!object || object->read(kind) != 0)
        return nullptr;
    m_pages[page] = std::move(object);
    return m_pages[page].get();
}

// Pointers to the page object held before become invalid. The new page is not marked dirty until
// its init runs.
CHAPage* CHAPageMgr::newPage(WORD page, DWORD kind) {
    if (page >= m_wPageCount)
        return nullptr;
    m_pages[page].reset(createHAPage(this, page, kind));
    return m_pages[page].get();
}

void CHAPageMgr::markDirty(WORD page) {
    if (page < m_wPageCount)
        m_dirty.insert(page);
}

int CHAPageMgr::flush() {
    int result = 0;
    for (auto it = m_dirty.rbegin(); it != m_dirty.rend(); ++it) {
        ZYK_ASSERT_TEXT(m_pages[*it], "m_pages[*iter]");
        if (!m_pages[*it])
            continue;
        // The first failed write ends the commit: what follows must not reach the drive
        // without what it depends on.
        if (m_pages[*it]->flush() != 0) {
            result = ZYK_COMM_FAILURE;
            break;
        }
    }
    // The set is emptied after a failure too, so another flush does not retry the pages left
    // unwritten.
    m_dirty.clear();
    return result;
}

int CHAPageMgr::commit() {
    // store loads page 0 into the cache, so later commits skip this step until the page is
    // dropped.
    if (!m_pages[0]) {
        int r = directory()->store();
        if (r != 0)
            return r;
    }
    return flush();
}

void CHAPageMgr::discardPages() {
    for (auto& p : m_pages)
        p.reset();
    m_dirty.clear();
}

void CHAPageMgr::dropPage(WORD page) {
    if (page < m_wPageCount) {
        // The dirty mark must go together with the object, or flush would meet an empty slot.
        m_pages[page].reset();
        m_dirty.erase(page);
    }
}

// Answers the page count when no unlisted page is left.
WORD CHAPageMgr::streamPageFrom(WORD page) {
    std::vector<CHADirectory::Entry> list;
    directory()->entries(list);
    auto listed = [&](WORD p) {
        return std::any_of(list.begin(), list.end(),
                           [p](const CHADirectory::Entry& e) { return e.page == p; });
    };
    while (page < m_wPageCount && listed(page))
        ++page;
    return page;
}

CHASpanPlace CHAPageMgr::collectSpan(WORD page, WORD offset, DWORD size) {
    CHASpanPlace place;
    std::vector<CHADirectory::Entry> list;
    directory()->entries(list);
    auto listed = [&](DWORD p) {
        return std::any_of(list.begin(), list.end(),
                           [p](const CHADirectory::Entry& e) { return e.page == p; });
    };
    place.pages.push_back(page);
    // `r` is how far the range reaches past the pages taken so far. From offset 500, 600 bytes
    // give 592, then 84, then -424, so the range ends at offset 84 of the third page.
    long long r = static_cast<long long>(offset) + size - CHAPage::DATA_AREA_SIZE;
    DWORD last = page;
    // Two bounds allow for the exact end: `r` of 0 still moves on, so the end position becomes
    // offset 0 of the next page, and `p` may equal the page count. With 15 pages, 8 bytes from
    // page 14, offset 500, end at page 15, offset 0, and still fit.
    for (DWORD p = DWORD(page) + 1; p <= m_wPageCount && r >= 0; ++p) {
        if (listed(p)) {
            // A listed page met when `r` is 0 lies behind the range's last byte, not inside the
            // range.
            if (r > 0)
                place.skipsListed = true;
            continue;
        }
        place.pages.push_back(WORD(p));
        last = p;
        r -= CHAPage::DATA_AREA_SIZE;
    }
    if (r >= 0) {
        place.pastStream = true;
        place.endPage = m_wPageCount;
        place.endOffset = 0;
        return place;
    }
    place.endPage = WORD(last);
    place.endOffset = WORD(r + CHAPage::DATA_AREA_SIZE);
    // The last page joins with nothing of the range in it only as the position behind it.
    if (place.endOffset == 0 && place.pages.size() > 1)
        place.pages.pop_back();
    // One byte more than fits puts the end at offset 1 of a page that does not exist.
    if (place.endPage >= m_wPageCount && place.endOffset > 0)
        place.pastStream = true;
    return place;
}

// The temporary object forces a real read and leaves the cached page 0 untouched.
int CHAPageMgr::readDirectoryPage() {
    CHADirectoryPage page(this, 0);
    return page.read(CHAPage::KIND_DIRECTORY);
}

int CHAPageMgr::writeProtectedRecord(DWORD id, const BYTE* record64, WORD page) {
    if (page == 0 || page >= m_wPageCount || m_pIO == nullptr)
        return ZYK_COMM_FAILURE;
    BYTE modulus[RSA_BLOCK_BYTES];
    if (!m_pIO->readPublicModulus(modulus))
        return ZYK_COMM_FAILURE;
    BYTE block[RSA_BLOCK_BYTES];
    // The enciphered block is 63 record bytes and a zero, so byte 63 of the caller's record is not
    // stored; readProtectedRecord sets it to 0 again.
    std::memcpy(block, record64, 63);
    block[63] = 0;
    BYTE cipher[RSA_BLOCK_BYTES];
    CRSAContext rsa(m_firmware);
    bool ok = rsa.publicOp(block, modulus, cipher);
    // The plain record is wiped before the result is tested, so the failure path clears it too.
    secureWipe(block, sizeof block);
    if (!ok)
        return ZYK_COMM_FAILURE;
    // The page is listed before the ciphertext is written: the stream passes over it from
    // then on, so a cut-off write never puts ciphertext into the stream.
    int r = directory()->setEntry(page, id);
    if (r != 0)
        return r;
    // A cached data page with this number may be dirty, and the next commit would write it over
    // the ciphertext.
    dropPage(page);
    CHAPage object(this, page);
    // The 64 cipher bytes start at the page's first byte: 4 take the place of the header word and
    // 60 open the data area. The plain CHAPage stays out of the cache and sets no dirty mark.
    object.setData(readLE32(cipher), cipher + 4, 60, false);
    BYTE zeros[CHAPage::DATA_AREA_SIZE - 60] = {};
    object.write(zeros, sizeof zeros, 60);
    return object.flush();
}

int CHAPageMgr::readProtectedRecord(DWORD id, BYTE* record64) {
    WORD page = directory()->findPage(id);
    if (page == 0)
        return ZYK_DATA_NOT_FOUND;
    BYTE answer[CHAPage::PAGE_SIZE];
    if (m_pIO == nullptr || !m_pIO->readProtectedPage(page, answer))
        return ZYK_COMM_FAILURE;
    std::memcpy(record64, answer, 63);
    record64[63] = 0;
    secureWipe(answer, sizeof answer);
    return 0;
}

} // namespace zyk
