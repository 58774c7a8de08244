// qmsim drive create|show|set|delete, plug, unplug, drives: simulated drives and the machine's
// bus. Making and editing a drive touches only its folder; plugging goes through the machine's
// service, which owns the bus and the registry.
#include "sim/drive/DriveStore.h"
#include "sim/machine/FatVolume.h"
#include "sim/tools/DriveCdCommand.h"
#include "sim/tools/DriveFaultCommands.h"
#include "sim/tools/DriveStateCommands.h"
#include "sim/tools/HiddenCommands.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace qmsim {
namespace {

using proto::Reader;
using proto::Writer;

// Sends one request in the Bus family. Plug and unplug go through here, while driveSettings calls
// serviceCall itself because its request belongs to the Drive family. The answer is ERROR_SUCCESS
// or an error code, with the text to print in *message.
uint32_t busCall(uint16_t op, const Writer& body, std::string* response, std::string* message) {
    return serviceCall(proto::Family::Bus, op, body, response, message);
}

// Reads 1 to 4 hexadecimal digits with an optional 0x or 0X prefix. `out` is written only on
// success, so a refused text leaves the caller's value as it was.
bool parseHex(const std::string& text, uint16_t& out) {
    std::string t = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
    // A bare "0x" leaves nothing to read and is refused. The limit of four digits keeps the value
    // within 0xFFFF, so the cast to uint16_t below loses nothing; leading zeros count, so "00001"
    // is refused too.
    if (t.empty() || t.size() > 4)
        return false;
    unsigned v = 0;
    for (char c : t) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        // Each digit shifts the earlier ones up by four bits: "1a" gives 1, then 1 * 16 + 10 = 26.
        v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                               ? c - '0'
                                               : (std::toupper(c) - 'A' + 10));
    }
    out = static_cast<uint16_t>(v);
    return true;
}

