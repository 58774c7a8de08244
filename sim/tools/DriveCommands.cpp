// qmsim drive create|show|set, plug, unplug, drives: simulated drives and the machine's bus.
// Making and editing a drive touches only its folder; plugging goes through the machine's
// service, which owns the bus and the registry.
#include "qmplatform/service.h"
#include "sim/drive/DriveStore.h"
#include "sim/machine/DriveBus.h"
#include "sim/machine/FatVolume.h"
#include "sim/machine/MachineFolder.h"
#include "sim/tools/Command.h"
#include "sim/tools/DriveCdCommand.h"
#include "sim/tools/DriveFaultCommands.h"
#include "win32.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace qmsim {
namespace {

using proto::Reader;
using proto::Writer;

std::vector<BusUnit> readUnits(Reader& r) {
    std::vector<BusUnit> units(r.u32());
    for (auto& u : units) {
        u.letter = static_cast<char>(r.u8());
        u.kind = static_cast<UnitKind>(r.u8());
    }
    return units;
}

std::string unitsText(const std::vector<BusUnit>& units) {
    std::string text;
    for (const auto& u : units)
        text += std::string(text.empty() ? "" : " ") + u.letter + ": (" +
                (u.kind == UnitKind::CdRom ? "cdrom" : "removable") + ")";
    return text;
}

// Answers the service's status; on failure `message` holds its explanation when it sent one.
uint32_t busCall(uint16_t op, const Writer& body, std::string* response, std::string* message) {
    uint32_t status = qmplat::callMachineService(proto::Family::Bus, op, body, response);
    if (status == ERROR_SERVICE_NOT_ACTIVE) {
        *message = "the machine's service cannot be reached";
    } else if (status != ERROR_SUCCESS) {
        try {
            Reader r(*response);
            *message = r.str();
        } catch (const proto::ProtocolError&) {
            *message = "error " + std::to_string(status);
        }
    }
    return status;
}

bool parseHex(const std::string& text, uint16_t& out) {
    std::string t = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
    if (t.empty() || t.size() > 4)
        return false;
    unsigned v = 0;
    for (char c : t) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                               ? c - '0'
                                               : (std::toupper(c) - 'A' + 10));
    }
    out = static_cast<uint16_t>(v);
    return true;
}

MachineFolder machineOrFail(bool* ok) {
    MachineFolder machine = MachineFolder::fromEnvironment();
    *ok = machine.exists();
    if (!*ok)
        fail(kExitFailed, "no machine at " + machine.root().string() + " (qmsim machine create makes one)");
    return machine;
}

int driveCreate(const MachineFolder& machine, const Args& args) {
    if (args.size() < 2)
        return fail(kExitUsage, "drive create: expected a drive name");
    const std::string name = args[1];
    if (!DriveBus::validName(name))
        return fail(kExitUsage, "drive create: bad drive name '" + name + "'");
    DriveProfile p = defaultDriveProfile();
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](std::string* v) {
            if (i + 1 >= args.size())
                return false;
            *v = args[++i];
            return true;
        };
        std::string v;
        uint64_t size = 0;
        if (a == "--hid") {
            p.hid = true;
        } else if (a == "--no-hid") {
            p.hid = false;
        } else if (!next(&v)) {
            return fail(kExitUsage, "drive create: unexpected argument '" + a + "'");
        } else if (a == "--firmware") {
            p.firmware = v;
        } else if (a == "--capacity" && parseSize(v, size)) {
            p.capacityBytes = size;
        } else if (a == "--unit") {
            try {
                p.allocationUnit = static_cast<uint32_t>(std::stoul(v));
            } catch (const std::exception&) {
                return fail(kExitUsage, "drive create: bad --unit '" + v + "'");
            }
        } else if (a == "--serial") {
            p.serial = v;
        } else if (a == "--vendor") {
            p.vendor = v;
        } else if (a == "--product") {
            p.product = v;
        } else if (a == "--cd" && parseSize(v, size)) {
            p.cdAreaBytes = size;
        } else if (a == "--pid" && parseHex(v, p.hidProductId)) {
        } else {
            return fail(kExitUsage, "drive create: bad argument '" + a + " " + v + "'");
        }
    }
    std::string why = p.validate();
    if (!why.empty())
        return fail(kExitUsage, "drive create: " + why);
    std::filesystem::path folder = machine.drivesDir() / name;
    if (std::filesystem::exists(folder / PROFILE_FILE))
        return fail(kExitFailed, "drive '" + name + "' exists already");
    if (!createDriveFolder(folder.string(), p, why))
        return fail(kExitFailed, why);
    // A drive leaves the factory with its whole removable unit formatted as the Public Zone.
    if (!formatPublicZone(joinPath(folder.string(), IMAGE_FILE), p.totalSectors(), why)) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return fail(kExitFailed, "drive create: " + why);
    }
    std::printf("drive %s: serial %s, firmware %s, %s\n", name.c_str(), p.serial.c_str(), p.firmware.c_str(),
                folder.c_str());
    return 0;
}

