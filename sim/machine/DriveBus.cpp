/*
 * Keeps the map of plugged drives and moves drives on and off it; plugLocked and unplugLocked
 * carry the registry entries, bus.txt and the shared generation along. Public calls work under
 * m_lock, release it, then announce through notify, because observers may read the bus and the
 * mutex is not recursive. A detach is a chain: scheduleDetach or openDoor leads to detachNow,
 * which records the absence in m_away and sets a timer for returnNow. Plug ids tie handles and
 * jobs to one plug, tokens tie a return to one absence, and a late job with a stale number does
 * nothing.
 */
#include "sim/machine/DriveBus.h"

#include "sim/drive/DriveStore.h"
#include "sim/machine/PlugRegistry.h"
#include "sim/machine/WinCodes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace qmsim {

namespace {

// Win32 error numbers this file needs: plugLocked answers the first for a second plug and the last
// when the firmware cannot open or store its state; unitPresent answers 55 for a unit that has
// left.
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kDevNotExist = 55;
constexpr uint32_t kNotReady = 21;

// These words are the unit kinds in bus.txt, so a change here must be matched in kindFromWord or
// saved drives lose their units on the next load.
const char* kindWord(UnitKind kind) {
    return kind == UnitKind::CdRom ? "cdrom" : kind == UnitKind::Removable ? "removable" : "fixed";
}

// "fixed" has no entry: C: is not kept in m_plugged, so a unit line in bus.txt has no use for it.
// An unknown word gives nullopt and load skips that unit.
std::optional<UnitKind> kindFromWord(const std::string& w) {
    if (w == "removable")
        return UnitKind::Removable;
    if (w == "cdrom")
        return UnitKind::CdRom;
    return std::nullopt;
}

} // namespace

// The timer gets a callback instead of a number, so the time scale comes from the profile as it is
// when the timer asks. The callback reads m_profile, which is declared before m_timer and
// therefore already exists.
DriveBus::DriveBus(MachineFolder folder, RegistryStore& registry, std::function<Profile()> profile)
    : m_folder(std::move(folder)), m_registry(registry), m_profile(std::move(profile)),
      m_timer([this] { return m_profile().timeScale(); }) {}

DriveBus::~DriveBus() = default;

// The name becomes a path component in driveFolder and a space-separated word in bus.txt, so
// separators and blanks must stay out. isalnum takes an unsigned char because a negative value
// would be undefined behaviour.
bool DriveBus::validName(const std::string& name) {
    // A leading "-" would read as an option on a command line.
    if (name.empty() || name.size() > 64 || name == "." || name == ".." || name[0] == '-')
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; });
}

std::filesystem::path DriveBus::driveFolder(const std::string& name) const {
    return m_folder.drivesDir() / name;
}

// Reads the profile from disk on each call, so edits made while a drive is plugged show up here,
// while Plugged::profile keeps the copy from plug time. The name is checked before it is used in a
// path. `error` may be null.
std::optional<DriveProfile> DriveBus::driveProfile(const std::string& name, std::string* error) const {
    std::string text, why;
    if (!validName(name)) {
        if (error)
            *error = "bad drive name '" + name + "'";
        return std::nullopt;
    }
    if (!readTextFile(joinPath(driveFolder(name).string(), PROFILE_FILE), text, why)) {
        if (error)
            *error = "no drive '" + name + "'";
        return std::nullopt;
    }
    DriveProfile profile;
    if (!DriveProfile::fromText(text, profile, why)) {
        if (error)
            *error = "drive '" + name + "': " + why;
        return std::nullopt;
    }
    return profile;
}

std::string DriveBus::symbolicName(const std::string& serial) {
    return "QTUSBDSK_" + enumKeyText(serial);
}

