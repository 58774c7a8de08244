// The 16-byte password block the facades hand to the drive's login and twin commands: the
// password's characters, zero-padded (no terminator when it has 16 characters). It is wiped
// when it goes.
#pragma once

#include <cstddef>

namespace zyk {

class CPasswordBlock {
public:
    static constexpr size_t SIZE = 16;

    CPasswordBlock();
    ~CPasswordBlock();
    CPasswordBlock(const CPasswordBlock&) = delete;
    CPasswordBlock& operator=(const CPasswordBlock&) = delete;

    // False, and the block left all zero, for a null or empty password or one longer than 16
    // characters (an empty one would be the all-zero block, which means "back to the Public
    // Zone" to the drive). Reads at most 17 characters of the text.
    bool fill(const char* password);
    const unsigned char* data() const { return m_bytes; }

private:
    unsigned char m_bytes[SIZE];
};

} // namespace zyk