// "drive set NAME key=value ..." replaces lines of the drive's profile file.
int driveSet(const MachineFolder& machine, const Args& args) {
    if (args.size() < 3)
        return fail(kExitUsage, "drive set: expected a drive name and key=value pairs");
    std::string path = joinPath((machine.drivesDir() / args[1]).string(), PROFILE_FILE);
    std::string text, why;
    if (!DriveBus::validName(args[1]) || !readTextFile(path, text, why))
        return fail(kExitFailed, "no drive '" + args[1] + "'");
    for (size_t i = 2; i < args.size(); ++i) {
        auto eq = args[i].find('=');
        if (eq == std::string::npos || eq == 0)
            return fail(kExitUsage, "drive set: expected key=value, got '" + args[i] + "'");
        std::string key = args[i].substr(0, eq), value = args[i].substr(eq + 1);
        std::istringstream in(text);
        std::string line, out;
        bool found = false;
        while (std::getline(in, line)) {
            std::string head = line.substr(0, line.find('='));
            while (!head.empty() && head.back() == ' ')
                head.pop_back();
            if (head == key) {
                line = key + " = " + value;
                found = true;
            }
            out += line + "\n";
        }
        if (!found)
            out += key + " = " + value + "\n";
        text = out;
    }
    DriveProfile p;
    if (!DriveProfile::fromText(text, p, why) || !(why = p.validate()).empty())
        return fail(kExitUsage, "drive set: " + why);
    if (!writeFileAtomically(path, p.toText(), why))
        return fail(kExitFailed, why);
    std::printf("%s", p.toText().c_str());
    return 0;
}

int driveCommand(const Args& args) {
    if (args.empty())
        return fail(kExitUsage, "drive: expected 'create', 'show', 'set', 'fault' or 'log'");
    bool ok;
    MachineFolder machine = machineOrFail(&ok);
    if (!ok)
        return kExitFailed;
    if (args[0] == "create")
        return driveCreate(machine, args);
    if (args[0] == "fault")
        return driveFaultCommand(args);
    if (args[0] == "cd")
        return driveCdCommand(machine, args);
    if (args[0] == "log")
        return driveLogCommand(args);
    if (args[0] == "set")
        return driveSet(machine, args);
    if (args[0] == "show") {
        if (args.size() != 2)
            return fail(kExitUsage, "drive show: expected a drive name");
        std::string text, why;
        if (!DriveBus::validName(args[1]) ||
            !readTextFile(joinPath((machine.drivesDir() / args[1]).string(), PROFILE_FILE), text, why))
            return fail(kExitFailed, "no drive '" + args[1] + "'");
        std::printf("%s", text.c_str());
        return 0;
    }
    return fail(kExitUsage, "drive: unknown command '" + args[0] + "'");
}

