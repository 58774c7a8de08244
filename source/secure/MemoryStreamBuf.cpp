#include "MemoryStreamBuf.h"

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

} // namespace zyk
