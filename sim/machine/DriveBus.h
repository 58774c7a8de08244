// The machine's drive bus: which simulated drives are plugged in, their units and the drive
// letters they hold. A drive lives in drives/NAME/ (made by createDriveFolder); plugging it
// presents its units as letters (a removable disk, and a CD-ROM when the drive has a CD area)
// and writes the registry entries Windows keeps for a plugged USB drive; unplugging takes
// them back. C: is the machine's fixed disk and never leaves.
//
// The plugged drives are kept in the machine folder's "bus.txt", so a service that ended and
// started again still sees them. Every plug gets a fresh plug id: a device handle bound to a
// unit remembers it, so a handle opened before the drive left fails even after it is back.
// All members are safe to call from several threads.
#pragma once

#include "sim/drive/DriveFirmware.h"
#include "sim/drive/DriveProfile.h"
#include "sim/drive/HidEndpoint.h"
#include "sim/machine/MachineFolder.h"
#include "sim/machine/RegistryStore.h"
#include "sim/protocol/BusTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qmsim {

struct BusUnit {
    char letter = 0;
    UnitKind kind = UnitKind::Removable;
};

struct BusDrive {
    std::string name;
    bool plugged = false;
    uint64_t plugId = 0;
    std::vector<BusUnit> units; // removable first, then the CD-ROM
};

struct BusChange {
    enum Kind { Arrival, Removal } kind = Arrival;
    std::string drive;
    std::vector<BusUnit> units;
};

class DriveBus {
public:
    // Called after a drive arrived or left, outside the bus lock, on the thread that changed
    // the bus. Observers must not call back into plug or unplug.
    using Observer = std::function<void(const BusChange&)>;

    DriveBus(MachineFolder folder, RegistryStore& registry, std::function<Profile()> profile);

    // Reads "bus.txt"; a missing file is an empty bus. Drives whose folder went away are
    // dropped.
    bool load(std::string* error);

    // A drive name: 1 to 64 characters of letters, digits, '-', '_' and '.', not "." or "..".
    static bool validName(const std::string& name);
    std::filesystem::path driveFolder(const std::string& name) const;
    std::optional<DriveProfile> driveProfile(const std::string& name, std::string* error) const;

    // Attaches a drive. `letter` (0 for the lowest free from D:) is the removable unit's; the
    // CD-ROM unit takes the lowest free letter after it. Answers a Win32 code: file not found
    // for an unknown drive, already exists when it is plugged, a letter taken or out of range
    // is an invalid parameter.
    uint32_t plug(const std::string& name, char letter, std::vector<BusUnit>* units, std::string* error);
    uint32_t unplug(const std::string& name, std::string* error);
    // The drive leaves and comes back on the same letters with a new plug id (CD door, a
    // detach/attach of the firmware).
    uint32_t reenumerate(const std::string& name, std::string* error);

    // Every drive of the machine's drives/ folder, plugged or not, sorted by name.
    std::vector<BusDrive> drives() const;
    struct Volume {
        UnitKind kind = UnitKind::FixedDisk;
        std::string drive; // empty for C:
    };
    // Letters in use (C: and every plugged unit), by letter.
    std::map<char, Volume> volumes() const;

    // What "\\.\" + `target` names: "X:" for a drive letter, or the Windows 98 storage
    // driver's symbolic name of a plugged drive. Windows NT lets only an administrator open
    // device paths; `viaHelper` is the privileged helper asking for process `pid` on behalf of
    // `callerPid`: it is allowed when the profile has the helper installed, the pid is the
    // caller's own and the path names a unit of a plugged drive (never C:).
    uint32_t openDevice(const std::string& target, bool viaHelper, uint32_t pid, uint32_t callerPid,
                        DeviceBinding* binding);
    // Success while the unit of this plug is still present, else ERROR_DEV_NOT_EXIST.
    uint32_t unitPresent(uint64_t plugId, uint32_t unit) const;
    // The firmware of a plugged drive, for requests routed to a unit; null when it left.
    std::shared_ptr<DriveFirmware> firmware(uint64_t plugId) const;

    // The HID interface of a plugged drive whose profile has one, found by its path
    // (case-insensitive): its endpoint over the drive's one firmware, the drive and the plug.
    // Null when no plugged drive shows an interface there.
    std::shared_ptr<HidEndpoint> hidInterface(const std::string& path, std::string* drive, uint64_t* plugId) const;

    // The firmware and the HID endpoint (null without one) of a plugged drive, by name;
    // false when it is not plugged in.
    bool pluggedDrive(const std::string& name, std::shared_ptr<DriveFirmware>* firmware,
                      std::shared_ptr<HidEndpoint>* hid) const;

    void addObserver(Observer observer);

    // The symbolic name the Windows 98 storage driver gives a drive of this serial.
    static std::string symbolicName(const std::string& serial);

private:
    struct Plugged {
        uint64_t plugId = 0;
        std::vector<BusUnit> units;
        std::shared_ptr<DriveFirmware> firmware;
        std::shared_ptr<HidEndpoint> hid; // null without a HID interface
        DriveProfile profile; // as it was when plugged: unplug takes back what plug wrote
    };

    uint32_t plugLocked(const std::string& name, char letter, const std::vector<BusUnit>* keepLetters,
                        std::vector<BusUnit>* units, std::string* error);
    uint32_t unplugLocked(const std::string& name, std::string* error);
    bool saveLocked(std::string* error) const;
    void notify(const std::vector<BusChange>& events);

    MachineFolder m_folder;
    RegistryStore& m_registry;
    std::function<Profile()> m_profile;
    mutable std::mutex m_lock;
    std::map<std::string, Plugged> m_plugged;
    uint64_t m_nextPlugId = 1;
    std::mutex m_observerLock;
    std::vector<Observer> m_observers;
};

} // namespace qmsim
