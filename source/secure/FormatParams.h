// A caller's choices for one format of a FAT file system (see CFatServices::format).
#pragma once

#include "win32.h"

namespace zyk {

class CMasterBootRecord;
class CBootSector;

class CFormatParams {
public:
    // File-system type numbers.
    static constexpr int FS_DECIDE = 0;
    static constexpr int FS_FAT = 1; // FAT12 or FAT16, by size
    static constexpr int FS_FAT32 = 2;

    explicit CFormatParams(int fsType = FS_DECIDE);
    virtual ~CFormatParams() = default;

    // Called once both sectors are composed, before anything is written; the sectors may be
    // changed there. Whatever it throws is swallowed.
    virtual void onSectorsBuilt(CMasterBootRecord& mbr, CBootSector& bootSector) const;

    // At most 11 characters; sets writeLabel.
    void setLabel(const char* label);
    void setKeep(bool keep) { m_bKeep = keep; }
    void setActive(bool active) { m_bActive = active; }
    void setWriteLabel(bool write) { m_bWriteLabel = write; }
    void setFsType(int fsType) { m_nFsType = fsType; }
    // A whole 512-byte sector image for sector 0 / the boot sector.
    void setMBR(const BYTE* sector);
    void setBootSector(const BYTE* sector);
    void setGeometry(BYTE heads, WORD start);

    int m_nFsType;
    bool m_bHasMBR;
    bool m_bHasBootSector;
    BYTE m_mbrCode[512];
    BYTE m_bootSector[512];
    bool m_bKeep;
    bool m_bActive;
    bool m_bHasGeometry;
    BYTE m_bHeads;
    WORD m_wStart;
    char m_szLabel[12];
    bool m_bWriteLabel;
};

} // namespace zyk
