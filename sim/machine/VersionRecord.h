// The version record of a program file, our own format. A program file carries it as one
// embedded byte sequence anywhere in the file (a data array of an executable, the body of a
// driver file):
//
//   "QMVERREC"  8 bytes    magic
//   u32         length of the block that follows
//   u32         FNV-1a hash of the block (so a stray copy of the magic is never taken)
//   block       the version data GetFileVersionInfoA hands out
//
// The block (all numbers little-endian, offsets from the block's start, texts UTF-8 and
// terminated by a zero byte):
//
//   0   "QVIB"   u32 block length   u32 format (1)
//   12  VS_FIXEDFILEINFO, 13 u32 (signature 0xFEEF04BD)
//   64  u32 translation count, then that many u32 values (language << 16 | code page)
//       u32 text count, then per text: u32 language/code page, u32 name offset,
//       u32 value offset, u32 value length (characters, terminator included)
//       the texts
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmsim {

struct VersionRecord {
    uint16_t fileVersion[4] = {0, 0, 0, 0};    // major, minor, build, revision
    uint16_t productVersion[4] = {0, 0, 0, 0};
    uint32_t fileFlags = 0;
    uint32_t fileOS = 0x00040004;              // VOS_NT_WINDOWS32
    uint32_t fileType = 1;                     // VFT_APP
    uint32_t fileSubtype = 0;
    struct Text {
        uint32_t langCodePage; // 0x040904B0 for US English, Unicode
        std::string name;
        std::string value;
    };
    std::vector<uint32_t> translations;        // language << 16 | code page
    std::vector<Text> texts;

    // Adds a text under US English / Unicode (and that translation when missing).
    void setText(const std::string& name, const std::string& value, uint32_t langCodePage = 0x040904B0);
};

constexpr size_t VERSION_BLOCK_MAX = 64 * 1024;
constexpr size_t VERSION_FIXED_OFFSET = 12;

// The block GetFileVersionInfoA hands out.
std::vector<uint8_t> encodeVersionBlock(const VersionRecord& record);
// The block with its magic, length and hash, to embed in a file.
std::vector<uint8_t> encodeVersionRecord(const VersionRecord& record);
// The block of the first valid record embedded in `bytes`.
std::optional<std::vector<uint8_t>> findVersionBlock(const uint8_t* bytes, size_t size);
// Reads a file's record; nullopt when the file cannot be read or carries none.
std::optional<std::vector<uint8_t>> readVersionBlock(const std::string& hostPath);
// True when `block` is well formed: every offset and length within the block, texts
// terminated. VerQueryValueA relies on it.
bool validVersionBlock(const uint8_t* block, size_t size);

// Looks up a text of a valid block: its offset in the block and length (terminator included).
bool findVersionText(const uint8_t* block, uint32_t langCodePage, const std::string& name,
                     uint32_t& valueOffset, uint32_t& valueLength);

// Parses "6.1.2600.0" into four numbers.
bool parseVersionQuad(const std::string& text, uint16_t out[4]);

} // namespace qmsim
