// The process's inbox: one connection to the machine's service on which the service pushes
// messages posted and sent to this process's windows from other processes (and broadcasts),
// read by a thread of its own that queues them for the windows' threads. Replies to those sent
// messages, the process's own cross-process sends and window removals go out on it too.
#pragma once

#include "user/ThreadQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qmplat {

class Inbox {
public:
    static Inbox& instance();

    // Connects and attaches the inbox for the current machine when it isn't. False when the
    // machine's service cannot be reached (windows then stay within this process).
    bool ensure();

    // Answer to a message another process sent (id from the service).
    void reply(uint64_t id, bool ok, LRESULT result);
    // Tells the directory a window is gone (no answer is awaited).
    void removeWindow(HWND hwnd);
    // Sends to a window of another process and waits until the machine deadline, handling
    // messages sent to the calling thread meanwhile. False with *error on failure or time-out.
    bool send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t deadline, LRESULT* result,
              DWORD* error);

private:
    struct Link {
        int fd = -1;
        unsigned generation = 0;
        std::mutex write;
        bool attached = false; // guarded by Inbox::m_lock
        bool dead = false;
    };

    void readLoop(std::shared_ptr<Link> link);
    bool request(uint16_t op, const std::string& body);
    std::shared_ptr<Link> link();

    std::mutex m_lock;
    std::condition_variable m_attached;
    std::shared_ptr<Link> m_link;
    unsigned m_failedGeneration = 0;
    bool m_failed = false;
    // Sends of this process waiting for their answer, by token (kernel lock).
    std::map<uint64_t, std::shared_ptr<SentMessage>> m_waiting;
    uint64_t m_nextToken = 1;
};

} // namespace qmplat