// Reads an unsigned decimal number that fits 32 bits. Signs, blanks and empty text are refused,
// and `out` changes only on success.
bool parseCount(const std::string& text, uint32_t& out) {
    // These checks must come before std::stoull, which throws on text without digits and on
    // overflow. Ten digits are at most 9999999999, which fits 64 bits, so the call below cannot
    // throw for range.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    uint64_t v = std::stoull(text);
    // Ten digits can still exceed 32 bits: 4294967295 is accepted and 4294967296 is refused.
    if (v > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Shared by the --capacity and --cd messages, so both describe a size in the same words.
const char* const kSizeHint = "a size in bytes or with K, M, G or T, such as 256M or 2G";

// A CD area someone asks for is held to the drive's size (the default one is not, so older
// small drives keep theirs).
std::string cdAreaProblem(const DriveProfile& p) {
    // An area exactly as large as the capacity is allowed. The answer is empty when there is no
    // problem, the same convention as DriveProfile::validate, so callers can put either result in
    // one string.
    return p.cdAreaBytes > p.capacityBytes ? "cd_area must not be larger than the capacity" : std::string();
}

// Every key of a drive's profile file is read when the drive is plugged.
bool knownKey(const std::string& key) {
    // The comparison is exact, so case matters. driveSet refuses a key not found here before it
    // edits the text.
    for (const auto& k : DriveProfile::keys())
        if (key == k)
            return true;
    return false;
}

// Joins the known keys with ", " for the message about an unknown key. The list comes from
// DriveProfile::keys(), the same source knownKey searches, so the message and the check agree.
std::string keyList() {
    std::string list;
    for (const auto& k : DriveProfile::keys())
        list += (list.empty() ? "" : ", ") + k;
    return list;
}

// The bus entry of a drive; false with the reason printed when the service cannot say.
bool busEntry(const std::string& verb, const std::string& name, BusEntry* entry) {
    std::vector<BusEntry> drives;
    std::string message;
    // A failed read must not pass for "not plugged": driveSet and driveDelete change files on the
    // strength of this answer, so both stop when it is false.
    if (!readBus(&drives, &message)) {
        fail(kExitFailed, verb + ": " + message);
        return false;
    }
    *entry = BusEntry{name, false, {}, 0};
    // A drive the bus does not list keeps the entry set just above: unplugged and without units.
    for (const auto& d : drives)
        if (d.name == name)
            *entry = d;
    return true;
}

// Checks a drive name argument: answers 0 when it names an existing drive, else the exit code
// after printing why.
int checkDrive(const MachineFolder& machine, const std::string& verb, const std::string& name) {
    // The name is checked before the disk is looked at, because it becomes a folder name under
    // drivesDir(). A bad name is a usage error, whereas a good name without a drive is a failed
    // command, and callers pass that difference on as the exit code.
    std::string problem = driveNameProblem(name);
    if (!problem.empty())
        return fail(kExitUsage, verb + ": " + problem);
    if (!driveExists(machine, name))
        return fail(kExitFailed,
                    verb + ": no drive '" + name + "' (qmsim drive create " + name + " makes one)");
    return 0;
}

// Works in two stages. All arguments are parsed into a profile and validated first, so a usage
// error leaves the disk untouched; then the folder, the formatted image and, if asked for, the CD
// image are made in that order. When formatting or the CD image fails, the folder is removed
// again.
int driveCreate(const MachineFolder& machine, const Args& args) {
    if (args.size() < 2)
        return fail(kExitUsage, "drive create: expected a drive name");
    const std::string name = args[1];
    std::string problem = driveNameProblem(name);
    if (!problem.empty())
        return fail(kExitUsage, "drive create: " + problem);
    // Options edit a complete default profile, so whatever is not given keeps its default.
    DriveProfile p = defaultDriveProfile();
    // Remembers that --cd was given. The default profile's own CD area is neither held to the
    // capacity nor filled with the factory image.
    bool cdGiven = false;
    // Options apply from left to right and a later one overrides an earlier one: "--hid --foreign"
    // ends without HID, "--foreign --hid" ends with it.
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--hid") {
            p.hid = true;
            continue;
        }
        if (a == "--no-hid") {
            p.hid = false;
            continue;
        }
        if (a == "--foreign") {
            p.foreign = true; // no HID interface, no CD area: a plain stick
            p.hid = false;
            p.cdAreaBytes = 0;
            continue;
        }
        // Options that take a value. Each one needs a branch in the chain below as well: the last
        // branch handles --pid without testing the name, so an option listed here without its own
        // branch would be read as a product id.
        static const char* const kValued[] = {"--firmware", "--capacity", "--unit", "--serial",
                                              "--vendor",   "--product",  "--cd",   "--pid"};
        bool valued = false;
        for (const char* o : kValued)
            valued = valued || a == o;
        if (!valued)
            return fail(kExitUsage, "drive create: unknown option '" + a + "'");
        if (i + 1 >= args.size())
            return fail(kExitUsage, "drive create: " + a + " needs a value");
        // Moves past the value so that the loop does not take it for an option. A value may
        // therefore begin with "--" and is still taken as it stands.
        const std::string& v = args[++i];
        uint64_t size = 0;
        if (a == "--firmware") {
            p.firmware = v;
        } else if (a == "--capacity") {
            if (!parseSize(v, size))
                return fail(kExitUsage, "drive create: bad --capacity '" + v + "' (" + kSizeHint + ")");
            p.capacityBytes = size;
        } else if (a == "--unit") {
            if (!parseCount(v, p.allocationUnit))
                return fail(kExitUsage,
                            "drive create: bad --unit '" + v + "' (a number of 512-byte sectors)");
        } else if (a == "--serial") {
            p.serial = v;
        } else if (a == "--vendor") {
            p.vendor = v;
        } else if (a == "--product") {
            p.product = v;
        } else if (a == "--cd") {
            if (!parseSize(v, size))
                return fail(kExitUsage, "drive create: bad --cd '" + v + "' (" + kSizeHint + ")");
            p.cdAreaBytes = size;
            cdGiven = true;
        } else if (!parseHex(v, p.hidProductId)) {
            return fail(kExitUsage, "drive create: bad --pid '" + v + "' (1 to 4 hexadecimal digits)");
        }
    }
    // Validation waits until all options are read because the checks can involve several fields:
    // --cd may come before --capacity, and only the final pair can be compared.
    std::string why = p.validate();
    if (why.empty() && cdGiven)
        why = cdAreaProblem(p);
    if (!why.empty())
        return fail(kExitUsage, "drive create: " + why);
    std::filesystem::path folder = machine.drivesDir() / name;
    // The profile file is what marks a drive as existing here; a folder of that name without one
    // does not stop the command.
    if (std::filesystem::exists(folder / PROFILE_FILE))
        return fail(kExitFailed, "drive create: drive '" + name + "' exists already");
    if (!createDriveFolder(folder.string(), p, why))
        return fail(kExitFailed, "drive create: " + why);
    // A drive leaves the factory with its whole removable unit formatted as the Public Zone.
    if (!formatPublicZone(joinPath(folder.string(), IMAGE_FILE), p.totalSectors(), why)) {
        // Removes the half-made drive. Otherwise its profile file would make the next attempt with
        // the same name fail as already existing. The error_code form keeps a failed removal from
        // throwing, so the formatting error is still the one reported.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return fail(kExitFailed, "drive create: " + why);
    }
    // A CD area asked for leaves the factory with the file that names the drive without raw
    // access (configured in mode 2: the state file says so from the start).
    if (cdGiven && p.cdAreaBytes > 0) {
        bool fits = false;
        if (!writeFactoryCdImage(folder.string(), p, &fits, &why)) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            return fail(kExitFailed, "drive create: " + why);
        }
        // An image that does not fit is only a warning: the drive is kept and the command still
        // succeeds. A CD area of a few sectors is thus a valid choice.
        if (!fits)
            std::fprintf(stderr,
                         "qmsim: drive create: the CD area is too small for the factory image with its "
                         "\"serial\" file; it stays blank\n");
    }
    std::printf("drive %s: serial %s, firmware %s, %s\n", name.c_str(), p.serial.c_str(), p.firmware.c_str(),
                folder.c_str());
    return 0;
}

