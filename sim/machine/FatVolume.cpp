/*
 * Finds the FAT file system in a range of sectors of a drive image, measures its free space, and
 * creates new ones by running sfdisk and mkfs.fat. locateFat returns a byte offset from which
 * fatSpace reads the boot sector again. formatZone writes a partition table and then the file
 * system inside its partition, which is the layout locateFat follows back. No state is kept
 * between calls: the image is named by path each time. Readers answer nullopt on failure, while
 * the formatters return false with a text.
 */
#include "sim/machine/FatVolume.h"

#include "sim/machine/HostTool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace qmsim {

namespace {

// Assembled byte by byte, so neither the host's byte order nor the alignment of the pointer
// matters; boot sectors have 16-bit fields at odd offsets such as 11 and 19.
uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
// The bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

// A short read, as at the end of the image, counts as failure, so the buffer is complete only when
// this returns true.
bool readSector(int fd, uint64_t sector, uint8_t* out) {
    return ::pread(fd, out, 512, off_t(sector * 512)) == 512;
}

// A FAT boot sector: a jump, 512-byte sectors, a power-of-two cluster size, FATs and a size.
bool looksLikeFatBoot(const uint8_t* s) {
    // The 55 AA signature alone proves little, because a partition table sector ends with it too.
    // The jump opcode and the fields below tell the two apart.
    if (s[510] != 0x55 || s[511] != 0xAA || (s[0] != 0xEB && s[0] != 0xE9))
        return false;
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4. Zero would
    // pass that test, so it is excluded separately; fatSpace divides by this value.
    uint32_t perCluster = s[13];
    return le16(s + 11) == 512 && perCluster != 0 && (perCluster & (perCluster - 1)) == 0 && s[16] != 0 &&
           le16(s + 14) != 0 && (le16(s + 19) != 0 || le32(s + 32) != 0);
}

std::string trimmed(const uint8_t* p, size_t n) {
    std::string t(reinterpret_cast<const char*>(p), n);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0'))
        t.pop_back();
    return t;
}

} // namespace

std::optional<FatBootInfo> locateFat(const std::string& imagePath, uint64_t firstSector, uint64_t sectors) {
    if (sectors == 0)
        return std::nullopt;
    int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    uint8_t s[512];
    std::optional<FatBootInfo> found;
    uint64_t start = 0;
    if (readSector(fd, firstSector, s)) {
        // The boot sector test comes first since both kinds of sector carry the signature. If it
        // succeeds, start stays 0 and the volume begins with the zone.
        if (!looksLikeFatBoot(s) && s[510] == 0x55 && s[511] == 0xAA) {
            // A partition table: its first partition holds the volume.
            const uint8_t* entry = s + 0x1BE;
            // Byte 4 of the entry is the partition type, 0 for an unused entry, and bytes 8 to 11
            // are the first sector, counted from the start of the zone.
            start = entry[4] != 0 ? le32(entry + 8) : 0;
            // UINT64_MAX marks a table that leads nowhere. It keeps the check below from looking
            // at a buffer that still holds the table or a failed read.
            if (start == 0 || start >= sectors || !readSector(fd, firstSector + start, s))
                start = UINT64_MAX;
        }
        if (start != UINT64_MAX && looksLikeFatBoot(s)) {
            FatBootInfo info;
            info.offset = (firstSector + start) * 512;
            // The 16-bit count is used when it is set; larger volumes leave it 0 and use the
            // 32-bit field.
            info.sectors = le16(s + 19) != 0 ? le16(s + 19) : le32(s + 32);
            bool fat32 = le16(s + 22) == 0; // no 16-bit FAT size: FAT32
            const uint8_t* ext = s + (fat32 ? 0x40 : 0x24);
            // Only the signature 0x29 says that the serial number and label fields exist. Without
            // it they stay 0 and empty.
            if (ext[2] == 0x29) {
                info.serial = le32(ext + 3);
                info.label = trimmed(ext + 7, 11);
            }
            if (info.label == "NO NAME")
                info.label.clear();
            info.fsName = fat32 ? "FAT32" : "FAT";
            // The claimed size must fit behind the start: in a zone of 65536 sectors with the
            // partition at 2048, at most 63488 sectors are accepted.
            if (start + info.sectors <= sectors)
                found = info;
        }
    }
    ::close(fd);
    return found;
}

