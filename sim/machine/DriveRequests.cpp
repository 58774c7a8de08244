// Drive requests: fault injection into a plugged drive's firmware and HID endpoint, and the
// firmware's command log, so that tests and qmsim reach the one firmware the service holds.
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"
#include "sim/machine/ZoneSetup.h"

#include <openssl/crypto.h>

namespace qmsim {

namespace {

uint32_t lookup(Service& service, const std::string& name, std::shared_ptr<DriveFirmware>* firmware,
                std::shared_ptr<HidEndpoint>* hid, proto::Writer& out) {
    if (!DriveBus::validName(name) || !service.bus().pluggedDrive(name, firmware, hid)) {
        out.str("drive '" + name + "' is not plugged in");
        return win::kFileNotFound;
    }
    return win::kSuccess;
}

// The live firmware of a plugged drive, else one opened on the drive's folder for the call.
uint32_t firmwareOf(Service& service, const std::string& name, std::shared_ptr<DriveFirmware>* firmware,
                    proto::Writer& out) {
    if (!DriveBus::validName(name)) {
        out.str("'" + name + "' is not a drive name");
        return win::kInvalidParameter;
    }
    std::shared_ptr<HidEndpoint> hid;
    if (service.bus().pluggedDrive(name, firmware, &hid))
        return win::kSuccess;
    std::string why;
    auto opened = DriveFirmware::open(service.bus().driveFolder(name).string(), why);
    if (!opened) {
        out.str("drive '" + name + "': " + why);
        return win::kFileNotFound;
    }
    *firmware = std::shared_ptr<DriveFirmware>(std::move(opened));
    return win::kSuccess;
}

// A rule for the HID endpoint starts with "hid"; "clear" clears both sets of faults.
uint32_t applyFault(DriveFirmware& firmware, HidEndpoint* hid, const std::string& rule, proto::Writer& out) {
    std::string error;
    std::string first = rule.substr(0, rule.find(' '));
    bool ok;
    if (first == "hid") {
        if (!hid) {
            out.str("the drive has no HID interface");
            return win::kNotSupported;
        }
        ok = hid->faults().apply(rule, error);
    } else {
        ok = firmware.faults().apply(rule, error);
        if (ok && first == "clear" && hid)
            hid->faults().clear();
    }
    if (!ok) {
        out.str(error);
        return win::kInvalidParameter;
    }
    return win::kSuccess;
}

uint32_t handleDrive(Service& service, Session&, uint16_t op, proto::Reader& in, proto::Writer& out) {
    switch (op) {
    case proto::kDriveFault: {
        std::string name = in.str();
        std::string rule = in.str();
        in.end();
        std::shared_ptr<DriveFirmware> firmware;
        std::shared_ptr<HidEndpoint> hid;
        uint32_t e = lookup(service, name, &firmware, &hid, out);
        return e == win::kSuccess ? applyFault(*firmware, hid.get(), rule, out) : e;
    }
    case proto::kDriveLog: {
        std::string name = in.str();
        in.end();
        std::shared_ptr<DriveFirmware> firmware;
        std::shared_ptr<HidEndpoint> hid;
        uint32_t e = lookup(service, name, &firmware, &hid, out);
        if (e != win::kSuccess)
            return e;
        std::vector<CommandLogEntry> entries = firmware->commandLog().entries();
        out.u32(static_cast<uint32_t>(entries.size()));
        for (const CommandLogEntry& entry : entries)
            out.str(entry.toText());
        return win::kSuccess;
    }
    case proto::kDriveState: {
        std::string name = in.str();
        uint32_t n = in.u32();
        if (n > 64) {
            out.str("too many settings");
            return win::kInvalidParameter;
        }
        std::vector<std::pair<std::string, uint32_t>> edits;
        for (uint32_t i = 0; i < n; ++i) {
            std::string key = in.str();
            edits.emplace_back(key, in.u32());
        }
        in.end();
        std::shared_ptr<DriveFirmware> firmware;
        uint32_t e = firmwareOf(service, name, &firmware, out);
        if (e != win::kSuccess)
            return e;
        std::string error;
        if (!edits.empty() && !firmware->editState(edits, error)) {
            out.str(error);
            return win::kInvalidParameter;
        }
        auto rows = firmware->stateRows();
        out.u32(static_cast<uint32_t>(rows.size()));
        for (const auto& [key, value] : rows)
            out.str(key).str(value);
        return win::kSuccess;
    }
    case proto::kDriveZone: {
        std::string name = in.str();
        uint64_t bytes = in.u64();
        std::string block = in.str();
        in.end();
        if (block.size() != 16) {
            OPENSSL_cleanse(block.data(), block.size());
            out.str("the password block must be 16 bytes");
            return win::kInvalidParameter;
        }
        std::shared_ptr<DriveFirmware> firmware;
        uint32_t e = firmwareOf(service, name, &firmware, out);
        std::string error;
        bool ok = e == win::kSuccess &&
                  makeDriveZone(*firmware, bytes, reinterpret_cast<const uint8_t*>(block.data()), error);
        OPENSSL_cleanse(block.data(), block.size());
        if (e != win::kSuccess)
            return e;
        if (!ok) {
            out.str(error);
            return win::kInvalidParameter;
        }
        return win::kSuccess;
    }
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

void registerDriveRequests(Service& service) {
    service.registerFamily(proto::Family::Drive, handleDrive);
}

} // namespace qmsim