// bus.txt: "next ID", then one "plugged NAME ID KIND:LETTER..." line per plugged drive.
bool DriveBus::load(std::string* error) {
    // Held for the whole load, so another thread cannot see a half-filled bus.
    std::lock_guard<std::mutex> g(m_lock);
    // Without its page the bus still works; clients then ask for every answer.
    if (std::string why; !m_state.open(m_folder.runDir() / "bus-state", &why))
        std::fprintf(stderr, "drive bus: %s; clients keep no answers\n", why.c_str());
    // Windows 9x keeps no mounted-devices key; the NT family names its fixed disk there.
    if (!m_profile().isWindows9x()) {
        if (uint32_t e = writeFixedDiskEntry(m_registry); e != win::kSuccess) {
            if (error)
                *error =
                    "cannot write the fixed disk's mounted-device entry (error " + std::to_string(e) + ")";
            return false;
        }
    }
    std::string text, why;
    auto file = (m_folder.root() / "bus.txt").string();
    if (!std::filesystem::exists(file))
        return true;
    if (!readTextFile(file, text, why)) {
        if (error)
            *error = why;
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    // For example "plugged stick 7 removable:E cdrom:F" gives name "stick", plug id 7 and the
    // units E and F in that order. Lines that start with another word are skipped.
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "next") {
            words >> m_nextPlugId;
            continue;
        }
        if (word != "plugged")
            continue;
        Plugged p;
        std::string name;
        words >> name >> p.plugId;
        while (words >> word) {
            auto colon = word.find(':');
            auto kind = colon == std::string::npos ? std::nullopt : kindFromWord(word.substr(0, colon));
            // The order of the tests matters: without a colon, `kind` is empty and the later
            // tests, which index from `colon`, are not reached. "removable:" fails the length
            // test, and "removable:e" fails the upper-case test that keeps the letter usable as an
            // index from 'A'.
            if (!kind || colon + 1 >= word.size() ||
                !std::isupper(static_cast<unsigned char>(word[colon + 1])))
                continue;
            p.units.push_back({word[colon + 1], *kind});
        }
        auto profile = driveProfile(name, nullptr);
        std::string fwError;
        if (profile)
            p.firmware = DriveFirmware::open(driveFolder(name).string(), fwError);
        // A drive that cannot be restored in full is left out without failing the load. Later code
        // reads units[0] and calls the firmware without checking, so entries lacking either must
        // not enter the map.
        if (!profile || !p.firmware || p.units.empty())
            continue;
        p.profile = *profile;
        if (profile->hid)
            p.hid = std::make_shared<HidEndpoint>(p.firmware);
        // Keeps new ids above the restored ones even when the "next" line is absent or too low:
        // with next at 5 and a drive saved under id 7, the next plug gets 8.
        m_nextPlugId = std::max(m_nextPlugId, p.plugId + 1);
        m_plugged[name] = std::move(p);
    }
    return true;
}

// Writes the format load reads, such as "next 8" followed by "plugged stick 7 removable:E
// cdrom:F". It does not lock, so the caller must hold m_lock. The "next" line keeps ids from being
// reused after a restart when no drive is plugged.
bool DriveBus::saveLocked(std::string* error) const {
    std::string text = "next " + std::to_string(m_nextPlugId) + "\n";
    for (const auto& [name, p] : m_plugged) {
        text += "plugged " + name + " " + std::to_string(p.plugId);
        for (const auto& u : p.units)
            text += std::string(" ") + kindWord(u.kind) + ":" + u.letter;
        text += "\n";
    }
    std::string why;
    if (!writeFileAtomically((m_folder.root() / "bus.txt").string(), text, why)) {
        if (error)
            *error = why;
        return false;
    }
    return true;
}

