// Drive requests: fault injection into a plugged drive's firmware and HID endpoint, and the
// firmware's command log, so that tests and qmsim reach the one firmware the service holds.
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"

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
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

void registerDriveRequests(Service& service) {
    service.registerFamily(proto::Family::Drive, handleDrive);
}

} // namespace qmsim
