// qmsim replug NAME: the drive leaves and comes back on the same letters, as after a
// re-enumeration; the machine announces the removal while it is away and the arrival after.
#include "sim/drive/DriveStore.h"
#include "sim/tools/Command.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <cstdio>

namespace qmsim {
namespace {

int replugCommand(const Args& args) {
    MachineFolder machine{""};
    if (!machineOrFail(&machine))
        return kExitFailed;
    if (args.size() != 1)
        return fail(kExitUsage, "replug: expected a drive name");
    std::string problem = driveNameProblem(args[0]);
    if (!problem.empty())
        return fail(kExitUsage, "replug: " + problem);
    if (!driveExists(machine, args[0]))
        return fail(kExitFailed,
                    "replug: no drive '" + args[0] + "' (qmsim drive create " + args[0] + " makes one)");
    proto::Writer w;
    w.str(args[0]);
    std::string response, message;
    if (serviceCall(proto::Family::Bus, proto::kBusReenumerate, w, &response, &message) != ERROR_SUCCESS)
        return fail(kExitFailed, "replug: " + message);
    std::printf("%s replugged\n", args[0].c_str());
    return 0;
}

CommandGroup
    g_replug("replug",
             "  replug NAME                            detach a plugged drive and attach it again on\n"
             "                                         the same letters",
             replugCommand);

} // namespace
} // namespace qmsim