// Plugs under the lock and announces after it. `units` may be null; after the first-installation
// round it receives the units of the second plug, the ones that are current on return.
uint32_t DriveBus::plug(const std::string& name, char letter, std::vector<BusUnit>* units,
                        std::string* error) {
    uint32_t e;
    std::vector<BusUnit> plugged;
    bool churn = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_plugged.count(name)) {
            // Asked before plugLocked, because that call writes the drive's registry entries and
            // the drive could then look as if it had been seen before.
            Profile machine = m_profile();
            auto drive = driveProfile(name, nullptr);
            churn = drive && machine.installChurn && !driveSeenBefore(m_registry, machine, *drive);
        }
        // A plug applies what waits for an attach.
        e = plugLocked(name, letter, nullptr, &plugged, error, true);
        // This also disarms a return still waiting on the timer: returnNow finds no entry for the
        // name and stops.
        if (e == win::kSuccess)
            m_away.erase(name); // a detached drive plugged by hand does not come back twice
    }
    if (e != win::kSuccess)
        return e;
    notify({{BusChange::Arrival, name, plugged}});
    if (churn) {
        // First installation: the drive leaves and comes back once more. Each change is on the
        // bus before it is announced, and the next waits until every window has answered.
        std::vector<BusUnit> again;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // If another thread unplugged the drive during the announcement, there is nothing to
            // take off and the second round is dropped; the plug itself still counts as a success.
            if (unplugLocked(name, error) != win::kSuccess)
                churn = false;
        }
        if (churn) {
            notify({{BusChange::Removal, name, plugged, false, true}});
            {
                std::lock_guard<std::mutex> g(m_lock);
                // Asks for the letters just held, so the second arrival matches the first. Pending
                // settings were applied by the first plug, so applyPending stays off here.
                e = plugLocked(name, 0, &plugged, &again, error);
            }
            if (e != win::kSuccess)
                return e;
            notify({{BusChange::Arrival, name, again}});
            plugged = again;
        }
    }
    if (units)
        *units = plugged;
    return win::kSuccess;
}

// The caller must hold m_lock. Checks come first, and the drive enters m_plugged near the end, so
// a failed call leaves the map as it was. A null `keepLetters` means a free choice, with `letter`
// as the wish for the first unit; `units` must not be null.
uint32_t DriveBus::plugLocked(const std::string& name, char letter, const std::vector<BusUnit>* keepLetters,
                              std::vector<BusUnit>* units, std::string* error, bool applyPending) {
    auto fail = [&](uint32_t code, const std::string& why) {
        if (error)
            *error = why;
        return code;
    };
    if (m_plugged.count(name))
        return fail(kAlreadyExists, "drive '" + name + "' is plugged in already");
    std::string why;
    auto profile = driveProfile(name, &why);
    if (!profile)
        return fail(win::kFileNotFound, why);
    auto firmware = DriveFirmware::open(driveFolder(name).string(), why);
    if (!firmware)
        return fail(kNotReady, "drive '" + name + "': " + why);
    // Must run before hasCdUnit below, since a setting applied now can change which units the
    // drive shows.
    if (applyPending && !firmware->applyPendingAttach())
        return fail(kNotReady, "drive '" + name + "': cannot write its state file");

    // Indexed by letter minus 'A', so C: is entry 2. A: and B: can be asked for by name, but the
    // search for a free letter starts at D:.
    bool taken[26] = {};
    taken['C' - 'A'] = true;
    for (const auto& [other, p] : m_plugged)
        for (const auto& u : p.units)
            taken[u.letter - 'A'] = true;
    std::vector<UnitKind> kinds{UnitKind::Removable};
    // The configuration as the drive attaches decides whether it shows its CD-ROM unit.
    if (firmware->hasCdUnit())
        kinds.push_back(UnitKind::CdRom);

    Plugged p;
    p.profile = *profile;
    p.firmware = std::shared_ptr<DriveFirmware>(std::move(firmware));
    if (profile->hid)
        p.hid = std::make_shared<HidEndpoint>(p.firmware);
    // With E: held by another drive and no wish given, the first unit takes D: and `from` moves to
    // E; E: is taken, so the CD-ROM unit gets F:.
    char from = 'D';
    for (size_t i = 0; i < kinds.size(); ++i) {
        char wanted = 0;
        // Old letters are matched by position. A list shorter than the units, as when the drive
        // now shows a CD-ROM unit it lacked before, leaves the rest to the search below.
        if (keepLetters && i < keepLetters->size())
            wanted = (*keepLetters)[i].letter;
        else if (i == 0 && letter)
            wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        if (wanted) {
            if (wanted < 'A' || wanted > 'Z' || taken[wanted - 'A'])
                return fail(win::kInvalidParameter, std::string("drive letter ") + wanted + ": is not free");
        } else {
            // The next free letter after the drive's previous unit, else the lowest free one.
            for (char c = from; c <= 'Z' && !wanted; ++c)
                if (!taken[c - 'A'])
                    wanted = c;
            // Wraps round to the letters below the previous unit. With the removable disk on Z:,
            // `from` is past 'Z', the loop above does nothing and this one starts again at D:.
            for (char c = 'D'; c < from && !wanted; ++c)
                if (!taken[c - 'A'])
                    wanted = c;
            if (!wanted)
                return fail(
                    win::kInvalidParameter,
                    i == 0
                        ? std::string("no free drive letter (D: to Z: are taken)")
                        : std::string("no free drive letter for the CD-ROM unit (the removable disk took ") +
                              p.units[0].letter + ":, every other letter from D: to Z: is taken)");
        }
        taken[wanted - 'A'] = true;
        from = static_cast<char>(wanted + 1);
        p.units.push_back({wanted, kinds[i]});
    }
    // A number is used up even if the registry step below fails. Ids have to be unique, not
    // consecutive.
    p.plugId = m_nextPlugId++;
    uint32_t e = writePlugEntries(m_registry, m_profile(), p.profile, p.units);
    // Part of the entries may have been written before the failure, so the same profile and units
    // are used to take them back.
    if (e != win::kSuccess) {
        removePlugEntries(m_registry, p.profile, p.units);
        return fail(e, "the registry refused the drive's entries");
    }
    p.firmware->raiseUnitAttention();
    *units = p.units;
    // The units were copied out just before, because this move empties `p`.
    m_plugged[name] = std::move(p);
    m_state.advance();
    saveLocked(error);
    return win::kSuccess;
}

