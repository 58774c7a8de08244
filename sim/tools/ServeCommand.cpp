// qmsim serve [--detach] [--idle SECONDS]
#include "sim/machine/Server.h"
#include "sim/tools/Command.h"

#include <cstdlib>

namespace qmsim {
namespace {

int serveCommand(const Args& args) {
    ServerOptions options = serverOptionsFromEnvironment();
    bool detach = false;
    for (size_t i = 0; i < args.size(); ++i) {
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

CommandGroup g_serve("serve",
                     "  serve [--detach] [--idle SECONDS]      run the machine's service (ends when idle)",
                     serveCommand);

} // namespace
} // namespace qmsim
