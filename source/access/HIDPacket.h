// A private command in its HID form: the 23-byte command packet sent in the first output
// report, and the command it carries (not owned; it must outlive the packet). Answer data is
// copied into the command's own buffer.
#pragma once

#include "win32.h"

namespace zyk {

class CPrivateCommand;

class CHIDPacket {
public:
    enum { PACKET_SIZE = 23, REPORT_PAYLOAD = 62 };

    // The packet of `command` with the report count for reports of `payloadSize` bytes.
    explicit CHIDPacket(CPrivateCommand& command, DWORD payloadSize = REPORT_PAYLOAD);
    virtual ~CHIDPacket();
    CHIDPacket(const CHIDPacket&) = delete;
    CHIDPacket& operator=(const CHIDPacket&) = delete;

    static DWORD size() { return PACKET_SIZE; }
    const BYTE* bytes() const { return m_bytes; }
    BYTE* bytes() { return m_bytes; }

    // Data length / payload size + 1 (integer division), as the packet announces it.
    DWORD reportCount() const;
    void setReportCount(DWORD payloadSize);
    // The number of data reports that really carry the data (none without data).
    DWORD dataReports() const;
    bool isDirectionIn() const;

    CPrivateCommand& command() { return m_command; }
    WORD code() const;
    BYTE* data();
    DWORD dataLength() const;
    bool isNoAnswer() const;

private:
    BYTE m_bytes[PACKET_SIZE];
    CPrivateCommand& m_command;
};

} // namespace zyk
