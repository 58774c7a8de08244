// String tables of the programs: one UTF-8 source file per language ("0409.txt"), compiled into
// the blocks a module's resources carry (block id / 16 + 1, sixteen length-prefixed UTF-16
// entries each).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qmsim {

// One language's texts by id.
struct StringSource {
    uint16_t language = 0;
    std::string fileName;
    std::map<unsigned, std::string> texts; // UTF-8
};

// Reads one source: lines `ID "text"` with \n, \t, \" and \\ escapes; blank lines and lines
// starting with '#' are skipped. A malformed line, a repeated id or text that is not UTF-8 is an
// error naming the file and line.
StringSource parseStringSource(const std::string& fileName, uint16_t language, const std::string& content);

// Reads every "LLLL.txt" of a folder (LLLL the language id in hexadecimal).
std::vector<StringSource> readStringFolder(const std::filesystem::path& folder);

// The printf conversions of a text in order ("%ld", "%0.2f"); "%%" is not one.
std::vector<std::string> printfConversions(const std::string& text);

// Checks the set against the reference language: each language has exactly ids first..last,
// each translation has the reference's printf conversions in the same order, and each text
// fits a buffer of `bufferBytes` with its terminator. Returns the problems, one line each.
std::vector<std::string> checkStringSet(const std::vector<StringSource>& sources, uint16_t reference,
                                        unsigned first, unsigned last, size_t bufferBytes);

// The blocks of one language: block number -> its bytes.
std::map<unsigned, std::vector<uint8_t>> buildStringBlocks(const StringSource& source);

// UTF-8 to UTF-16 code units; throws on malformed input.
std::u16string utf8ToUtf16(const std::string& text);

} // namespace qmsim
