// HID interfaces of the drives plugged on the machine's bus: a plugged drive whose profile has
// a HID interface shows it at qmsim::hidInterfacePath, and CreateFileA on that path reaches it.
#include "devices/BusClient.h"
#include "devices/HidDevice.h"
#include "kernel/MachineContext.h"
#include "kernel/ServiceClient.h"
#include "qmplatform/hidport.h"
#include "sim/drive/DriveProfile.h"
#include "sim/protocol/HidWire.h"
#include "sim/protocol/TextFile.h"

#include <set>
#include <strings.h>

namespace qmplat {

namespace {

// The drive folders of the plugged drives, by name.
std::set<std::string> pluggedDrives() {
    // A set, so a drive that holds several letters is named once and its interface path is not
    // listed twice.
    std::set<std::string> names;
    std::map<char, BusVolume> volumes;
    if (!queryBusVolumes(&volumes)) {
        // A failed query looks the same to the caller as a bus with no drives.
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
        // The steps depend on each other from left to right: read the profile, parse it, then
        // check for a HID interface. A drive that fails one is left out and the rest are still
        // listed; the error text is dropped.
        if (qmsim::readTextFile((folder / qmsim::PROFILE_FILE).string(), text, error) &&
            qmsim::DriveProfile::fromText(text, profile, error) && profile.hid) {
            paths.push_back(qmsim::hidInterfacePath(profile));
        }
    }
    return paths;
}

// Asks the service to open the path and builds a local device and file around its reply. error is
// written only on failure.
std::shared_ptr<HidFile> openBusHidFile(const char* path, DWORD access, DWORD* error) {
    qmsim::proto::Writer w;
    w.str(path);
    std::string response;
    DWORD e = callService(qmsim::proto::Family::Hid, qmsim::proto::kHidOpen, w, &response, true);
    // With no service running the path cannot exist on the bus, so that case is reported as not
    // found.
    if (e != ERROR_SUCCESS) {
        *error = e == ERROR_SERVICE_NOT_ACTIVE ? ERROR_FILE_NOT_FOUND : e;
        return nullptr;
    }
    uint64_t channel = 0;
    qmsim::HidIdentity identity;
    try {
        // The reply must be read in this order: the channel number, then the identity. A malformed
        // reply throws, and the catch turns that into an error code.
        qmsim::proto::Reader r(response);
        channel = r.u64();
        identity = qmsim::readHidIdentity(r);
        r.end();
    } catch (const qmsim::proto::ProtocolError&) {
        *error = ERROR_INVALID_DATA;
        return nullptr;
    }
    // Each open gets its own HidInterface, built from the identity in the reply.
    auto device = std::make_shared<HidInterface>(path, std::move(identity));
    auto file = std::make_shared<HidFile>(device, access);
    device->addFile(file);
    HidFile::bindChannel(file, channel);
    return file;
}

} // namespace qmplat
