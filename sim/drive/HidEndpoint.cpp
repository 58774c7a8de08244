/*
 * Carries private commands over HID reports: output reports bring a command packet and its data,
 * input reports take back the answer and a status. writeOutputReport either starts a command or
 * adds to the data being collected, and runCommand rebuilds the command block and has the firmware
 * execute it once the data is complete. Answers leave through send, which hands them to the sink
 * set beforehand. Armed HidFaults can refuse an output report, or drop or alter what goes back.
 * The endpoint's mutex is held from the arrival of a report until its answers are sent.
 */
#include "sim/drive/HidEndpoint.h"

#include "source/access/ZYKHIDProtocol.h"
#include "source/access/ZYKProtocol.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace qmsim {

namespace proto = zyk::protocol;

namespace {

// The largest data phase a packet may announce; a bigger one is refused without allocating.
constexpr uint32_t MAX_DATA_LENGTH = 4096;

uint16_t getLE16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t getLE32At(const uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool carriesGuard(const uint8_t* report) {
    return std::memcmp(report + proto::HID_PAYLOAD_OFFSET + proto::HID_PACKET_GUARD, proto::VENDOR_GUARD,
                       proto::VENDOR_GUARD_SIZE) == 0;
}

// Five indices over three input values, 69 over the output values (one per payload byte and
// seven control values), as the family's report descriptor declares them.
HidDescriptor familyDescriptor() {
    HidDescriptor d;
    d.inputValueCaps = {
        {0xFF00, 0x01, 0x03, 8, 62, 0, 2},
        {0xFE00, 0x01, 0x01, 8, 1, 3, 3},
        {0xFD00, 0x01, 0x01, 8, 1, 4, 4},
    };
    d.outputValueCaps = {
        {0xFF00, 0x01, 0x3E, 8, 62, 0, 61},
        {0xFF00, 0x40, 0x46, 8, 1, 62, 68},
    };
    return d;
}

} // namespace

// --- faults -----------------------------------------------------------------------------------

void HidFaults::arm(Kind kind, unsigned k, bool persistent) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.push_back({kind, std::max(k, 1u), 0, persistent});
}

void HidFaults::clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.clear();
}

// Counts one event against each fault of this kind and tells whether any hits. With k 3, a
// persistent fault hits on the third event and each later one; a one-shot fault is erased at its
// first hit. Two faults due at the same event are both spent on it.
bool HidFaults::count(Kind kind) {
    std::lock_guard<std::mutex> guard(m_lock);
    bool hit = false;
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        if (it->kind != kind) {
            ++it;
            continue;
        }
        ++it->seen;
        if (it->seen >= it->k) {
            hit = true;
            if (!it->persistent) {
                it = m_faults.erase(it);
                continue;
            }
        }
        ++it;
    }
    return hit;
}

bool HidFaults::onInputReport(Kind kind) {
    return count(kind);
}
bool HidFaults::onCommand(Kind kind) {
    return count(kind);
}
bool HidFaults::onOutputReport() {
    return count(Kind::FailWrite);
}

bool HidFaults::apply(const std::string& line, std::string& error) {
    std::istringstream in(line);
    std::string word, what;
    in >> word >> what;
    if (word != "hid") {
        error = "not a HID fault: " + line;
        return false;
    }
    if (what == "clear") {
        clear();
        return true;
    }
    Kind kind;
    if (what == "drop") {
        kind = Kind::DropReport;
    } else if (what == "corrupt") {
        kind = Kind::CorruptReport;
    } else if (what == "wrong-code") {
        kind = Kind::WrongCode;
    } else if (what == "wrong-status") {
        kind = Kind::WrongStatus;
    } else if (what == "fail-write") {
        kind = Kind::FailWrite;
    } else {
        error = "unknown HID fault: " + what;
        return false;
    }
    long k = 0;
    if (!(in >> k) || k < 1 || k > 1000000) {
        error = "HID fault needs a count K of 1 or more";
        return false;
    }
    bool persistent = false;
    std::string extra;
    if (in >> extra) {
        // A failed read at the end of the line leaves extra unchanged, so the message names the
        // offending word both for a wrong word and for one after "persistent".
        if (extra != "persistent" || (in >> extra)) {
            error = "unexpected word in HID fault: " + extra;
            return false;
        }
        persistent = true;
    }
    arm(kind, unsigned(k), persistent);
    return true;
}

