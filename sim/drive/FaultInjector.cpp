/*
 * Keeps lists of armed faults and decides, event by event, which of them strike. The arming
 * methods add entries, and apply does the same from a line of text. The firmware then asks
 * onCommand, changeFails, writeFails or pageFails, which check the event against the entries,
 * remove one-shot entries that hit and return the verdict. onCommand only describes what should
 * happen to an answer; corruptData carries out the byte changes on a buffer. The lists share one
 * mutex, which the arming, asking and clearing methods each take for themselves.
 */
#include "sim/drive/FaultInjector.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace qmsim {

std::string CommandId::toText() const {
    char text[32];
    if (kind == CommandKind::Scsi) {
        std::snprintf(text, sizeof text, "scsi:0x%02X", code);
    } else {
        std::snprintf(text, sizeof text, "private:0x%04X", code);
    }
    return text;
}

namespace {

// SCSI operations by the names people write them with.
const struct {
    const char* name;
    uint8_t op;
} kScsiNames[] = {
    {"TEST_UNIT_READY", 0x00}, {"REQUEST_SENSE", 0x03},     {"INQUIRY", 0x12},       {"MODE_SENSE6", 0x1A},
    {"START_STOP_UNIT", 0x1B}, {"PREVENT_ALLOW", 0x1E},     {"READ_CAPACITY", 0x25}, {"READ10", 0x28},
    {"WRITE10", 0x2A},         {"SYNCHRONIZE_CACHE", 0x35}, {"MODE_SENSE10", 0x5A},  {"MAINTENANCE_IN", 0xA3},
    {"VENDOR", 0xFF},
};

} // namespace

// Fixed names are tried before the KIND:NUMBER form. out is written only on success.
bool CommandId::fromText(const std::string& text, CommandId& out) {
    for (const auto& n : kScsiNames) {
        if (text == n.name) {
            out = scsiCommand(n.op);
            return true;
        }
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string kind = text.substr(0, colon);
    std::string number = text.substr(colon + 1);
    if (number.empty()) {
        return false;
    }
    char* end = nullptr;
    // Base 0 takes decimal, 0x hexadecimal and octal with a leading 0: scsi:40 and scsi:0x28 are
    // the same operation, while scsi:010 is 8.
    unsigned long v = std::strtoul(number.c_str(), &end, 0);
    if (*end != '\0') {
        return false;
    }
    if (kind == "scsi" && v <= 0xFF) {
        out = scsiCommand(static_cast<uint8_t>(v));
        return true;
    }
    if (kind == "private" && v <= 0xFFFF) {
        out = privateCommand(static_cast<uint16_t>(v));
        return true;
    }
    return false;
}

void FaultInjector::failCommand(CommandId id, unsigned k, Sense s, bool persistent) {
    std::lock_guard<std::mutex> guard(m_lock);
    // k is raised to at least 1 because onCommand increments seen before comparing, so a one-shot
    // entry with k 0 would never match. The values follow the field order of CommandFault.
    m_commands.push_back({id, std::max(k, 1u), 0, persistent, true, s, 0, false, {}});
}

void FaultInjector::failWrites(uint32_t first, uint32_t count, bool persistent) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The end is computed in 64 bits: first 0xFFFFFFFF with count 1 ends at 0x100000000, where 32
    // bits would wrap to 0 and match nothing.
    m_writes.push_back({first, uint64_t(first) + count, persistent});
}

void FaultInjector::failPages(uint32_t first, uint32_t count, bool reads, bool writes, bool once) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pages.push_back({first, uint64_t(first) + count, reads, writes, once});
}

void FaultInjector::delayAnswer(CommandId id, unsigned k, uint32_t ms, bool persistent) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_commands.push_back({id, std::max(k, 1u), 0, persistent, false, sense::NoSense, ms, false, {}});
}

void FaultInjector::corruptAnswer(CommandId id, unsigned k, std::vector<ByteEdit> edits) {
    std::lock_guard<std::mutex> guard(m_lock);
    CommandFault f{id, std::max(k, 1u), 0, false, false, sense::NoSense, 0, true, std::move(edits)};
    m_commands.push_back(std::move(f));
}

void FaultInjector::shortAnswer(CommandId id, unsigned k, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    CommandFault f{id, std::max(k, 1u), 0, false, false, sense::NoSense, 0, false, {}};
    f.shorten = true;
    f.shortBytes = bytes;
    m_commands.push_back(std::move(f));
}

