// qmsim serve [--detach] [--idle SECONDS]
#include "sim/machine/Server.h"
#include "sim/tools/Command.h"

#include <cstdio>
#include <cstdlib>

namespace qmsim {
namespace {

constexpr const char* kUsage =
    "  serve [--detach] [--idle SECONDS]      run the machine's service (ends when idle)";

int serveCommand(const Args& args) {
    ServerOptions options = serverOptionsFromEnvironment();
    bool detach = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::printf("usage: qmsim serve [--detach] [--idle SECONDS]\n"
                        "  Runs the service of the machine named by QMSIM_MACHINE until no client has been\n"
                        "  connected for the idle time (QMSIM_IDLE_SECONDS, 60 s when unset).\n"
                        "  --detach  start it in the background and return once it listens\n");
            return 0;
        }
        if (args[i] == "--detach") {
            detach = true;
        } else if (args[i] == "--idle" && i + 1 < args.size()) {
            char* end = nullptr;
            double s = std::strtod(args[i + 1].c_str(), &end);
            if (*end != '\0' || !(s > 0))
                return fail(kExitUsage, "serve: --idle needs a positive number of seconds");
            options.idleTimeout = std::chrono::milliseconds(static_cast<int64_t>(s * 1000));
            ++i;
        } else {
            return fail(kExitUsage, "serve: unexpected argument '" + args[i] + "'");
        }
    }
    MachineFolder machine = MachineFolder::fromEnvironment();
    return detach ? runServiceDetached(machine, options) : runService(machine, options);
}

CommandGroup g_serve("serve", kUsage, serveCommand);

} // namespace
} // namespace qmsim
