// qmsim run PATH [ARGS...] [--wait], qmsim ps: starting a program of the machine as its shell
// does, and the list of the machine's programs.
#include "qmplatform/service.h"
#include "sim/tools/Command.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace qmsim {
namespace {

// One argument as the program's runtime splits it back: quoted when it holds blanks or
// quotes, its quotes and the backslashes before them escaped.
std::string quoteArgument(const std::string& arg) {
    // An empty argument must not take this shortcut: without its pair of quotes it would vanish
    // from the command line and shift the arguments after it.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    // Backslashes are held back until the next character is known, since they need doubling only
    // in front of a quote.
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            // Each held backslash is doubled and one more escapes the quote itself: one backslash
            // and a quote in the argument become three backslashes and a quote.
            out.append(slashes * 2 + 1, '\\');
            out += '"';
        } else {
            // In front of any other character backslashes are literal, so the one in C:\my dir
            // stays single.
            out.append(slashes, '\\');
            out += c;
        }
        slashes = 0;
    }
    out.append(slashes * 2, '\\');
    return out + "\"";
}

// Words for the shell's failure codes, which are those up to 32; runCommand calls it only for
// these.
std::string shellCodeText(uintptr_t code) {
    switch (code) {
    case SE_ERR_FNF:
        return "the file does not exist";
    case SE_ERR_PNF:
        return "the path does not exist";
    case SE_ERR_ACCESSDENIED:
        return "access is denied";
    case ERROR_BAD_FORMAT:
        return "the file is not a program the machine can run";
    case SE_ERR_NOASSOC:
        return "no program opens that file";
    default:
        return "the shell answered " + std::to_string(code);
    }
}

int runCommand(const Args& args) {
    MachineFolder machine{""};
    if (!machineOrFail(&machine))
        return kExitFailed;
    Args words = args;
    // Only the last word counts as the option; a --wait further forward is passed on to the
    // program as its own argument.
    bool wait = !words.empty() && words.back() == "--wait";
    if (wait)
        words.pop_back();
    if (words.empty())
        return fail(kExitUsage, "run: expected the Windows path of a program");
    std::string parameters;
    for (size_t i = 1; i < words.size(); ++i)
        parameters += (i > 1 ? " " : "") + quoteArgument(words[i]);
    uint32_t pid = 0;
    uintptr_t code = qmplat::shellExecuteProgram("open", words[0].c_str(), parameters.c_str(), nullptr, &pid);
    // By the ShellExecute convention a value above 32 means success and anything else is an error
    // code.
    if (code <= 32) {
        // The Win32 error behind the shell's code, when it says more.
        DWORD cause = GetLastError();
        std::string why = shellCodeText(code);
        // The cause is left out when it would repeat the code: a missing file gives 2 both as
        // SE_ERR_FNF and as the Win32 error.
        if (cause != code && cause != ERROR_NO_ASSOCIATION && cause != ERROR_SUCCESS)
            why += " (" + systemMessage(cause) + ")";
        return fail(kExitFailed, "run: cannot open " + words[0] + ": " + why);
    }
    // Something was opened without a process to report, so there is nothing for --wait to follow
    // and the command ends here.
    if (pid == 0) {
        std::printf("opened %s\n", words[0].c_str());
        return 0;
    }
    std::printf("started %s as process %u\n", words[0].c_str(), pid);
    if (!wait)
        return 0;
    // Output to a pipe or file is buffered, so without this the process number would show only
    // after the program had ended.
    std::fflush(stdout);
    for (;;) {
        std::vector<qmplat::MachineProgram> programs;
        uint32_t e = qmplat::listMachinePrograms(&programs);
        if (e != ERROR_SUCCESS)
            return fail(kExitFailed,
                        "run: cannot follow process " + std::to_string(pid) + ": " + systemMessage(e));
        // Points into this pass's list and must not be kept longer, as the vector is built anew
        // each time round.
        const qmplat::MachineProgram* found = nullptr;
        for (const auto& p : programs)
            if (p.pid == pid)
                found = &p;
        if (!found)
            return fail(kExitFailed, "run: process " + std::to_string(pid) + " is no longer listed");
        if (!found->running) {
            std::printf("process %u ended with exit code %u\n", pid, found->exitCode);
            // The program's own code is only printed. A program that ends with 3 makes this
            // command return kExitFailed, not 3.
            return found->exitCode == 0 ? 0 : kExitFailed;
        }
        // Host time: the program runs on its own, this only looks now and then.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int psCommand(const Args& args) {
    MachineFolder machine{""};
    if (!machineOrFail(&machine))
        return kExitFailed;
    if (!args.empty())
        return fail(kExitUsage, "ps: takes no arguments");
    std::vector<qmplat::MachineProgram> programs;
    uint32_t e = qmplat::listMachinePrograms(&programs);
    // A failed call is reported apart from an empty list, which is a normal answer and returns 0.
    if (e != ERROR_SUCCESS)
        return fail(kExitFailed, "ps: cannot list the programs: " + systemMessage(e));
    if (programs.empty()) {
        std::printf("no programs\n");
        return 0;
    }
    std::printf("%-8s %-9s %s\n", "PID", "EXIT", "PATH / COMMAND LINE");
    for (const auto& p : programs) {
        std::string exit = p.running ? "running" : std::to_string(p.exitCode);
        std::printf("%-8u %-9s %s\n%18s%s\n", p.pid, exit.c_str(), p.modulePath.c_str(), "",
                    p.commandLine.c_str());
    }
    return 0;
}

CommandGroup
    g_run("run",
          "  run PATH [ARGS...] [--wait]            open a Windows path as the machine's shell does (a\n"
          "                                         program, shortcut, folder or web address); --wait\n"
          "                                         waits for a started program to end",
          runCommand);
CommandGroup g_ps("ps",
                  "  ps                                     the machine's programs: process id, exit code\n"
                  "                                         (or running), path and command line",
                  psCommand);

} // namespace
} // namespace qmsim