uint32_t DriveBus::unplug(const std::string& name, std::string* error) {
    std::vector<BusUnit> units;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_plugged.find(name);
        if (it == m_plugged.end()) {
            if (error)
                *error = "drive '" + name + "' is not plugged in";
            return win::kFileNotFound;
        }
        // Copied before unplugLocked erases the entry, since the announcement still needs the
        // letters.
        units = it->second.units;
        uint32_t e = unplugLocked(name, error);
        if (e != win::kSuccess)
            return e;
    }
    notify({{BusChange::Removal, name, units}});
    return win::kSuccess;
}

// The caller must hold m_lock and must copy what it needs from the entry first. It leaves m_away
// alone; detachNow and eject record the absence themselves.
uint32_t DriveBus::unplugLocked(const std::string& name, std::string* error) {
    auto it = m_plugged.find(name);
    if (it == m_plugged.end())
        return win::kFileNotFound;
    removePlugEntries(m_registry, it->second.profile, it->second.units);
    // The next plug opens a new DriveFirmware from the drive's folder, so this one is flushed
    // before the bus lets go of it.
    it->second.firmware->flush();
    m_plugged.erase(it);
    m_state.advance();
    saveLocked(error);
    return win::kSuccess;
}

// Unlike a detach, this runs to the end on the caller's thread and ignores "reattach_ms". The lock
// is free during the first announcement, so another thread can plug the drive in between;
// plugLocked then answers that it is plugged already.
uint32_t DriveBus::reenumerate(const std::string& name, std::string* error) {
    std::vector<BusUnit> before, after;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_plugged.find(name);
        if (it == m_plugged.end()) {
            if (error)
                *error = "drive '" + name + "' is not plugged in";
            return win::kFileNotFound;
        }
        before = it->second.units;
        uint32_t e = unplugLocked(name, error);
        if (e != win::kSuccess)
            return e;
    }
    // The removal is announced while the drive is away, so its handlers find the roots gone.
    notify({{BusChange::Removal, name, before}});
    {
        std::lock_guard<std::mutex> g(m_lock);
        uint32_t e = plugLocked(name, 0, &before, &after, error);
        if (e != win::kSuccess)
            return e; // it left and could not come back (its folder went away)
    }
    notify({{BusChange::Arrival, name, after}});
    return win::kSuccess;
}

