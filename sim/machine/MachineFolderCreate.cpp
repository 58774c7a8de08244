// Making a machine folder is the service's and qmsim's business: it writes the storage driver's
// file, so it lives apart from the folder's readers that every program links.
#include "sim/machine/MachineFolder.h"

#include "sim/machine/StorageDriver.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The user's shell folders, the Quick Launch folder under AppData and the temporary folder.
    for (const std::string& windowsPath :
         {profile.desktopFolder(), profile.appDataFolder() + "\\Microsoft\\Internet Explorer\\Quick Launch",
          profile.tempFolder()}) {
        std::string relative = windowsPath.substr(3); // after "C:\"
        std::replace(relative.begin(), relative.end(), '\\', '/');
        std::filesystem::create_directories(driveC() / relative, ec);
        if (ec) {
            if (error)
                *error = "cannot create " + (driveC() / relative).string() + ": " + ec.message();
            return false;
        }
        // Owner only, like the rest of the machine, whatever the umask.
        std::filesystem::path step = driveC();
        for (const auto& part : std::filesystem::path(relative)) {
            step /= part;
            ::chmod(step.c_str(), 0700);
        }
    }
    if (hasStorageDriver(profile) && !writeStorageDriverFile(*this, STORAGE_DRIVER_VERSION, error))
        return false;
    return profile.save(profileFile(), error);
}

bool MachineFolder::serviceRunning() const {
    int fd = ::open(lockFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false; // no service ever ran here
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool MachineFolder::recreate(const Profile& profile, std::string* error) const {
    if (serviceRunning()) {
        if (error)
            *error = "the service of " + m_root.string() + " is running (qmsim stop ends it)";
        return false;
    }
    std::error_code ec;
    for (const auto& file : {registryFile(), busFile()}) {
        std::filesystem::remove(file, ec);
        if (ec) {
            if (error)
                *error = "cannot remove " + file.string() + ": " + ec.message();
            return false;
        }
    }
    std::filesystem::remove_all(runDir(), ec);
    if (ec) {
        if (error)
            *error = "cannot remove " + runDir().string() + ": " + ec.message();
        return false;
    }
    // The maker's storage driver belongs to the profiles that have it.
    if (!hasStorageDriver(profile)) {
        std::filesystem::remove(storageDriverPath(*this), ec);
        if (ec) {
            if (error)
                *error = "cannot remove " + storageDriverPath(*this).string() + ": " + ec.message();
            return false;
        }
    }
    return create(profile, error);
}

} // namespace qmsim
