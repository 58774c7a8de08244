// Any bytes as a command line into the runtime's argument splitter: it answers at least the
// program name, and never more characters than the line holds.
#include "kernel/ProgramIdentity.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args = qmplat::splitCommandLine(line);
    size_t total = 0;
    for (const auto& a : args)
        total += a.size();
    if (args.empty() || total > line.size() || args.size() > line.size() / 2 + 2)
        std::abort();
    return 0;
}
