// An input stream buffer over a private copy of a memory block, to feed memory images to
// stream-based operations. No seeking, no output.
#pragma once

#include <cstddef>
#include <streambuf>

namespace zyk {

class CMemoryStreamBuf : public std::streambuf {
public:
    // Copies `length` bytes (and a terminating zero); a null block gives an empty stream.
    CMemoryStreamBuf(const char* bytes, size_t length);
    ~CMemoryStreamBuf() override;
    CMemoryStreamBuf(const CMemoryStreamBuf&) = delete;
    CMemoryStreamBuf& operator=(const CMemoryStreamBuf&) = delete;

    size_t length() const { return m_length; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;

private:
    char* m_pCopy;
    size_t m_length;
};

} // namespace zyk
