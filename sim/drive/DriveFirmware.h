// The simulated drive's firmware: one command core that every transport (pass-through, the
// Windows 98 driver, ASPI, HID reports) calls with a transport-independent request. It
// answers exactly the exchanges the toolkit relies on and refuses everything else with a
// defined CHECK CONDITION, never by crashing and never by allocating what the host asks.
#pragma once

#include "sim/drive/CommandLog.h"
#include "sim/drive/DriveProfile.h"
#include "sim/drive/DriveStore.h"
#include "sim/drive/FaultInjector.h"
#include "sim/drive/ScsiTypes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qmsim {

class FirmwareContext;
struct CommandOutcome;
struct PrivateHandlerEntry;

class DriveFirmware {
public:
    // Opens the drive kept in `folder` (made by createDriveFolder). Null, with the reason in
    // `error`, when the folder holds no usable drive.
    static std::unique_ptr<DriveFirmware> open(const std::string& folder, std::string& error);
    ~DriveFirmware();
    DriveFirmware(const DriveFirmware&) = delete;
    DriveFirmware& operator=(const DriveFirmware&) = delete;

    // Executes one command. Thread-safe: commands are serialised as on one device. Never
    // throws; every malformed request answers CHECK CONDITION with a named sense code.
    ScsiResult execute(const ScsiRequest& request);

    const DriveProfile& profile() const;
    const std::string& folder() const;
    std::string imagePath() const;
    DriveState state() const;

    FaultInjector& faults() { return m_faults; }
    CommandLog& commandLog() { return m_log; }

    // Conditions the drive bus sets around plugging and re-enumeration: a pending unit
    // attention is reported once by REQUEST SENSE; while not ready, medium access fails with
    // NOT READY.
    void raiseUnitAttention(Sense s = sense::PowerOnReset);

    // Whether this attach of the drive presents its CD-ROM unit (configuration mode 1 or 2 and a
    // CD area, as the state was when the drive was opened).
    bool hasCdUnit() const;
    // Applies the settings that wait for an attach (write protection set by firmware below 4.3)
    // and saves the state; false (nothing changed) when the state cannot be saved.
    bool applyPendingAttach();
    // Runs `change` on the state under the drive's lock and saves it; the state is left as it
    // was when `change` answers false (with its reason in `error`) or the save fails.
    bool changeState(const std::function<bool(DriveState&, std::string&)>& change, std::string& error);
    void setNotReady(bool notReady);

    // The zone the host sees on the removable unit: its first sector in the image and its
    // length (0 sectors: the unit has no medium).
    struct VisibleZone {
        uint64_t firstSector = 0;
        uint32_t sectors = 0;
    };
    VisibleZone visibleZone() const;
    // Sets the Privacy Zone's size and which zone is visible, and saves the state. When the
    // visible zone changed, the next REQUEST SENSE reports the medium change once (unit
    // attention), as a drive does after a zone switch. False when the state cannot be saved
    // (nothing changed then) or the size exceeds the unit.
    bool setZones(uint32_t secureSectors, bool loggedIn);

    // Forces written sectors to stable storage.
    bool flush();

    // The settings `qmsim drive state` shows, one "key: value" row each, in a fixed order:
    // side, zone and unit sectors, failed and allowed password attempts, lock, configuration
    // mode, session. Never the password or anything derived from it.
    std::vector<std::pair<std::string, std::string>> stateRows() const;
    // Sets state keys ("config_mode", "failed_attempts") and saves the state; nothing changes
    // when a key is unknown, a value is out of range or the state cannot be saved.
    bool editState(const std::vector<std::pair<std::string, uint32_t>>& edits, std::string& error);
    // What 0x0041 does, from outside: a Privacy Zone of `bytes` (whole allocation units,
    // 0 removes it) with the 16-byte password block. Answers the zone's first sector and its
    // size in sectors; false with the reason when the drive refuses.
    bool configureZone(uint64_t bytes, const uint8_t* block16, uint64_t& firstSector, uint32_t& sectors,
                       std::string& error);

private:
    DriveFirmware();
    CommandOutcome executeVendor(const ScsiRequest& request);
    const PrivateHandlerEntry* handlerFor(uint16_t code) const;

    mutable std::mutex m_lock;
    std::unique_ptr<FirmwareContext> m_ctx;
    std::unordered_map<uint16_t, const PrivateHandlerEntry*> m_handlers;
    FaultInjector m_faults;
    CommandLog m_log;
    uint64_t m_sequence = 0;
};

} // namespace qmsim
