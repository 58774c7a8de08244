/*
 * Lays a private command out as packet bytes, multi-byte fields low byte first whatever the host's
 * byte order. The constructor fills the fields from the command; reportCount and isDirectionIn
 * read them back, while code, data and dataLength ask the command itself.
 */
#include "HIDPacket.h"

#include "PrivateCommand.h"
#include "ZYKHIDProtocol.h"
#include "ZYKProtocol.h"

#include <cstring>

namespace zyk {

namespace {

void putLE16(BYTE* p, WORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
void putLE32(BYTE* p, DWORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}
// Each byte is widened to DWORD before its shift: as a promoted int, a top byte of 0x80 or more
// would reach the sign bit.
DWORD getLE32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

} // namespace

CHIDPacket::CHIDPacket(CPrivateCommand& command, DWORD payloadSize) : m_command(command) {
    std::memset(m_bytes, 0, sizeof m_bytes);
    putLE16(m_bytes + protocol::HID_PACKET_CODE, command.code());
    putLE32(m_bytes + protocol::HID_PACKET_LENGTH, command.dataLength());
    setReportCount(payloadSize);
    std::memcpy(m_bytes + protocol::HID_PACKET_GUARD, protocol::VENDOR_GUARD, protocol::VENDOR_GUARD_SIZE);
    // A direction other than 1 is sent as 0.
    m_bytes[protocol::HID_PACKET_DIRECTION] = command.direction() == 1 ? 1 : 0;
    m_bytes[protocol::HID_PACKET_FLAG] = 0;
    std::memcpy(m_bytes + protocol::HID_PACKET_PARAMS, command.params(), protocol::PARAMS_SIZE);
}

CHIDPacket::~CHIDPacket() = default;

DWORD CHIDPacket::reportCount() const {
    return getLE32(m_bytes + protocol::HID_PACKET_REPORT_COUNT);
}

// With a payload of 62, 100 data bytes give 1 + 1 = 2; an exact multiple still gets the extra one,
// so 124 bytes give 3.
void CHIDPacket::setReportCount(DWORD payloadSize) {
    // A payload of 0 would divide by zero: such a packet announces the count of one report.
    DWORD count = payloadSize ? m_command.dataLength() / payloadSize + 1 : 1;
    putLE32(m_bytes + protocol::HID_PACKET_REPORT_COUNT, count);
}

DWORD CHIDPacket::dataReports() const {
    return protocol::hidDataReports(dataLength());
}

bool CHIDPacket::isDirectionIn() const {
    return m_bytes[protocol::HID_PACKET_DIRECTION] == 1;
}

WORD CHIDPacket::code() const {
    return m_command.code();
}

BYTE* CHIDPacket::data() {
    return m_command.buffer();
}

DWORD CHIDPacket::dataLength() const {
    return m_command.dataLength();
}

bool CHIDPacket::isNoAnswer() const {
    return m_command.isNoAnswer();
}

} // namespace zyk
