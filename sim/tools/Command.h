// qmsim's command groups. Each group lives in its own file and registers itself with a
// static CommandGroup, so new groups need no change elsewhere.
#pragma once

#include <string>
#include <vector>

namespace qmsim {

using Args = std::vector<std::string>;
// Runs a group's command with the words after the group name; answers the exit code.
using CommandFn = int (*)(const Args& args);

struct CommandGroup {
    CommandGroup(const char* name, const char* usage, CommandFn run);
};

struct CommandEntry {
    const char* name;
    const char* usage;
    CommandFn run;
};
const std::vector<CommandEntry>& commandGroups();

// Exit codes: 0 success, 1 the operation failed, 2 bad arguments.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Prints "qmsim: MESSAGE" to stderr and answers `code`.
int fail(int code, const std::string& message);

// Whether the words ask for a command's usage ("--help" anywhere).
bool wantsHelp(const Args& args);
// The usage of a group, or of the subcommand the words after the group's name name.
std::string usageOf(const CommandEntry& group, const Args& words);

} // namespace qmsim
