// The ISO 9660 file system of a drive's CD area, read straight from the flash image: the
// volume descriptors, directories and file extents. Names come from the Joliet tree when the
// image has one (as Windows reads a CD), else from the primary tree without their ";1"
// version. Every length and position read from the image is checked against the CD area, so
// a damaged image reads as unrecognized or as missing files, never past the area.
#pragma once

#include "sim/machine/Mtools.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmsim {

class IsoVolume {
public:
    // The file system of the area [offset, offset + bytes) of the image; nullopt when it holds
    // none (a blank CD area reads as zeros).
    static std::optional<IsoVolume> open(const std::string& image, uint64_t offset, uint64_t bytes);

    // Win32 codes as the FAT volumes answer them. Entries are read-only; directories carry
    // kAttrDirectory.
    uint32_t list(const std::string& dir, std::vector<FatEntry>* entries) const;
    uint32_t stat(const std::string& path, FatEntry* entry) const;
    // Copies the file at `path` to a host file.
    uint32_t copyOut(const std::string& path, const std::string& hostFile) const;

    const std::string& label() const { return m_label; }
    uint32_t serial() const { return m_serial; }
    uint32_t blocks() const { return m_blocks; }

private:
    struct Record {
        FatEntry entry; // directories show size 0
        uint32_t extent = 0;
        uint64_t length = 0; // bytes of the extent
    };
    IsoVolume() = default;
    bool readAt(uint64_t areaOffset, void* data, size_t length) const;
    // The records of the directory at `extent`, `length` bytes long.
    uint32_t readDirectory(uint32_t extent, uint64_t length, std::vector<Record>* records) const;
    uint32_t find(const std::string& path, Record* found) const;

    std::string m_image;
    uint64_t m_offset = 0;
    uint64_t m_bytes = 0;
    bool m_joliet = false;
    Record m_root;
    std::string m_label;
    uint32_t m_serial = 0;
    uint32_t m_blocks = 0;
};

} // namespace qmsim