// --- endpoint ---------------------------------------------------------------------------------

HidEndpoint::HidEndpoint(std::shared_ptr<DriveFirmware> firmware)
    : m_firmware(std::move(firmware)), m_descriptor(familyDescriptor()) {}

// The sink is called with m_lock held, so it must not call back into methods that take this lock,
// such as writeOutputReport or lastResult.
void HidEndpoint::setInputSink(InputSink sink) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sink = std::move(sink);
}

uint16_t HidEndpoint::vendorId() const {
    return proto::HID_VENDOR_ID;
}

uint16_t HidEndpoint::productId() const {
    return m_firmware->profile().hidProductId;
}

// Packs the digits of the firmware text as BCD and skips other characters: "4.52" gives 0x0452 and
// "4.70E" gives 0x0470.
uint16_t HidEndpoint::versionNumber() const {
    unsigned bcd = 0;
    for (char c : m_firmware->profile().firmware) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            bcd = (bcd << 4) | unsigned(c - '0');
        }
    }
    return uint16_t(bcd);
}

std::string HidEndpoint::manufacturer() const {
    return m_firmware->profile().vendor;
}
std::string HidEndpoint::product() const {
    return m_firmware->profile().product;
}
std::string HidEndpoint::serialNumber() const {
    return m_firmware->profile().serial;
}

HidIdentity HidEndpoint::identity() const {
    HidIdentity id;
    id.vendorId = vendorId();
    id.productId = productId();
    id.versionNumber = versionNumber();
    id.manufacturer = manufacturer();
    id.product = product();
    id.serialNumber = serialNumber();
    id.descriptor = m_descriptor;
    return id;
}

// Describes the last accepted output report only: it is None again after a report that merely
// carried part of the data.
BusEvent HidEndpoint::lastBusEvent() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastBusEvent;
}

ScsiResult HidEndpoint::lastResult() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastResult;
}