void FaultInjector::failChange(unsigned k) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_changes.push_back(std::max(k, 1u));
}

// Each armed countdown drops by one per call, even after a hit, so that the others stay in step.
// Armed with 1 and 3, the first call fails, the second passes and the third fails. Entries that
// reach 0 together are all spent on that one call.
bool FaultInjector::changeFails() {
    std::lock_guard<std::mutex> guard(m_lock);
    bool hit = false;
    for (auto it = m_changes.begin(); it != m_changes.end();) {
        if (--*it == 0) {
            hit = true;
            it = m_changes.erase(it);
        } else {
            ++it;
        }
    }
    return hit;
}

void FaultInjector::corruptData(const Decision& d, uint8_t* data, size_t length) {
    if (!d.corrupt || !data) {
        return;
    }
    if (d.edits.empty()) {
        for (size_t i = 0; i < length; ++i) {
            data[i] = uint8_t(~data[i]);
        }
        return;
    }
    for (const ByteEdit& e : d.edits) {
        // Offsets past the end of the answer are skipped, as its length is not known when the
        // edits are armed.
        if (e.first < length) {
            data[e.first] = e.second;
        }
    }
}

void FaultInjector::clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_commands.clear();
    m_writes.clear();
    m_pages.clear();
    m_changes.clear();
}

namespace {

// The whole word must be a number from 0 to max. strtoull accepts a minus sign and wraps the
// value, so -1 is refused by its first character. errno is cleared first because a successful call
// leaves an old error in place. value may change even when the result is false.
bool readNumber(const std::string& word, unsigned long long max, unsigned long long& value) {
    if (word.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(word.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && word[0] != '-' && value <= max;
}

bool readSense(const std::string& word, Sense& s) {
    unsigned key = 0;
    unsigned asc = 0;
    unsigned ascq = 0;
    char tail = 0;
    // The %c catches anything after the third byte: 05/20/00 converts 3 fields and passes,
    // 05/20/00x converts 4 and is refused.
    if (std::sscanf(word.c_str(), "%2x/%2x/%2x%c", &key, &asc, &ascq, &tail) != 3 || key > 0xF) {
        return false;
    }
    s = Sense{uint8_t(key), uint8_t(asc), uint8_t(ascq)};
    return !s.isNone();
}

} // namespace

// Splits the line at white space and tries each form in turn; a line that fits none reaches the
// error at the end. It must not hold m_lock, because the methods it calls lock that non-recursive
// mutex themselves.
bool FaultInjector::apply(const std::string& line, std::string& error) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) {
        w.push_back(word);
    }
    unsigned long long k = 0;
    unsigned long long n = 0;
    CommandId id;
    if (w.size() == 1 && w[0] == "clear") {
        clear();
        return true;
    }
    if (w.size() >= 3 && w[0] == "fail" && CommandId::fromText(w[1], id) && readNumber(w[2], UINT32_MAX, k)) {
        bool persistent = false;
        Sense s = sense::InternalTargetFailure;
        size_t i = 3;
        if (i < w.size() && w[i] == "persistent") {
            persistent = true;
            ++i;
        }
        if (i < w.size()) {
            if (w[i] != "sense" || i + 2 != w.size() || !readSense(w[i + 1], s)) {
                error = "bad fault: " + line;
                return false;
            }
        }
        failCommand(id, unsigned(k), s, persistent);
        return true;
    }
    if ((w.size() == 3 || w.size() == 4) && w[0] == "fail-writes" && readNumber(w[1], UINT32_MAX, k) &&
        readNumber(w[2], UINT32_MAX, n) && (w.size() == 3 || w[3] == "once")) {
        failWrites(uint32_t(k), uint32_t(n), w.size() == 3);
        return true;
    }
    if (w.size() >= 3 && w.size() <= 5 && w[0] == "fail-pages" && readNumber(w[1], UINT16_MAX, k) &&
        readNumber(w[2], UINT16_MAX, n)) {
        bool reads = true;
        bool writes = true;
        bool once = false;
        bool good = true;
        // A direction counts only as the fourth word, so "read once" fits but "once read" does
        // not. "fail-pages 4 2 read once" strikes the first read of page 4 or 5 and leaves writes
        // alone.
        for (size_t i = 3; i < w.size(); ++i) {
            if (w[i] == "once" && !once) {
                once = true;
            } else if ((w[i] == "read" || w[i] == "write") && reads && writes && i == 3) {
                reads = w[i] == "read";
                writes = w[i] == "write";
            } else {
                good = false;
            }
        }
        if (good) {
            failPages(uint32_t(k), uint32_t(n), reads, writes, once);
            return true;
        }
    }
    if (w.size() == 2 && w[0] == "fail-change" && readNumber(w[1], UINT32_MAX, k) && k > 0) {
        failChange(unsigned(k));
        return true;
    }
    unsigned long long ms = 0;
    if ((w.size() == 4 || w.size() == 5) && w[0] == "delay" && CommandId::fromText(w[1], id) &&
        readNumber(w[2], UINT32_MAX, k) && readNumber(w[3], UINT32_MAX, ms) &&
        (w.size() == 4 || w[4] == "persistent")) {
        delayAnswer(id, unsigned(k), uint32_t(ms), w.size() == 5);
        return true;
    }
    if (w.size() >= 3 && w[0] == "corrupt" && CommandId::fromText(w[1], id) &&
        readNumber(w[2], UINT32_MAX, k)) {
        // Without any pairs the list stays empty, which corruptData takes as inverting the whole
        // answer.
        std::vector<ByteEdit> edits;
        for (size_t i = 3; i < w.size(); ++i) {
            size_t eq = w[i].find('=');
            unsigned long long offset = 0, value = 0;
            if (eq == std::string::npos || !readNumber(w[i].substr(0, eq), 65535, offset) ||
                !readNumber(w[i].substr(eq + 1), 255, value)) {
                error = "bad fault: " + line + " (expected OFFSET=BYTE, such as 5=0x00)";
                return false;
            }
            edits.emplace_back(uint32_t(offset), uint8_t(value));
        }
        corruptAnswer(id, unsigned(k), std::move(edits));
        return true;
    }
    if (w.size() == 4 && w[0] == "short" && CommandId::fromText(w[1], id) && readNumber(w[2], UINT32_MAX, k) &&
        readNumber(w[3], UINT32_MAX, ms)) {
        shortAnswer(id, unsigned(k), uint32_t(ms));
        return true;
    }
    error = "bad fault: " + line;
    return false;
}

