// Protocol constants shared by the toolkit and the drive's firmware: the vendor command block,
// its guard, the private command codes with their data phases, and the layouts of the
// standard answers the toolkit reads. This header includes nothing but <cstdint>/<cstddef> so
// that both sides build the same bytes from one definition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zyk {
namespace protocol {

constexpr size_t SECTOR_SIZE = 512;

// The 14-byte vendor command block: FF, code (low, high), seven parameter bytes, guard.
constexpr uint8_t VENDOR_OPCODE = 0xFF;
constexpr size_t VENDOR_CDB_SIZE = 14;
constexpr size_t VENDOR_CODE_OFFSET = 1;
constexpr size_t VENDOR_PARAMS_OFFSET = 3;
constexpr size_t PARAMS_SIZE = 7;
constexpr size_t VENDOR_GUARD_OFFSET = 10;
constexpr size_t VENDOR_GUARD_SIZE = 4;
// The firmware accepts a vendor block (and a HID command packet) only with these bytes.
constexpr uint8_t VENDOR_GUARD[VENDOR_GUARD_SIZE] = {0x5A, 0x59, 0x4B, 0xC7};

// Standard command blocks and answer sizes as the toolkit sends and reads them.
constexpr uint8_t OP_TEST_UNIT_READY = 0x00;
constexpr uint8_t OP_REQUEST_SENSE = 0x03;
constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_READ_CAPACITY_10 = 0x25;
constexpr uint8_t OP_READ_10 = 0x28;
constexpr uint8_t OP_WRITE_10 = 0x2A;
constexpr uint8_t OP_MODE_SENSE_10 = 0x5A;
constexpr uint8_t OP_MAINTENANCE_IN = 0xA3;
// CD image transfer: one piece of 2048-byte sectors, and one 2352-byte block of a stream.
constexpr uint8_t OP_CD_WRITE_PIECE = 0x3B;
constexpr uint8_t OP_CD_STREAM_DATA = 0xAA;
constexpr uint32_t CD_SECTOR_SIZE = 2048;
constexpr uint32_t CD_STREAM_BLOCK_SIZE = 2352;
constexpr uint8_t SA_REPORT_DEVICE_IDENTIFIER = 0x05;
constexpr uint8_t MODE_PAGE_FLEXIBLE_DISK = 0x05;

constexpr uint32_t INQUIRY_LENGTH = 96;
constexpr uint32_t REQUEST_SENSE_LENGTH = 18;
constexpr uint32_t READ_CAPACITY_LENGTH = 8;
constexpr uint32_t MODE_SENSE_LENGTH = 38;

// INQUIRY answer fields.
constexpr size_t INQUIRY_VENDOR_OFFSET = 8;
constexpr size_t INQUIRY_VENDOR_SIZE = 8;
constexpr size_t INQUIRY_PRODUCT_OFFSET = 16;
constexpr size_t INQUIRY_PRODUCT_SIZE = 16;
constexpr size_t INQUIRY_REVISION_OFFSET = 32;
constexpr size_t INQUIRY_REVISION_SIZE = 4;

// Device identifier answer (MAINTENANCE IN, service action 05h). The allocation length in the
// block is always 47; firmware 2.7x and 4.01 answer 40 bytes (no version text), 3.0 up to
// below 4.3 answer 46, every other firmware 47.
constexpr uint32_t DEVICE_ID_LENGTH = 47;
constexpr uint32_t DEVICE_ID_LENGTH_SHORT = 40;
constexpr uint32_t DEVICE_ID_LENGTH_MEDIUM = 46;
constexpr size_t DEVICE_ID_VENDOR_OFFSET = 4;
constexpr size_t DEVICE_ID_VENDOR_SIZE = 9;
constexpr size_t DEVICE_ID_PRODUCT_OFFSET = 14;
constexpr size_t DEVICE_ID_PRODUCT_SIZE = 9;
constexpr size_t DEVICE_ID_SERIAL_OFFSET = 24;
constexpr size_t DEVICE_ID_SERIAL_SIZE = 16;
constexpr size_t DEVICE_ID_VERSION_OFFSET = 41;

// MODE SENSE(10) flexible-disk page, counted from the start of the answer (after the 8-byte
// mode parameter header).
constexpr size_t MODE_HEADER_SIZE = 8;
constexpr size_t MODE_HEADS_OFFSET = 12;
constexpr size_t MODE_SECTORS_PER_TRACK_OFFSET = 13;
constexpr size_t MODE_CYLINDERS_OFFSET = 16;

// Sense key byte of the fixed-format sense data.
constexpr size_t SENSE_KEY_OFFSET = 2;
constexpr uint8_t SENSE_KEY_UNIT_ATTENTION = 6;

// Data phase of a private command.
enum class CommandDirection : uint8_t { None, In, Out };

// Direction byte of a command object: 1 = data from the drive, 0 = to it or no data.
constexpr uint8_t directionByte(CommandDirection d) {
    return d == CommandDirection::In ? 1 : 0;
}

// One private command: its data phase from firmware "4.3" on, and below "4.3" where that
// differs (dataLengthBefore43 equals dataLength for every other code). noAnswer: the drive
// sends no status after it (HID transport).
struct PrivateCommandSpec {
    uint16_t code;
    uint32_t dataLength;
    uint32_t dataLengthBefore43;
    CommandDirection direction;
    bool noAnswer;
};

namespace detail {
constexpr CommandDirection IN = CommandDirection::In;
constexpr CommandDirection OUT = CommandDirection::Out;
constexpr CommandDirection NONE = CommandDirection::None;
} // namespace detail

// Every private command of the command library.
// clang-format off
constexpr PrivateCommandSpec PRIVATE_COMMANDS[] = {
    {0x0007, 4, 4, detail::IN, false},       // firmware version text
    {0x0040, 20, 20, detail::IN, false},     // sizes and logged-in word
    {0x0041, 32, 20, detail::OUT, false},    // configure the Privacy Zone
    {0x0042, 16, 16, detail::OUT, false},    // switch sides
    {0x0043, 0, 0, detail::NONE, false},     // pulse
    {0x0044, 28, 28, detail::IN, false},
    {0x0045, 28, 28, detail::OUT, false},
    {0x0046, 20, 20, detail::OUT, false},
    {0x0048, 12, 12, detail::OUT, true},     // detach and re-attach
    {0x0049, 16, 16, detail::OUT, false},    // set write protection
    {0x004A, 16, 16, detail::IN, false},     // write-protection state
    {0x004B, 48, 40, detail::OUT, false},    // change the password
    {0x004C, 16, 16, detail::OUT, false},
    {0x004D, 4, 4, detail::IN, false},
    {0x0065, 32, 32, detail::IN, false},
    {0x0072, 4, 4, detail::IN, false},
    {0x0100, 40, 40, detail::IN, false},     // device information of older firmware
    {0x0101, 64, 64, detail::IN, false},     // session: drive's modulus
    {0x0102, 64, 64, detail::OUT, false},    // session: host's modulus
    {0x0103, 64, 64, detail::OUT, false},    // session: host's challenge
    {0x0104, 64, 64, detail::IN, false},     // session: drive's answer
    {0x0105, 64, 64, detail::IN, false},     // session: drive's challenge
    {0x0106, 64, 64, detail::OUT, false},    // session: host's answer
    {0x0107, 64, 64, detail::OUT, false},    // session: host's secret share
    {0x0108, 64, 64, detail::IN, false},     // session: drive's secret share
    {0x0109, 0, 0, detail::NONE, false},     // close the session
    {0x0110, 0, 0, detail::NONE, false},     // session start, type 2
    {0x0114, 8, 8, detail::IN, false},       // cipher engine: crypto type and mode flags
    {0x0116, 536, 536, detail::OUT, false},  // cipher engine: key and one piece in (variable)
    {0x0117, 512, 512, detail::IN, false},   // cipher engine: the processed piece out
    {0x0130, 512, 512, detail::OUT, false},  // hidden area: write a page
    {0x0131, 512, 512, detail::IN, false},   // hidden area: read a page of a kind
    {0x0132, 512, 512, detail::IN, false},   // hidden area: read a protected page
    {0x0300, 32, 32, detail::OUT, false},    // twin data request
    {0x0303, 64, 64, detail::IN, false},     // twin data answer
    {0x0304, 80, 80, detail::OUT, false},    // register twin data
    {0x0305, 512, 512, detail::IN, false},   // sector read
    {0x0306, 8, 8, detail::OUT, true},       // swap to disk
    {0x0307, 64, 64, detail::IN, false},     // random bytes
    {0x0310, 3804, 3804, detail::OUT, false}, // configuration block (logical unit 0)
    {0x0350, 64, 64, detail::OUT, false},    // one block of CD area data
    {0x0351, 0, 0, detail::NONE, false},     // CD area command after 0x0BB8
    {0x0352, 0, 0, detail::NONE, false},     // session start for zone and twin operations
    {0x0360, 32, 32, detail::IN, false},     // device configuration
    {0x0361, 8, 8, detail::OUT, false},      // set the device configuration
    {0x0400, 16, 16, detail::IN, false},     // enciphered key of a CD image piece
    {0x0410, 12, 12, detail::IN, false},     // layout information
    {0x0413, 28, 28, detail::IN, false},     // size limits
    {0x0414, 4, 4, detail::IN, false},       // round a secure-zone size
    {0x0415, 8, 8, detail::IN, false},       // round a CD area size
    {0x0416, 8, 8, detail::OUT, false},
    {0x0422, 4, 4, detail::IN, false},       // twin state
    {0x0BB8, 0, 0, detail::NONE, false},     // session start for the CD area
};
// clang-format on

constexpr size_t PRIVATE_COMMAND_COUNT = sizeof(PRIVATE_COMMANDS) / sizeof(PRIVATE_COMMANDS[0]);

// The table row of a code, or null for a code the drive does not know.
constexpr const PrivateCommandSpec* findPrivateCommand(uint16_t code) {
    for (const PrivateCommandSpec& spec : PRIVATE_COMMANDS) {
        if (spec.code == code) {
            return &spec;
        }
    }
    return nullptr;
}

// Codes whose data phase may be shorter than the table's length (0x0116: 24 key bytes and
// the piece); the table's length is then the most the drive takes.
constexpr bool privateLengthVaries(uint16_t code) {
    return code == 0x0116;
}

// 0x0116 data: the 24-byte key, then at most 512 bytes of the piece.
constexpr uint32_t CIPHER_KEY_SIZE = 24;
constexpr uint32_t CIPHER_PIECE_MAX = 512;

// Data length of a code on a firmware below "4.3" (old) or not.
constexpr uint32_t privateDataLength(const PrivateCommandSpec& spec, bool before43) {
    return before43 ? spec.dataLengthBefore43 : spec.dataLength;
}

// 0x004A / 0x0049: dwords 0 and 1, then one word per unit; bit 1 of a unit word = protected.
constexpr uint32_t WRITE_PROTECT_BIT = 0x2;
constexpr size_t WRITE_PROTECT_FIRST_UNIT_WORD = 2;
constexpr size_t WRITE_PROTECT_UNITS = 2;

// 0x0360 configuration modes (dword 0).
constexpr uint32_t CONFIG_SECURE_CD = 1;
constexpr uint32_t CONFIG_CD = 2;
constexpr uint32_t CONFIG_REMOVABLE_ONLY = 3;

} // namespace protocol
} // namespace zyk