// "drive set NAME key=value ..." replaces lines of the drive's profile file.
int driveSet(const MachineFolder& machine, const Args& args) {
    // One pair at least is required, so `keys` is never empty further down. That matters for
    // std::all_of, which answers true for an empty range.
    if (args.size() < 3)
        return fail(kExitUsage, "drive set: expected a drive name and key=value pairs");
    if (int rc = checkDrive(machine, "drive set", args[1]))
        return rc;
    std::string path = joinPath((machine.drivesDir() / args[1]).string(), PROFILE_FILE);
    std::string text, why;
    if (!readTextFile(path, text, why))
        return fail(kExitFailed, "drive set: " + why);
    // The pairs are applied to the profile's text in memory, one after the other. The file is
    // replaced only after every pair has been accepted, the result parses and the bus allows the
    // change, so a refusal up to then leaves the old profile in place.
    std::vector<std::string> keys;
    for (size_t i = 2; i < args.size(); ++i) {
        auto eq = args[i].find('=');
        // Splits at the first '=', so a value may contain more of them: "product=A=B" sets product
        // to "A=B". An empty value is let through here and left to the profile's parser; an empty
        // key is refused.
        if (eq == std::string::npos || eq == 0)
            return fail(kExitUsage, "drive set: expected key=value, got '" + args[i] + "'");
        std::string key = args[i].substr(0, eq), value = args[i].substr(eq + 1);
        if (!knownKey(key))
            return fail(kExitUsage, "drive set: unknown key '" + key + "' (keys: " + keyList() + ")");
        keys.push_back(key);
        // Each pair edits the text left by the one before it, so when a key is given twice the
        // last value wins. Lines with other keys are copied unchanged.
        std::istringstream in(text);
        std::string line, out;
        bool found = false;
        while (std::getline(in, line)) {
            // The key is the text before '=' without its trailing blanks, so "serial = X" and
            // "serial=X" both match "serial". A line without '=' is compared whole, since find
            // then gives npos.
            std::string head = line.substr(0, line.find('='));
            while (!head.empty() && head.back() == ' ')
                head.pop_back();
            if (head == key) {
                line = key + " = " + value;
                found = true;
            }
            out += line + "\n";
        }
        // A key the file does not yet hold is added at the end, which lets a profile written
        // without it gain the setting.
        if (!found)
            out += key + " = " + value + "\n";
        text = out;
    }
    DriveProfile p;
    // Parses the whole edited text, not just the changed keys, so the new values are judged
    // together with the old ones.
    if (!DriveProfile::fromText(text, p, why)) {
        // "line N: ..." is about the edited text, not a line the user wrote.
        if (why.rfind("line ", 0) == 0 && why.find(": ") != std::string::npos)
            why = why.substr(why.find(": ") + 2);
        return fail(kExitUsage, "drive set: " + why);
    }
    // The size rule is applied only when this edit touches one of the two sizes. A drive whose CD
    // area already exceeds its capacity can still have, say, its serial changed.
    for (const auto& k : keys)
        if ((k == "cd_area" || k == "capacity") && !(why = cdAreaProblem(p)).empty())
            return fail(kExitUsage, "drive set: " + why);
    // The bus reads the profile when the drive is plugged; a plugged drive keeps its old
    // one until it is plugged again, so edits wait for an unplug. The re-attach keys are read
    // when the drive detaches, so they may change while it is plugged.
    BusEntry entry;
    // The service has to answer even when the drive is unplugged, since only it knows that.
    // Without an answer nothing is written.
    if (!busEntry("drive set", args[1], &entry))
        return kExitFailed;
    // One key outside these two makes the whole edit wait for an unplug: "reattach_ms=500
    // serial=X" on a plugged drive is refused and neither value is written.
    bool live = std::all_of(keys.begin(), keys.end(), [](const std::string& k) {
        return k == "reattach_ms" || k == "reattach_letters";
    });
    if (entry.plugged && !live) {
        std::string list;
        for (const auto& k : keys)
            list += (list.empty() ? "" : ", ") + k;
        return fail(kExitFailed, "drive set: '" + args[1] + "' is plugged in and " + list +
                                     " take effect only when it is plugged again: unplug it first");
    }
    if (!writeFileAtomically(path, p.toText(), why))
        return fail(kExitFailed, "drive set: " + why);
    // Giving a drive a CD area configures it (mode 2, the whole area), as the factory does;
    // taking it away leaves the removable disk only.
    if (std::find(keys.begin(), keys.end(), "cd_area") != keys.end()) {
        std::string statePath = joinPath((machine.drivesDir() / args[1]).string(), STATE_FILE);
        DriveState state;
        if (!readTextFile(statePath, text, why) || !DriveState::fromText(text, state, why))
            return fail(kExitFailed, "drive set: the drive's state: " + why);
        bool hasCd = p.cdAreaBytes > 0;
        // The state is rewritten only if it contradicts the new area. Shrinking 64M to 32M resets
        // it, since 131072 sectors * 512 = 67108864 exceeds 33554432; growing 64M to 128M keeps
        // the mode and the sector count. The product is taken in 64 bits because 8388608 sectors
        // already reach 2^32 bytes.
        if (hasCd != (state.configMode != 3) || uint64_t(state.cdSectors) * 512 > p.cdAreaBytes) {
            // With cd_area=0 this gives mode 3 and 0 sectors. With an area it gives mode 2, also
            // when a drive in mode 1 had its area cut below what it was using.
            state.configMode = hasCd ? 2 : 3;
            state.cdSectors = static_cast<uint32_t>(p.cdAreaBytes / 512);
            if (!writeFileAtomically(statePath, state.toText(), why))
                return fail(kExitFailed, "drive set: " + why);
        }
    }
    std::printf("%s", p.toText().c_str());
    return 0;
}