// Counts the command against each entry for its code, even after one has hit, so that the counters
// keep pace. When several hit together their effects merge: the earliest armed entry with an
// effect supplies the sense, edits or short length, and the longest delay wins.
FaultInjector::Decision FaultInjector::onCommand(CommandId id) {
    std::lock_guard<std::mutex> guard(m_lock);
    Decision d;
    for (auto it = m_commands.begin(); it != m_commands.end();) {
        if (!(it->id == id)) {
            ++it;
            continue;
        }
        ++it->seen;
        // With k 2, a one-shot entry hits on the second command and is erased below; a persistent
        // one hits on the second and each later one.
        bool hit = it->seen == it->k || (it->persistent && it->seen > it->k);
        if (hit) {
            if (it->fail && !d.fail) {
                d.fail = true;
                d.sense = it->sense;
            }
            d.delayMs = std::max(d.delayMs, it->delayMs);
            if (it->corrupt && !d.corrupt) {
                d.corrupt = true;
                d.edits = it->edits;
            }
            if (it->shorten && !d.shorten) {
                d.shorten = true;
                d.shortBytes = it->shortBytes;
            }
        }
        if (hit && !it->persistent) {
            it = m_commands.erase(it);
        } else {
            ++it;
        }
    }
    return d;
}

bool FaultInjector::writeFails(uint32_t first, uint32_t count) {
    std::lock_guard<std::mutex> guard(m_lock);
    uint64_t end = uint64_t(first) + count;
    for (auto it = m_writes.begin(); it != m_writes.end(); ++it) {
        // Half-open ranges overlap when each starts before the other ends. With [100, 108) armed,
        // 4 sectors at 107 fail, since 107 < 108 and 100 < 111; a write starting at 108 passes.
        if (first < it->end && it->first < end) {
            if (!it->persistent) {
                // erase invalidates the iterator, so the loop must end here; other entries over
                // the same sectors stay armed.
                m_writes.erase(it);
            }
            return true;
        }
    }
    return false;
}

bool FaultInjector::pageFails(uint32_t page, bool write) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it) {
        if (page >= it->first && page < it->end && (write ? it->writes : it->reads)) {
            if (it->once) {
                m_pages.erase(it);
            }
            return true;
        }
    }
    return false;
}

} // namespace qmsim
