// Creating a Privacy Zone on a 4 GiB "4.30" drive in mode 3 (machine xp-sp2 at time scale
// 1/1000): `configure` of the rounded 1 GiB with a hint, against mkfs.fat making the same two
// file systems (the FAT types the toolkit's builder chose) on fresh sparse images.
//
// Goal (one run): BM_CreateZone_4GiB within 3x of BM_MkfsZones_4GiB.
#include "BenchDrive.h"
#include "DepositConfig.h"
#include "DepositImpl.h"
#include "ZYKImpl.h"
#include "sim/drive/DriveFirmware.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

qmbench::BenchDriveOptions zoneDrive() {
    qmbench::BenchDriveOptions o;
    o.capacityBytes = 4ull << 30;
    return o;
}

struct Drive : qmbench::BenchDrive {
    Drive() : BenchDrive(zoneDrive()) {
        deposit = feature<zyk::CDepositImpl>(zyk::CDepositImpl::API_NAME);
        // Rounded once and kept, so that configure and mkfs.fat are both given the same zone size.
        if (deposit->roundSecureSize(1ull << 30, secureBytes) != ZYK_OK)
            std::abort();
        // Widened before the multiplication, since a total of 4 GiB does not fit in 32 bits.
        totalBytes = uint64_t(firmware->profile().totalSectors()) * 512;
    }
    // "32" when the zone starting at `firstSector` holds FAT32, else "16".
    std::string fatType(uint64_t firstSector) {
        // Meaningful only after configure has laid out the zones. The buffers start as zeros, so a
        // failed read ends up as "16".
        std::ifstream in(folder + "/flash.img", std::ios::binary);
        unsigned char entry[16] = {};
        in.seekg(std::streamoff(firstSector * 512 + 446));
        in.read(reinterpret_cast<char*>(entry), sizeof entry);
        // Byte 446 of a zone's first sector is its first partition entry, and bytes 8 to 11 there
        // hold the partition's start, little-endian and counted from the zone. Bytes 3F 00 00 00
        // give 63, so for the zone at sector 0 the type text is read at 63 x 512 + 82 = 32,338,
        // where a FAT32 boot sector names itself.
        const uint64_t start = uint64_t(entry[8]) | uint64_t(entry[9]) << 8 | uint64_t(entry[10]) << 16 |
                               uint64_t(entry[11]) << 24;
        char text[8] = {};
        in.seekg(std::streamoff((firstSector + start) * 512 + 82));
        in.read(text, 5);
        return std::string(text, 5) == "FAT32" ? "32" : "16";
    }
    zyk::CDepositImpl* deposit = nullptr;
    uint64_t secureBytes = 0;
    uint64_t totalBytes = 0;
};

// Built on first use and shared by both benchmarks, which call it before their loops to keep the
// set-up out of the timing.
Drive& drive() {
    static Drive d;
    return d;
}

void BM_CreateZone_4GiB(benchmark::State& state) {
    Drive& d = drive();
    zyk::CRemovableDepositConfig record;
    // The record takes a 32-bit size, which holds the rounded 1 GiB.
    record.setSize(DWORD(d.secureBytes));
    record.setPassword("bench");
    record.setHint("a hint");
    record.setSecureLabel("SECRET");
    record.setPublicLabel("PUBLIC");
    for (auto _ : state)
        if (d.deposit->configure(record, nullptr, nullptr, true) != ZYK_OK)
            state.SkipWithError("configure failed");
}
BENCHMARK(BM_CreateZone_4GiB)->Unit(benchmark::kMillisecond);

void BM_MkfsZones_4GiB(benchmark::State& state) {
    Drive& d = drive();
    zyk::CRemovableDepositConfig record;
    record.setSize(DWORD(d.secureBytes));
    record.setPassword("bench");
    // One untimed configure puts real file systems on the drive, so that fatType can read which
    // types the builder chose.
    if (d.deposit->configure(record, nullptr, nullptr, true) != ZYK_OK) {
        state.SkipWithError("configure failed");
        return;
    }
    const uint64_t publicBytes = d.totalBytes - d.secureBytes;
    // The public zone comes first and the secure one follows it, so the public size is also the
    // secure zone's start: 3 GiB public would put it at sector 6,291,456.
    const std::string secureType = d.fatType(publicBytes / 512);
    const std::string publicType = d.fatType(0);
    const std::string dir = d.machine->root().string();
    // Removing the images first makes each run start from sparse files with no blocks left by the
    // last one. The && chain turns a failure of any step into a nonzero status, and mkfs.fat's
    // errors still show because only its standard output is dropped.
    const std::string command = "cd '" + dir + "' && rm -f s.img p.img && truncate -s " +
                                std::to_string(d.secureBytes) + " s.img && truncate -s " +
                                std::to_string(publicBytes) + " p.img && mkfs.fat -F " + secureType +
                                " s.img >/dev/null && mkfs.fat -F " + publicType + " p.img >/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("mkfs.fat failed");
}
BENCHMARK(BM_MkfsZones_4GiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