// Prints the file's text as it stands, without parsing it or asking the service, so a profile that
// does not parse can still be looked at.
int driveShow(const MachineFolder& machine, const Args& args) {
    if (args.size() != 2)
        return fail(kExitUsage, "drive show: expected a drive name");
    if (int rc = checkDrive(machine, "drive show", args[1]))
        return rc;
    std::string text, why;
    if (!readTextFile(joinPath((machine.drivesDir() / args[1]).string(), PROFILE_FILE), text, why))
        return fail(kExitFailed, "drive show: " + why);
    std::printf("%s", text.c_str());
    return 0;
}

// Asks the bus before removing anything, so a plugged drive keeps its folder and an unanswered
// question deletes nothing. The removal takes the whole folder, with the image and the state file.
int driveDelete(const MachineFolder& machine, const Args& args) {
    if (args.size() != 2)
        return fail(kExitUsage, "drive delete: expected a drive name");
    if (int rc = checkDrive(machine, "drive delete", args[1]))
        return rc;
    BusEntry entry;
    if (!busEntry("drive delete", args[1], &entry))
        return kExitFailed;
    if (entry.plugged)
        return fail(kExitFailed,
                    "drive delete: '" + args[1] + "' is plugged in (qmsim unplug " + args[1] + " first)");
    std::error_code ec;
    std::filesystem::remove_all(machine.drivesDir() / args[1], ec);
    if (ec)
        return fail(kExitFailed, "drive delete: cannot remove " + (machine.drivesDir() / args[1]).string() +
                                     ": " + ec.message());
    std::printf("drive %s deleted\n", args[1].c_str());
    return 0;
}

