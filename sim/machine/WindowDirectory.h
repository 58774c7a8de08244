// The service's window directory: every window of every process of the machine (class, caption,
// owner process and thread, parent, styles, z-order), the process inboxes through which the
// service pushes posted and sent messages, and the sent messages waiting for their replies.
//
// Windows are registered by their own process; a window's entry goes when the process removes
// it, when the process's inbox closes (the process ended), or, for a process without an inbox,
// when the connection that registered it closes. Handles come from blocks this
// directory hands out, so no two windows of the machine ever share a handle.
#pragma once

#include "sim/machine/MachineClock.h"
#include "sim/machine/Protocol.h"
#include "sim/protocol/WindowEntry.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qmsim {

struct Session;

class WindowDirectory {
public:
    // `clock` gives the machine clock now (its scale can change while the service runs).
    explicit WindowDirectory(std::function<MachineClock()> clock);
    ~WindowDirectory();

    // The session becomes its process's inbox; answers with a kPushAttached push.
    void attachInbox(Session& session);
    // A session ended: when it was an inbox, its process's windows go and the messages sent to
    // them are answered as failed. The windows it registered for a process without an inbox go
    // with it (nothing else would ever remove them).
    void sessionEnded(const Session& session);

    // A block of handles for `process`: [first, first + count).
    std::pair<uint64_t, uint32_t> allocateHandles(uint32_t process);

    uint32_t add(const WindowEntry& entry);
    uint32_t update(uint32_t process, uint64_t hwnd, uint32_t style, uint32_t exStyle,
                    const std::string& caption);
    void remove(uint32_t process, uint64_t hwnd);
    // A window of `process` moved or was resized.
    uint32_t place(uint32_t process, uint64_t hwnd, int32_t left, int32_t top, int32_t right, int32_t bottom);

    // First window after `after` (0: from the front) among the children of `parent` (0: the
    // top-level windows) whose class (case-insensitive) and caption (exact) match.
    uint64_t find(uint64_t parent, uint64_t after, const std::optional<std::string>& className,
                  const std::optional<std::string>& caption) const;
    // Children of `parent` front to back; with allLevels, every window of the machine.
    std::vector<WindowEntry> list(uint64_t parent, bool allLevels) const;
    std::optional<WindowEntry> info(uint64_t hwnd) const;
    // The endpoint (a file name in run/) on which a process takes sent messages directly; it
    // needs the process's inbox and is forgotten with it.
    uint32_t setEndpoint(uint32_t process, const std::string& name);
    // A window's process and thread, and its process's endpoint (empty when it has none).
    struct Route {
        uint32_t process = 0;
        uint32_t thread = 0;
        std::string endpoint;
    };
    std::optional<Route> route(uint64_t hwnd) const;
    uint32_t setPos(uint64_t hwnd, uint64_t insertAfter);
    uint32_t setForeground(uint64_t hwnd);
    uint64_t foreground() const;

    // Takes the messages posted to the service's own windows (process 0); it answers false for a
    // handle that is not one of them.
    void setServicePoster(
        std::function<bool(uint64_t hwnd, uint32_t msg, uint64_t wParam, uint64_t lParam)> poster);
    // Posts to a window (thread 0) or to a thread (hwnd 0) of any process with an inbox.
    uint32_t post(uint64_t hwnd, uint32_t thread, uint32_t msg, uint64_t wParam, uint64_t lParam);
    // A message sent by a process: forwarded to the window's process, whose reply goes back to
    // the sender's inbox with `token` (at once, as failed, when the window is unknown).
    void send(uint32_t fromProcess, uint64_t token, uint64_t hwnd, uint32_t msg, uint64_t wParam,
              uint64_t lParam, const std::string& data);
    void reply(uint32_t fromProcess, uint64_t sendId, uint32_t status, uint64_t result);
    // Sends from the service itself and waits at most `timeoutMs` of machine time (and never less
    // than a short real-time floor, so a busy host does not count as a hung window). False when
    // the window is gone, its process ended or it did not answer in time.
    bool sendAndWait(const WindowEntry& window, uint32_t msg, uint64_t wParam, uint64_t lParam,
                     const std::string& data, uint64_t timeoutMs, uint64_t* result);

    uint32_t setNotification(uint32_t process, uint64_t hwnd, uint8_t kind, bool on,
                             const std::string& classGuid);
    // Windows registered for `kind`: for device interfaces, those of `classGuid` or of every class.
    std::vector<WindowEntry> notificationTargets(uint8_t kind, const std::string& classGuid) const;

    // Held by a broadcast for its whole length, so that each window sees broadcasts in order.
    std::mutex& broadcastLock() { return m_broadcastLock; }

private:
    struct Inbox {
        int fd = -1;
        uint64_t session = 0;
        uint32_t process = 0;
        std::mutex write;
        bool alive = true;
        std::string endpoint; // guarded by m_lock
    };
    struct Pending {
        uint32_t target = 0;
        bool fromService = false;
        uint32_t sender = 0;
        uint64_t token = 0;
        bool done = false;
        uint32_t status = 0;
        uint64_t result = 0;
    };
    struct Notification {
        uint32_t process = 0;
        uint8_t kind = 0;
        std::string classGuid; // empty: every class
    };

    // Pushes a frame; false when the inbox is gone or its write failed (it is then shut down).
    static bool push(const std::shared_ptr<Inbox>& inbox, const proto::Writer& frame);
    std::shared_ptr<Inbox> inboxOf(uint32_t process) const; // needs m_lock
    void placeLocked(uint64_t hwnd, uint64_t insertAfter);
    // The entry of `process`'s window `hwnd`, or null with *error (no such window, or another
    // process's). Needs m_lock.
    WindowEntry* ownedLocked(uint32_t process, uint64_t hwnd, uint32_t* error);
    void removeLocked(uint64_t hwnd);
    // Removes the windows registered over connection `session`. Needs m_lock.
    void removeSessionWindowsLocked(uint64_t session);

    std::function<MachineClock()> m_clock;
    mutable std::mutex m_lock;
    std::condition_variable m_answered;
    std::map<uint32_t, std::shared_ptr<Inbox>> m_inboxes;
    std::map<uint64_t, WindowEntry> m_windows;
    std::list<uint64_t> m_order; // front to back
    std::multimap<uint64_t, Notification> m_notifications;
    std::map<uint64_t, Pending> m_pending;
    uint64_t m_nextSend = 1;
    uint64_t m_nextHandle;
    uint64_t m_foreground = 0;
    std::mutex m_broadcastLock;
    std::function<bool(uint64_t, uint32_t, uint64_t, uint64_t)> m_servicePoster; // set before serving
};

} // namespace qmsim
