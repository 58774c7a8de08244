/*
 * Builds and decodes FAT boot sectors in a 512-byte image held in memory. The image starts as
 * zeros and is filled from a device, a raw sector or field by field; no change reaches a device
 * until write is called. Shared code finds the serial, label, type text and boot code through four
 * offsets that each layout passes to the base constructor. Each fill runs fillShared first, then
 * adds its layout's own fields and leaves other bytes, such as the boot code, as they were.
 */
#include "BootSector.h"

#include "BootTemplates.h"
#include "SectorBytes.h"
#include "SectorIO.h"
#include "VolumeSerial.h"

#include <cstdio>
#include <cstring>

namespace zyk {

namespace {

// Exactly 11 characters, because it is compared and copied over LABEL_SIZE bytes without its
// terminator.
const char NO_NAME[] = "NO NAME    ";

} // namespace

CBootSector::CBootSector(int labelOffset, int serialOffset, int typeOffset, int codeOffset)
    : m_labelOffset(labelOffset), m_serialOffset(serialOffset), m_typeOffset(typeOffset),
      m_codeOffset(codeOffset) {
    std::memset(m_image, 0, sizeof(m_image));
}

ZYKStatus CBootSector::read(CSectorIO& io, CDeviceHandle& device, DWORD lba) {
    BYTE sector[SECTOR_SIZE];
    const ZYKStatus rc = io.readSectors(device, sector, lba, 1);
    if (rc == ZYK_OK)
        std::memcpy(m_image, sector, sizeof(m_image));
    return rc;
}

ZYKStatus CBootSector::write(CSectorIO& io, CDeviceHandle& device, DWORD lba) const {
    return io.writeSectors(device, m_image, lba, 1);
}

void CBootSector::setRaw(const BYTE* sector) {
    std::memcpy(m_image, sector, SECTOR_SIZE);
}

DWORD CBootSector::serial() const {
    return getLE32(m_image + m_serialOffset);
}

bool CBootSector::getLabel(char* out11) const {
    const BYTE* field = m_image + m_labelOffset;
    // A zero first byte counts as empty, but a field of blanks is returned as a label. The
    // caller's buffer gets no terminator.
    if (field[0] == 0 || std::memcmp(field, NO_NAME, LABEL_SIZE) == 0)
        return false;
    std::memcpy(out11, field, LABEL_SIZE);
    return true;
}

bool CBootSector::setLabel(const char* text) {
    BYTE* field = m_image + m_labelOffset;
    if (text == nullptr || text[0] == '\0') {
        std::memcpy(field, NO_NAME, LABEL_SIZE);
        return false;
    }
    std::memset(field, ' ', LABEL_SIZE);
    for (int i = 0; i < LABEL_SIZE && text[i] != '\0'; ++i)
        field[i] = BYTE(text[i]);
    return true;
}

bool CBootSector::typeFieldContains(const char* text) const {
    char field[9];
    std::memcpy(field, m_image + m_typeOffset, 8);
    field[8] = '\0';
    return std::strstr(field, text) != nullptr;
}

void CBootSector::writeOemName(int major, int minor) {
    char name[16];
    // Major 1 and minor 2 give "ZYK01.02", exactly the 8 bytes at offsets 3 to 10.
    std::snprintf(name, sizeof(name), "ZYK%.2d.%.2d", major, minor);
    std::memcpy(m_image + 3, name, 8);
}

void CBootSector::writeTypeText(int fatBits) {
    char text[16];
    std::snprintf(text, sizeof(text), "FAT%d   ", fatBits);
    std::memcpy(m_image + m_typeOffset, text, 8);
}

void CBootSector::fillShared(const CBootSectorFields& f, int oemMajor, WORD reserved, WORD rootEntries) {
    BYTE* b = m_image;
    if (!f.keep) {
        writeOemName(oemMajor, 2);
        b[21] = 0xF8;
        // Drive number, reserved byte and extended boot signature stand before the serial.
        b[m_serialOffset - 3] = 0x80;
        b[m_serialOffset - 2] = 0;
        b[m_serialOffset - 1] = 0x29;
    }
    putLE16(b + 11, 512);
    b[13] = f.sectorsPerCluster;
    putLE16(b + 14, reserved);
    b[16] = 2;
    putLE16(b + 17, rootEntries);
    putLE16(b + 24, f.sectorsPerTrack);
    putLE16(b + 26, f.heads);
    putLE32(b + 28, f.start);
    // Drawn anew on every fill, even when f.keep is set.
    putLE32(b + m_serialOffset, randomVolumeSerial());
    setLabel(f.label);
    b[510] = 0x55;
    b[511] = 0xAA;
}

// The fields adjoin: 4 serial bytes at 39, 11 label bytes at 43, 8 type bytes at 54, then code at
// 62.
CFat16BootSector::CFat16BootSector() : CBootSector(43, 39, 54, 62) {}

const BYTE* CFat16BootSector::bootTemplate() const {
    return fat16BootTemplate();
}

void CFat16BootSector::geometry(DWORD& start, WORD& reserved, DWORD& fatSize, DWORD& total) const {
    start = getLE32(m_image + 28);
    reserved = getLE16(m_image + 14);
    fatSize = getLE16(m_image + 22);
    total = getLE16(m_image + 19);
    if (total == 0)
        total = getLE32(m_image + 32);
}

bool CFat16BootSector::isFatType() const {
    return typeFieldContains("16") || typeFieldContains("12");
}

void CFat16BootSector::fill(const CBootSectorFields& f) {
    BYTE* b = m_image;
    if (!f.keep) {
        // A short jump of 0x3C bytes, counted from offset 2, lands at 62, where this layout's boot
        // code begins.
        b[0] = 0xEB;
        b[1] = 0x3C;
        b[2] = 0x90;
    }
    fillShared(f, 1, 1, 512);
    // 65535 sectors still fit the 16-bit count; 65536 goes to the 32-bit one. The 16-bit field
    // must then be zero, as geometry reads offset 32 only in that case.
    if (f.partitionSectors <= 0xFFFF) {
        putLE16(b + 19, WORD(f.partitionSectors));
        putLE32(b + 32, 0);
    } else {
        putLE16(b + 19, 0);
        putLE32(b + 32, f.partitionSectors);
    }
    // Only the low 16 bits are stored, so the FAT size must not exceed 65535 sectors here.
    putLE16(b + 22, WORD(f.fatSize));
    writeTypeText(f.fatBits);
}

CFat32BootSector::CFat32BootSector() : CBootSector(71, 67, 82, 90) {}

const BYTE* CFat32BootSector::bootTemplate() const {
    return fat32BootTemplate();
}

void CFat32BootSector::geometry(DWORD& start, WORD& reserved, DWORD& fatSize, DWORD& total) const {
    start = getLE32(m_image + 28);
    reserved = getLE16(m_image + 14);
    fatSize = getLE32(m_image + 36);
    total = getLE32(m_image + 32);
}

bool CFat32BootSector::isFatType() const {
    return typeFieldContains("32");
}

void CFat32BootSector::fill(const CBootSectorFields& f) {
    BYTE* b = m_image;
    fillShared(f, 2, RESERVED_SECTORS, 0);
    // Zero in the 16-bit total and FAT size sends readers to the 32-bit fields at 32 and 36.
    putLE16(b + 19, 0);
    putLE16(b + 22, 0);
    putLE32(b + 32, f.partitionSectors);
    putLE32(b + 36, f.fatSize);
    putLE16(b + 40, 0);
    putLE16(b + 42, 0);
    putLE32(b + 44, ROOT_CLUSTER);
    putLE16(b + 48, FSINFO_SECTOR);
    putLE16(b + 50, BACKUP_BOOT_SECTOR);
    // Clears bytes 52 to 63 and stops just short of the drive number at 64, which fillShared may
    // have set.
    std::memset(b + 52, 0, 12);
    writeTypeText(32);
}

void buildFsInfoSector(BYTE* s, DWORD freeClusters, DWORD nextFree) {
    std::memset(s, 0, CBootSector::SECTOR_SIZE);
    putLE32(s + 0, 0x41615252u);
    putLE32(s + 484, 0x61417272u);
    putLE32(s + 488, freeClusters);
    putLE32(s + 492, nextFree);
    // Little-endian order puts 55 at offset 510 and AA at 511, the same ending as a boot sector.
    putLE32(s + 508, 0xAA550000u);
}

} // namespace zyk