// "drive state NAME [KEY=VALUE...]": the firmware's configuration, read or set, plugged or not.
} // namespace

// The drive's configuration settings (those that take effect at an attach), plugged or not.
int driveSettings(const std::string& name, const Args& edits) {
    // The request is the name, the number of edits as 32 bits, then each KEY=VALUE text unsplit;
    // interpreting the edits is left to the service. With no edits the count is 0 and the call
    // only reads the settings.
    Writer w;
    w.str(name).u32(static_cast<uint32_t>(edits.size()));
    for (const auto& e : edits)
        w.str(e);
    std::string response, message;
    uint32_t e = serviceCall(proto::Family::Drive, proto::kDriveSettings, w, &response, &message);
    // The service's ERROR_INVALID_PARAMETER becomes the usage exit code, so a bad key or value
    // ends like a bad argument caught in the tool itself. Other errors count as failures.
    if (e != ERROR_SUCCESS)
        return fail(e == ERROR_INVALID_PARAMETER ? kExitUsage : kExitFailed, "drive state: " + message);
    // Reader throws ProtocolError when the answer is too short or malformed; it is caught here so
    // that the command ends with a message and an exit code.
    try {
        Reader r(response);
        std::printf("%s", r.str().c_str());
    } catch (const proto::ProtocolError&) {
        return fail(kExitFailed, "drive state: the service's answer does not parse");
    }
    return 0;
}