uint32_t DriveBus::scheduleDetach(const std::string& name, uint32_t leaveAfterMs, bool applyOnAttach,
                                  std::string* error) {
    uint64_t plugId = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_plugged.find(name);
        if (it == m_plugged.end()) {
            if (error)
                *error = "drive '" + name + "' is not plugged in";
            return win::kFileNotFound;
        }
        // The job remembers this plug, not just the name. If the drive has id 7 now and is plugged
        // again as 8 before the delay ends, detachNow sees the mismatch and leaves it alone.
        plugId = it->second.plugId;
    }
    m_timer.after(leaveAfterMs,
                  [this, name, plugId, applyOnAttach] { detachNow(name, plugId, applyOnAttach); });
    return win::kSuccess;
}

uint32_t DriveBus::openDoor(const std::string& name, std::string* error) {
    uint64_t plugId = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_plugged.find(name);
        if (it == m_plugged.end()) {
            if (error)
                *error = "drive '" + name + "' is not plugged in";
            return win::kFileNotFound;
        }
        plugId = it->second.plugId;
    }
    // Called with the lock released because detachNow takes it again; the plug id covers a change
    // in between.
    detachNow(name, plugId, false);
    return win::kSuccess;
}

void DriveBus::detachNow(const std::string& name, uint64_t plugId, bool applyOnAttach) {
    std::vector<BusUnit> units;
    uint64_t token = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_plugged.find(name);
        // Unplugged, or plugged again, since the command: that plug is not the one to detach.
        if (it == m_plugged.end() || it->second.plugId != plugId)
            return;
        units = it->second.units;
        std::string why;
        if (unplugLocked(name, &why) != win::kSuccess)
            return;
        // A fresh token makes a return left over from an earlier absence of the same drive fail
        // its check in returnNow.
        token = m_nextAwayToken++;
        m_away[name] = Away{DriveAway::Detached, units, applyOnAttach, token};
    }
    notify({{BusChange::Removal, name, units}});
    // The time to come back is the profile's as it is now ("drive set" changes it while plugged).
    auto profile = driveProfile(name, nullptr);
    // The m_away entry stays, so drives() goes on listing the drive as detached until a plug
    // removes it.
    if (!profile || profile->reattachNever)
        return;
    m_timer.after(profile->reattachMs, [this, name, token] { returnNow(name, token); });
}

// Example: old letters D and E with F: taken by another drive. The floor starts at F, so the first
// unit gets G: and the second H:. The caller must hold m_lock.
std::vector<BusUnit> DriveBus::lettersAboveLocked(const std::vector<BusUnit>& old) const {
    bool taken[26] = {};
    taken['C' - 'A'] = true;
    for (const auto& [other, p] : m_plugged)
        for (const auto& u : p.units)
            taken[u.letter - 'A'] = true;
    std::vector<BusUnit> out;
    char floor = 'D';
    // Starts above the highest old letter, whichever unit held it.
    for (const BusUnit& u : old)
        floor = std::max(floor, static_cast<char>(u.letter + 1));
    for (const BusUnit& u : old) {
        char wanted = 0;
        for (char c = floor; c <= 'Z' && !wanted; ++c)
            if (!taken[c - 'A'] &&
                !std::any_of(old.begin(), old.end(), [c](const BusUnit& o) { return o.letter == c; }))
                wanted = c;
        if (!wanted)
            break; // no free letter above: the rest take the lowest free ones
        taken[wanted - 'A'] = true;
        floor = static_cast<char>(wanted + 1);
        out.push_back({wanted, u.kind});
    }
    return out;
}

// Runs as a timer job. It gives up when the absence has ended, when a newer one replaced it, or
// when the drive is already plugged.
void DriveBus::returnNow(const std::string& name, uint64_t token) {
    std::vector<BusUnit> after;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto a = m_away.find(name);
        if (a == m_away.end() || a->second.token != token || m_plugged.count(name))
            return;
        // Copied because the erase destroys the entry. It is removed before the plug is tried, so
        // a return that fails is not tried again.
        Away away = a->second;
        m_away.erase(a);
        auto profile = driveProfile(name, nullptr);
        std::vector<BusUnit> letters =
            profile && profile->reattachNewLetters ? lettersAboveLocked(away.units) : away.units;
        std::string why;
        // A refused letter leaves the map unchanged, which is what allows the second attempt
        // without letters.
        uint32_t e = plugLocked(name, 0, &letters, &after, &why, away.applyOnAttach);
        // Its old letters were taken while it was away: it comes back on free ones.
        if (e == win::kInvalidParameter)
            e = plugLocked(name, 0, nullptr, &after, &why, away.applyOnAttach);
        if (e != win::kSuccess)
            return; // its folder went away: it stays unplugged
    }
    BusChange change{BusChange::Arrival, name, after};
    change.hidFirst = true;
    notify({change});
}

