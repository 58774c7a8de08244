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

// Every tool started after this call keeps descriptor `fd` open for its whole run (as its
// descriptor 3). The machine service hands over its lock: a tool outlives a service that is
// killed, and the next service waits for the lock, so it never works on a volume such a tool
// is still writing. clearHostToolHeldDescriptor(fd) ends it (when `fd` is still the one held)
// and returns once no tool is being started with it, so the caller may close it.
void setHostToolHeldDescriptor(int fd);
void clearHostToolHeldDescriptor(int fd);

} // namespace qmsim
