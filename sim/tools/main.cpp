// qmsim: the command line for machines, drives and running programs.
#include "sim/machine/Protocol.h"
#include "sim/tools/Command.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#ifndef QMSIM_VERSION
#define QMSIM_VERSION "0.0"
#endif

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

const std::vector<CommandEntry>& commandGroups() {
    return groups();
}

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "qmsim: %s\n", message.c_str());
    return code;
}

bool wantsHelp(const Args& args) {
    for (const auto& a : args)
        if (a == "--help")
            return true;
    return false;
}

namespace {

// Column where the usage table's descriptions start.
constexpr size_t kTextColumn = 41;

std::string trimmed(const std::string& line) {
    size_t a = line.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : line.substr(a);
}

} // namespace

std::string usageOf(const CommandEntry& group, const Args& words) {
    // A group's usage is a list of entries: a line "  GROUP SUB ...  description" and the
    // indented lines that continue its syntax or its description. When the words name a SUB
    // only its entries are given; a drive letter before it ("files E: ls") stands for the
    // "X:" of the usage. Each entry comes out as "usage: qmsim SYNTAX" and its description.
    std::string all = group.usage, syntax, text, out, everything;
    bool keep = false;
    auto flush = [&](bool picked) {
        if (syntax.empty())
            return;
        std::string entry = "usage: qmsim " + syntax + text;
        everything += entry;
        if (picked)
            out += entry;
        syntax.clear();
        text.clear();
    };
    for (size_t from = 0; from < all.size();) {
        size_t end = all.find('\n', from);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(from, end - from);
        from = end + 1;
        if (line.size() > 2 && line[2] != ' ') {
            flush(keep);
            std::istringstream in(line);
            std::string name, first, second;
            in >> name >> first >> second;
            keep = (!words.empty() && first == words[0]) ||
                   (first == "X:" && words.size() > 1 && second == words[1]);
            size_t gap = line.find("  ", 2);
            syntax = line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2) + "\n";
            if (gap != std::string::npos && !trimmed(line.substr(gap)).empty())
                text += "  " + trimmed(line.substr(gap)) + "\n";
        } else if (line.find_first_not_of(' ') < kTextColumn) {
            syntax += "             " + trimmed(line) + "\n";
        } else if (!trimmed(line).empty()) {
            text += "  " + trimmed(line) + "\n";
        }
    }
    flush(keep);
    return out.empty() ? everything : out;
}

} // namespace qmsim

namespace {
void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: qmsim COMMAND [ARGS]\n       qmsim COMMAND --help\n       qmsim --version\n\ncommands:\n");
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
        // "qmsim help VERB [SUB]" is "qmsim VERB [SUB] --help".
        if (argc >= 3) {
            for (const auto& g : qmsim::commandGroups())
                if (std::strcmp(argv[2], g.name) == 0) {
                    std::printf("%s", qmsim::usageOf(g, qmsim::Args(argv + 3, argv + argc)).c_str());
                    return 0;
                }
            return qmsim::fail(qmsim::kExitUsage, std::string("help: unknown command '") + argv[2] + "'");
        }
        usage(stdout);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("qmsim %s (machine protocol %u)\n", QMSIM_VERSION, unsigned(qmsim::proto::kVersion));
        return 0;
    }
    for (const auto& g : qmsim::commandGroups()) {
        if (std::strcmp(argv[1], g.name) == 0) {
            qmsim::Args args(argv + 2, argv + argc);
            // "--help" anywhere asks for the usage and nothing is done.
            if (qmsim::wantsHelp(args)) {
                std::printf("%s", qmsim::usageOf(g, args).c_str());
                return 0;
            }
            return g.run(args);
        }
    }
    usage(stderr);
    return qmsim::fail(qmsim::kExitUsage, std::string("unknown command '") + argv[1] + "'");
}
