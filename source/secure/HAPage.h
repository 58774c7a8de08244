// Pages of the hidden area: 512 bytes each, a header word (the page kind) and a 508-byte data
// area. The three page commands go through one small interface, CHAPageIO: the drive's command
// executor in the product, an in-memory page set in tests.
#pragma once

#include "win32.h"

namespace zyk {

// The page commands. Each answers true when the drive accepted the command.
class CHAPageIO {
public:
    virtual ~CHAPageIO() = default;
    // 0x0130: stores the 512 bytes as page `page`.
    virtual bool writePage(WORD page, const BYTE* page512) = 0;
    // 0x0131: the stored page, only when its header word equals `mode`.
    virtual bool readPage(WORD page, DWORD mode, BYTE* page512) = 0;
    // 0x0132: the deciphered 63-byte record of a protected page at the start of the buffer.
    virtual bool readProtectedPage(WORD page, BYTE* page512) = 0;
    // 0x0101: the drive's 64-byte public modulus.
    virtual bool readPublicModulus(BYTE* modulus64) = 0;
    // The device's status word (0 for a present drive).
    virtual int deviceStatus() const { return 0; }
};

class CHAPageMgr;

class CHAPage {
public:
    static constexpr DWORD PAGE_SIZE = 512;
    static constexpr DWORD HEADER_SIZE = 4;
    static constexpr DWORD DATA_AREA_SIZE = 508;
    static constexpr DWORD KIND_OLD0 = 0;
    static constexpr DWORD KIND_OLD1 = 1;
    static constexpr DWORD KIND_DATA = 2;
    static constexpr DWORD KIND_DIRECTORY = 3;

    CHAPage(CHAPageMgr* mgr, WORD page);
    virtual ~CHAPage();
    CHAPage(const CHAPage&) = delete;
    CHAPage& operator=(const CHAPage&) = delete;

    // Sets the header word; with `flushNow` writes the page and answers that result, else 0.
    virtual int init(DWORD header, bool flushNow);
    // Copies `length` bytes (at most the data area) to the start of the data area, then init.
    virtual int setData(DWORD header, const BYTE* source, DWORD length, bool flushNow);
    // Reads the page with 0x0131 in `mode`: 0, or 200 when the command failed.
    virtual int read(DWORD mode);
    // Zeroes the data area, then init with header 2.
    virtual int clear(bool flushNow);
    // Writes the buffer with 0x0130: 0 or 200.
    virtual int flush();
    // Copies into the data area at `offset`; what would pass its end is not copied.
    virtual void write(const BYTE* source, DWORD length, DWORD offset);
    // Address of a data byte; null (and an assertion) for an offset of 508 or more.
    virtual BYTE* dataPtr(DWORD offset);

    static DWORD data_area_size() { return DATA_AREA_SIZE; }
    WORD pageNumber() const { return m_wPage; }
    DWORD header() const;
    BYTE* buffer() { return m_buffer; }
    const BYTE* buffer() const { return m_buffer; }

protected:
    CHAPageMgr* m_pMgr;
    WORD m_wPage;
    BYTE m_buffer[PAGE_SIZE];
};

// Kind 2: an init without flush marks the page dirty in the manager.
class CHADataPage : public CHAPage {
public:
    using CHAPage::CHAPage;
    int init(DWORD header, bool flushNow) override;
};

// Kind 3: page 0 with the directory.
class CHADirectoryPage : public CHAPage {
public:
    using CHAPage::CHAPage;
    // An empty directory (magic, version 2, no entries) with header 3.
    int clear(bool flushNow) override;
};

// The page object for a kind (2 data, 3 directory, 0 and 1 plain); null for another kind.
CHAPage* createHAPage(CHAPageMgr* mgr, WORD page, DWORD kind);

inline DWORD readLE32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
inline WORD readLE16(const BYTE* p) {
    return WORD(p[0] | p[1] << 8);
}
inline void writeLE32(BYTE* p, DWORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}
inline void writeLE16(BYTE* p, WORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}

} // namespace zyk
