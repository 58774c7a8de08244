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
    if (!check(source, destination, length))
        return false;
    unsigned char block[AES_BLOCK_SIZE];
    for (size_t off = 0; off < length; off += AES_BLOCK_SIZE) {
        std::memcpy(block, source + off, AES_BLOCK_SIZE);
        aesEncryptBlock(m_schedule, block, destination + off);
    }
    secureWipe(block, sizeof(block));
    return true;
}

bool CRijndeal::decrypt(const unsigned char* source, unsigned char* destination, size_t length) {
    if (!check(source, destination, length))
        return false;
    unsigned char block[AES_BLOCK_SIZE];
    for (size_t off = 0; off < length; off += AES_BLOCK_SIZE) {
        std::memcpy(block, source + off, AES_BLOCK_SIZE);
        aesDecryptBlock(m_schedule, block, destination + off);
    }
    secureWipe(block, sizeof(block));
    return true;
}

void CRijndeal::release() {
    if (m_schedule.keyed)
        --m_nCount;
    aesRelease(m_schedule);
}

} // namespace zyk
