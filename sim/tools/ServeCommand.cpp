// qmsim serve [--detach] [--idle SECONDS], qmsim stop
#include "sim/machine/Server.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <cstdio>
#include <cstdlib>

namespace qmsim {
namespace {

// Being constexpr, this text is ready before g_serve is constructed during static initialization.
constexpr const char* kUsage =
    "  serve [--detach] [--idle SECONDS]      run the machine's service (ends when idle)";

// The environment supplies the starting options and the command line overrides only the idle
// timeout. The first bad argument ends the command before the machine folder is looked up.
int serveCommand(const Args& args) {
    ServerOptions options = serverOptionsFromEnvironment();
    bool detach = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--detach") {
            detach = true;
        } else if (args[i] == "--idle" && i + 1 < args.size()) {
            char* end = nullptr;
            double s = std::strtod(args[i + 1].c_str(), &end);
            // Trailing text is refused, so "5s" fails at the 's'. Writing !(s > 0) rather than s
            // <= 0 also refuses NaN, which compares false with everything.
            if (*end != '\0' || !(s > 0))
                return fail(kExitUsage, "serve: --idle needs a positive number of seconds");
            // Fractions of a second count: 1.5 becomes 1500 ms.
            options.idleTimeout = std::chrono::milliseconds(static_cast<int64_t>(s * 1000));
            // Steps over the value, which would otherwise be taken for an argument of its own.
            ++i;
        } else {
            // An --idle that comes last, without a value, ends up here too.
            return fail(kExitUsage, "serve: unexpected argument '" + args[i] + "'");
        }
    }
    MachineFolder machine = MachineFolder::fromEnvironment();
    return detach ? runServiceDetached(machine, options) : runService(machine, options);
}

// Asks the running service to end and waits until its lock is free. A machine whose service
// is not running is left as it is (asking would start it).
int stopCommand(const Args& args) {
    if (!args.empty())
        return fail(kExitUsage, "stop: unexpected argument '" + args[0] + "'");
    // A placeholder only: machineOrFail overwrites it before it is used.
    MachineFolder machine{""};
    if (!machineOrFail(&machine))
        return kExitFailed;
    // Nothing to stop counts as success, so repeating the command does no harm.
    if (!machine.serviceRunning()) {
        std::printf("the service of %s is not running\n", machine.root().c_str());
        return 0;
    }
    uint32_t others = 0;
    std::string message;
    if (!stopService(machine, &others, &message))
        return fail(kExitFailed, "stop: " + message);
    // The suffix carries the verb as well: "1 other process was told", but "0 other processes were
    // told".
    std::printf("the service of %s ended (%u other process%s told)\n", machine.root().c_str(), others,
                others == 1 ? " was" : "es were");
    return 0;
}

CommandGroup g_stop("stop",
                    "  stop                                   end the machine's service: its clients are\n"
                    "                                         disconnected, their open files written back;\n"
                    "                                         plugged drives stay plugged for the next start",
                    stopCommand);

CommandGroup g_serve("serve", kUsage, serveCommand);

} // namespace
} // namespace qmsim
