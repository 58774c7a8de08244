// Runs a host program (sfdisk, mkfs.fat, the mtools) with an argument vector, never through a
// shell, with standard input from a given text and its output captured.
#pragma once

#include <string>
#include <vector>

namespace qmsim {

struct HostToolResult {
    // The program's exit code; -1 when it could not be started or ended by a signal.
    int status = -1;
    std::string out;
    std::string err;
    bool ok() const { return status == 0; }
};

// argv[0] is looked up in PATH. The child gets a small fixed environment (PATH, LC_ALL=C
// unless `environment` names a locale, TZ when set) plus `environment` ("NAME=value"
// entries). Blocks until the program ends.
HostToolResult runHostTool(const std::vector<std::string>& argv, const std::string& input = {},
                           const std::vector<std::string>& environment = {});

} // namespace qmsim
