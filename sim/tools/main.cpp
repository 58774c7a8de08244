// qmsim: the command line for machines, drives and running programs.
#include "sim/tools/Command.h"

#include <cstdio>
#include <cstring>

namespace qmsim {

namespace {
std::vector<CommandEntry>& groups() {
    static std::vector<CommandEntry> g;
    return g;
}
} // namespace

CommandGroup::CommandGroup(const char* name, const char* usage, CommandFn run) {
    groups().push_back({name, usage, run});
}

const std::vector<CommandEntry>& commandGroups() { return groups(); }

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "qmsim: %s\n", message.c_str());
    return code;
}

} // namespace qmsim

namespace {
void usage(FILE* out) {
    std::fprintf(out, "usage: qmsim COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& g : qmsim::commandGroups())
        std::fprintf(out, "%s\n", g.usage);
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return qmsim::kExitUsage;
    }
    if (!std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        usage(stdout);
        return 0;
    }
    for (const auto& g : qmsim::commandGroups()) {
        if (std::strcmp(argv[1], g.name) == 0)
            return g.run(qmsim::Args(argv + 2, argv + argc));
    }
    usage(stderr);
    return qmsim::fail(qmsim::kExitUsage, std::string("unknown command '") + argv[1] + "'");
}
