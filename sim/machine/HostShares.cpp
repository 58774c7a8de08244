/*
 * Keeps a table of open file handles under one mutex and refuses an open whose access and share
 * mode conflict with an entry for the same file. A successful open adds an entry and hands back
 * its id, a close removes it by that id, and the end of a process drops what it left open.
 */
#include "sim/machine/ShareModes.h"
#include "sim/machine/HostShares.h"

#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

constexpr uint32_t kSharingViolation = 32;
using shares::kShareDelete;
using shares::kShareRead;
using shares::kShareWrite;

using shares::wantsDelete;
using shares::wantsRead;
using shares::wantsWrite;

// Folds ASCII letters only; other bytes of a path must match exactly.
std::string folded(const std::string& path) {
    std::string s = path;
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

uint32_t HostShares::open(uint32_t pid, const std::string& path, uint32_t access, uint32_t share,
                          uint64_t* id) {
    const std::string key = folded(path);
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& [other, h] : m_handles) {
        if (h.key != key)
            continue;
        // Handles of the calling process are tested too, so a process can clash with itself.
        bool clash = shares::clashes(access, share, h.access, h.share);
        if (clash)
            return kSharingViolation;
    }
    *id = m_nextId++;
    // Ids count up and are not reused, so a late close cannot hit a newer handle.
    m_handles[*id] = Handle{pid, key, access, share};
    return win::kSuccess;
}

void HostShares::close(uint32_t pid, uint64_t id) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_handles.find(id);
    // An unknown id, or one recorded for another process, is ignored.
    if (it != m_handles.end() && it->second.pid == pid)
        m_handles.erase(it);
}

uint32_t HostShares::mayDelete(const std::string& path) {
    const std::string key = folded(path);
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& [id, h] : m_handles)
        if (h.key == key && !(h.share & kShareDelete))
            return kSharingViolation;
    return win::kSuccess;
}

void HostShares::processEnded(uint32_t pid) {
    std::lock_guard<std::mutex> g(m_lock);
    // erase returns the next iterator, so the loop header must not advance.
    for (auto it = m_handles.begin(); it != m_handles.end();)
        it = it->second.pid == pid ? m_handles.erase(it) : std::next(it);
}

size_t HostShares::openCount() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_handles.size();
}

} // namespace qmsim
