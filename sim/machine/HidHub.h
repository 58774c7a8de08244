// The HID interfaces of the plugged drives as the machine's programs see them: every handle a
// program opens on an interface is a channel here, with its own bounded buffer of input
// reports that drops the oldest when full (as the system's HID class does per handle). All
// channels of a plug share the drive's one endpoint, so every process talks to the same
// firmware state. A drive that leaves disconnects its channels; a process that ends closes
// its own. Thread-safe.
#pragma once

#include "sim/drive/HidEndpoint.h"
#include "sim/machine/DriveBus.h"
#include "sim/machine/Protocol.h"
#include "sim/protocol/HidWire.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace qmsim {

class HidHub {
public:
    static constexpr size_t kInputBuffers = 32;

    explicit HidHub(DriveBus& bus);
    ~HidHub();
    HidHub(const HidHub&) = delete;
    HidHub& operator=(const HidHub&) = delete;

    // Answers a Win32 code: file not found when no plugged drive shows an interface at `path`.
    uint32_t open(const std::string& path, uint32_t process, uint64_t* channel, HidIdentity* identity);
    // One output report to the drive; the reports it answers are in the channels' buffers
    // before this returns. Device not connected once the drive left, gen failure when the
    // drive refused the report.
    uint32_t write(uint64_t channel, const uint8_t* report, size_t size);
    // Waits until `deadline` for the channel's oldest report. WAIT_TIMEOUT when none came,
    // device not connected once the drive left, operation aborted once the channel closed.
    uint32_t read(uint64_t channel, std::chrono::steady_clock::time_point deadline,
                  const std::function<bool()>& callerGone, HidReport* report, uint32_t* delayMs);
    uint32_t flush(uint64_t channel);
    uint32_t close(uint64_t channel);
    void processEnded(uint32_t process);
    size_t channelCount() const;

private:
    struct Buffered {
        HidReport report;
        uint32_t delayMs;
    };
    struct Channel {
        uint32_t process = 0;
        uint64_t plugId = 0;
        std::string drive;
        std::shared_ptr<HidEndpoint> endpoint;
        std::deque<Buffered> buffer;
        bool gone = false;
        bool closed = false;
    };

    void deliver(uint64_t plugId, const HidReport& report, uint32_t delayMs);
    void driveLeft(const std::string& drive);

    DriveBus& m_bus;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint64_t, Channel> m_channels;
    std::map<uint64_t, std::weak_ptr<HidEndpoint>> m_sinks; // endpoints whose sink is this hub
    uint64_t m_next = 1;
    std::shared_ptr<bool> m_alive; // the bus observer outlives the hub; it checks this
};

} // namespace qmsim
