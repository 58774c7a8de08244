#include "sim/drive/FaultInjector.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

bool CommandId::fromText(const std::string& text, CommandId& out) {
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
    m_commands.push_back({id, std::max(k, 1u), 0, persistent, true, s, 0});
}

void FaultInjector::failWrites(uint32_t first, uint32_t count, bool persistent) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_writes.push_back({first, uint64_t(first) + count, persistent});
}

void FaultInjector::delayAnswer(CommandId id, unsigned k, uint32_t ms, bool persistent) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_commands.push_back({id, std::max(k, 1u), 0, persistent, false, sense::NoSense, ms});
}

void FaultInjector::clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_commands.clear();
    m_writes.clear();
}

FaultInjector::Decision FaultInjector::onCommand(CommandId id) {
    std::lock_guard<std::mutex> guard(m_lock);
    Decision d;
    for (auto it = m_commands.begin(); it != m_commands.end();) {
        if (!(it->id == id)) {
            ++it;
            continue;
        }
        ++it->seen;
        bool hit = it->seen == it->k || (it->persistent && it->seen > it->k);
        if (hit) {
            if (it->fail && !d.fail) {
                d.fail = true;
                d.sense = it->sense;
            }
            d.delayMs = std::max(d.delayMs, it->delayMs);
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
        if (first < it->end && it->first < end) {
            if (!it->persistent) {
                m_writes.erase(it);
            }
            return true;
        }
    }
    return false;
}

} // namespace qmsim
