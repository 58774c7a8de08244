// The drive's record of the commands it answered, for tests (and qmsim). Keeps the most
// recent entries only. Data bytes are never recorded: they may carry passwords.
#pragma once

#include "sim/drive/CommandId.h"
#include "sim/drive/ScsiTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qmsim {

struct CommandLogEntry {
    uint64_t sequence = 0;
    CommandId id;
    uint8_t lun = LUN_NONE;
    std::array<uint8_t, 16> cdb{};
    size_t cdbLength = 0;
    DataDirection direction = DataDirection::None;
    size_t dataLength = 0;
    uint8_t status = SCSI_STATUS_GOOD;
    Sense sense;
    size_t transferred = 0;
    uint32_t delayMs = 0;
    bool deciphered = false;   // its data was deciphered under the secure session
    bool corrupted = false;    // a fault rule changed bytes of its answer
    bool changeFailed = false; // a fail-change rule refused it

    std::string toText() const;
};

class CommandLog {
public:
    static constexpr size_t CAPACITY = 4096;

    void add(const CommandLogEntry& entry);
    std::vector<CommandLogEntry> entries() const;
    size_t count(CommandId id) const;
    void clear();

private:
    mutable std::mutex m_lock;
    std::deque<CommandLogEntry> m_entries;
};

} // namespace qmsim
