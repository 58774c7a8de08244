// The FAT file system of a volume, read and written with the mtools on the drive's flash
// image ("-i IMAGE@@OFFSET"). Every program runs with an argument vector; every path given to
// a member must have passed validFatPath, and is handed over as "::" + path, so it can never
// be taken for an option or leave the volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmsim {

// FILE_ATTRIBUTE_* values of Windows.
enum : uint32_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
};

struct FatEntry {
    std::string name;      // the long name (the short name when it has none)
    std::string shortName; // "NAME.EXT"
    uint32_t attributes = 0;
    uint64_t size = 0;
    uint16_t fatDate = 0; // FAT date and time of the last write
    uint16_t fatTime = 0;
};

// A path on a volume: "/" or "/" followed by components separated by '/'. A component is 1
// to 255 characters, not "." or "..", without control characters, without the characters
// Windows refuses in names (<>:"/\|?*), without '[' and ']' (the mtools read them as
// patterns) and not ending in a dot or a space. At most 259 bytes in all, well-formed UTF-8.
bool validFatPath(const std::string& path);
std::string parentOf(const std::string& path);
std::string leafOf(const std::string& path);
// Case-insensitive (ASCII) comparison, as FAT names compare.
bool sameFatName(const std::string& a, const std::string& b);

// Reads mdir's listing of `dir` ("/" or "/A/B") into *entries; false when the listing is of
// another directory (the path named a file). Lines that are not entries are skipped.
bool parseMdirListing(const std::string& text, const std::string& dir, std::vector<FatEntry>* entries);
// Adds to the entries (matched by long name) the attributes mattrib's lines show.
void applyMattribListing(const std::string& text, std::vector<FatEntry>* entries);

class MtoolsVolume {
public:
    MtoolsVolume(std::string image, uint64_t offset);

    // Each answers a Win32 code: ERROR_PATH_NOT_FOUND when a directory on the way is missing,
    // ERROR_FILE_NOT_FOUND when the last component is, ERROR_DISK_FULL, ERROR_ACCESS_DENIED.
    uint32_t list(const std::string& dir, std::vector<FatEntry>* entries) const;
    uint32_t stat(const std::string& path, FatEntry* entry) const;
    uint32_t copyOut(const std::string& path, const std::string& hostFile) const;
    // Replaces or creates the file.
    uint32_t copyIn(const std::string& hostFile, const std::string& path) const;
    uint32_t removeFile(const std::string& path) const;
    uint32_t removeDirectory(const std::string& path) const;
    uint32_t makeDirectory(const std::string& path) const;
    // Sets read-only, hidden, system and archive as given (other bits are ignored).
    uint32_t setAttributes(const std::string& path, uint32_t attributes) const;

private:
    struct Run;
    Run run(const char* tool, std::vector<std::string> args) const;
    uint32_t failure(const Run& r, bool lastComponent) const;

    std::string m_image;
};

} // namespace qmsim
