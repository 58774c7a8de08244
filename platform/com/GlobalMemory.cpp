// Global memory blocks and the stream over one.
#include "com/GlobalMemory.h"
#include "com/ComClasses.h"
#include "win32/kernel.h"
#include "win32/olepicture.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Keeps global memory blocks in a map from handle to bytes and offers a COM stream that reads and
// writes one of them. The stream holds only the handle and looks it up again on each call, so once
// the block is freed its methods fail instead of touching dead memory. One mutex guards the map,
// the bytes and the stream positions. It is not recursive, so code holding it must not call a
// Global function.
const IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// 256 MiB, the limit for a new block and for growth through a stream alike.
constexpr SIZE_T kMaxBlock = 256u << 20;

struct Block {
    std::vector<uint8_t> bytes;
    int locks = 0;
};

struct Blocks {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<Block>> map;
    // Movable handles are made by adding 16 first, so the first one is 0x60000010. They are keys,
    // not addresses.
    uintptr_t next = 0x60000000u;
};

Blocks& blocks() {
    static auto* b = new Blocks;
    return *b;
}

// The caller must hold the blocks mutex. A miss sets the last error, which the Global functions
// pass on to their callers.
std::shared_ptr<Block> findBlock(HGLOBAL h) {
    Blocks& b = blocks();
    auto it = b.map.find(reinterpret_cast<uintptr_t>(h));
    if (it == b.map.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

class GlobalStream final : public qmplat::ComObject<IStream> {
public:
    GlobalStream(HGLOBAL block, bool deleteOnRelease) : m_block(block), m_delete(deleteOnRelease) {}
    // GlobalFree takes the mutex itself, so the last Release must not happen while it is held.
    ~GlobalStream() {
        if (m_delete)
            GlobalFree(m_block);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
            AddRef();
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (!pv && cb)
            return E_POINTER;
        std::lock_guard<std::mutex> g(blocks().mutex);
        auto b = findBlock(m_block);
        if (!b)
            return STG_E_READFAULT;
        uint64_t size = b->bytes.size();
        // Seek may leave the position past the end, so that case is tested before the subtraction,
        // which would otherwise wrap. With 10 bytes and position 8, a request for 4 copies 2 and
        // returns S_FALSE.
        ULONG n = m_pos >= size ? 0 : static_cast<ULONG>(std::min<uint64_t>(cb, size - m_pos));
        if (n)
            std::memcpy(pv, b->bytes.data() + m_pos, n);
        m_pos += n;
        if (pcbRead)
            *pcbRead = n;
        return n == cb ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (!pv && cb)
            return E_POINTER;
        std::lock_guard<std::mutex> g(blocks().mutex);
        auto b = findBlock(m_block);
        if (!b)
            return STG_E_READFAULT;
        if (m_pos + cb > kMaxBlock)
            return E_OUTOFMEMORY;
        // Writing past the end grows the block and zero-fills the gap: 2 bytes written at position
        // 6 of a 4-byte block make it 8 long, with bytes 4 and 5 zero.
        if (b->bytes.size() < m_pos + cb)
            b->bytes.resize(m_pos + cb);
        if (cb)
            std::memcpy(b->bytes.data() + m_pos, pv, cb);
        m_pos += cb;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        std::lock_guard<std::mutex> g(blocks().mutex);
        auto b = findBlock(m_block);
        if (!b)
            return STG_E_READFAULT;
        // Real bases are zero or more, so -1 can stand for an unknown origin.
        int64_t base = origin == STREAM_SEEK_SET   ? 0
                       : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(m_pos)
                       : origin == STREAM_SEEK_END ? static_cast<int64_t>(b->bytes.size())
                                                   : -1;
        if (base < 0)
            return STG_E_INVALIDFUNCTION;
        int64_t pos = base + move.QuadPart;
        if (pos < 0)
            return STG_E_INVALIDFUNCTION;
        // A position beyond the end is accepted; the block grows only when something is written
        // there.
        m_pos = static_cast<uint64_t>(pos);
        if (newPos)
            newPos->QuadPart = m_pos;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (size.QuadPart > kMaxBlock)
            return E_OUTOFMEMORY;
        std::lock_guard<std::mutex> g(blocks().mutex);
        auto b = findBlock(m_block);
        if (!b)
            return STG_E_READFAULT;
        // The position stays where it is, so after shrinking below it reads return no bytes until
        // a Seek moves back.
        b->bytes.resize(static_cast<size_t>(size.QuadPart));
        return S_OK;
    }

private:
    HGLOBAL m_block;
    bool m_delete;
    uint64_t m_pos = 0;
};

} // namespace

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    if (uFlags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwBytes > kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto block = std::make_shared<Block>();
    block->bytes.assign(dwBytes, 0); // always zeroed: no stale bytes reach a caller
    Blocks& b = blocks();
    std::lock_guard<std::mutex> g(b.mutex);
    // A fixed block's handle is its address, as callers that copy into it straight rely on.
    if (!(uFlags & GMEM_MOVEABLE) && dwBytes > 0) {
        // Moving the shared_ptr into the map leaves the vector's buffer in place, so the address
        // taken here still matches the key.
        auto address = reinterpret_cast<uintptr_t>(block->bytes.data());
        b.map[address] = std::move(block);
        return reinterpret_cast<HGLOBAL>(address);
    }
    // Zero-byte fixed blocks also come here, since an empty vector has no address to serve as a
    // handle.
    b.next += 16;
    b.map[b.next] = std::move(block);
    return reinterpret_cast<HGLOBAL>(b.next);
}

// Scans the blocks because p may point into the middle of one: for a 0x20-byte block at 0x1000, p
// = 0x1008 gives 0x18 remaining. *remaining is left unset when nothing matches.
bool qmplat::globalBlockExtent(const void* p, size_t* remaining) {
    auto at = reinterpret_cast<uintptr_t>(p);
    std::lock_guard<std::mutex> g(blocks().mutex);
    for (const auto& [handle, block] : blocks().map) {
        auto start = reinterpret_cast<uintptr_t>(block->bytes.data());
        if (!block->bytes.empty() && at >= start && at < start + block->bytes.size()) {
            *remaining = start + block->bytes.size() - at;
            return true;
        }
    }
    return false;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    std::lock_guard<std::mutex> g(blocks().mutex);
    auto b = findBlock(hMem);
    if (!b)
        return nullptr;
    ++b->locks;
    // A zero-length block still gives a valid (unusable) address.
    static uint8_t empty;
    return b->bytes.empty() ? &empty : b->bytes.data();
}

// TRUE means locks are still held. FALSE has two meanings told apart by the last error: NO_ERROR
// when this call dropped the last lock, another code when it failed.
BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
    std::lock_guard<std::mutex> g(blocks().mutex);
    auto b = findBlock(hMem);
    if (!b)
        return FALSE;
    if (b->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    --b->locks;
    if (b->locks == 0) {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    std::lock_guard<std::mutex> g(blocks().mutex);
    auto b = findBlock(hMem);
    return b ? b->bytes.size() : 0;
}

// Follows the Win32 convention: null on success, the handle itself on failure.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    std::lock_guard<std::mutex> g(blocks().mutex);
    if (blocks().map.erase(reinterpret_cast<uintptr_t>(hMem)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    return nullptr;
}

HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    if (!ppstm)
        return E_INVALIDARG;
    *ppstm = nullptr;
    if (!hGlobal) {
        // Called without the mutex, because GlobalAlloc locks it. The empty block then grows as
        // the stream is written.
        hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!hGlobal)
            return E_OUTOFMEMORY;
    } else {
        std::lock_guard<std::mutex> g(blocks().mutex);
        if (!findBlock(hGlobal))
            return E_INVALIDARG;
    }
    *ppstm = new GlobalStream(hGlobal, fDeleteOnRelease != 0);
    return S_OK;
}
