#include "MemoryStreamBuf.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zyk {

CMemoryStreamBuf::CMemoryStreamBuf(const char* bytes, size_t length)
    : m_pCopy(new (std::nothrow) char[(bytes != nullptr ? length : 0) + 1]), m_length(0) {
    if (m_pCopy == nullptr)
        return;
    if (bytes != nullptr && length > 0) {
        std::memcpy(m_pCopy, bytes, length);
        m_length = length;
    }
    m_pCopy[m_length] = 0;
    setg(m_pCopy, m_pCopy, m_pCopy + m_length);
}

CMemoryStreamBuf::~CMemoryStreamBuf() {
    delete[] m_pCopy;
}

CMemoryStreamBuf::int_type CMemoryStreamBuf::underflow() {
    if (gptr() != nullptr && gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    return traits_type::eof();
}

// Readers go through the copy in pieces, one piece between waits on a device: as many bytes as
// were read are asked of memory ahead, so that the next piece is in the cache when it is read.
std::streamsize CMemoryStreamBuf::xsgetn(char* s, std::streamsize n) {
    const std::streamsize got = std::streambuf::xsgetn(s, n);
    const char* ahead = gptr();
    if (ahead != nullptr && got > 0) {
        const char* end = ahead + std::min<std::streamsize>(got, egptr() - ahead);
        for (; ahead < end; ahead += 64)
            __builtin_prefetch(ahead, 0, 2);
    }
    return got;
}

} // namespace zyk
