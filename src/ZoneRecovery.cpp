#include "ZoneRecovery.h"

#include "DirectCommunication.h"
#include "PrivateCommands.h"
#include "SCSICommands.h"
#include "Version.h"

#include <cstring>

namespace {

constexpr DWORD kSectorSize = 512;
// Sectors searched behind the public partition.
constexpr DWORD kSearchSectors = 900;
// The public partition must end at least this many sectors before the last block.
constexpr DWORD kEndMargin = 300;

DWORD le32(const BYTE* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

// Whether "FAT" occurs in the run of non-zero bytes that starts at `offset`, never reading
// past the sector.
bool runHoldsFat(const BYTE* sector, DWORD offset) {
    DWORD end = offset;
    while (end < kSectorSize && sector[end] != 0)
        ++end;
    for (DWORD i = offset; i + 3 <= end; ++i)
        if (sector[i] == 'F' && sector[i + 1] == 'A' && sector[i + 2] == 'T')
            return true;
    return false;
}

// A partition table: the usual boot code start, a first entry in use and no second one.
bool looksLikePartitionTable(const BYTE* sector) {
    return sector[0] == 0x33 && sector[1] == 0xC0 && sector[2] == 0x8E && sector[450] != 0 && sector[466] == 0;
}

bool looksLikeFileSystem(const BYTE* sector) {
    return runHoldsFat(sector, 54) || runHoldsFat(sector, 82);
}

bool readSector(const zyk::CDirectCommunication& direct, DWORD sectorNumber, BYTE* sector) {
    std::memset(sector, 0, kSectorSize);
    zyk::CSCSIRead10 read(sector, sectorNumber, 1);
    return direct.executeSCSI(read) == ZYK_OK;
}

} // namespace

bool CZoneRecovery::FindZoneStart(DWORD& startSector) {
    if (!m_pDevice)
        return false;
    char version[8] = {};
    unsigned int length = sizeof(version);
    if (m_pDevice->getFirmwareVersion(version, length) != ZYK_OK)
        return false;
    version[sizeof(version) - 1] = 0;
    if (version[0] != '4' || version[1] == 0 || version[2] < '3')
        return false;

    zyk::CDirectCommunication direct(*m_pDevice);
    zyk::CSCSIReadCapacity10 capacity;
    if (direct.executeSCSI(capacity) != ZYK_OK)
        return false;
    BYTE sector[kSectorSize];
    if (!readSector(direct, 0, sector))
        return false;
    zyk::CPrivateCommand0360 configuration;
    if (direct.executePrivate(configuration) != ZYK_OK || configuration.getDword(2) != 3)
        return false;

    const DWORD behindPublic = le32(sector + 454) + le32(sector + 458);
    if (!(behindPublic < capacity.getLastLBA() - kEndMargin))
        return false;

    for (DWORD i = 0; i < kSearchSectors; ++i) {
        if (!readSector(direct, behindPublic + i, sector))
            return false;
        if (looksLikePartitionTable(sector) || looksLikeFileSystem(sector)) {
            startSector = behindPublic + i;
            return true;
        }
    }
    return false;
}

bool CZoneRecovery::RecoverZone(const BYTE* password, DWORD startSector) {
    if (!m_pDevice || !password)
        return false;
    zyk::CDirectCommunication direct(*m_pDevice);
    zyk::CPrivateCommand0040 state;
    if (direct.executePrivate(state) != ZYK_OK)
        return false;
    const DWORD total = state.getTotalSectors();
    const DWORD unit = state.getZoneUnit();
    // A drive answering no unit, or a start at or beyond its end, has no zone to restore.
    if (unit == 0 || startSector >= total)
        return false;
    const DWORD span = total - startSector - 1;
    DWORD units = span / unit;
    if (span % unit != 0)
        ++units;

    zyk::CPrivateCommand0041 configure(units, password);
    char version[16] = {};
    unsigned int length = sizeof(version);
    if (m_pDevice->getFirmwareVersion(version, length) != ZYK_OK)
        return false;
    version[sizeof(version) - 1] = 0;
    configure.adjustLength(zyk::CVersion(version));
    return direct.executePrivate(configure) == ZYK_OK;
}
