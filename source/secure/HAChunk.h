// Chunks of the hidden area's stream: a 4-byte header (type in bits 31..28, size with the
// header in bits 27..0) and the data behind it, back to back through the stream.
//
// Writes keep the stream walkable at every page boundary of a cut-off commit: no new chunk
// header crosses a page; a live record that spans pages is never rewritten in place (it
// moves, and the move is committed before its old place is released); merges come last and
// never join chunks across a page the directory lists.
#pragma once

#include "HAPageMgr.h"

#include <memory>
#include <vector>

namespace zyk {

class CHAChunk {
public:
    enum { HA_CHUNKID_PROTECTED = 0, HA_CHUNKID_EMPTY = 1, HA_CHUNKID_COOKIE = 2 };
    static constexpr DWORD HEADER_SIZE = 4;
    // A header at a larger offset would cross into the next page.
    static constexpr DWORD LAST_HEADER_OFFSET = CHAPage::DATA_AREA_SIZE - HEADER_SIZE;
    static constexpr DWORD SIZE_MASK = 0x0FFFFFFF;

    CHAChunk() = default;
    virtual ~CHAChunk();
    CHAChunk(const CHAChunk&) = delete;
    CHAChunk& operator=(const CHAChunk&) = delete;

    // Writes the chunk at its position (header and fields) and, with `flushNow`, puts the
    // range back into its pages (marked dirty). 200 when the position cannot be read.
    virtual int write(bool flushNow);
    // Reads the fields from the stream; false when they do not parse inside the chunk.
    virtual bool parse();
    virtual CHAChunk* create() const;
    // Bytes the object needs in the stream.
    virtual DWORD size() const;
    // The data behind the header (the span sized to the chunk), or null.
    virtual BYTE* dataPtr();
    virtual bool equals(const CHAChunk& other) const;
    virtual bool matches(const CHAChunk& other) const;
    virtual bool differs(const CHAChunk& other) const;
    virtual void assign(const CHAChunk& other);

    DWORD get_type() const { return m_dwHeader >> 28; }
    DWORD get_size() const { return m_dwHeader & SIZE_MASK; }
    void set_type(DWORD type) { m_dwHeader = (type & 0xF) << 28 | (m_dwHeader & SIZE_MASK); }
    void set_size(DWORD size) { m_dwHeader = (m_dwHeader & ~SIZE_MASK) | (size & SIZE_MASK); }
    DWORD headerWord() const { return m_dwHeader; }
    void setHeaderWord(DWORD header) { m_dwHeader = header; }

    CHAObjectSpan& span() { return m_span; }
    const CHAObjectSpan& span() const { return m_span; }
    WORD page() const { return m_span.page(); }
    WORD offset() const { return m_span.offset(); }
    void place(CHAPageMgr* mgr, WORD page, WORD offset) { m_span.place(mgr, page, offset, get_size()); }

protected:
    // The chunk's bytes (span sized to the chunk) with the header written in; null when they
    // cannot be read.
    BYTE* writeHeaderInto(bool wholeRange = false);
    // Writes only the header word (a 4-byte range) and marks its page dirty.
    int writeHeaderOnly();

    DWORD m_dwHeader = 0;
    CHAObjectSpan m_span;
};

// Free space; carries the size wanted of it.
class CHAFreeChunk : public CHAChunk {
public:
    explicit CHAFreeChunk(DWORD requested = 0) : m_dwRequested(requested) { set_type(HA_CHUNKID_EMPTY); }
    int write(bool flushNow) override;
    bool parse() override { return true; }
    CHAChunk* create() const override { return new CHAFreeChunk(m_dwRequested); }
    DWORD size() const override { return m_dwRequested; }
    // A free chunk of size S fits a need of R when S = R or S >= R + 4.
    bool matches(const CHAChunk& other) const override;
    void assign(const CHAChunk& other) override;
    static bool fits(DWORD chunkSize, DWORD needed) { return chunkSize == needed || chunkSize >= needed + 4; }

private:
    DWORD m_dwRequested;
};

// A protected record: 63 bytes under an id, kept enciphered in a whole page.
class CHAProtectedRecord : public CHAChunk {
public:
    enum { RECORD_SIZE = 63 };
    explicit CHAProtectedRecord(DWORD id = 0);
    ~CHAProtectedRecord() override;
    int write(bool flushNow) override;
    bool parse() override { return true; }
    CHAChunk* create() const override { return new CHAProtectedRecord(m_dwId); }
    DWORD size() const override { return CHAPage::DATA_AREA_SIZE; }
    void assign(const CHAChunk& other) override;

