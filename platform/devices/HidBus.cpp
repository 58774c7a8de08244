// HID interfaces of the drives plugged on the machine's bus: a plugged drive whose profile has
// a HID interface shows it at qmsim::hidInterfacePath, and CreateFileA on that path reaches it.
#include "devices/BusClient.h"
#include "devices/HidDevice.h"
#include "kernel/MachineContext.h"
#include "qmplatform/hid.h"

#include <set>
#include <strings.h>

namespace qmplat {

namespace {

// The drive folders of the plugged drives, by name.
std::set<std::string> pluggedDrives() {
    std::set<std::string> names;
    std::map<char, BusVolume> volumes;
    if (!queryBusVolumes(&volumes)) {
        return names;
    }
    for (const auto& [letter, volume] : volumes) {
        if (!volume.drive.empty()) {
            names.insert(volume.drive);
        }
    }
    return names;
}

} // namespace

std::vector<std::string> busHidInterfacePaths() {
    std::vector<std::string> paths;
    qmsim::MachineFolder machine = currentMachine();
    for (const std::string& name : pluggedDrives()) {
        std::string error, text;
        qmsim::DriveProfile profile;
        std::filesystem::path folder = machine.drivesDir() / name;
        if (qmsim::readTextFile((folder / qmsim::PROFILE_FILE).string(), text, error) &&
            qmsim::DriveProfile::fromText(text, profile, error) && profile.hid) {
            paths.push_back(qmsim::hidInterfacePath(profile));
        }
    }
    return paths;
}

std::shared_ptr<HidInterface> attachBusHidInterface(const char* path) {
    qmsim::MachineFolder machine = currentMachine();
    for (const std::string& name : pluggedDrives()) {
        std::string error;
        std::filesystem::path folder = machine.drivesDir() / name;
        std::string text;
        qmsim::DriveProfile profile;
        if (!qmsim::readTextFile((folder / qmsim::PROFILE_FILE).string(), text, error) ||
            !qmsim::DriveProfile::fromText(text, profile, error) || !profile.hid) {
            continue;
        }
        if (strcasecmp(qmsim::hidInterfacePath(profile).c_str(), path) != 0) {
            continue;
        }
        std::shared_ptr<qmsim::DriveFirmware> firmware = qmsim::DriveFirmware::open(folder.string(), error);
        if (!firmware) {
            return nullptr;
        }
        attachHidInterface(std::move(firmware));
        return findHidInterface(path);
    }
    return nullptr;
}

} // namespace qmplat
