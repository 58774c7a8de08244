// The process's inbox: one connection to the machine's service on which the service pushes
// messages posted and sent to this process's windows from other processes (and broadcasts),
// read by a thread of its own that queues them for the windows' threads. A thread waiting in
// GetMessageA reads it too, so that a message sent to its own window reaches it without a
// hand-over from the reader thread. Replies to those sent
// messages, the process's own cross-process sends and window removals go out on it too.
#pragma once

#include "user/ThreadQueue.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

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

    // Waits like waitKernelUntil (kernel lock held on entry and return), reading the inbox
    // meanwhile when this process has one.
    bool waitReading(std::unique_lock<std::mutex>& lk, uint64_t deadline, const std::function<bool()>& ready);

private:
    struct Link {
        int fd = -1;
        unsigned generation = 0;
        std::mutex write;
        // Held while a frame is read and handled, so that frames are handled in their order.
        std::mutex read;
        // Shared by the threads that poll fd; the reader thread takes it alone to close fd.
        std::shared_mutex use;
        std::atomic<bool> broken{false}; // no more frames are read from it
        bool attached = false;           // guarded by Inbox::m_lock
        bool dead = false;
    };

    void readLoop(std::shared_ptr<Link> link);
    // Handles one pushed frame; false when it cannot be read.
    bool handleFrame(const std::string& payload);
    // Reads and handles the next frame when one is waiting (fd in use, shared).
    void readAvailable(Link& link);
    bool request(uint16_t op, const std::string& body);
    std::shared_ptr<Link> link();

    std::mutex m_lock;
    std::condition_variable m_attached;
    std::shared_ptr<Link> m_link;
    // The attached link other threads may read; its own lock, so waits need not take m_lock.
    std::mutex m_pollLock;
    std::shared_ptr<Link> m_pollable;
    unsigned m_failedGeneration = 0;
    bool m_failed = false;
    // Sends of this process waiting for their answer, by token (kernel lock).
    std::map<uint64_t, std::shared_ptr<SentMessage>> m_waiting;
    uint64_t m_nextToken = 1;
};

} // namespace qmplat
