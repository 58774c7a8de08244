// qmsim explorer open PATH [--tree], qmsim explorer list: Explorer windows of the machine's
// shell host.
#include "qmplatform/service.h"
#include "sim/tools/Command.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <cstdio>

namespace qmsim {
namespace {

// Looks for the machine before it looks at the words, so without one even a malformed command ends
// with that failure. The folder itself is not used afterwards.
int explorerCommand(const Args& args) {
    MachineFolder machine{""};
    if (!machineOrFail(&machine))
        return kExitFailed;
    if (args.empty())
        return fail(kExitUsage, "explorer: expected open or list");
    if (args[0] == "open") {
        Args words(args.begin() + 1, args.end());
        bool tree = false;
        // The option counts only as the last word. Put before the path it stays in words, which
        // then has two entries and is refused; given alone it is removed and leaves none, which is
        // refused too.
        if (!words.empty() && words.back() == "--tree") {
            tree = true;
            words.pop_back();
        }
        if (words.size() != 1)
            return fail(kExitUsage, "explorer open: expected one Windows path of a folder");
        uintptr_t hwnd = 0;
        uint32_t e = qmplat::openExplorerWindow(words[0].c_str(), tree, &hwnd);
        if (e != ERROR_SUCCESS)
            return fail(kExitFailed, "explorer open: cannot show " + words[0] + ": " + systemMessage(e));
        std::printf("window 0x%llX shows %s\n", static_cast<unsigned long long>(hwnd), words[0].c_str());
        return 0;
    }
    if (args[0] == "list") {
        if (args.size() != 1)
            return fail(kExitUsage, "explorer list: takes no arguments");
        auto windows = qmplat::listExplorerWindows();
        if (windows.empty()) {
            std::printf("no Explorer windows\n");
            return 0;
        }
        std::printf("%-12s %-14s %-9s %-7s %-30s %s\n", "WINDOW", "CLASS", "REFRESHES", "ENTRIES", "TITLE",
                    "LOCATION");
        // "0x" and a number padded to 10 fill the 12 columns of WINDOW, so this format and the
        // heading's must change together. Widths are minimums: a long title pushes the location to
        // the right and is not cut.
        for (const auto& w : windows)
            std::printf("0x%-10llX %-14s %-9u %-7zu %-30s %s\n", static_cast<unsigned long long>(w.hwnd),
                        w.className.c_str(), w.refreshes, w.entries, w.title.c_str(), w.location.c_str());
        return 0;
    }
    return fail(kExitUsage, "explorer: unknown subcommand '" + args[0] + "' (open or list)");
}

// explorerCommand has internal linkage, so this object is what hands it out, together with its
// command word and help text.
CommandGroup
    g_explorer("explorer",
               "  explorer open PATH [--tree]            show a folder in an Explorer window (a tree\n"
               "                                         window with --tree)\n"
               "  explorer list                          the Explorer windows: window, class,\n"
               "                                         refreshes, entries, title and location",
               explorerCommand);

} // namespace
} // namespace qmsim
