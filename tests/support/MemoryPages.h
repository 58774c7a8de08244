// An in-memory hidden area for toolkit tests and fuzz targets: pages answered the way the
// drive answers them (a read only in the mode of the stored header word), a key pair for
// protected pages, and faults: the k-th write from now refused (once or from then on), pages
// that refuse reads or writes.
#pragma once

#include "HAPage.h"
#include "RSAContext.h"
#include "Version.h"

#include <array>
#include <cstring>
#include <set>
#include <vector>

namespace zyktest {

class MemoryPages : public zyk::CHAPageIO {
public:
    using Page = std::array<BYTE, 512>;

    MemoryPages(unsigned count, const zyk::CVersion& firmware) : pages(count), m_rsa(firmware) {
        for (Page& p : pages)
            p.fill(0);
    }

    // Makes the key pair protected pages are read with (not needed for cookies alone).
    bool makeKeys() { return m_rsa.generateKeyPair(m_modulus, m_private); }

    // The k-th write from now (1 = the next) is refused; with `persistent` every later one too.
    void failWrite(unsigned k, bool persistent) {
        m_failAt = m_writes + k;
        m_persistent = persistent;
    }
    void clearFaults() {
        m_failAt = 0;
        m_persistent = false;
        unreadable.clear();
        unwritable.clear();
        protectedFails = false;
    }

    bool writePage(WORD page, const BYTE* data) override {
        ++m_writes;
        if (page >= pages.size() || unwritable.count(page) ||
            (m_failAt != 0 && (m_writes == m_failAt || (m_persistent && m_writes > m_failAt)))) {
            ++refusedWrites;
            return false;
        }
        std::memcpy(pages[page].data(), data, 512);
        ++acceptedWrites;
        return true;
    }
    bool readPage(WORD page, DWORD mode, BYTE* out) override {
        ++reads;
        if (unreadableOnce.erase(page) != 0)
            return false;
        if (page >= pages.size() || unreadable.count(page) || readWord(pages[page].data()) != mode)
            return false;
        std::memcpy(out, pages[page].data(), 512);
        return true;
    }
    bool readProtectedPage(WORD page, BYTE* out) override {
        if (page >= pages.size() || protectedFails)
            return false;
        zyk::MPWord block[16];
        std::memcpy(block, pages[page].data(), 64);
        zyk::MPWord result[16];
        if (!zyk::CRSAContext::privateOpPlain(block, m_private, m_modulus, result))
            return false;
        BYTE plain[64];
        std::memcpy(plain, result, 64);
        if (plain[63] != 0)
            return false;
        std::memset(out, 0, 512);
        std::memcpy(out, plain, 63);
        return true;
    }
    bool readPublicModulus(BYTE* modulus64) override {
        std::memcpy(modulus64, m_modulus, 64);
        return true;
    }

    static DWORD readWord(const BYTE* p) {
        return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
    }

    std::vector<Page> pages;
    std::set<unsigned> unreadable;
    std::set<unsigned> unreadableOnce; // the next read of such a page is refused
    std::set<unsigned> unwritable;
    bool protectedFails = false;
    unsigned reads = 0;
    unsigned acceptedWrites = 0;
    unsigned refusedWrites = 0;

private:
    zyk::CRSAContext m_rsa;
    zyk::MPWord m_modulus[16] = {};
    zyk::MPWord m_private[16] = {};
    unsigned m_writes = 0;
    unsigned m_failAt = 0;
    bool m_persistent = false;
};

} // namespace zyktest
