#include "Rijndeal.h"

#include "Logger.h"

#include <cstring>

namespace zyk {

std::atomic<int> CRijndeal::m_nCount{0};

CRijndeal::CRijndeal() {
    std::memset(&m_schedule, 0, sizeof(m_schedule));
}

CRijndeal::~CRijndeal() {
    release();
}

void CRijndeal::setKey(const unsigned char* key) {
    ZYK_ASSERT(key != NULL);
    if (!key)
        return;
    if (!m_schedule.keyed)
        ++m_nCount;
    aesSetKey(m_schedule, key);
}

bool CRijndeal::check(const unsigned char* source, unsigned char* destination, size_t length) const {
    ZYK_ASSERT_TEXT(length % AES_BLOCK_SIZE == 0, "size%16 == 0");
    if (length % AES_BLOCK_SIZE != 0)
        return false;
    if (length == 0)
        return true;
    ZYK_ASSERT(source != NULL && destination != NULL);
    ZYK_ASSERT(m_schedule.keyed);
    return source && destination && m_schedule.keyed;
}

bool CRijndeal::encrypt(const unsigned char* source, unsigned char* destination, size_t length) {
    return run(aesEncryptBlock, aesEncryptBlocks, source, destination, length);
}

bool CRijndeal::decrypt(const unsigned char* source, unsigned char* destination, size_t length) {
    return run(aesDecryptBlock, aesDecryptBlocks, source, destination, length);
}

bool CRijndeal::run(BlockFunction block, BlocksFunction blocks, const unsigned char* source,
                    unsigned char* destination, size_t length) {
    if (!check(source, destination, length))
        return false;
    // In place or apart, the blocks go together; a buffer that overlaps another part of itself
    // goes block after block, each read before it is written, as it always has.
    if (length == 0 || source == destination || source + length <= destination ||
        destination + length <= source) {
        blocks(m_schedule, source, destination, length / AES_BLOCK_SIZE);
        return true;
    }
    // Each block goes through a copy, so that source and destination may overlap.
    unsigned char copy[AES_BLOCK_SIZE];
    for (size_t off = 0; off < length; off += AES_BLOCK_SIZE) {
        std::memcpy(copy, source + off, AES_BLOCK_SIZE);
        block(m_schedule, copy, destination + off);
    }
    secureWipe(copy, sizeof(copy));
    return true;
}

void CRijndeal::release() {
    if (m_schedule.keyed)
        --m_nCount;
    aesRelease(m_schedule);
}

} // namespace zyk
