// Small text files of a machine or a drive folder (profiles, states, lists).
#pragma once

#include <string>

namespace qmsim {

// Reads the whole file; false with the reason in `error` when it cannot be read or is larger
// than a file of this kind can be (64 KiB).
bool readTextFile(const std::string& path, std::string& text, std::string& error);

} // namespace qmsim
