/*
 * Collects the choices for one format; the setters for a label, sector image or geometry also
 * raise the flag that tells CFatServices::format to use it.
 */
#include "FormatParams.h"

#include <cstring>

namespace zyk {

// By default an existing volume's sectors are kept, the partition is active and a label entry is
// wanted, though an empty label writes none.
CFormatParams::CFormatParams(int fsType)
    : m_nFsType(fsType), m_bHasMBR(false), m_bHasBootSector(false), m_bKeep(true), m_bActive(true),
      m_bHasGeometry(false), m_bHeads(0), m_wStart(0), m_bWriteLabel(true) {
    std::memset(m_mbrCode, 0, sizeof(m_mbrCode));
    std::memset(m_bootSector, 0, sizeof(m_bootSector));
    std::memset(m_szLabel, 0, sizeof(m_szLabel));
}

void CFormatParams::onSectorsBuilt(CMasterBootRecord&, CBootSector&) const {}

void CFormatParams::setLabel(const char* label) {
    // Clearing all 12 bytes first keeps the text zero-terminated, since strncpy copies at most 11.
    std::memset(m_szLabel, 0, sizeof(m_szLabel));
    if (label != nullptr)
        std::strncpy(m_szLabel, label, sizeof(m_szLabel) - 1);
    m_bWriteLabel = true;
}

void CFormatParams::setMBR(const BYTE* sector) {
    std::memcpy(m_mbrCode, sector, sizeof(m_mbrCode));
    m_bHasMBR = true;
}

void CFormatParams::setBootSector(const BYTE* sector) {
    std::memcpy(m_bootSector, sector, sizeof(m_bootSector));
    m_bHasBootSector = true;
}

void CFormatParams::setGeometry(BYTE heads, WORD start) {
    m_bHeads = heads;
    m_wStart = start;
    m_bHasGeometry = true;
}

} // namespace zyk
