// Names a command for fault injection and the command log: a standard SCSI operation code or
// a private command code.
#pragma once

#include <cstdint>
#include <string>

namespace qmsim {

enum class CommandKind : uint8_t { Scsi, Private };

struct CommandId {
    CommandKind kind = CommandKind::Scsi;
    uint16_t code = 0;

    bool operator==(const CommandId&) const = default;
    // "scsi:0x28", "private:0x0040"
    std::string toText() const;
    static bool fromText(const std::string& text, CommandId& out);
};

constexpr CommandId scsiCommand(uint8_t op) {
    return CommandId{CommandKind::Scsi, op};
}
constexpr CommandId privateCommand(uint16_t code) {
    return CommandId{CommandKind::Private, code};
}

} // namespace qmsim
