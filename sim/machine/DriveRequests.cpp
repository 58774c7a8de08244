// Drive requests: fault injection into a plugged drive's firmware and HID endpoint, and the
// firmware's command log, so that tests and qmsim reach the one firmware the service holds.
#include "sim/drive/StateSettings.h"
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"
#include "sim/machine/ZoneSetup.h"

#include <openssl/crypto.h>

namespace qmsim {

namespace {

// Finds a drive that is plugged in right now and hands out its firmware and HID endpoint. The name
// is checked before the bus is asked, and either refusal leaves its text in the reply. There is no
// fallback to the drive's folder as in firmwareOf, so faults and log requests reach only a
// firmware that is already running.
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
    // Filled by pluggedDrive but not needed here; callers of firmwareOf work on the firmware
    // alone.
    std::shared_ptr<HidEndpoint> hid;
    if (service.bus().pluggedDrive(name, firmware, &hid))
        return win::kSuccess;
    std::string why;
    // Reached only for a valid name that is not plugged in. The caller's shared pointer becomes
    // the owner of the opened firmware, so callers treat both cases alike, and this instance is
    // not registered with the bus here.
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
    // Without a space, find gives npos and substr returns the whole rule, so a bare "clear" is
    // recognised. The comparison is on the full first word: "hidden x" goes to the firmware, not
    // to the HID endpoint.
    std::string first = rule.substr(0, rule.find(' '));
    bool ok;
    if (first == "hid") {
        if (!hid) {
            out.str("the drive has no HID interface");
            return win::kNotSupported;
        }
        // The endpoint gets the rule whole, with its leading "hid" still in place.
        ok = hid->faults().apply(rule, error);
    } else {
        ok = firmware.faults().apply(rule, error);
        // The HID faults are cleared only after the firmware has accepted the rule. A drive
        // without a HID interface still succeeds, since nothing is left to clear.
        if (ok && first == "clear" && hid)
            hid->faults().clear();
    }
    if (!ok) {
        out.str(error);
        return win::kInvalidParameter;
    }
    return win::kSuccess;
}

// Settings of the drive's state by name. A plugged drive's firmware holds its state, so the
// change goes through it (and 0x0360 reports it at once); an unplugged drive's state file is
// rewritten.
uint32_t changeState(Service& service, const std::string& name, const std::vector<std::string>& words,
                     proto::Writer& out) {
    std::string error;
    // Fetched before the plugged check, so a drive without a profile is refused on both paths.
    // Only the unplugged path uses its contents.
    auto profile = service.bus().driveProfile(name, &error);
    if (!profile) {
        out.str(error);
        return win::kFileNotFound;
    }
    std::shared_ptr<DriveFirmware> firmware;
    std::shared_ptr<HidEndpoint> hid;
    if (service.bus().pluggedDrive(name, &firmware, &hid)) {
        // The running firmware's own profile decides which settings are valid, not the one looked
        // up above.
        const DriveProfile& plugged = firmware->profile();
        bool ok = firmware->changeState(
            [&](DriveState& state, std::string& why) {
                return applyStateSettings(plugged, state, words, why);
            },
            error);
        if (!ok) {
            out.str(error);
            return win::kInvalidParameter;
        }
        out.str(stateSettingsText(firmware->state()));
        return win::kSuccess;
    }
    std::string path = joinPath(service.bus().driveFolder(name).string(), STATE_FILE);
    std::string text;
    DriveState state;
    // Both steps report through the same error, and a failed read skips the parse, so the text
    // belongs to the step that failed.
    if (!readTextFile(path, text, error) || !DriveState::fromText(text, state, error)) {
        out.str("drive '" + name + "': " + error);
        return win::kFileNotFound;
    }
    // The settings change only the copy in memory. One that is refused returns before the write
    // below, so the file keeps its old contents.
    if (!applyStateSettings(*profile, state, words, error)) {
        out.str(error);
        return win::kInvalidParameter;
    }
    // An empty list is a plain query: nothing is written and the reply describes the state as
    // read.
    if (!words.empty() && !writeFileAtomically(path, state.toText(), error)) {
        out.str("drive '" + name + "': " + error);
        return win::kAccessDenied;
    }
    out.str(stateSettingsText(state));
    return win::kSuccess;
}

// Each operation takes its fields off the reader in the order the client wrote them, before it
// looks for the drive. On failure the reply body carries a text for the user where one was
// written, and the return value carries the Win32 code.
uint32_t handleDrive(Service& service, Session&, uint16_t op, proto::Reader& in, proto::Writer& out) {
    switch (op) {
    case proto::kDriveFault: {
        std::string name = in.str();
        std::string rule = in.str();
        in.end();
        std::shared_ptr<DriveFirmware> firmware;
        std::shared_ptr<HidEndpoint> hid;
        uint32_t e = lookup(service, name, &firmware, &hid, out);
        // The endpoint pointer may be null for a drive without HID; applyFault answers that case
        // itself.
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
        // A local copy keeps the count and the entries that follow it in agreement, even if the
        // drive logs more commands meanwhile.
        std::vector<CommandLogEntry> entries = firmware->commandLog().entries();
        out.u32(static_cast<uint32_t>(entries.size()));
        for (const CommandLogEntry& entry : entries)
            out.str(entry.toText());
        return win::kSuccess;
    }
    case proto::kDriveState: {
        std::string name = in.str();
        uint32_t n = in.u32();
        // The count comes from the client, so it is bounded before the loop: 64 edits pass, 65 are
        // refused.
        if (n > 64) {
            out.str("too many settings");
            return win::kInvalidParameter;
        }
        std::vector<std::pair<std::string, uint32_t>> edits;
        for (uint32_t i = 0; i < n; ++i) {
            // The key is read in its own statement because the order in which function arguments
            // are evaluated is not fixed, and the key comes before its value in the request.
            std::string key = in.str();
            edits.emplace_back(key, in.u32());
        }
        in.end();
        std::shared_ptr<DriveFirmware> firmware;
        uint32_t e = firmwareOf(service, name, &firmware, out);
        if (e != win::kSuccess)
            return e;
        std::string error;
        // With no edits the request only reads. Otherwise the rows below are taken after the edit,
        // so the client sees the resulting state.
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
        // makeDriveZone receives a bare pointer without a length, so the size is settled here.
        // From this point on the block is wiped before each return.
        if (block.size() != 16) {
            OPENSSL_cleanse(block.data(), block.size());
            out.str("the password block must be 16 bytes");
            return win::kInvalidParameter;
        }
        std::shared_ptr<DriveFirmware> firmware;
        uint32_t e = firmwareOf(service, name, &firmware, out);
        std::string error;
        // The result is kept instead of returned at once, so that the wipe below runs on both
        // outcomes. The short circuit also keeps a null firmware from being dereferenced.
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
    case proto::kDriveSettings: {
        std::string name = in.str();
        uint32_t n = in.u32();
        // The same bound as for state edits, applied before any word is stored.
        if (n > 64) {
            out.str("too many settings in one request (at most 64)");
            return win::kInvalidParameter;
        }
        std::vector<std::string> words;
        for (uint32_t i = 0; i < n; ++i)
            words.push_back(in.str());
        in.end();
        return changeState(service, name, words, out);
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
