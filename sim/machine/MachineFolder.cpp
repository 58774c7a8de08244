#include "sim/machine/MachineFolder.h"

#include "sim/machine/StorageDriver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace qmsim {

MachineFolder MachineFolder::fromEnvironment() {
    const char* env = std::getenv("QMSIM_MACHINE");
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
    return std::filesystem::is_regular_file(profileFile(), ec);
}

bool MachineFolder::restrictAccess(std::string* error) const {
    for (const auto& dir : {m_root, driveC(), drivesDir(), runDir()}) {
        if (::chmod(dir.c_str(), 0700) != 0 && !(errno == ENOENT && dir != m_root)) {
            if (error)
                *error = "cannot restrict access to " + dir.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool MachineFolder::create(const Profile& profile, std::string* error) const {
    std::error_code ec;
    for (const auto& dir : {m_root, driveC(), drivesDir(), runDir()}) {
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            if (error)
                *error = "cannot create " + dir.string() + ": " + ec.message();
            return false;
        }
    }
    if (!restrictAccess(error))
        return false;
    // The Windows and system directories of C:, where programs step aside to (a volume that
    // holds the current directory cannot be locked).
    bool winnt = profile.platformId != 1 && (profile.major < 5 || (profile.major == 5 && profile.minor == 0));
    std::filesystem::path windows = driveC() / (winnt ? "WINNT" : "WINDOWS");
    std::filesystem::path system = windows / (profile.platformId == 1 ? "SYSTEM" : "system32");
    std::filesystem::create_directories(system, ec);
    for (const auto& dir : {windows, system})
        ::chmod(dir.c_str(), 0700);
    if (hasStorageDriver(profile) && !writeStorageDriverFile(*this, STORAGE_DRIVER_VERSION, error))
        return false;
    return profile.save(profileFile(), error);
}

} // namespace qmsim
