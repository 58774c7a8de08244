// The boot sector of a FAT volume: the abstract image and its FAT12/16 and FAT32 layouts.
#pragma once

#include "ZYKStatus.h"

#include "win32.h"

namespace zyk {

class CDeviceHandle;
class CSectorIO;

// What `fill` writes into a boot sector besides the fixed fields.
struct CBootSectorFields {
    bool keep = false; // keep the jump, OEM name, media, drive number and signature there
    int fatBits = 16;
    BYTE sectorsPerCluster = 1;
    DWORD fatSize = 0;
    DWORD partitionSectors = 0;
    BYTE sectorsPerTrack = 63;
    BYTE heads = 0;
    DWORD start = 0;             // hidden sectors
    const char* label = nullptr; // at most 11 characters; null or empty for none
};

class CBootSector {
public:
    static constexpr int SECTOR_SIZE = 512;
    static constexpr int LABEL_SIZE = 11;

    virtual ~CBootSector() = default;

    // One sector at lba through the sector reader/writer (0, 200 or 501). A failed read
    // leaves the image as it was.
    virtual ZYKStatus read(CSectorIO& io, CDeviceHandle& device, DWORD lba);
    virtual ZYKStatus write(CSectorIO& io, CDeviceHandle& device, DWORD lba) const;
    virtual void setRaw(const BYTE* sector);
    virtual BYTE* bytes() { return m_image; }
    virtual const BYTE* bootTemplate() const = 0;
    virtual DWORD serial() const;
    // False when the volume has no label (the field is empty or "NO NAME"), else the 11
    // bytes of the field.
    virtual bool getLabel(char* out11) const;
    // The label field: the text's first 11 characters padded with blanks, or "NO NAME    "
    // for a null or empty text (then false).
    virtual bool setLabel(const char* text);
    virtual BYTE* bootCode() { return m_image + m_codeOffset; }
    virtual void geometry(DWORD& start, WORD& reserved, DWORD& fatSize, DWORD& total) const = 0;
    // The file-system type text fits this class.
    virtual bool isFatType() const = 0;
    virtual void fill(const CBootSectorFields& f) = 0;

    const BYTE* bytes() const { return m_image; }
    // The backup boot sector, relative to the volume's first sector; 0 for none.
    virtual DWORD backupSector() const { return 0; }
    BYTE sectorsPerCluster() const { return m_image[13]; }

protected:
    CBootSector(int labelOffset, int serialOffset, int typeOffset, int codeOffset);
    bool typeFieldContains(const char* text) const;
    void writeOemName(int major, int minor);
    void writeTypeText(int fatBits);
    // The fields both layouts share: unless `f.keep`, the OEM name "ZYK<oemMajor>.02", media,
    // drive number and extended signature; then bytes per sector, cluster size, `reserved`
    // sectors, two FATs, `rootEntries`, the disk geometry, hidden sectors, a new serial, the
    // label and the 55 AA signature.
    void fillShared(const CBootSectorFields& f, int oemMajor, WORD reserved, WORD rootEntries);

    BYTE m_image[SECTOR_SIZE];
    int m_labelOffset;
    int m_serialOffset;
    int m_typeOffset;
    int m_codeOffset;
};

// FAT12 and FAT16: one reserved sector, 512 root entries, the BPB up to offset 61.
class CFat16BootSector : public CBootSector {
public:
    CFat16BootSector();
    const BYTE* bootTemplate() const override;
    void geometry(DWORD& start, WORD& reserved, DWORD& fatSize, DWORD& total) const override;
    bool isFatType() const override;
    void fill(const CBootSectorFields& f) override;
};

// FAT32: 32 reserved sectors with the FSInfo sector at 1 and the backup boot sector at 6,
// the root directory in cluster 2.
class CFat32BootSector : public CBootSector {
public:
    static constexpr WORD RESERVED_SECTORS = 32;
    static constexpr WORD FSINFO_SECTOR = 1;
    static constexpr WORD BACKUP_BOOT_SECTOR = 6;
    static constexpr DWORD ROOT_CLUSTER = 2;

    CFat32BootSector();
    const BYTE* bootTemplate() const override;
    void geometry(DWORD& start, WORD& reserved, DWORD& fatSize, DWORD& total) const override;
    bool isFatType() const override;
    void fill(const CBootSectorFields& f) override;
    DWORD backupSector() const override { return BACKUP_BOOT_SECTOR; }
};

// The FAT32 FSInfo sector: free-cluster count and the hint where to look for a free one.
void buildFsInfoSector(BYTE* sector512, DWORD freeClusters, DWORD nextFree);

} // namespace zyk