int plugCommand(const Args& args) {
    bool ok;
    machineOrFail(&ok);
    if (!ok)
        return kExitFailed;
    if (args.empty())
        return fail(kExitUsage, "plug: expected a drive name");
    char letter = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--letter" && i + 1 < args.size() && !args[i + 1].empty() &&
            std::isalpha(static_cast<unsigned char>(args[i + 1][0])) &&
            (args[i + 1].size() == 1 || args[i + 1] == std::string(1, args[i + 1][0]) + ":")) {
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(args[++i][0])));
        } else {
            return fail(kExitUsage, "plug: unexpected argument '" + a + "'");
        }
    }
    Writer w;
    w.str(args[0]).u8(static_cast<uint8_t>(letter));
    std::string response, message;
    if (busCall(proto::kBusPlug, w, &response, &message) != ERROR_SUCCESS)
        return fail(kExitFailed, "plug: " + message);
    Reader r(response);
    std::printf("%s plugged: %s\n", args[0].c_str(), unitsText(readUnits(r)).c_str());
    return 0;
}

int unplugCommand(const Args& args) {
    bool ok;
    machineOrFail(&ok);
    if (!ok)
        return kExitFailed;
    if (args.size() != 1)
        return fail(kExitUsage, "unplug: expected a drive name");
    Writer w;
    w.str(args[0]);
    std::string response, message;
    if (busCall(proto::kBusUnplug, w, &response, &message) != ERROR_SUCCESS)
        return fail(kExitFailed, "unplug: " + message);
    std::printf("%s unplugged\n", args[0].c_str());
    return 0;
}

int drivesCommand(const Args& args) {
    bool ok;
    machineOrFail(&ok);
    if (!ok)
        return kExitFailed;
    if (!args.empty())
        return fail(kExitUsage, "drives: unexpected argument '" + args[0] + "'");
    std::string response, message;
    if (busCall(proto::kBusList, Writer(), &response, &message) != ERROR_SUCCESS)
        return fail(kExitFailed, "drives: " + message);
    Reader r(response);
    uint32_t n = r.u32();
    std::printf("C: (fixed)\n");
    for (uint32_t i = 0; i < n; ++i) {
        std::string name = r.str();
        bool plugged = r.u8() != 0;
        auto units = readUnits(r);
        std::printf("%s %s%s%s\n", name.c_str(), plugged ? "plugged" : "unplugged", units.empty() ? "" : " ",
                    unitsText(units).c_str());
    }
    return 0;
}

CommandGroup g_drive(
    "drive",
    "  drive create NAME [--firmware TEXT] [--capacity SIZE] [--unit SECTORS] [--serial TEXT]\n"
    "               [--vendor TEXT] [--product TEXT] [--cd SIZE] [--hid|--no-hid] [--pid HEX]\n"
    "                                         make a simulated drive in drives/NAME\n"
    "  drive show NAME                        print its profile\n"
    "  drive set NAME KEY=VALUE...            edit its profile\n"
    "  drive fault NAME RULE[; RULE...]       inject faults into a plugged drive: fail COMMAND K\n"
    "                                         [persistent] [sense KK/AA/QQ], fail-writes FIRST COUNT\n"
    "                                         [once], delay COMMAND K MS [persistent],\n"
    "                                         hid drop|corrupt|wrong-code|wrong-status|fail-write K\n"
    "                                         [persistent], hid clear, clear\n"
    "  drive log NAME                         print the commands the plugged drive answered\n"
    "  drive cd NAME put DIR|ISO              put an ISO 9660 image (made of DIR) into the CD area\n"
    "                                         of the unplugged drive; its CD-ROM letter shows it\n"
    "  (files of a volume are written beside the firmware: 'drive fault' rules and 'drive log'\n"
    "   do not see them)",
    driveCommand);
CommandGroup g_plug("plug", "  plug NAME [--letter X]                 attach a drive to the machine",
                    plugCommand);
CommandGroup g_unplug("unplug", "  unplug NAME                            detach it", unplugCommand);
CommandGroup g_drives("drives",
                      "  drives                                 list drives, their states and letters",
                      drivesCommand);

} // namespace
} // namespace qmsim