std::optional<FatSpace> fatSpace(const std::string& imagePath, const FatBootInfo& info) {
    int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<FatSpace> result;
    uint8_t s[512];
    // The boot sector is checked again because the image may have changed since info was filled,
    // and the divisions below need a cluster size other than 0.
    if (::pread(fd, s, sizeof s, off_t(info.offset)) == off_t(sizeof s) && looksLikeFatBoot(s)) {
        const uint64_t perCluster = s[13];
        const uint64_t reserved = le16(s + 14);
        const uint64_t fats = s[16];
        // Root directory entries take 32 bytes, rounded up to whole sectors: 512 entries make 32
        // sectors. FAT32 has a count of 0 here, which gives 0.
        const uint64_t rootSectors = (uint64_t(le16(s + 17)) * 32 + 511) / 512;
        const uint64_t fatSectors = le16(s + 22) != 0 ? le16(s + 22) : le32(s + 36);
        const uint64_t total = le16(s + 19) != 0 ? le16(s + 19) : le32(s + 32);
        const uint64_t meta = reserved + fats * fatSectors + rootSectors;
        // These are unsigned values, so without this test a total smaller than the metadata would
        // wrap to a huge cluster count.
        if (fatSectors != 0 && total > meta) {
            FatSpace space;
            space.clusterBytes = uint32_t(perCluster * 512);
            space.clusters = (total - meta) / perCluster;
            // The type follows from the cluster count, as every FAT driver decides it.
            const unsigned bits = space.clusters < 4085 ? 12 : space.clusters < 65525 ? 16 : 32;
            // For example, 4000 clusters in FAT12 need 4002 * 12 = 48024 bits: 12 FAT sectors hold
            // 49152 and pass, 11 hold 45056 and fail.
            const uint64_t fatBytes = fatSectors * 512;
            // The FAT must hold an entry for every cluster (plus the two reserved ones).
            if ((space.clusters + 2) * bits <= fatBytes * 8) {
                // The FAT is read in runs of entries, so a large file system takes no large
                // buffer; a run starts on an even entry, where FAT12 entries start on a byte.
                constexpr uint64_t RUN = 32768;
                std::vector<uint8_t> run(size_t(RUN * bits / 8 + 2));
                const uint64_t end = space.clusters + 2;
                bool ok = true;
                for (uint64_t first = 0; ok && first < end; first += RUN) {
                    const uint64_t count = std::min(RUN, end - first);
                    // Rounded up to whole bytes for the last run: 3 FAT12 entries are 36 bits and
                    // take 5 bytes.
                    const size_t bytes = size_t((count * bits + 7) / 8);
                    std::fill(run.begin(), run.end(), 0);
                    const off_t at = off_t(info.offset + reserved * 512 + first * bits / 8);
                    ok = ::pread(fd, run.data(), bytes, at) == off_t(bytes);
                    // Entries 0 and 1 describe no cluster, so the first run starts counting at 2
                    // and later runs at 0.
                    for (uint64_t i = first < 2 ? 2 - first : 0; ok && i < count; ++i) {
                        uint32_t v;
                        if (bits == 12) {
                            // Two FAT12 entries share three bytes. Entry 2 starts at byte 3 and
                            // uses the low 12 bits; entry 3 starts at byte 4 and uses the high 12.
                            const size_t o = size_t(i + i / 2);
                            v = le16(run.data() + o);
                            v = (i & 1) ? v >> 4 : v & 0x0FFF;
                        } else if (bits == 16) {
                            v = le16(run.data() + i * 2);
                        } else {
                            // The top four bits of a FAT32 entry are reserved. Left in, they could
                            // make a free cluster look used.
                            v = le32(run.data() + i * 4) & 0x0FFFFFFF;
                        }
                        if (v == 0)
                            ++space.freeClusters;
                    }
                }
                // A read that failed part way yields no result, not a count that is too low.
                if (ok)
                    result = space;
            }
        }
    }
    ::close(fd);
    return result;
}