uint32_t DriveBus::eject(const std::string& name, std::string* error) {
    std::vector<BusUnit> units;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_plugged.find(name);
        if (it == m_plugged.end()) {
            if (error)
                *error = "drive '" + name + "' is not plugged in";
            return win::kFileNotFound;
        }
        units = it->second.units;
        if (uint32_t e = unplugLocked(name, error); e != win::kSuccess)
            return e;
        // No return is scheduled, but the new token still matters: after a detach with token 5, a
        // plug by hand and then this eject with token 6, the old job wakes, compares 5 with 6 and
        // does nothing.
        m_away[name] = Away{DriveAway::Ejected, units, false, m_nextAwayToken++};
    }
    // Announced from the timer: the caller's own windows may be among those that must answer.
    m_timer.after(0, [this, name, units] { notify({{BusChange::Removal, name, units, false, true}}); });
    return win::kSuccess;
}

std::vector<DeviceNode> DriveBus::deviceNodes() const {
    std::vector<DeviceNode> nodes{
        {"USB\\ROOT_HUB\\4&2a1c5e3b&0", "USB Root Hub", "{36fc9e60-c465-11cf-8056-444553540000}\\0000", ""},
        {"ACPI\\PNP0700\\4&5b2d1f0&0", "Standard floppy disk controller",
         "{4d36e969-e325-11ce-bfc1-08002be10318}\\0000", ""},
    };
    std::lock_guard<std::mutex> g(m_lock);
    // The driver keys are read under the same lock that covers plugging, so each listed drive
    // still has its entries.
    for (const auto& [name, p] : m_plugged)
        nodes.push_back({usbInstanceId(p.profile), "USB Mass Storage Device",
                         usbDriverKeyOf(m_registry, p.profile), name});
    return nodes;
}

std::vector<BusDrive> DriveBus::drives() const {
    std::vector<BusDrive> out;
    std::error_code ec;
    // The error code turns a folder that cannot be opened into an empty list instead of an
    // exception. The scan needs no lock; plug state is added afterwards. A plugged drive whose
    // folder is gone is not listed.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.drivesDir(), ec)) {
        std::string name = entry.path().filename().string();
        if (validName(name) && std::filesystem::exists(entry.path() / PROFILE_FILE))
            out.push_back({name, false, 0, {}});
    }
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& d : out) {
        auto it = m_plugged.find(d.name);
        if (it != m_plugged.end()) {
            d.plugged = true;
            d.plugId = it->second.plugId;
            d.units = it->second.units;
        } else if (auto a = m_away.find(d.name); a != m_away.end()) {
            d.away = a->second.kind;
        }
    }
    // Directory iteration has no defined order.
    std::sort(out.begin(), out.end(), [](const BusDrive& a, const BusDrive& b) { return a.name < b.name; });
    return out;
}

std::map<char, DriveBus::Volume> DriveBus::volumes() const {
    // A default Volume is a fixed disk with no drive name, which is what C: is.
    std::map<char, Volume> out{{'C', Volume{}}};
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& [name, p] : m_plugged)
        for (const auto& u : p.units)
            out[u.letter] = Volume{u.kind, name};
    return out;
}

