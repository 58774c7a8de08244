// The HID form of a private command, shared by the toolkit and the drive's firmware: 63-byte
// reports, the 23-byte command packet carried in the first output report, data reports and the
// status report. Multi-byte values are little-endian. Includes nothing but <cstdint>/<cstddef>.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zyk {
namespace protocol {

// Every report: byte 0 is the report id (0), bytes 1..62 the payload.
constexpr size_t HID_REPORT_SIZE = 63;
constexpr size_t HID_PAYLOAD_OFFSET = 1;
constexpr size_t HID_PAYLOAD_SIZE = 62;

// The command packet, at report bytes 1..23 of the first output report of a command.
constexpr size_t HID_PACKET_SIZE = 23;
constexpr size_t HID_PACKET_CODE = 0;         // u16
constexpr size_t HID_PACKET_LENGTH = 2;       // u32 data length in bytes
constexpr size_t HID_PACKET_REPORT_COUNT = 6; // u32 data length / 62 + 1
constexpr size_t HID_PACKET_GUARD = 10;       // the vendor block's 4-byte guard
constexpr size_t HID_PACKET_DIRECTION = 14;   // 1 = data from the drive
constexpr size_t HID_PACKET_FLAG = 15;
constexpr size_t HID_PACKET_PARAMS = 16; // seven parameter bytes

// The status report the drive sends after the data (none for no-answer commands).
constexpr size_t HID_STATUS_CODE = 3;   // u16, the command's code
constexpr size_t HID_STATUS_STATUS = 7; // u16, 0 = success
constexpr uint16_t HID_STATUS_OK = 0;
constexpr uint16_t HID_STATUS_FAILED = 1;

// Data reports of `dataLength` bytes: the count the packet announces, and the pieces that are
// really sent (a multiple of 62 announces one report more than it carries).
constexpr uint32_t hidReportCount(uint32_t dataLength) {
    return dataLength / static_cast<uint32_t>(HID_PAYLOAD_SIZE) + 1;
}
constexpr uint32_t hidDataReports(uint32_t dataLength) {
    return (dataLength + static_cast<uint32_t>(HID_PAYLOAD_SIZE) - 1) / static_cast<uint32_t>(HID_PAYLOAD_SIZE);
}

// What the drive's HID interface reports about itself.
constexpr uint16_t HID_VENDOR_ID = 0x0A3F;
constexpr uint16_t HID_INPUT_DATA_INDICES = 5;
constexpr uint16_t HID_OUTPUT_DATA_INDICES = 69;
constexpr uint16_t HID_INPUT_USAGE_PAGES[3] = {0xFF00, 0xFE00, 0xFD00};

} // namespace protocol
} // namespace zyk
