/*
 * Picks the machine's folder from the environment, tests whether a machine is there and limits its
 * folders to their owner.
 */
#include "sim/machine/MachineFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace qmsim {

MachineFolder MachineFolder::fromEnvironment() {
    const char* env = std::getenv("QMSIM_MACHINE");
    // An empty variable counts as unset. The path is made absolute so that a later change of
    // directory does not move the machine.
    if (env && *env)
        return MachineFolder(std::filesystem::absolute(env));
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data)
        return MachineFolder(std::filesystem::path(data) / "qmsim" / "default");
    const char* home = std::getenv("HOME");
    std::filesystem::path base =
        (home && *home) ? std::filesystem::path(home) : std::filesystem::path("/tmp");
    return MachineFolder(base / ".local" / "share" / "qmsim" / "default");
}

bool MachineFolder::exists() const {
    std::error_code ec;
    // The profile file marks a machine; with the error code, a failed lookup gives false instead
    // of throwing.
    return std::filesystem::is_regular_file(profileFile(), ec);
}

bool MachineFolder::restrictAccess(std::string* error) const {
    for (const auto& dir : {m_root, driveC(), drivesDir(), runDir()}) {
        // A missing subfolder is skipped, but a missing root is an error.
        if (::chmod(dir.c_str(), 0700) != 0 && !(errno == ENOENT && dir != m_root)) {
            if (error)
                *error = "cannot restrict access to " + dir.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace qmsim
