/*
 * Keeps a bounded, mutex-guarded queue of answered commands and renders single entries as one line
 * of text; readers receive copies, so formatting them needs no lock.
 */
#include "sim/drive/CommandLog.h"

#include <cstdio>

namespace qmsim {

std::string CommandLogEntry::toText() const {
    static const char* dirs[] = {"none", "in", "out"};
    char text[160];
    std::snprintf(text, sizeof text, "#%llu %s lun %u %s %zu -> ", static_cast<unsigned long long>(sequence),
                  id.toText().c_str(), lun, dirs[static_cast<int>(direction) % 3], dataLength);
    std::string out = text;
    if (status == SCSI_STATUS_GOOD) {
        out += "GOOD " + std::to_string(transferred);
    } else {
        out += "CHECK CONDITION " + senseName(sense);
    }
    // Each suffix appears only when it applies, so an ordinary line ends at its result.
    if (deciphered) {
        out += " deciphered";
    }
    if (corrupted) {
        out += " corrupted";
    }
    if (changeFailed) {
        out += " fail-change";
    }
    if (delayMs != 0) {
        out += " delay " + std::to_string(delayMs) + " ms";
    }
    return out;
}

void CommandLog::add(const CommandLogEntry& entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Dropping the oldest entry before the push holds the bound: with 4096 kept, the next add
    // evicts the first.
    if (m_entries.size() == CAPACITY) {
        m_entries.pop_front();
    }
    m_entries.push_back(entry);
}

std::vector<CommandLogEntry> CommandLog::entries() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // The copy is built before the guard releases the mutex.
    return {m_entries.begin(), m_entries.end()};
}

// Evicted or cleared entries no longer count.
size_t CommandLog::count(CommandId id) const {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const CommandLogEntry& e : m_entries) {
        n += e.id == id ? 1 : 0;
    }
    return n;
}

void CommandLog::clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.clear();
}

} // namespace qmsim
