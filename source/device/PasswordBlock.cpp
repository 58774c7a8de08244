/*
 * Turns a password string into a fixed-size block, wiping the previous password before the new one
 * is looked at.
 */
#include "PasswordBlock.h"

#include "SecureWipe.h"

#include <cstring>

namespace zyk {

CPasswordBlock::CPasswordBlock() {
    std::memset(m_bytes, 0, SIZE);
}

CPasswordBlock::~CPasswordBlock() {
    secureWipe(m_bytes, SIZE);
}

bool CPasswordBlock::fill(const char* password) {
    secureWipe(m_bytes, SIZE);
    if (password == nullptr)
        return false;
    size_t length = 0;
    // Counting stops at 17: 16 characters give 16 and are accepted, 40 give 17 and are refused.
    while (length <= SIZE && password[length] != '\0')
        ++length;
    if (length == 0 || length > SIZE)
        return false;
    std::memcpy(m_bytes, password, length);
    return true;
}

} // namespace zyk
