/*
 * Keeps an image of a disk's sector 0 and reads or edits its boot code and partition table. Edits
 * change the image only; write sends the whole sector to the device. To keep what is already on
 * the disk, call read or setRaw before editing, because a new object starts with all zeros and
 * write replaces everything.
 */
#include "MasterBootRecord.h"

#include "SectorIO.h"
#include "SectorBytes.h"

#include <cstring>

namespace zyk {

CMasterBootRecord::CMasterBootRecord() {
    std::memset(m_image, 0, sizeof(m_image));
}

ZYKStatus CMasterBootRecord::read(CSectorIO& io, CDeviceHandle& device) {
    // Reading into a local sector keeps the present image intact when the read fails.
    BYTE sector[SECTOR_SIZE];
    const ZYKStatus rc = io.readSectors(device, sector, 0, 1);
    if (rc == ZYK_OK)
        std::memcpy(m_image, sector, sizeof(m_image));
    return rc;
}

ZYKStatus CMasterBootRecord::write(CSectorIO& io, CDeviceHandle& device) const {
    return io.writeSectors(device, m_image, 0, 1);
}

void CMasterBootRecord::setRaw(const BYTE* sector) {
    std::memcpy(m_image, sector, SECTOR_SIZE);
}

// Only the first CODE_SIZE bytes are replaced; the rest of the image stays as it was.
void CMasterBootRecord::copyTemplate(const BYTE* sectorTemplate) {
    std::memcpy(m_image, sectorTemplate, CODE_SIZE);
}

BYTE* CMasterBootRecord::entryBytes(int i) {
    if (i < 0 || i >= ENTRIES)
        return nullptr;
    return m_image + TABLE_OFFSET + i * ENTRY_SIZE;
}

const BYTE* CMasterBootRecord::entry(int i) const {
    if (i < 0 || i >= ENTRIES)
        return nullptr;
    return m_image + TABLE_OFFSET + i * ENTRY_SIZE;
}

void CMasterBootRecord::clearEntry(int i) {
    if (BYTE* e = entryBytes(i))
        std::memset(e, 0, ENTRY_SIZE);
}

// The index is checked here as well, so a caller that gets ZYK_OK may use entry(i) without a null
// test.
ZYKStatus CMasterBootRecord::checkEntry(int i) const {
    const BYTE* e = entry(i);
    // An end head of 0 marks an unused entry, unless the entry describes a partition: the
    // last head of a one-head geometry, or of a partition shorter than one head's span, is 0.
    if (e == nullptr ||
        (e[ENTRY_END_HEAD] == 0 && (e[ENTRY_TYPE] == 0 || getLE32(e + ENTRY_SECTOR_COUNT) == 0)))
        return ZYK_WRONG_PARAMETERS;
    if (e[ENTRY_BOOT_FLAG] != 0x80 && e[ENTRY_BOOT_FLAG] != 0)
        return ZYK_WRONG_PARAMETERS;
    return ZYK_OK;
}

// `lba` is set only when the result is ZYK_OK.
ZYKStatus CMasterBootRecord::entryStart(int i, DWORD& lba) const {
    const ZYKStatus rc = checkEntry(i);
    if (rc != ZYK_OK)
        return rc;
    lba = getLE32(entry(i) + ENTRY_FIRST_SECTOR);
    return ZYK_OK;
}

BYTE CMasterBootRecord::entryType(int i) const {
    const BYTE* e = entry(i);
    return e ? e[ENTRY_TYPE] : 0;
}

DWORD CMasterBootRecord::entrySectorCount(int i) const {
    const BYTE* e = entry(i);
    return e ? getLE32(e + ENTRY_SECTOR_COUNT) : 0;
}

// Type 0x01 is FAT12, 0x04, 0x06 and 0x0E are FAT16, and these share the answer 1; FAT32 type 0x0B
// gives 2.
int CMasterBootRecord::fatTypeOfPartitionType(BYTE type) {
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0E:
        return 1;
    case 0x0B:
        return 2;
    default:
        return 0;
    }
}

// Works on a freshly read sector, not on an image already loaded. The answer 0 covers both a
// failed read and a type that is not recognised.
int CMasterBootRecord::fatTypeOfPartitionEntry(CSectorIO& io, CDeviceHandle& device, int i) {
    CMasterBootRecord mbr;
    if (mbr.read(io, device) != ZYK_OK)
        return 0;
    return fatTypeOfPartitionType(mbr.entryType(i));
}

void CMasterBootRecord::setEntry(bool active, DWORD partitionSectors, DWORD totalSectors,
                                 BYTE sectorsPerTrack, BYTE heads, DWORD start, BYTE type, int i) {
    BYTE* e = entryBytes(i);
    // The divisions below need both values to be nonzero; on a bad argument the image stays
    // unchanged without any report.
    if (e == nullptr || heads == 0 || sectorsPerTrack == 0)
        return;
    // "headSpan" is the sectors one head covers over all cylinders.
    const DWORD headSpan = totalSectors / heads;
    const DWORD cylinders = headSpan / sectorsPerTrack;
    const DWORD lastCylinder = cylinders - 1;
    e[ENTRY_BOOT_FLAG] = active ? 0x80 : 0;
    e[ENTRY_START_HEAD] = headSpan ? BYTE(start / headSpan + 1) : 1;
    e[ENTRY_START_SECTOR] = 1;
    e[ENTRY_START_CYLINDER] = 0;
    e[ENTRY_TYPE] = type;
    e[ENTRY_END_HEAD] = headSpan ? BYTE(partitionSectors / headSpan) : 0;
    e[ENTRY_END_CYLINDER] = BYTE(lastCylinder & 0xFF);
    // The cylinder has 10 bits: the low 8 fill their own byte, and bits 8-9 go into the top of the
    // sector byte. For last cylinder 1019 (0x3FB) and 63 sectors, the bytes are 0xFB and 0xFF.
    e[ENTRY_END_SECTOR] = BYTE(sectorsPerTrack | ((lastCylinder >> 2) & 0xC0));
    if (start != 0) {
        putLE32(e + ENTRY_FIRST_SECTOR, start);
        putLE32(e + ENTRY_SECTOR_COUNT, partitionSectors);
    } else {
        // A start of 0 would cover the boot record itself, so the partition begins one track later
        // and shrinks by that track, keeping its end. With 63 sectors per track, 100000 sectors
        // become 99937 starting at sector 63.
        putLE32(e + ENTRY_FIRST_SECTOR, sectorsPerTrack);
        putLE32(e + ENTRY_SECTOR_COUNT, partitionSectors - sectorsPerTrack);
    }
    // The 0x55 0xAA signature marks the sector as a valid boot record, so an image built from
    // zeros gets it with its first entry.
    m_image[510] = 0x55;
    m_image[511] = 0xAA;
}

} // namespace zyk
