// The FAT file system in a zone of a drive's flash image: where it lies (a partition table
// with its first partition, or a boot sector at the zone's start), what its boot sector says,
// and the factory format of a new drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qmsim {

struct FatBootInfo {
    uint64_t offset = 0;  // byte offset of the boot sector in the image
    uint64_t sectors = 0; // sectors of the file system
    uint32_t serial = 0;
    std::string label;  // trimmed; empty for "NO NAME"
    std::string fsName; // "FAT" or "FAT32", as Windows names them
};

// Reads the zone [firstSector, firstSector + sectors) of the image and finds its FAT file
// system; nullopt when there is none (no partition table or boot sector that makes sense, or
// one that reaches past the zone).
std::optional<FatBootInfo> locateFat(const std::string& imagePath, uint64_t firstSector, uint64_t sectors);

// Space of a FAT file system: its cluster size and the clusters its first FAT marks free.
struct FatSpace {
    uint32_t clusterBytes = 0;
    uint64_t clusters = 0; // data clusters of the file system
    uint64_t freeClusters = 0;

    // Clusters a file of `bytes` takes.
    uint64_t clustersFor(uint64_t bytes) const {
        return clusterBytes == 0 ? 0 : (bytes + clusterBytes - 1) / clusterBytes;
    }
};

// Reads the boot sector at `info.offset` and counts the free entries of the first FAT;
// nullopt when the image cannot be read or the boot sector's fields do not fit together.
std::optional<FatSpace> fatSpace(const std::string& imagePath, const FatBootInfo& info);

// The whole removable unit of a new drive as the Public Zone: a partition table (sfdisk) and
// a FAT file system (mkfs.fat) in its only partition: FAT16 below 2 GiB and FAT32 from there,
// FAT12 only where a unit is too small for FAT16.
bool formatPublicZone(const std::string& imagePath, uint32_t unitSectors, std::string& error);
// The same for a zone of `unitSectors` that starts at `firstSector` of the image: its own
// partition table in its first sector and its file system inside it.
bool formatZone(const std::string& imagePath, uint64_t firstSector, uint32_t unitSectors, std::string& error);

} // namespace qmsim
