// How much of a drive's CD area holds an image: the end of the last image the host burnt (a
// burn starts at sector 0 and grows the extent sector by sector) or that was put there. Kept
// beside the drive's state in the file "cd-extent" as a decimal byte count.
#pragma once

#include <cstdint>
#include <string>

namespace qmsim {

constexpr const char* CD_EXTENT_FILE = "cd-extent";

// The extent recorded for the drive in `folder`; false when none is (or it does not parse).
bool readCdExtent(const std::string& folder, uint64_t& bytes);
// Records the extent; false with the reason when the file cannot be written.
bool writeCdExtent(const std::string& folder, uint64_t bytes, std::string& error);

} // namespace qmsim
