// Share modes of the files of C: (the machine's c/ folder) across every process: each open
// handle with data access is recorded with its access and share mode, and a new open that
// does not share with them, or that they do not share with, is refused with
// ERROR_SHARING_VIOLATION, as on Windows. Files are named by their path on C: ("/A/B"),
// compared without regard to case.
//
// Every member is safe to call from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace qmsim {

class HostShares {
public:
    // Records an open; ERROR_SHARING_VIOLATION when it clashes with a handle open now.
    uint32_t open(uint32_t pid, const std::string& path, uint32_t access, uint32_t share, uint64_t* id);
    void close(uint32_t pid, uint64_t id);
    // ERROR_SHARING_VIOLATION when a handle open on the file does not share deletion.
    uint32_t mayDelete(const std::string& path);
    void processEnded(uint32_t pid);
    // Handles recorded now (for tests).
    size_t openCount();

private:
    struct Handle {
        uint32_t pid = 0;
        std::string key;
        uint32_t access = 0;
        uint32_t share = 0;
    };
    std::mutex m_lock;
    std::map<uint64_t, Handle> m_handles;
    uint64_t m_nextId = 1;
};

} // namespace qmsim