// Finds the unit first and checks the rights second, so an unknown name answers file not found
// even to a caller without rights. `binding` is filled before the rights check and counts only
// with success.
uint32_t DriveBus::openDevice(const std::string& target, bool viaHelper, uint32_t pid, uint32_t callerPid,
                              DeviceBinding* binding) {
    Profile machine = m_profile();
    std::lock_guard<std::mutex> g(m_lock);
    bool found = false;
    if (target.size() == 2 && target[1] == ':' && std::isalpha(static_cast<unsigned char>(target[0]))) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(target[0])));
        if (letter == 'C') {
            *binding = DeviceBinding{UnitKind::FixedDisk, "", 0, 0, 'C'};
            found = true;
        }
        // The binding holds the unit's index and the plug id, the pair unitPresent checks later.
        // "e:" was folded to E above, so for a drive with units E and F it binds unit 0.
        for (auto it = m_plugged.begin(); !found && it != m_plugged.end(); ++it)
            for (uint32_t i = 0; i < it->second.units.size() && !found; ++i)
                if (it->second.units[i].letter == letter) {
                    *binding =
                        DeviceBinding{it->second.units[i].kind, it->first, i, it->second.plugId, letter};
                    found = true;
                }
    } else if (machine.isWindows9x()) {
        // The storage driver's device answers on its symbolic name (its removable unit).
        for (auto it = m_plugged.begin(); !found && it != m_plugged.end(); ++it)
            if (foldName(symbolicName(it->second.profile.serial)) == foldName(target)) {
                *binding = DeviceBinding{UnitKind::Removable, it->first, 0, it->second.plugId,
                                         it->second.units[0].letter};
                found = true;
            }
    }
    if (!found)
        return win::kFileNotFound;
    if (viaHelper) {
        // The helper works only for the process that asks it, and only on the drives' units.
        if (!machine.accessHelper || pid != callerPid || binding->kind == UnitKind::FixedDisk)
            return win::kAccessDenied;
        return win::kSuccess;
    }
    if (!machine.isWindows9x() && !machine.administrator)
        return win::kAccessDenied;
    return win::kSuccess;
}

// A handle bound to plug 7 gets kDevNotExist once the drive has come back as plug 8, even on the
// same letter.
uint32_t DriveBus::unitPresent(uint64_t plugId, uint32_t unit) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& [name, p] : m_plugged)
        if (p.plugId == plugId && unit < p.units.size())
            return win::kSuccess;
    return kDevNotExist;
}

// The shared pointer keeps the firmware alive for a request in progress when the drive is
// unplugged meanwhile.
std::shared_ptr<DriveFirmware> DriveBus::firmware(uint64_t plugId) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& [name, p] : m_plugged)
        if (p.plugId == plugId)
            return p.firmware;
    return nullptr;
}

// `drive` and `plugId` are written only on a match. The path is built from the profile kept at
// plug time, so later edits on disk do not move the interface.
std::shared_ptr<HidEndpoint> DriveBus::hidInterface(const std::string& path, std::string* drive,
                                                    uint64_t* plugId) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& [name, p] : m_plugged)
        if (p.hid && foldName(hidInterfacePath(p.profile)) == foldName(path)) {
            *drive = name;
            *plugId = p.plugId;
            return p.hid;
        }
    return nullptr;
}

// Both pointers are taken under one lock and so belong to the same plug; two separate lookups
// could straddle a replug.
bool DriveBus::pluggedDrive(const std::string& name, std::shared_ptr<DriveFirmware>* firmware,
                            std::shared_ptr<HidEndpoint>* hid) const {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_plugged.find(name);
    if (it == m_plugged.end())
        return false;
    *firmware = it->second.firmware;
    *hid = it->second.hid;
    return true;
}

// Has its own mutex, so it does not wait for bus work. An observer added during an announcement is
// first called at the next one, because notify works on a copy.
void DriveBus::addObserver(Observer observer) {
    std::lock_guard<std::mutex> g(m_observerLock);
    m_observers.push_back(std::move(observer));
}

// Must be called without m_lock. It returns after the observers have run, one event at a time in
// order, and plug relies on that to finish one installation step before the next.
void DriveBus::notify(const std::vector<BusChange>& events) {
    std::vector<Observer> observers;
    {
        std::lock_guard<std::mutex> g(m_observerLock);
        observers = m_observers;
    }
    for (const auto& event : events)
        for (const auto& o : observers)
            o(event);
}

} // namespace qmsim