    DWORD id() const { return m_dwId; }
    BYTE* record() { return m_record; }
    const BYTE* record() const { return m_record; }

private:
    DWORD m_dwId;
    BYTE m_record[64];
};

class CHAChunkMgr {
public:
    enum { KIND_COOKIE = 2, KIND_PROTECTED = 255 };

    explicit CHAChunkMgr(CHAPageMgr* mgr) : m_pMgr(mgr) {}
    CHAPageMgr* pageManager() const { return m_pMgr; }

    // The chunk at a stream position, made with the prototype's `create`: with size 0 its
    // header read from the stream, else a copy of the prototype placed there with that size.
    // Null when the position cannot be read, lies behind the stream or holds a broken chunk
    // (see walkError).
    std::unique_ptr<CHAChunk> at(const CHAChunk& prototype, WORD page, WORD offset, DWORD size = 0);
    std::unique_ptr<CHAChunk> first(const CHAChunk& prototype);
    std::unique_ptr<CHAChunk> next(const CHAChunk& current, const CHAChunk& prototype);
    // 0 when the last walk ended behind the last chunk; 200 when it met a page it could not
    // read or a chunk that does not fit the stream.
    int walkError() const { return m_nWalkError; }

    // The first chunk of `type` that matches the record; free chunks passed join the free
    // list. With kind 255 the protected-record search: a sign object when the id's record
    // could be read (record filled); see protectedStatus for why not.
    std::unique_ptr<CHAChunk> find(CHAChunk& record, DWORD type, DWORD kind = KIND_COOKIE);
    int protectedStatus() const { return m_nProtectedStatus; }
    // Stores a record; `found` is what find gave (or null). Further copies of the record
    // (`duplicates`, behind the found one, left by a cut-off move) are released after the
    // new copy is in place and before the old place is.
    int write(std::unique_ptr<CHAChunk> found, CHAChunk& record, DWORD kind = KIND_COOKIE,
              std::vector<std::unique_ptr<CHAChunk>>* duplicates = nullptr);
    // The further chunks behind `after` that match the record.
    std::vector<std::unique_ptr<CHAChunk>> findMore(CHAChunk& record, DWORD type, const CHAChunk& after);
    void free(const CHAChunk& chunk);
    // Merges neighbouring free chunks of the free list (header writes, marked dirty).
    int defragment();
    int allocateProtected(CHAProtectedRecord& record);
    // Gives the id's page back to the stream as one free chunk and removes its entry. 0 (also
    // for an id without a page), or 200 when a chunk lies across the page or a write failed.
    int releaseProtected(DWORD id);
    void clearFreeList() { m_freeList.clear(); }
    size_t freeListSize() const { return m_freeList.size(); }

private:
    std::unique_ptr<CHAChunk> takeFree(DWORD needed);
    bool fitsAt(const CHAChunk& chunk, DWORD needed);
    // The size a record of `needed` bytes takes in the free chunk (with slack up to a page's
    // end so that the rest's header does not cross it), or 0 when it does not fit.
    DWORD sizeAt(const CHAChunk& chunk, DWORD needed);
    int carveProtected(std::unique_ptr<CHAChunk> chunk, CHAProtectedRecord& record);
    bool spansPages(const CHAChunk& chunk);
    int releaseAll(std::vector<std::unique_ptr<CHAChunk>>* chunks);
    bool crossesPage(const CHAChunk& chunk, WORD page);

    CHAPageMgr* m_pMgr;
    std::vector<std::unique_ptr<CHAFreeChunk>> m_freeList;
    int m_nWalkError = 0;
    int m_nProtectedStatus = 0;
};

} // namespace zyk
