/*
 * Parses the words of two subcommands, sends them to the machine's service as drive requests and
 * turns its error codes into exit codes. The state command divides its words into two groups:
 * configuration keys go to driveSettings, the rest into one request whose answer is printed as
 * rows. The zone command reads a password from standard input when the size is not zero and sends
 * it in a fixed 16-byte block.
 */
#include "sim/tools/DriveStateCommands.h"

#include "sim/drive/DriveProfile.h"
#include "sim/tools/ToolSupport.h"
#include "win32.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace qmsim {

namespace {

uint32_t driveCall(uint16_t op, const proto::Writer& body, std::string* response, std::string* message) {
    return serviceCall(proto::Family::Drive, op, body, response, message);
}

bool parseValue(const std::string& text, uint32_t& out) {
    // At most 10 digits keep std::stoull from overflowing and throwing. The range test does the
    // rest: 4294967295 passes, 4294967296 is refused.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = std::stoull(text);
    if (v > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

int driveStateCommand(const Args& args) {
    if (args.size() < 2)
        return fail(kExitUsage, "drive state: expected a drive name");
    // The configuration keys take effect at the drive's next attach and are kept by the drive
    // bus's settings; the rest are the firmware's own state.
    Args settings;
    std::vector<std::pair<std::string, uint32_t>> edits;
    for (size_t i = 2; i < args.size(); ++i) {
        // Without '=' find gives npos and the whole word becomes the key, so a bare config_mode
        // also goes to driveSettings, while other bare words are refused below.
        const std::string key = args[i].substr(0, args[i].find('='));
        if (key == "config_mode" || key == "cd_size") {
            settings.push_back(args[i]);
            continue;
        }
        size_t eq = args[i].find('=');
        uint32_t value = 0;
        if (eq == std::string::npos || eq == 0 || !parseValue(args[i].substr(eq + 1), value))
            return fail(kExitUsage, "drive state: expected KEY=NUMBER, got '" + args[i] + "'");
        edits.emplace_back(args[i].substr(0, eq), value);
    }
    // Every word has been parsed by now, so a malformed number stops the command before either
    // group is applied. The call is made even with no edits, because it also prints the settings.
    if (int rc = driveSettings(args[1], settings))
        return rc;
    proto::Writer w;
    // The count goes ahead of the pairs; it is 0 when no state value is to be edited.
    w.str(args[1]).u32(static_cast<uint32_t>(edits.size()));
    for (const auto& [key, value] : edits)
        w.str(key).u32(value);
    std::string response, message;
    uint32_t e = driveCall(proto::kDriveState, w, &response, &message);
    if (e == ERROR_INVALID_PARAMETER)
        return fail(kExitUsage, "drive state: " + message);
    if (e != ERROR_SUCCESS)
        return fail(kExitFailed, "drive state: " + message);
    try {
        proto::Reader r(response);
        uint32_t n = r.u32();
        for (uint32_t i = 0; i < n; ++i) {
            std::string key = r.str();
            std::string value = r.str();
            std::printf("%s: %s\n", key.c_str(), value.c_str());
        }
        r.end();
    } catch (const proto::ProtocolError&) {
        return fail(kExitFailed, "drive state: the service's answer does not parse");
    }
    return 0;
}

int driveZoneCommand(const Args& args) {
    if (args.size() != 3)
        return fail(kExitUsage,
                    "drive zone: expected a drive name and a size (the password on standard input)");
    uint64_t bytes = 0;
    if (!parseSize(args[2], bytes))
        return fail(kExitUsage,
                    "drive zone: bad size '" + args[2] + "' (bytes, or with K, M or G such as 64M)");
    std::string password;
    if (bytes > 0) {
        if (!std::getline(std::cin, password) && password.empty())
            return fail(kExitUsage, "drive zone: no password on standard input");
        // The carriage return must go before the length check: 16 characters plus '\r' make 17,
        // which would be refused.
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
        if (password.empty() || password.size() > 16) {
            OPENSSL_cleanse(password.data(), password.size());
            return fail(kExitUsage, "drive zone: the password must have 1 to 16 characters");
        }
    }
    // Zeroed first, so a shorter password is padded with zero bytes; one of 16 characters fills
    // the block and leaves no terminator.
    char block[16] = {};
    password.copy(block, sizeof block);
    OPENSSL_cleanse(password.data(), password.size());
    proto::Writer w;
    w.str(args[1]).u64(bytes).bytes(block, sizeof block);
    OPENSSL_cleanse(block, sizeof block);
    std::string response, message;
    uint32_t e = driveCall(proto::kDriveZone, w, &response, &message);
    // The request body holds the password too, and it can be wiped only once the call has used it.
    // OPENSSL_cleanse is needed because a compiler may drop a plain memset on a buffer that is not
    // read again.
    OPENSSL_cleanse(w.data().data(), w.data().size());
    if (e == ERROR_INVALID_PARAMETER)
        return fail(kExitFailed, "drive zone: " + message);
    if (e != ERROR_SUCCESS)
        return fail(kExitFailed, "drive zone: " + message);
    if (bytes > 0)
        std::printf("%s: Privacy Zone of %s, both zones formatted\n", args[1].c_str(), args[2].c_str());
    else
        std::printf("%s: no Privacy Zone, the Public Zone formatted\n", args[1].c_str());
    return 0;
}

} // namespace qmsim