namespace {

// Picks the handler by args[0] and passes the arguments on with that word still in place, which is
// why the handlers find the drive name in args[1]. The machine folder is resolved once, before the
// choice, so even an unknown command first needs a machine.
int driveCommand(const Args& args) {
    if (args.empty())
        return fail(kExitUsage,
                    "drive: expected 'create', 'show', 'set', 'state', 'zone', 'delete', 'fault', 'log', 'cd' "
                    "or 'hidden'");
    MachineFolder machine{""};
    if (!machineOrFail(&machine))
        return kExitFailed;
    if (args[0] == "create")
        return driveCreate(machine, args);
    if (args[0] == "fault" || args[0] == "log") {
        // Checks the drive only if a name was given; otherwise the handler receives the short
        // argument list. checkDrive has printed the reason by the time the next line runs, so that
        // line only works out the exit code again: usage for a bad name, failure for a missing
        // drive.
        if (args.size() >= 2 && checkDrive(machine, "drive " + args[0], args[1]) != 0)
            return driveNameProblem(args[1]).empty() ? kExitFailed : kExitUsage;
        return args[0] == "fault" ? driveFaultCommand(args) : driveLogCommand(args);
    }
    if (args[0] == "state" || args[0] == "zone") {
        if (args.size() >= 2 && checkDrive(machine, "drive " + args[0], args[1]) != 0)
            return driveNameProblem(args[1]).empty() ? kExitFailed : kExitUsage;
        return args[0] == "state" ? driveStateCommand(args) : driveZoneCommand(args);
    }
    if (args[0] == "cd")
        return driveCdCommand(machine, args);
    if (args[0] == "hidden")
        return args.size() >= 2 && checkDrive(machine, "drive hidden", args[1]) != 0
                   ? (driveNameProblem(args[1]).empty() ? kExitFailed : kExitUsage)
                   : driveHiddenCommand(machine, args);
    if (args[0] == "set")
        return driveSet(machine, args);
    if (args[0] == "show")
        return driveShow(machine, args);
    if (args[0] == "delete")
        return driveDelete(machine, args);
    return fail(kExitUsage, "drive: unknown command '" + args[0] + "'");
}

// "E", "e" or "E:" -> 'E'; 0 when the text is not one drive letter.
char parseLetter(const std::string& text) {
    // Accepts one letter, alone or followed by a colon: "e" and "E:" pass, "EE", "E:\" and "" do
    // not. The casts matter because the character functions are undefined for negative char
    // values.
    if (text.empty() || text.size() > 2 || !std::isalpha(static_cast<unsigned char>(text[0])) ||
        (text.size() == 2 && text[1] != ':'))
        return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
}

// Checks the name and the letter locally, then leaves the attaching to the service and prints the
// units it reports back.
int plugCommand(const Args& args) {
    MachineFolder machine{""};
    if (!machineOrFail(&machine))
        return kExitFailed;
    if (args.empty())
        return fail(kExitUsage, "plug: expected a drive name");
    if (int rc = checkDrive(machine, "plug", args[0]))
        return rc;
    // Zero means that no letter was asked for and is sent as such, leaving the choice to the
    // service.
    char letter = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a != "--letter")
            return fail(kExitUsage, "plug: unexpected argument '" + a + "'");
        if (i + 1 >= args.size())
            return fail(kExitUsage, "plug: --letter needs a drive letter (such as E or E:)");
        letter = parseLetter(args[++i]);
        // parseLetter has already made the letter upper case, so this comparison shuts out exactly
        // A, B and C.
        if (!letter || letter < 'D')
            return fail(kExitUsage,
                        "plug: bad drive letter '" + args[i] + "' (one of D to Z, such as E or E:)");
    }
    // The request is the drive's name followed by one byte for the letter.
    Writer w;
    w.str(args[0]).u8(static_cast<uint8_t>(letter));
    std::string response, message;
    if (busCall(proto::kBusPlug, w, &response, &message) != ERROR_SUCCESS)
        return fail(kExitFailed, "plug: " + message);
    try {
        Reader r(response);
        std::printf("%s plugged: %s\n", args[0].c_str(), unitsText(readUnits(r)).c_str());
    } catch (const proto::ProtocolError&) {
        return fail(kExitFailed, "plug: the service's answer does not parse");
    }
    return 0;
}