// True means that the report was taken, not that a command succeeded; the outcome travels in the
// status report. A refused report changes neither the counter nor the command in progress.
bool HidEndpoint::writeOutputReport(const uint8_t* report, size_t size) {
    if (!report || size != proto::HID_REPORT_SIZE) {
        return false;
    }
    if (m_faults.onOutputReport()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_outputReports;
    // The bus acts on what this report's command asked for, never on an earlier one's.
    m_lastBusEvent = BusEvent::None;
    m_lastResult = ScsiResult();
    // While a command's data is being collected every report is data until its length is
    // reached, whatever its bytes look like: host data may well carry the guard. Only between
    // commands does a report with the guard where a packet has it start one.
    if (!m_collecting) {
        if (carriesGuard(report)) {
            startCommand(report);
        }
        return true; // otherwise not a command: the drive ignores it
    }
    // The last report may be only partly used. With 62 payload bytes, 512 bytes of data take nine
    // reports: eight full ones make 496, and the ninth supplies 16.
    size_t piece = std::min(proto::HID_PAYLOAD_SIZE, m_data.size() - m_received);
    std::memcpy(m_data.data() + m_received, report + proto::HID_PAYLOAD_OFFSET, piece);
    m_received += piece;
    if (m_received == m_data.size()) {
        runCommand();
    }
    return true;
}

// Needs a report whose guard has been checked, and m_lock held. A command with data from the host
// waits in the collecting state; one that reads data, or has none, runs at once. A direction byte
// other than 1 counts as data from the host.
void HidEndpoint::startCommand(const uint8_t* report) {
    const uint8_t* packet = report + proto::HID_PAYLOAD_OFFSET;
    m_collecting = false;
    m_code = getLE16(packet + proto::HID_PACKET_CODE);
    uint32_t length = getLE32At(packet + proto::HID_PACKET_LENGTH);
    m_direction = packet[proto::HID_PACKET_DIRECTION] == 1 ? 1 : 0;
    std::memcpy(m_params.data(), packet + proto::HID_PACKET_PARAMS, m_params.size());
    // An oversized command is answered with a failed status alone, without data reports, and
    // collecting stays off.
    if (length > MAX_DATA_LENGTH) {
        m_data.clear();
        sendStatus(m_code, proto::HID_STATUS_FAILED);
        return;
    }
    m_data.assign(length, 0);
    m_received = 0;
    if (m_direction == 0 && length > 0) {
        m_collecting = true; // the data follows in output reports
        return;
    }
    runCommand();
}

void HidEndpoint::runCommand() {
    m_collecting = false;
    uint8_t cdb[proto::VENDOR_CDB_SIZE] = {};
    cdb[0] = proto::VENDOR_OPCODE;
    putLE16(cdb + proto::VENDOR_CODE_OFFSET, m_code);
    std::memcpy(cdb + proto::VENDOR_PARAMS_OFFSET, m_params.data(), m_params.size());
    std::memcpy(cdb + proto::VENDOR_GUARD_OFFSET, proto::VENDOR_GUARD, proto::VENDOR_GUARD_SIZE);

    ScsiRequest request;
    // This value addresses the removable-disk unit, see addressesDiskUnit.
    request.lun = LUN_NONE;
    request.cdb = cdb;
    request.cdbLength = sizeof cdb;
    request.direction =
        m_data.empty() ? DataDirection::None : (m_direction ? DataDirection::In : DataDirection::Out);
    // For a reading command the firmware fills m_data through this pointer, and the data reports
    // below are cut from the same buffer.
    request.data = m_data.empty() ? nullptr : m_data.data();
    request.dataLength = m_data.size();
    ScsiResult result = m_firmware->execute(request);
    m_lastBusEvent = result.busEvent;
    m_lastResult = result;
    m_answerDelay = result.delayMs;

    if (m_direction == 1) {
        // The data reports go out whatever the outcome, zero-filled after a failure, so that
        // the host reads as many as it announced and then the status.
        if (!result.good()) {
            std::fill(m_data.begin(), m_data.end(), 0);
        }
        // The final report keeps zeros behind a short piece, as r starts out cleared.
        for (size_t offset = 0; offset < m_data.size(); offset += proto::HID_PAYLOAD_SIZE) {
            HidReport r{};
            size_t piece = std::min(proto::HID_PAYLOAD_SIZE, m_data.size() - offset);
            std::memcpy(r.data() + proto::HID_PAYLOAD_OFFSET, m_data.data() + offset, piece);
            send(r);
        }
    }
    const proto::PrivateCommandSpec* spec = proto::findPrivateCommand(m_code);
    // Such a command gets no status report, and so does not advance the status faults either.
    if (spec && spec->noAnswer) {
        return;
    }
    sendStatus(m_code, result.good() ? proto::HID_STATUS_OK : proto::HID_STATUS_FAILED);
}

// Both status faults are counted on each status, including one that already reports failure. The
// wrong code is the next one up, so 0x0131 is answered as 0x0132.
void HidEndpoint::sendStatus(uint16_t code, uint16_t status) {
    if (m_faults.onCommand(HidFaults::Kind::WrongCode)) {
        code = uint16_t(code + 1);
    }
    if (m_faults.onCommand(HidFaults::Kind::WrongStatus)) {
        status = proto::HID_STATUS_FAILED;
    }
    HidReport r{};
    putLE16(r.data() + proto::HID_STATUS_CODE, code);
    putLE16(r.data() + proto::HID_STATUS_STATUS, status);
    send(r);
}

// Data and status reports count alike for the faults: after two data reports, "hid drop 3" loses
// the status. A dropped report returns first, so it advances neither the corrupt faults nor
// m_inputReports.
void HidEndpoint::send(HidReport report) {
    if (m_faults.onInputReport(HidFaults::Kind::DropReport)) {
        return;
    }
    if (m_faults.onInputReport(HidFaults::Kind::CorruptReport)) {
        // Only the payload is inverted; the bytes before it keep their values.
        for (size_t i = proto::HID_PAYLOAD_OFFSET; i < report.size(); ++i) {
            report[i] = uint8_t(~report[i]);
        }
    }
    ++m_inputReports;
    // The delay goes with the first report that is not dropped; clearing it lets the rest of the
    // answer follow without a further wait.
    uint32_t delay = m_answerDelay;
    m_answerDelay = 0;
    if (m_sink) {
        m_sink(report, delay);
    }
}

} // namespace qmsim
