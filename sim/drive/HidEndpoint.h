// The drive's HID interface: a front-end over the firmware's command core. The host writes
// 63-byte output reports; the first report of a command carries the 23-byte command packet
// with the guard, further output reports carry the command's data; the drive answers with
// data reports (commands with data in) and a status report (unless the command has no answer).
// Answers are handed to the input sink as they are made, on the thread that wrote the report
// that completed the command. Thread-safe: one command at a time, as on one device.
#pragma once

#include "sim/drive/DriveFirmware.h"
#include "sim/protocol/HidTypes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qmsim {

// Faults of the HID transport, counted from when they are armed (1-based). Thread-safe.
class HidFaults {
public:
    enum class Kind : uint8_t {
        DropReport,    // the k-th input report is never sent
        CorruptReport, // the k-th input report has its payload bytes inverted
        WrongCode,     // the status report of the k-th command names another code
        WrongStatus,   // the status report of the k-th command carries status 1
        FailWrite,     // the k-th output report is refused (the host's write fails)
    };
    void arm(Kind kind, unsigned k, bool persistent = false);
    void clear();
    // "hid drop K [persistent]", "hid corrupt K", "hid wrong-code K", "hid wrong-status K",
    // "hid fail-write K", "hid clear".
    bool apply(const std::string& line, std::string& error);

    // Counted by the endpoint: once per input report, once per command, once per output report.
    bool onInputReport(Kind kind);
    bool onCommand(Kind kind);
    bool onOutputReport();

private:
    struct Fault {
        Kind kind;
        unsigned k;
        unsigned seen;
        bool persistent;
    };
    bool count(Kind kind);
    std::mutex m_lock;
    std::vector<Fault> m_faults;
};

// The drive side of a HID port: the first input report of an answer carries the command's
// delayed-answer fault as its delay, the rest 0.
class HidEndpoint : public HidPort {
public:
    explicit HidEndpoint(std::shared_ptr<DriveFirmware> firmware);

    // Where input reports go; a report made while no sink is set is lost, as on a bus nobody
    // listens to.
    void setInputSink(InputSink sink) override;

    // One output report; false (nothing done) when it is not exactly 63 bytes or the drive
    // refuses it.
    bool writeOutputReport(const uint8_t* report, size_t size) override;

    // Identity of the interface.
    uint16_t vendorId() const;
    uint16_t productId() const;
    uint16_t versionNumber() const; // firmware version in BCD, "4.52" -> 0x0452
    std::string manufacturer() const;
    std::string product() const;
    std::string serialNumber() const;
    const HidDescriptor& descriptor() const { return m_descriptor; }
    HidIdentity identity() const override;

    HidFaults& faults() { return m_faults; }
    // Reports that crossed the interface since it was made (dropped input reports not counted).
    uint64_t outputReports() const { return m_outputReports.load(); }
    uint64_t inputReports() const { return m_inputReports.load(); }
    DriveFirmware& firmware() { return *m_firmware; }
    // Bus event of the last command (a detach asks for re-enumeration).
    BusEvent lastBusEvent() const;
    // The whole result of the last command (a detach's timing with it).
    ScsiResult lastResult() const;

private:
    void startCommand(const uint8_t* report);
    void runCommand();
    void send(HidReport report);
    void sendStatus(uint16_t code, uint16_t status);

    std::shared_ptr<DriveFirmware> m_firmware;
    HidDescriptor m_descriptor;
    HidFaults m_faults;
    std::atomic<uint64_t> m_outputReports{0};
    std::atomic<uint64_t> m_inputReports{0};

    mutable std::mutex m_lock;
    InputSink m_sink;
    // The command being collected.
    bool m_collecting = false;
    uint16_t m_code = 0;
    uint8_t m_direction = 0;
    std::array<uint8_t, 7> m_params{};
    std::vector<uint8_t> m_data;
    size_t m_received = 0;
    BusEvent m_lastBusEvent = BusEvent::None;
    ScsiResult m_lastResult;
    uint32_t m_answerDelay = 0; // for the next input report
};

} // namespace qmsim
