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
#include "sim/machine/BusState.h"
#include "sim/machine/BusTimer.h"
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

// Why an unplugged drive is away: not at all (it was unplugged, or never plugged), detached by
// its firmware and waiting to come back, or ejected (it stays away until plugged again).
enum class DriveAway : uint8_t { None = 0, Detached = 1, Ejected = 2 };

struct BusDrive {
    std::string name;
    bool plugged = false;
    uint64_t plugId = 0;
    std::vector<BusUnit> units; // removable first, then the CD-ROM
    DriveAway away = DriveAway::None;
};

struct BusChange {
    enum Kind { Arrival, Removal } kind = Arrival;
    std::string drive;
    std::vector<BusUnit> units;
    // An arrival whose HID interface is announced before its volumes (a drive coming back
    // after a detach).
    bool hidFirst = false;
    // A removal that opens none of the system's own windows (an eject, the installation's churn).
    bool quiet = false;
};

// A node of the machine's device tree, as the configuration manager lists present devices.
struct DeviceNode {
    std::string instanceId;
    std::string description;
    std::string driverKey; // empty for a node without a driver key
    std::string drive;     // the bus drive of a drive's USB node, else empty
};

class DriveBus {
public:
    // Called after a drive arrived or left, outside the bus lock, on the thread that changed
    // the bus. Observers must not call back into plug or unplug.
    using Observer = std::function<void(const BusChange&)>;

    DriveBus(MachineFolder folder, RegistryStore& registry, std::function<Profile()> profile);
    // Drops the detaches and returns still waiting on the timer.
    ~DriveBus();
    // The same, early: the owner calls it before what the observers use goes away.
    void stopTimer() { m_timer.stop(); }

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
    // A detach the drive's firmware asked for: after `leaveAfterMs` of machine time (on the
    // bus's timer, never inside the caller's request) the plugged drive leaves, its volumes'
    // removals announced, then its HID interface's; after its profile's "reattach_ms" it comes
    // back, HID interface first, then its volumes, on its old letters (or with
    // "reattach_letters = new" on the next free ones above them). `applyOnAttach`: the return
    // applies the settings that wait for an attach. File not found when it is not plugged.
    uint32_t scheduleDetach(const std::string& name, uint32_t leaveAfterMs, bool applyOnAttach,
                            std::string* error);
    // The CD-ROM door opened: the drive leaves at once (within the caller's request) and comes
    // back as after a detach, after its "reattach_ms". File not found when it is not plugged.
    uint32_t openDoor(const std::string& name, std::string* error);
    // The drive leaves as an eject of its USB node: it stays away, shown as ejected, until it
    // is plugged again. It is off the bus on return; the removal is announced from the bus's
    // timer right after. File not found when it is not plugged.
    uint32_t eject(const std::string& name, std::string* error);

    // The present device nodes: the USB root hub, a node outside USB, and a USB node per plugged
    // drive ("USB Mass Storage Device" with its driver key).
    std::vector<DeviceNode> deviceNodes() const;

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
    std::shared_ptr<HidEndpoint> hidInterface(const std::string& path, std::string* drive,
                                              uint64_t* plugId) const;

    // The firmware and the HID endpoint (null without one) of a plugged drive, by name;
    // false when it is not plugged in.
    bool pluggedDrive(const std::string& name, std::shared_ptr<DriveFirmware>* firmware,
                      std::shared_ptr<HidEndpoint>* hid) const;

    void addObserver(Observer observer);

    // The bus's generation, shared with the clients (it grows with every arrival and removal).
    BusState& state() { return m_state; }
    const BusState& state() const { return m_state; }

    // The symbolic name the Windows 98 storage driver gives a drive of this serial.
    static std::string symbolicName(const std::string& serial);

private:
    struct Plugged {
        uint64_t plugId = 0;
        std::vector<BusUnit> units;
        std::shared_ptr<DriveFirmware> firmware;
        std::shared_ptr<HidEndpoint> hid; // null without a HID interface
        DriveProfile profile;             // as it was when plugged: unplug takes back what plug wrote
    };

    struct Away {
        DriveAway kind = DriveAway::None;
        std::vector<BusUnit> units; // the letters it left
        bool applyOnAttach = false;
        uint64_t token = 0; // the return scheduled for this absence
    };

    uint32_t plugLocked(const std::string& name, char letter, const std::vector<BusUnit>* keepLetters,
                        std::vector<BusUnit>* units, std::string* error, bool applyPending = false);
    void detachNow(const std::string& name, uint64_t plugId, bool applyOnAttach);
    void returnNow(const std::string& name, uint64_t token);
    // The next free letters above the old ones, for a return with new letters.
    std::vector<BusUnit> lettersAboveLocked(const std::vector<BusUnit>& old) const;
    uint32_t unplugLocked(const std::string& name, std::string* error);
    bool saveLocked(std::string* error) const;
    void notify(const std::vector<BusChange>& events);

    MachineFolder m_folder;
    RegistryStore& m_registry;
    BusState m_state;
    std::function<Profile()> m_profile;
    mutable std::mutex m_lock;
    std::map<std::string, Plugged> m_plugged;
    uint64_t m_nextPlugId = 1;
    std::map<std::string, Away> m_away;
    uint64_t m_nextAwayToken = 1;
    std::mutex m_observerLock;
    std::vector<Observer> m_observers;
    BusTimer m_timer; // last: its jobs use the members above, and it ends first
};

} // namespace qmsim