bool formatPublicZone(const std::string& imagePath, uint32_t unitSectors, std::string& error) {
    return formatZone(imagePath, 0, unitSectors, error);
}

namespace {

// The partition table of a zone that does not start at sector 0: sfdisk writes it into a
// sparse file of the zone's size beside the image, and its first sector is copied over.
bool writeZoneTable(const std::string& imagePath, uint64_t firstSector, uint32_t zoneSectors,
                    const std::string& script, std::string& error) {
    const std::string temp = imagePath + ".zone-table";
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, off_t(uint64_t(zoneSectors) * 512)) != 0) {
        error = "cannot make " + temp + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    ::close(fd);
    HostToolResult r = runHostTool({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", temp}, script);
    uint8_t sector[512];
    bool ok = r.ok();
    if (!ok)
        error = "sfdisk: " + (r.err.empty() ? r.out : r.err);
    fd = ok ? ::open(temp.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    ok = ok && fd >= 0 && ::pread(fd, sector, sizeof sector, 0) == ssize_t(sizeof sector);
    if (fd >= 0)
        ::close(fd);
    ::unlink(temp.c_str());
    if (!ok) {
        if (error.empty())
            error = "cannot read the partition table made for the zone";
        return false;
    }
    // Only this one sector of the image is touched. The start it records is relative to the zone,
    // and locateFat adds the zone's first sector back.
    fd = ::open(imagePath.c_str(), O_RDWR | O_CLOEXEC);
    ok = fd >= 0 && ::pwrite(fd, sector, sizeof sector, off_t(firstSector * 512)) == ssize_t(sizeof sector);
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        error = "cannot write the zone's partition table into " + imagePath;
    return ok;
}

} // namespace

bool formatZone(const std::string& imagePath, uint64_t firstSector, uint32_t unitSectors,
                std::string& error) {
    // Partitions start on a 1 MiB boundary, as current systems make them; small units start
    // on sector 32 so that the file system keeps most of the space.
    const uint32_t start = unitSectors >= 32768 ? 2048 : 32;
    // Also keeps the subtraction below from wrapping. A small unit needs at least 97 sectors.
    if (unitSectors <= start + 64) {
        error = "the unit is too small for a file system";
        return false;
    }
    const uint32_t size = unitSectors - start;
    const uint64_t bytes = uint64_t(size) * 512;
    // The size of the partition decides, not that of the unit: 65536 sectors leave 63488, or 31
    // MiB, which gives FAT16 with type 4, the type for less than 32 MiB.
    const char* fatBits = bytes >= (2ull << 30) ? "32" : bytes >= (8ull << 20) ? "16" : "12";
    std::string bits = fatBits;
    const char* type = bits == "32" ? "c" : bits == "12" ? "1" : bytes >= (32ull << 20) ? "6" : "4";
    std::string script = "label: dos\nstart=" + std::to_string(start) + ", size=" + std::to_string(size) +
                         ", type=" + type + "\n";
    // sfdisk writes its table to sector 0 of the file it is given, so it can work on the image
    // directly only when the zone starts there.
    if (firstSector == 0) {
        HostToolResult r =
            runHostTool({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", imagePath}, script);
        if (!r.ok()) {
            error = "sfdisk: " + (r.err.empty() ? r.out : r.err);
            return false;
        }
    } else if (!writeZoneTable(imagePath, firstSector, unitSectors, script, error)) {
        return false;
    }
    // The offset counts sectors from the start of the image, while the hidden sector count is
    // relative to the zone, like the table. The last argument is in blocks of 1 KiB, hence half
    // the sectors.
    HostToolResult r =
        runHostTool({"mkfs.fat", "-F", fatBits, "-h", std::to_string(start), "--offset",
                     std::to_string(firstSector + start), imagePath, std::to_string(size / 2)});
    if (!r.ok()) {
        error = "mkfs.fat: " + (r.err.empty() ? r.out : r.err);
        return false;
    }
    return true;
}

} // namespace qmsim