// Sends only the name. Success is judged by the returned code alone, so the response body is not
// read.
int unplugCommand(const Args& args) {
    MachineFolder machine{""};
    if (!machineOrFail(&machine))
        return kExitFailed;
    if (args.size() != 1)
        return fail(kExitUsage, "unplug: expected a drive name");
    if (int rc = checkDrive(machine, "unplug", args[0]))
        return rc;
    Writer w;
    w.str(args[0]);
    std::string response, message;
    if (busCall(proto::kBusUnplug, w, &response, &message) != ERROR_SUCCESS)
        return fail(kExitFailed, "unplug: " + message);
    std::printf("%s unplugged\n", args[0].c_str());
    return 0;
}

// Reads the whole bus before printing, so a failed call gives an error message and no partial
// list.
int drivesCommand(const Args& args) {
    MachineFolder machine{""};
    if (!machineOrFail(&machine))
        return kExitFailed;
    if (!args.empty())
        return fail(kExitUsage, "drives: unexpected argument '" + args[0] + "'");
    std::vector<BusEntry> drives;
    std::string message;
    if (!readBus(&drives, &message))
        return fail(kExitFailed, "drives: " + message);
    std::printf("C: (fixed)\n");
    for (const auto& d : drives) {
        // The order of the tests matters: a plugged drive is shown as plugged whatever `away`
        // holds. Otherwise 2 means ejected, 1 means detached, and other values are shown as
        // unplugged.
        const char* state = d.plugged     ? "plugged"
                            : d.away == 2 ? "ejected"
                            : d.away == 1 ? "detached"
                                          : "unplugged";
        // The blank before the units is printed only when there are some, so a drive without units
        // ends its line right after the state.
        std::printf("%s %s%s%s\n", d.name.c_str(), state, d.units.empty() ? "" : " ",
                    unitsText(d.units).c_str());
    }
    return 0;
}

