// Making a machine folder is the service's and qmsim's business: it writes the storage driver's
// file, so it lives apart from the folder's readers that every program links.
#include "sim/machine/MachineFolder.h"

#include "sim/machine/StorageDriver.h"

#include <sys/stat.h>

namespace qmsim {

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
