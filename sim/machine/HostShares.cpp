#include "sim/machine/HostShares.h"

#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kShareRead = 1, kShareWrite = 2, kShareDelete = 4;
constexpr uint32_t kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericAll = 0x10000000u;
constexpr uint32_t kDeleteAccess = 0x00010000;

bool wantsRead(uint32_t access) {
    return access & (kGenericRead | kGenericAll | 0x0001);
}
bool wantsWrite(uint32_t access) {
    return access & (kGenericWrite | kGenericAll | 0x0002 | 0x0004);
}
bool wantsDelete(uint32_t access) {
    return access & (kDeleteAccess | kGenericAll);
}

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
        bool clash = (wantsRead(access) && !(h.share & kShareRead)) ||
                     (wantsWrite(access) && !(h.share & kShareWrite)) ||
                     (wantsDelete(access) && !(h.share & kShareDelete)) ||
                     (wantsRead(h.access) && !(share & kShareRead)) ||
                     (wantsWrite(h.access) && !(share & kShareWrite)) ||
                     (wantsDelete(h.access) && !(share & kShareDelete));
        if (clash)
            return kSharingViolation;
    }
    *id = m_nextId++;
    m_handles[*id] = Handle{pid, key, access, share};
    return win::kSuccess;
}

void HostShares::close(uint32_t pid, uint64_t id) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_handles.find(id);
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
    for (auto it = m_handles.begin(); it != m_handles.end();)
        it = it->second.pid == pid ? m_handles.erase(it) : std::next(it);
}

size_t HostShares::openCount() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_handles.size();
}

} // namespace qmsim
