// A machine is a folder: profile, registry store, c/ (drive C:), drives/NAME/, run/ (socket, logs).
#pragma once

#include "sim/machine/Profile.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qmsim {

class MachineFolder {
public:
    explicit MachineFolder(std::filesystem::path root) : m_root(std::move(root)) {}

    // The folder named by QMSIM_MACHINE, else $XDG_DATA_HOME/qmsim/default, else
    // ~/.local/share/qmsim/default.
    static MachineFolder fromEnvironment();

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path profileFile() const { return m_root / "profile.ini"; }
    std::filesystem::path registryFile() const { return m_root / "registry.dat"; }
    std::filesystem::path driveC() const { return m_root / "c"; }
    std::filesystem::path drivesDir() const { return m_root / "drives"; }
    std::filesystem::path runDir() const { return m_root / "run"; }
    std::filesystem::path socketFile() const { return runDir() / "service.sock"; }
    std::filesystem::path lockFile() const { return runDir() / "service.lock"; }
    std::filesystem::path serviceLog() const { return runDir() / "service.log"; }
    std::filesystem::path busFile() const { return m_root / "bus.txt"; }

    bool exists() const;
    // Makes the machine's folders (the root, c/, drives/, run/) reachable by their owner only
    // (0700), whatever the umask that made them: the registry, the drive images and the socket
    // are the machine's user's alone. False with *error when a folder cannot be changed.
    bool restrictAccess(std::string* error) const;
    // Makes the folder layout and writes the profile; an existing profile is replaced.
    bool create(const Profile& profile, std::string* error) const;
    // Makes an existing machine anew for `profile`: the registry, the bus (every drive
    // unplugged) and run/ go; drives/ and the files of c/ stay. Refused while the service runs.
    bool recreate(const Profile& profile, std::string* error) const;
    // Whether a service holds the machine's lock.
    bool serviceRunning() const;
    std::optional<Profile> loadProfile(std::string* error) const { return Profile::load(profileFile(), error); }

private:
    std::filesystem::path m_root;
};

} // namespace qmsim
