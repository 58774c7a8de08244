// The volume serial a swap to disk looks for in the drive's first sector: a bare FAT boot
// sector, or the boot sector of the first partition an MBR points at; never a byte past the
// sector's end.
#include "TransparentReconnect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Sector = std::vector<BYTE>;

void put32(Sector& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = BYTE(v >> (8 * i));
}

Sector bootSector(bool fat32, uint32_t serial) {
    Sector s(512, 0);
    if (fat32) {
        std::memcpy(&s[82], "FAT32   ", 8);
        put32(s, 67, serial);
    } else {
        std::memcpy(&s[54], "FAT16   ", 8);
        put32(s, 39, serial);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

Sector mbr(BYTE type, BYTE status = 0x80, bool signature = true, uint32_t lba = 63) {
    Sector s(512, 0);
    s[446] = status;
    s[450] = type;
    s[451] = 0x0F; // ending head
    put32(s, 454, lba);
    if (signature) {
        s[510] = 0x55;
        s[511] = 0xAA;
    }
    return s;
}

// The disk behind the reader: sectors by number; a missing one cannot be read.
struct Disk {
    std::map<DWORD, Sector> sectors;
    std::vector<DWORD> reads;
    static bool read(void* context, DWORD sector, BYTE* buffer) {
        auto* disk = static_cast<Disk*>(context);
        disk->reads.push_back(sector);
        auto it = disk->sectors.find(sector);
        if (it == disk->sectors.end())
            return false;
        std::memcpy(buffer, it->second.data(), 512);
        return true;
    }
};

struct Row {
    const char* name;
    Sector first;
    std::map<DWORD, Sector> others;
    bool ok;
    std::string serial;
    std::vector<DWORD> reads;
};

class VolumeSerialSearch : public testing::TestWithParam<Row> {};

TEST_P(VolumeSerialSearch, SerialOfTheSectorOrItsPartition) {
    const Row& row = GetParam();
    // One byte beyond the sector is poisoned with "FAT": a search past byte 511 would see it.
    std::vector<BYTE> buffer(row.first);
    buffer.resize(520, 'F');
    std::memcpy(&buffer[512], "FAT", 3);
    Disk disk{row.others, {}};
    std::string serial = "stale";
    EXPECT_EQ(zyk::CTransparentReconnectSwapToDisk::volumeSerialOf(buffer.data(), &Disk::read, &disk, serial),
              row.ok);
    EXPECT_EQ(serial, row.serial);
    EXPECT_EQ(disk.reads, row.reads);
}

Sector filled(BYTE b) {
    return Sector(512, b);
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, VolumeSerialSearch,
    testing::Values(Row{"Fat16Bare", bootSector(false, 0x1234ABCD), {}, true, "305441741", {}},
                    Row{"Fat32Bare", bootSector(true, 0xFEDCBA98), {}, true, "4275878552", {}},
                    Row{"Type6", mbr(6), {{63, bootSector(false, 77)}}, true, "77", {63}},
                    Row{"Type0B", mbr(0x0B, 0), {{63, bootSector(true, 78)}}, true, "78", {63}},
                    Row{"Type0C", mbr(0x0C), {{63, bootSector(true, 79)}}, true, "79", {63}},
                    Row{"Type7HasNoFatSerial", mbr(7), {{63, bootSector(false, 80)}}, true, "", {63}},
                    Row{"BadSignature", mbr(6, 0x80, false), {{63, bootSector(false, 81)}}, true, "", {}},
                    Row{"BadStatusByte", mbr(6, 0x12), {{63, bootSector(false, 82)}}, true, "", {}},
                    Row{"PartitionUnreadable", mbr(6), {}, false, "", {63}},
                    Row{"ZeroSerial", bootSector(false, 0), {}, true, "", {}},
                    Row{"AllX", filled('X'), {}, true, "", {}}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
