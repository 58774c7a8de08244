/*
 * Turns two subcommands into requests to the machine's service and prints the outcome. Both check
 * the argument count, then that a machine exists, and only then go through driveCall, which fixes
 * the drive family. The fault command splits its words into rules and sends one request per rule,
 * echoing each accepted one; the log command sends the drive name and prints the strings of the
 * answer.
 */
#include "sim/tools/DriveFaultCommands.h"

#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <cstdio>

namespace qmsim {

namespace {

uint32_t driveCall(uint16_t op, const proto::Writer& body, std::string* response, std::string* message) {
    return serviceCall(proto::Family::Drive, op, body, response, message);
}

bool machineExists() {
    MachineFolder machine{""};
    return machineOrFail(&machine);
}

std::string trimmed(const std::string& text) {
    size_t a = text.find_first_not_of(' ');
    size_t b = text.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

} // namespace

// The words after NAME make the rules, separated by ";": "fail private:0x0040 2; hid drop 1".
int driveFaultCommand(const Args& args) {
    if (args.size() < 3)
        return fail(kExitUsage, "drive fault: expected a drive name and a rule");
    if (!machineExists())
        return kExitFailed;
    std::string line;
    for (size_t i = 2; i < args.size(); ++i)
        line += (i > 2 ? " " : "") + args[i];
    std::vector<std::string> rules;
    // The test is <= so that a trailing ';' still yields a last, empty piece and is refused: "a;"
    // has size 2 and from reaches 2. With no ';' left, end is the size and from becomes size + 1,
    // which ends the loop.
    for (size_t from = 0; from <= line.size();) {
        size_t end = line.find(';', from);
        if (end == std::string::npos)
            end = line.size();
        std::string rule = trimmed(line.substr(from, end - from));
        if (rule.empty())
            return fail(kExitUsage, "drive fault: empty rule");
        rules.push_back(rule);
        from = end + 1;
    }
    // Nothing is sent until the whole line has split without an empty rule. A rule the service
    // refuses ends the command, but those before it have already been sent and printed.
    for (const std::string& rule : rules) {
        proto::Writer w;
        w.str(args[1]).str(rule);
        std::string response, message;
        uint32_t e = driveCall(proto::kDriveFault, w, &response, &message);
        if (e == ERROR_INVALID_PARAMETER)
            return fail(kExitUsage, "drive fault: " + message);
        if (e != ERROR_SUCCESS)
            return fail(kExitFailed, "drive fault: " + message);
        std::printf("%s: %s\n", args[1].c_str(), rule.c_str());
    }
    return 0;
}

int driveLogCommand(const Args& args) {
    if (args.size() != 2)
        return fail(kExitUsage, "drive log: expected a drive name");
    if (!machineExists())
        return kExitFailed;
    proto::Writer w;
    w.str(args[1]);
    std::string response, message;
    if (driveCall(proto::kDriveLog, w, &response, &message) != ERROR_SUCCESS)
        return fail(kExitFailed, "drive log: " + message);
    try {
        proto::Reader r(response);
        uint32_t n = r.u32();
        for (uint32_t i = 0; i < n; ++i)
            std::printf("%s\n", r.str().c_str());
        r.end();
    } catch (const proto::ProtocolError&) {
        return fail(kExitFailed, "drive log: the service's answer does not parse");
    }
    return 0;
}

} // namespace qmsim
