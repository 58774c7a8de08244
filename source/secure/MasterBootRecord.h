// Sector 0 of a drive: boot code, four partition entries and the signature 55 AA.
#pragma once

#include "ZYKStatus.h"

#include "win32.h"

namespace zyk {

class CDeviceHandle;
class CSectorIO;

class CMasterBootRecord {
public:
    static constexpr int SECTOR_SIZE = 512;
    static constexpr int CODE_SIZE = 446;
    static constexpr int TABLE_OFFSET = 446;
    static constexpr int ENTRY_SIZE = 16;
    static constexpr int ENTRIES = 4;

    // Offsets inside a partition entry.
    static constexpr int ENTRY_BOOT_FLAG = 0;
    static constexpr int ENTRY_START_HEAD = 1;
    static constexpr int ENTRY_START_SECTOR = 2;
    static constexpr int ENTRY_START_CYLINDER = 3;
    static constexpr int ENTRY_TYPE = 4;
    static constexpr int ENTRY_END_HEAD = 5;
    static constexpr int ENTRY_END_SECTOR = 6;
    static constexpr int ENTRY_END_CYLINDER = 7;
    static constexpr int ENTRY_FIRST_SECTOR = 8;
    static constexpr int ENTRY_SECTOR_COUNT = 12;

    CMasterBootRecord();

    // Sector 0 of the device through the sector reader/writer: 0, 200, or 501 without raw
    // access. A failed read leaves the image as it was.
    ZYKStatus read(CSectorIO& io, CDeviceHandle& device);
    ZYKStatus write(CSectorIO& io, CDeviceHandle& device) const;

    void setRaw(const BYTE* sector);
    // The boot code only (the first 446 bytes); the table and the signature stay.
    void copyTemplate(const BYTE* sectorTemplate);
    BYTE* bytes() { return m_image; }
    const BYTE* bytes() const { return m_image; }

    // Entries outside 0..3 are ignored by the setters and fail the checks with 100.
    void clearEntry(int i);
    // 100 when the entry's end head is 0 and it has no type or no sectors, or when its boot
    // flag is neither 0x80 nor 0.
    ZYKStatus checkEntry(int i) const;
    ZYKStatus entryStart(int i, DWORD& lba) const;
    BYTE entryType(int i) const;
    DWORD entrySectorCount(int i) const;
    const BYTE* entry(int i) const;

    // 1 (FAT) for the types 0x01, 0x04, 0x06 and 0x0E, 2 for 0x0B (FAT32), else 0; 0 when
    // sector 0 cannot be read.
    static int fatTypeOfPartitionEntry(CSectorIO& io, CDeviceHandle& device, int i);
    static int fatTypeOfPartitionType(BYTE type);

    // Writes entry i for a partition of partitionSectors sectors starting at `start` on a
    // drive of totalSectors sectors, and the signature.
    void setEntry(bool active, DWORD partitionSectors, DWORD totalSectors, BYTE sectorsPerTrack, BYTE heads,
                  DWORD start, BYTE type, int i);

private:
    BYTE* entryBytes(int i);
    BYTE m_image[SECTOR_SIZE];
};

} // namespace zyk
