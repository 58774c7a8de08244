// AES-128 in ECB mode: each 16-byte block is enciphered on its own under one key, without
// chaining or padding.
//
// Each CRijndeal holds its own key schedule, so users on different threads (or two users on
// one thread) never disturb each other's key. Calling order: setKey, any number of encrypt
// and decrypt, release (the destructor releases too). The key passed in stays the caller's
// to wipe; the schedule is wiped on release.
#pragma once

#include "AesCore.h"

#include <atomic>
#include <cstddef>

namespace zyk {

class CRijndeal {
public:
    CRijndeal();
    ~CRijndeal();
    CRijndeal(const CRijndeal&) = delete;
    CRijndeal& operator=(const CRijndeal&) = delete;

    // Keys this object with a 16-byte key; keying it again replaces the key.
    void setKey(const unsigned char* key);
    // ECB over `length` bytes, block by block in ascending order; source and destination may be
    // the same buffer. A length of 0 does nothing. A length that is not a multiple of 16, a
    // null buffer or an unkeyed object log an assertion, touch nothing and answer false.
    bool encrypt(const unsigned char* source, unsigned char* destination, size_t length);
    bool decrypt(const unsigned char* source, unsigned char* destination, size_t length);
    // Wipes the schedule; the object may be keyed again afterwards.
    void release();

    bool isKeyed() const { return m_schedule.keyed; }
    // Number of keyed CRijndeal objects in the process (diagnostics).
    static int keyedCount() { return m_nCount.load(); }

private:
    bool check(const unsigned char* source, unsigned char* destination, size_t length) const;
    using BlockFunction = void (*)(const CAesKeySchedule&, const unsigned char*, unsigned char*);
    using BlocksFunction = void (*)(const CAesKeySchedule&, const unsigned char*, unsigned char*, size_t);
    bool run(BlockFunction block, BlocksFunction blocks, const unsigned char* source,
             unsigned char* destination, size_t length);

    CAesKeySchedule m_schedule;
    static std::atomic<int> m_nCount;
};

} // namespace zyk
