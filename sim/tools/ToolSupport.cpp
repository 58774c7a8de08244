/*
 * Gives the commands their common way to ask the machine's service something and to turn its
 * answers, or its failures, into values and text. Requests pass through serviceCall, which yields
 * a status and an explanation; the callers then decode the response bytes with proto::Reader.
 * Functions that take a whole response catch ProtocolError and report failure through their
 * result, while readUnits lets it pass to the caller that is decoding the surrounding message.
 * Stopping the service takes two steps, the request and then a wait on the machine's lock, because
 * the answer arrives before the service has ended.
 */
#include "sim/tools/ToolSupport.h"

#include "qmplatform/service.h"
#include "sim/drive/DriveStore.h"
#include "win32.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qmsim {

// The folder is assigned even when the answer is false, since the message needs its root.
bool machineOrFail(MachineFolder* machine) {
    *machine = MachineFolder::fromEnvironment();
    if (machine->exists())
        return true;
    fail(kExitFailed, "no machine at " + machine->root().string() + " (qmsim machine create makes one)");
    return false;
}

std::vector<BusUnit> readUnits(proto::Reader& r) {
    uint32_t n = r.u32();
    // Checked before the vector is sized, so a corrupt count cannot cause a huge allocation.
    if (n > 26)
        throw proto::ProtocolError("more units than drive letters");
    std::vector<BusUnit> units(n);
    for (auto& u : units) {
        u.letter = static_cast<char>(r.u8());
        u.kind = static_cast<UnitKind>(r.u8());
    }
    return units;
}

// Gives an empty string for no units. Any kind other than CdRom is shown as removable.
std::string unitsText(const std::vector<BusUnit>& units) {
    std::string text;
    for (const auto& u : units)
        text += std::string(text.empty() ? "" : " ") + u.letter + ": (" +
                (u.kind == UnitKind::CdRom ? "cdrom" : "removable") + ")";
    return text;
}

uint32_t serviceCall(proto::Family family, uint16_t op, const proto::Writer& body, std::string* response,
                     std::string* message) {
    uint32_t status = qmplat::callMachineService(family, op, body, response);
    if (status == ERROR_SERVICE_NOT_ACTIVE) {
        *message = "the machine's service cannot be reached";
    } else if (status != ERROR_SUCCESS) {
        // A failing service may send its explanation as a string in the response. If none can be
        // read, the reader throws and the status is translated instead. On success the message is
        // left untouched.
        try {
            proto::Reader r(*response);
            *message = r.str();
        } catch (const proto::ProtocolError&) {
            *message = systemMessage(status);
        }
    }
    return status;
}

// The drives are meaningful only after true: a response that breaks off midway leaves the entries
// decoded so far in the vector.
bool readBus(std::vector<BusEntry>* drives, std::string* message) {
    std::string response;
    if (serviceCall(proto::Family::Bus, proto::kBusList, proto::Writer(), &response, message) !=
        ERROR_SUCCESS)
        return false;
    try {
        proto::Reader r(response);
        uint32_t n = r.u32();
        drives->clear();
        for (uint32_t i = 0; i < n; ++i) {
            BusEntry e;
            // The reads follow the order of the fields in the response (name, plugged, units,
            // away), so a change here needs the same change in what the service writes.
            e.name = r.str();
            e.plugged = r.u8() != 0;
            e.units = readUnits(r);
            e.away = r.u8();
            drives->push_back(std::move(e));
        }
        r.end();
    } catch (const proto::ProtocolError&) {
        *message = "the service's list of drives does not parse";
        return false;
    }
    return true;
}

std::string driveNameProblem(const std::string& name) {
    if (DriveBus::validName(name))
        return {};
    // A mistyped option lands here as a drive name, so a leading dash gets its own message. The
    // empty test protects name[0]; an empty name gets the general text below.
    if (!name.empty() && name[0] == '-')
        return "unknown option '" + name + "' (a drive name cannot begin with '-')";
    return "bad drive name '" + name + "' (1 to 64 letters, digits, '-', '_' or '.', not beginning with '-')";
}

bool driveExists(const MachineFolder& machine, const std::string& name) {
    // With an error_code, a path that cannot be examined counts as no drive instead of throwing.
    // The name is checked first, so a bad one never becomes part of a path.
    std::error_code ec;
    return DriveBus::validName(name) &&
           std::filesystem::is_regular_file(machine.drivesDir() / name / PROFILE_FILE, ec);
}

// The count is stored as soon as the answer parses, so it can be set even when the wait then runs
// out and the result is false.
bool stopService(const MachineFolder& machine, uint32_t* others, std::string* message) {
    std::string response;
    if (serviceCall(proto::Family::Session, proto::kStop, proto::Writer(), &response, message) !=
        ERROR_SUCCESS)
        return false;
    try {
        proto::Reader r(response);
        *others = r.u32();
        r.end();
    } catch (const proto::ProtocolError&) {
        *message = "the service's answer does not parse";
        return false;
    }
    // The service closes every session, writing back the files they held open, then lets go
    // of its lock. The bound only guards against a service that hangs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (machine.serviceRunning()) {
        // Tested only while the lock is still held, so a service that ends during the last sleep
        // still counts as stopped.
        if (std::chrono::steady_clock::now() > deadline) {
            *message =
                "the service was asked to end but still runs (see " + machine.serviceLog().string() + ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string systemMessage(uint32_t code) {
    char text[512];
    // No insert arguments are passed, so placeholders such as %1 must be left in the text rather
    // than expanded.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                             text, sizeof text, nullptr);
    if (n == 0 || n >= sizeof text)
        return "error " + std::to_string(code);
    std::string s(text, n);
    // System messages end in a line break: "Access is denied.\r\n" becomes "Access is denied."
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::optional<std::vector<WindowEntry>> readWindowList(const std::string& response) {
    try {
        proto::Reader r(response);
        uint32_t n = r.u32();
        // Grows entry by entry instead of being sized from n, so a corrupt count reserves nothing
        // up front. An error midway discards the whole list.
        std::vector<WindowEntry> out;
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(WindowEntry::read(r));
        return out;
    } catch (const proto::ProtocolError&) {
        return std::nullopt;
    }
}

// The result points into the given vector and is valid only while that vector lives unchanged; the
// same holds for findTopWindow.
const WindowEntry* windowByHandle(const std::vector<WindowEntry>& all, uint64_t hwnd) {
    for (const auto& e : all)
        if (e.hwnd == hwnd)
            return &e;
    return nullptr;
}

const WindowEntry* findTopWindow(const std::vector<WindowEntry>& all, const std::string& name) {
    char* end = nullptr;
    unsigned long long h = std::strtoull(name.c_str(), &end, 0);
    // The whole name must be numeric to count as a handle: "0x1F" and "31" both mean 31, while "31
    // files" can match only as a caption. Caption and handle are tried in one pass, so the first
    // match in list order wins.
    bool number = !name.empty() && end && *end == '\0';
    for (const auto& e : all)
        if (!e.parent && (e.caption == name || (number && e.hwnd == h)))
            return &e;
    return nullptr;
}

} // namespace qmsim
