// The hidden area's page manager: a page cache over the page commands, the dirty set, the
// directory at page 0 and the byte stream through the data areas of the data pages.
//
// Writing order: a commit writes its dirty pages from the highest page number down and stops
// at the first write that fails (200). Together with the chunk layer, which never lets a
// chunk header cross a page, this keeps every cut-off commit walkable: a chunk's body and the
// header behind it reach the drive before the page with its own header.
#pragma once

#include "HAPage.h"
#include "Version.h"

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyk {

class CHAPageMgr;

// A layout version the toolkit does not accept.
class CHAWrongVersionException : public std::runtime_error {
public:
    explicit CHAWrongVersionException(DWORD version)
        : std::runtime_error("wrong hidden-area version"), m_dwVersion(version) {}
    DWORD version() const { return m_dwVersion; }

private:
    DWORD m_dwVersion;
};

// Accessor of the directory in the cached page 0.
class CHADirectory {
public:
    static constexpr const char* MAGIC = "AHA3";
    static constexpr DWORD MAGIC_SIZE = 5;
    static constexpr DWORD VERSION_OFFSET = 5;
    static constexpr DWORD COUNT_OFFSET = 6;
    static constexpr DWORD ENTRIES_OFFSET = 8;
    static constexpr DWORD ENTRY_SIZE = 10;
    static constexpr DWORD LAYOUT_VERSION = 2;
    static constexpr DWORD MAX_ENTRIES = 16;
    // Entries that fit into the data area; a larger stored count is cut to this.
    static constexpr DWORD MAX_STORED_ENTRIES = (CHAPage::DATA_AREA_SIZE - ENTRIES_OFFSET) / ENTRY_SIZE;

    struct Entry {
        WORD page;
        DWORD id;
    };

    explicit CHADirectory(CHAPageMgr* mgr) : m_pMgr(mgr) {}

    // 200 when page 0 cannot be had, else 0.
    int load();
    // Writes the entries into page 0 with header 3 (magic, version 2) and writes it at once.
    int store();
    // The page of the first entry with the id; 0 when none or page 0 cannot be had.
    WORD findPage(DWORD id);
    bool isPageUsed(WORD page);
    // Sets (page not 0) or removes (page 0) the id's entry, then writes page 0 at once.
    int setEntry(WORD page, DWORD id);
    DWORD count();
    // The parsed entries; false when page 0 cannot be had.
    bool entries(std::vector<Entry>& out);

private:
    int writeEntries(const std::vector<Entry>& entries, bool withHeader);
    CHAPageMgr* m_pMgr;
};

// A byte range of the stream, readable as one block.
class CHAObjectSpan {
public:
    CHAObjectSpan() = default;
    CHAObjectSpan(CHAPageMgr* mgr, WORD page, WORD offset, DWORD size)
        : m_pMgr(mgr), m_wPage(page), m_wOffset(offset), m_dwSize(size) {}

    void place(CHAPageMgr* mgr, WORD page, WORD offset, DWORD size);
    void setSize(DWORD size);
    // The range's bytes as one block (in place when it fits its first page); null when a page
    // cannot be read or the range runs past the stream.
    BYTE* read();
    // The same for a range about to be overwritten whole: pages it covers entirely are taken
    // as blank data pages instead of being read.
    BYTE* readForWrite();
    // Puts an assembled range back into its pages and marks every page it touches dirty.
    int writeBack();

    WORD page() const { return m_wPage; }
    WORD offset() const { return m_wOffset; }
    DWORD size() const { return m_dwSize; }
    CHAPageMgr* manager() const { return m_pMgr; }

private:
    BYTE* assemble(bool forWrite);

    CHAPageMgr* m_pMgr = nullptr;
    WORD m_wPage = 0;
    WORD m_wOffset = 0;
    DWORD m_dwSize = 0;
    std::vector<BYTE> m_buffer;
    DWORD m_dwAssembled = 0;
    bool m_bAssembled = false;
};

// Where a stream range lies.
struct CHASpanPlace {
    std::vector<WORD> pages; // the pages it touches, in stream order
    WORD endPage = 0;        // the position just behind it
    WORD endOffset = 0;
    bool pastStream = false;  // it runs past the last page
    bool skipsListed = false; // the stream passes over a listed page inside it
};

class CHAPageMgr {
public:
    // Pages by firmware: below "3.0" 15, "4.3" or later 250, else 31.
    static WORD pageCountFor(const CVersion& firmware);

    CHAPageMgr(CHAPageIO* io, WORD pageCount, const CVersion& firmware);
    ~CHAPageMgr();
    CHAPageMgr(const CHAPageMgr&) = delete;
    CHAPageMgr& operator=(const CHAPageMgr&) = delete;

    CHAPageIO* io() const { return m_pIO; }
    WORD pageCount() const { return m_wPageCount; }
    const CVersion& firmware() const { return m_firmware; }

    // Checks the layout (and converts the old one): 0, or the conversion's failure; throws
    // CHAWrongVersionException for version 0 and versions above 2.
    int open();
    // The cached page, or a new one of that kind read in mode = kind; null when it cannot be
    // read or the page lies outside the area.
    CHAPage* getPage(WORD page, DWORD kind = CHAPage::KIND_DATA);
    void markDirty(WORD page);
    bool isDirty(WORD page) const { return m_dirty.count(page) != 0; }
    bool isCached(WORD page) const { return page < m_wPageCount && m_pages[page] != nullptr; }
    // Writes the dirty pages, highest first; stops at the first failure (200); empties the set.
    int flush();
    // Stores the directory first when page 0 is not cached, then flushes.
    int commit();
    void discardPages();
    // Drops a cached page object without writing it.
    void dropPage(WORD page);

    // The pages a stream range touches and the position behind it.
    CHASpanPlace collectSpan(WORD page, WORD offset, DWORD size);
    // The first stream page at or after `page` that the directory does not list.
    WORD streamPageFrom(WORD page);

    // Enciphers the 63-byte record with the drive's public key into page `page`, which the
    // directory lists under the id first. 0, or the first failure.
    int writeProtectedRecord(DWORD id, const BYTE* record64, WORD page);
    // 0 with the 63 bytes; 401 when the directory lists no page for the id; 200 when the page
    // cannot be read.
    int readProtectedRecord(DWORD id, BYTE* record64);
    // Reads page 0 in mode 3 into a temporary page: 0 or 200.
    int readDirectoryPage();
    // 0, 1, or the version byte of the directory page.
    int readHAVersion();
    CHADirectory* directory();

    // Called when the directory page forgets its entries.
    void forgetDirectoryEntries() {}
    // Caches a fresh page object of that kind (zero buffer) without reading the drive,
    // replacing any cached one; null for a page outside the area.
    CHAPage* newPage(WORD page, DWORD kind);

    // The drive's serial-number text (the old layout's record key is made from it).
    void setSerial(const std::string& serial) { m_serial = serial; }
    const std::string& serial() const { return m_serial; }

private:
    CHAPageIO* m_pIO;
    WORD m_wPageCount;
    CVersion m_firmware;
    std::vector<std::unique_ptr<CHAPage>> m_pages;
    std::set<WORD> m_dirty;
    std::unique_ptr<CHADirectory> m_pDirectory;
    std::string m_serial;
};

} // namespace zyk