// Ties the word "drive" to its help text and to driveCommand. The text repeats the options tested
// in driveCreate and the commands tested in driveCommand by hand, so a change to either has to be
// made here too.
CommandGroup
    g_drive("drive",
            "  drive create NAME [--firmware TEXT] [--capacity SIZE] [--unit SECTORS] [--serial TEXT]\n"
            "               [--vendor TEXT] [--product TEXT] [--cd SIZE] [--hid|--no-hid] [--pid HEX]\n"
            "               [--foreign]\n"
            "                                         make a simulated drive in drives/NAME (--foreign:\n"
            "                                         another maker's plain stick); SIZE is bytes\n"
            "                                         or takes K, M, G or T (256M, 2G); the CD area is\n"
            "                                         flash beside the removable unit, at most its size\n"
            "  drive show NAME                        print its profile\n"
            "  drive set NAME KEY=VALUE...            edit its profile (unplugged drives only); keys:\n"
            "                                         firmware, capacity, allocation_unit, vendor, product,\n"
            "                                         serial, hid, hid_product_id, cd_area, crypto_type,\n"
            "                                         password_attempts, foreign, mode_flags (0x0114\n"
            "                                         word 1), layout_info (0x0410 word 1); and, plugged or not,\n"
            "                                         reattach_ms (machine ms a detached drive stays\n"
            "                                         away, default 3000, or never) and reattach_letters\n"
            "                                         (same or new: the next free letters above)\n"
            "  drive state NAME [KEY=VALUE...]        print the firmware's state, plugged or not: side,\n"
            "                                         zone_sectors, unit_sectors, failed_attempts,\n"
            "                                         password_attempts, locked, config_mode, session,\n"
            "                                         config_flags, cd_open; KEY=VALUE sets first\n"
            "                                         config_mode (1 secure CD, 2 CD, 3 removable disk\n"
            "                                         only), cd_size (SIZE), failed_attempts,\n"
            "                                         config_flags or cd_open; 0x0360 reports the\n"
            "                                         configuration at once, the CD-ROM unit follows at\n"
            "                                         the next attach\n"
            "  drive delete NAME                      delete an unplugged drive and its folder\n"
            "  drive fault NAME RULE[; RULE...]       inject faults into a plugged drive; RULE is one of\n"
            "                                         fail COMMAND K [persistent] [sense KK/AA/QQ]\n"
            "                                         fail-writes FIRST COUNT [once]\n"
            "                                         fail-pages FIRST COUNT [read|write] [once]\n"
            "                                         delay COMMAND K MS [persistent]\n"
            "                                         corrupt COMMAND K [OFFSET=BYTE...] (the K-th answer\n"
            "                                         with these bytes set; without any, all inverted)\n"
            "                                         short COMMAND K BYTES (the K-th answer carries only\n"
            "                                         BYTES bytes of its data, the rest residual)\n"
            "                                         fail-change K (the K-th command that changes the\n"
            "                                         medium or the state: WRITE10, 0x0041, 0x0042,\n"
            "                                         0x004B, hidden-area page writes)\n"
            "                                         hid drop|corrupt|wrong-code|wrong-status|fail-write K\n"
            "                                         [persistent]\n"
            "                                         hid clear, clear\n"
            "                                         COMMAND: a SCSI operation by code (scsi:0x2A) or by\n"
            "                                         name: TEST_UNIT_READY, REQUEST_SENSE, INQUIRY,\n"
            "                                         MODE_SENSE6, START_STOP_UNIT, PREVENT_ALLOW,\n"
            "                                         READ_CAPACITY, READ10, WRITE10, SYNCHRONIZE_CACHE,\n"
            "                                         MODE_SENSE10, MAINTENANCE_IN, VENDOR; or a private\n"
            "                                         command by code (private:0x0040). K: the K-th such\n"
            "                                         command from now is hit (1 = the next); FIRST COUNT:\n"
            "                                         a range of sectors whose writes fail\n"
            "  drive log NAME                         print the commands the plugged drive answered\n"
            "  drive hidden NAME show                 the hidden area as the drive reads it: directory,\n"
            "                                         then each chunk of the stream\n"
            "  drive hidden NAME dump|load FILE       save or restore the hidden area's raw pages\n"
            "  drive hidden NAME fill BYTE            fill every hidden-area page with one byte\n"
            "  drive zone NAME SIZE                   make a Privacy Zone of SIZE (0 removes it) with the\n"
            "                                         password read from standard input, as the drive's\n"
            "                                         configure command does, and format both zones\n"
            "  drive cd NAME put DIR|ISO              put an ISO 9660 image (made of DIR) into the CD area\n"
            "                                         of the unplugged drive; its CD-ROM letter shows it\n"
            "  drive cd NAME get FILE                 save the CD area's image (as long as what was last\n"
            "                                         burnt or put there) to FILE\n"
            "  (files of a volume are written beside the firmware: 'drive fault' rules and 'drive log'\n"
            "   do not see them)",
            driveCommand);
// plugCommand takes arguments without the verb: for "plug stick --letter E", args[0] is "stick".
// The same holds for the groups below.
CommandGroup
    g_plug("plug",
           "  plug NAME [--letter X]                 attach a drive to the machine: its removable disk\n"
           "                                         at X: (else the lowest free letter from D:) and,\n"
           "                                         with a CD area, its CD-ROM at the next free one",
           plugCommand);
CommandGroup g_unplug("unplug", "  unplug NAME                            detach it", unplugCommand);
CommandGroup g_drives("drives",
                      "  drives                                 list drives, their states and letters\n"
                      "                                         (plugged, unplugged, detached: away and\n"
                      "                                         coming back, ejected: away until plugged)",
                      drivesCommand);

} // namespace
} // namespace qmsim
