/*
 * Holds one 512-byte page in memory and moves it to and from the drive through the manager's
 * CHAPageIO. Changes land in the buffer first; init then sets the header word and either writes
 * the page or leaves it for later. setData and clear end in the virtual init, so a data page
 * changed through them without a flush joins the manager's dirty set. write and dataPtr touch the
 * buffer alone, so a caller must follow them with init or flush.
 */
#include "HAPage.h"

#include "HAPageMgr.h"
#include "Logger.h"
#include "ZYKStatus.h"

#include <cstring>

namespace zyk {

CHAPage::CHAPage(CHAPageMgr* mgr, WORD page) : m_pMgr(mgr), m_wPage(page) {
    std::memset(m_buffer, 0, sizeof m_buffer);
}

CHAPage::~CHAPage() = default;

DWORD CHAPage::header() const {
    return readLE32(m_buffer);
}

int CHAPage::init(DWORD header, bool flushNow) {
    writeLE32(m_buffer, header);
    return flushNow ? flush() : 0;
}

// Bytes behind the copied length keep their old content. A null source changes only the header
// word.
int CHAPage::setData(DWORD header, const BYTE* source, DWORD length, bool flushNow) {
    ZYK_ASSERT_TEXT(length <= data_area_size(), "data_size <= data_area_size()");
    if (length > data_area_size())
        length = data_area_size();
    if (source != nullptr && length > 0)
        std::memcpy(m_buffer + HEADER_SIZE, source, length);
    return init(header, flushNow);
}

int CHAPage::read(DWORD mode) {
    bool ok = m_pMgr != nullptr && m_pMgr->io() != nullptr && m_pMgr->io()->readPage(m_wPage, mode, m_buffer);
    ZYK_LOG_DEBUG("CHAPage::read - page %d, result %d", int(m_wPage), ok ? 1 : 0);
    return ok ? 0 : ZYK_COMM_FAILURE;
}

int CHAPage::clear(bool flushNow) {
    std::memset(m_buffer + HEADER_SIZE, 0, DATA_AREA_SIZE);
    return init(CHAPage::KIND_DATA, flushNow);
}

int CHAPage::flush() {
    bool ok = m_pMgr != nullptr && m_pMgr->io() != nullptr && m_pMgr->io()->writePage(m_wPage, m_buffer);
    ZYK_LOG_DEBUG("CHAPage::flush - page %d, result %d", int(m_wPage), ok ? 1 : 0);
    return ok ? 0 : ZYK_COMM_FAILURE;
}

void CHAPage::write(const BYTE* source, DWORD length, DWORD offset) {
    ZYK_ASSERT_TEXT(static_cast<unsigned long long>(length) + offset <= data_area_size(),
                    "size + wOffset <= data_area_size()");
    // This test has to come before the subtraction below, which would wrap for an offset above
    // 508. With offset 500 and length 20, only 8 bytes are copied.
    if (offset >= data_area_size() || source == nullptr)
        return;
    if (length > data_area_size() - offset)
        length = data_area_size() - offset;
    std::memcpy(m_buffer + HEADER_SIZE + offset, source, length);
}

BYTE* CHAPage::dataPtr(DWORD offset) {
    ZYK_ASSERT_TEXT(offset < data_area_size(), "wOffset < data_area_size()");
    if (offset >= data_area_size())
        return nullptr;
    return m_buffer + HEADER_SIZE + offset;
}

int CHADataPage::init(DWORD header, bool flushNow) {
    writeLE32(m_buffer, header);
    if (flushNow)
        return flush();
    if (m_pMgr != nullptr)
        m_pMgr->markDirty(m_wPage);
    return 0;
}

int CHADirectoryPage::clear(bool flushNow) {
    std::memset(m_buffer + HEADER_SIZE, 0, DATA_AREA_SIZE);
    if (m_pMgr != nullptr)
        m_pMgr->forgetDirectoryEntries();
    // The magic's 5 bytes include the terminating zero, and the version byte follows at offset 5.
    // The entry count stays 0 from the memset.
    std::memcpy(m_buffer + HEADER_SIZE, CHADirectory::MAGIC, CHADirectory::MAGIC_SIZE);
    m_buffer[HEADER_SIZE + CHADirectory::VERSION_OFFSET] = CHADirectory::LAYOUT_VERSION;
    // Directory pages inherit the base init, so without `flushNow` the change stays in the buffer
    // and no dirty mark is set.
    return init(CHAPage::KIND_DIRECTORY, flushNow);
}

// The caller owns the returned object.
CHAPage* createHAPage(CHAPageMgr* mgr, WORD page, DWORD kind) {
    switch (kind) {
    case CHAPage::KIND_DATA:
        return new CHADataPage(mgr, page);
    case CHAPage::KIND_DIRECTORY:
        return new CHADirectoryPage(mgr, page);
    case CHAPage::KIND_OLD0:
    case CHAPage::KIND_OLD1:
        return new CHAPage(mgr, page);
    default:
        ZYK_ASSERT_TEXT(false, "false");
        return nullptr;
    }
}

} // namespace zyk
