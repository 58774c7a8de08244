// qmsim machine create [--os NAME] [--force] | machine show
#include "sim/machine/MachineFolder.h"
#include "sim/machine/Protocol.h"
#include "sim/machine/RegistrySeed.h"
#include "sim/tools/ToolSupport.h"

#include <cstdio>
#include <unistd.h>

namespace qmsim {

// Shared with the demo command.
int createMachine(const MachineFolder& machine, const std::string& osName, bool force);

// Checks everything that can be refused before it changes anything: an unknown profile or an
// existing machine without force returns while the folder is still untouched. After that the order
// matters: the service is stopped, the folder made, and only then the registry loaded and seeded
// in it. The result is an exit code, with the message already printed by fail.
int createMachine(const MachineFolder& machine, const std::string& osName, bool force) {
    auto profile = namedProfile(osName);
    if (!profile) {
        std::string names;
        for (const auto& n : profileNames())
            names += " " + n;
        return fail(kExitUsage, "unknown profile '" + osName + "'; known:" + names);
    }
    if (machine.exists() && !force)
        return fail(kExitFailed, "a machine exists at " + machine.root().string() +
                                     " (--force makes it anew for the profile)");
    std::string error;
    // Making a machine anew ends its service first: its programs lose the machine under them.
    if (machine.exists() && machine.serviceRunning()) {
        // stopService needs somewhere to put this count; nothing here prints it.
        uint32_t others = 0;
        if (!stopService(machine, &others, &error))
            return fail(kExitFailed, "machine create: " + error);
    }
    // An existing machine gets this far only with force, so recreate runs just for that case and
    // create for a folder that holds none.
    if (!(machine.exists() ? machine.recreate(*profile, &error) : machine.create(*profile, &error)))
        return fail(kExitFailed, "machine create: " + error);
    // The store is opened on the folder as it is after the step above, and loaded before
    // seedRegistry adds the profile's entries to it.
    RegistryStore store(machine.registryFile());
    if (!store.load(&error))
        return fail(kExitFailed,
                    "machine create: cannot read the registry of " + machine.root().string() + ": " + error);
    // seedRegistry answers 0 for success and otherwise a system error number, which systemMessage
    // turns into words.
    if (uint32_t e = seedRegistry(store, *profile))
        return fail(kExitFailed, "machine create: cannot write the registry of " + machine.root().string() +
                                     ": " + systemMessage(e));
    std::printf("machine %s: %s\n", machine.root().c_str(), profile->osName.c_str());
    return 0;
}

namespace {

int machineCommand(const Args& args) {
    if (args.empty())
        return fail(kExitUsage, "machine: expected 'create' or 'show'");
    MachineFolder machine = MachineFolder::fromEnvironment();
    if (args[0] == "create") {
        std::string os = defaultProfileName();
        bool force = false;
        // A "--os" that is the last word has no value and so ends in the "unexpected argument"
        // branch. When it is given twice, the later name wins.
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--os" && i + 1 < args.size())
                os = args[++i];
            else if (args[i] == "--force")
                force = true;
            else
                return fail(kExitUsage, "machine create: unexpected argument '" + args[i] + "'");
        }
        return createMachine(machine, os, force);
    }
    if (args[0] == "show") {
        if (args.size() > 1)
            return fail(kExitUsage, "machine show: unexpected argument '" + args[1] + "'");
        std::string error;
        auto profile = machine.loadProfile(&error);
        // A failed load has two causes told apart here: a machine that exists but whose profile
        // cannot be read, and no machine at all.
        if (!profile)
            return fail(kExitFailed, machine.exists() ? error : "no machine at " + machine.root().string());
        // The connection is only a probe. It is closed at once, and the number kept in fd still
        // tells the printf below whether someone answered.
        int fd = proto::connectUnix(machine.socketFile().string());
        if (fd >= 0)
            ::close(fd);
        std::printf("machine: %s\nservice: %s\n\n%s", machine.root().c_str(),
                    fd >= 0 ? "running" : "not running", profile->toText().c_str());
        return 0;
    }
    return fail(kExitUsage, "machine: unknown command '" + args[0] + "'");
}

CommandGroup
    g_machine("machine",
              "  machine create [--os NAME] [--force]   make the machine named by QMSIM_MACHINE (else\n"
              "                                         $XDG_DATA_HOME/qmsim/default or\n"
              "                                         ~/.local/share/qmsim/default); --force makes an\n"
              "                                         existing one anew for the profile: a fresh\n"
              "                                         registry, its drives kept but unplugged, C: kept\n"
              "  machine show                           print its profile",
              machineCommand);

} // namespace
} // namespace qmsim
