/*
 * Composes one directory entry in memory: a name overwrites the whole blank-padded field, while a
 * flag change leaves the other attribute bits as they were.
 */
#include "FatDirEntry.h"

#include <cstring>

namespace zyk {

CFatDirEntry::CFatDirEntry() {
    std::memset(m_bytes, 0, sizeof(m_bytes));
}

void CFatDirEntry::setName(const char* text) {
    std::memset(m_bytes, ' ', NAME_SIZE);
    for (int i = 0; text != nullptr && i < NAME_SIZE && text[i] != '\0'; ++i)
        m_bytes[i] = BYTE(text[i]);
}

void CFatDirEntry::setBit(BYTE bit, bool on) {
    if (on)
        m_bytes[ATTRIBUTE_OFFSET] |= bit;
    else
        m_bytes[ATTRIBUTE_OFFSET] &= BYTE(~bit);
}

} // namespace zyk
