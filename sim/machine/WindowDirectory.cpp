/*
 * Keeps the machine-wide list of windows, their front-to-back order, the foreground window and the
 * notification registrations, and carries messages between processes. A process attaches an inbox,
 * takes a block of handles and registers its windows under them; posts and sends then go out as
 * frames on the inbox of the window's process. A send leaves a pending entry that the target's
 * reply, or the end of its session, resolves. m_lock guards the tables and each inbox's write
 * mutex guards its socket. Where both are held, m_lock is taken first, and frames are pushed only
 * after m_lock is released, so a slow reader does not hold up the tables while a frame is written.
 */
#include "sim/machine/WindowDirectory.h"

#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sys/socket.h>
#include <sys/time.h>

namespace qmsim {

namespace {

// Handles given out per request. A process numbers its windows from its own block, so it need not
// ask the service for each window.
constexpr uint32_t kHandleBlock = 256;
// A push to an inbox that does not read for this long shuts it down, so one stuck process
// cannot stall the service's threads.
constexpr int kPushWriteSeconds = 2;
// The shortest real wait for an answer to the service's own sends.
constexpr auto kMinRealAnswerWait = std::chrono::milliseconds(500);

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts keep characters above 127 from reaching tolower as negative numbers, which is undefined.
bool sameClass(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The process a thread id of this host belongs to; 0 when there is no such thread.
uint32_t processOfThread(uint32_t thread) {
    // Linux answers /proc/<id>/status for a thread id too, and its Tgid line names the owning
    // process. The number is read from behind the five characters of the label; strtoul skips the
    // tab.
    std::ifstream in("/proc/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Tgid:", 0) == 0)
            return static_cast<uint32_t>(std::strtoul(line.c_str() + 5, nullptr, 10));
    return 0;
}

// Each push begins with its 16-bit kind; the caller appends the fields in the order the receiver
// reads them.
proto::Writer pushFrame(proto::PushKind kind) {
    proto::Writer w;
    w.u16(kind);
    return w;
}

} // namespace

// Handles start at a place that differs between runs of the service, so that a service started
// again does not hand out the handles of the one before it. They stay below 0x40000000, where
// processes without a service number their own windows.
WindowDirectory::WindowDirectory(std::function<MachineClock()> clock)
    : m_clock(std::move(clock)),
      m_nextHandle(0x20000 + (static_cast<uint64_t>(std::time(nullptr)) % 4096) * 0x10000) {}

WindowDirectory::~WindowDirectory() = default;

// Writes one frame whole under the inbox's write mutex, so frames from several threads do not mix.
// Call it without m_lock, as the write can block until the send timeout. False means that the
// frame was not delivered in full.
bool WindowDirectory::push(const std::shared_ptr<Inbox>& inbox, const proto::Writer& frame) {
    if (!inbox)
        return false;
    std::lock_guard<std::mutex> g(inbox->write);
    // Checked under the same mutex that sessionEnded and attachInbox hold to clear it, so once
    // they have done so no push touches the descriptor, whose number the system may give to
    // another connection.
    if (!inbox->alive)
        return false;
    // A failed or timed-out write may have left half a frame in the stream, after which the reader
    // could not find the next frame's start. The inbox is therefore given up for good, not
    // retried.
    if (!proto::writeFrame(inbox->fd, frame.data())) {
        inbox->alive = false;
        ::shutdown(inbox->fd, SHUT_RDWR);
        return false;
    }
    return true;
}

// The caller holds m_lock. The shared pointer keeps the inbox object alive after the lock is
// released, even if the session ends meanwhile; null when the process has none, which push
// accepts.
std::shared_ptr<WindowDirectory::Inbox> WindowDirectory::inboxOf(uint32_t process) const {
    auto it = m_inboxes.find(process);
    return it == m_inboxes.end() ? nullptr : it->second;
}

void WindowDirectory::attachInbox(Session& session) {
    timeval tv{kPushWriteSeconds, 0};
    ::setsockopt(session.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    auto inbox = std::make_shared<Inbox>();
    inbox->fd = session.fd;
    inbox->session = session.id;
    inbox->process = session.process;
    std::shared_ptr<Inbox> old;
    {
        // The new inbox replaces the old one in a single step, so a sender finds one or the other.
        // The old one's write mutex is taken only after m_lock is released, as a push on it may
        // still be blocked.
        std::lock_guard<std::mutex> g(m_lock);
        old = inboxOf(session.process);
        m_inboxes[session.process] = inbox;
    }
    if (old) {
        // A process that reconnected: its old inbox gets nothing more.
        std::lock_guard<std::mutex> g(old->write);
        old->alive = false;
    }
    // Another thread can push as soon as the inbox is in the table, so this frame is not
    // necessarily the first one the process receives.
    push(inbox, pushFrame(proto::kPushAttached));
}

void WindowDirectory::sessionEnded(const Session& session) {
    std::vector<std::pair<std::shared_ptr<Inbox>, proto::Writer>> replies;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_inboxes.find(session.process);
        // The process's inbox belongs to another session or does not exist. After a reconnect the
        // end of the older session must not remove the process's windows, so nothing happens; with
        // no inbox at all, just the windows registered by this session go.
        if (it == m_inboxes.end() || it->second->session != session.id) {
            if (it == m_inboxes.end())
                removeSessionWindowsLocked(session.id);
            return;
        }
        {
            std::lock_guard<std::mutex> w(it->second->write);
            it->second->alive = false;
        }
        m_inboxes.erase(it);
        uint32_t process = session.process;
        // Collected first, because removeLocked erases from m_windows and would invalidate the
        // iterator of a loop running over it.
        std::vector<uint64_t> gone;
        for (const auto& [hwnd, e] : m_windows)
            if (e.process == process)
                gone.push_back(hwnd);
        for (uint64_t hwnd : gone)
            removeLocked(hwnd);
        for (auto n = m_notifications.begin(); n != m_notifications.end();)
            n = n->second.process == process ? m_notifications.erase(n) : std::next(n);
        // Messages sent to the ended process are answered as failed (SendMessage gives 0).
        for (auto p = m_pending.begin(); p != m_pending.end();) {
            Pending& pending = p->second;
            if (pending.target == process && !pending.done) {
                // The service's own send is only marked as answered. sendAndWait still looks the
                // entry up by id and erases it itself; if it were erased here, that lookup would
                // make a new entry that is never done.
                if (pending.fromService) {
                    pending.done = true;
                    pending.status = winmsg::kInvalidWindowHandle;
                    ++p;
                    continue;
                }
                proto::Writer w = pushFrame(proto::kPushReply);
                w.u64(pending.token).u32(winmsg::kInvalidWindowHandle).u64(0);
                // Replies are queued here and pushed after m_lock is released. If the process had
                // sent to itself, its inbox is already out of the table, so this is null and push
                // drops the frame.
                replies.emplace_back(inboxOf(pending.sender), std::move(w));
                p = m_pending.erase(p);
            } else if (!pending.fromService && pending.sender == process) {
                // The sender is gone, so nobody waits for the answer; a later reply to this id
                // finds no entry and is ignored.
                p = m_pending.erase(p);
            } else {
                ++p;
            }
        }
    }
    m_answered.notify_all();
    for (auto& [inbox, frame] : replies)
        push(inbox, frame);
}

// Blocks follow one another and are not given back: if the first starts at 0x20000, the next
// starts at 0x20100.
std::pair<uint64_t, uint32_t> WindowDirectory::allocateHandles(uint32_t) {
    std::lock_guard<std::mutex> g(m_lock);
    uint64_t first = m_nextHandle;
    m_nextHandle += kHandleBlock;
    return {first, kHandleBlock};
}

uint32_t WindowDirectory::add(const WindowEntry& entry) {
    if (entry.hwnd == 0)
        return win::kInvalidParameter;
    std::lock_guard<std::mutex> g(m_lock);
    if (m_windows.count(entry.hwnd)) {
        // Only the process that registered a handle may register it again.
        if (m_windows[entry.hwnd].process != entry.process)
            return win::kAccessDenied;
        // Registering a handle again starts afresh: its old place in the order, its notifications
        // and its foreground mark go with the old entry.
        removeLocked(entry.hwnd);
    }
    // Must come before placeLocked, which reads the entry's parent and styles to find its place.
    m_windows[entry.hwnd] = entry;
    // New top-level windows come to the front of their band; new children go behind their
    // siblings (creation order).
    placeLocked(entry.hwnd, entry.parent == 0 ? winmsg::kHwndTop : winmsg::kHwndBottom);
    return win::kSuccess;
}

uint32_t WindowDirectory::update(uint32_t process, uint64_t hwnd, uint32_t style, uint32_t exStyle,
                                 const std::string& caption) {
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t error;
    WindowEntry* w = ownedLocked(process, hwnd, &error);
    if (!w)
        return error;
    // Compared before exStyle is overwritten. A top-level window that changes band must also move
    // in m_order, or a window that lost topmost would stay among the topmost ones; other style
    // changes leave the order alone.
    bool topmostChanged = w->topmost() != ((exStyle & winmsg::kStyleTopmost) != 0);
    w->style = style;
    w->exStyle = exStyle;
    w->caption = caption;
    if (topmostChanged && w->parent == 0)
        placeLocked(hwnd, winmsg::kHwndTop);
    return win::kSuccess;
}

uint32_t WindowDirectory::place(uint32_t process, uint64_t hwnd, int32_t left, int32_t top, int32_t right,
                                int32_t bottom) {
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t error;
    WindowEntry* w = ownedLocked(process, hwnd, &error);
    if (!w)
        return error;
    w->left = left;
    w->top = top;
    w->right = right;
    w->bottom = bottom;
    return win::kSuccess;
}

// The caller holds m_lock, and the pointer is good only while it does and the window is not
// removed. `*error` is set only when null is returned.
WindowEntry* WindowDirectory::ownedLocked(uint32_t process, uint64_t hwnd, uint32_t* error) {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) {
        *error = winmsg::kInvalidWindowHandle;
        return nullptr;
    }
    if (it->second.process != process) {
        *error = win::kAccessDenied;
        return nullptr;
    }
    return &it->second;
}

// A handle that is unknown or belongs to another process is ignored without an error.
void WindowDirectory::remove(uint32_t process, uint64_t hwnd) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_windows.find(hwnd);
    if (it != m_windows.end() && it->second.process == process)
        removeLocked(hwnd);
    for (auto n = m_notifications.lower_bound(hwnd); n != m_notifications.end() && n->first == hwnd;)
        n = n->second.process == process ? m_notifications.erase(n) : std::next(n);
}

void WindowDirectory::removeSessionWindowsLocked(uint64_t session) {
    std::vector<uint64_t> gone;
    for (const auto& [hwnd, e] : m_windows)
        if (e.session == session)
            gone.push_back(hwnd);
    for (uint64_t hwnd : gone)
        removeLocked(hwnd);
}

// m_windows and m_order must hold the same handles, since find, list and notificationTargets look
// up ordered handles with at(), which throws on a missing one. Child windows are not removed with
// their parent; they keep its handle as their parent.
void WindowDirectory::removeLocked(uint64_t hwnd) {
    m_windows.erase(hwnd);
    m_order.remove(hwnd);
    m_notifications.erase(hwnd);
    if (m_foreground == hwnd)
        m_foreground = 0;
}

// Moves `hwnd` among its siblings: HWND_TOP (front of its band), HWND_BOTTOM (back; loses
// topmost), HWND_TOPMOST / HWND_NOTOPMOST (front of that band), or right behind a sibling.
void WindowDirectory::placeLocked(uint64_t hwnd, uint64_t insertAfter) {
    // The handle must be registered: operator[] would otherwise create an empty entry.
    WindowEntry& e = m_windows[hwnd];
    m_order.remove(hwnd);
    if (insertAfter == winmsg::kHwndTopmost && e.parent == 0)
        e.exStyle |= winmsg::kStyleTopmost;
    else if (insertAfter == winmsg::kHwndNoTopmost || insertAfter == winmsg::kHwndBottom)
        e.exStyle &= ~winmsg::kStyleTopmost;
    // m_order holds the windows of all parents in one list, and only the order among siblings
    // counts. The end of the list is therefore behind each sibling, and the topmost bit was
    // cleared above so that the bands stay in order.
    if (insertAfter == winmsg::kHwndBottom) {
        m_order.push_back(hwnd);
        return;
    }
    if (insertAfter != winmsg::kHwndTop && insertAfter != winmsg::kHwndTopmost &&
        insertAfter != winmsg::kHwndNoTopmost) {
        auto after = std::find(m_order.begin(), m_order.end(), insertAfter);
        auto a = m_windows.find(insertAfter);
        // A sibling counts only with the same parent and in the same band. Otherwise, as when
        // `insertAfter` is unknown or the window itself, the window goes to the front of its band
        // below.
        if (after != m_order.end() && a != m_windows.end() && a->second.parent == e.parent &&
            a->second.topmost() == e.topmost()) {
            m_order.insert(std::next(after), hwnd);
            return;
        }
    }
    // Front of the band: before the first sibling that is not topmost (or, for a topmost
    // window, before the first sibling).
    for (auto it = m_order.begin(); it != m_order.end(); ++it) {
        const WindowEntry& s = m_windows[*it];
        // With siblings T (topmost), A and B in this order, a normal window skips T and lands
        // before A, while a topmost one lands before T. If T is the only sibling, a normal window
        // goes to the end.
        if (s.parent == e.parent && (e.topmost() || !s.topmost())) {
            m_order.insert(it, hwnd);
            return;
        }
    }
    m_order.push_back(hwnd);
}

uint64_t WindowDirectory::find(uint64_t parent, uint64_t after, const std::optional<std::string>& className,
                               const std::optional<std::string>& caption) const {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_order.begin();
    // Passing the last result as `after` walks through the matches one by one. If that window has
    // been removed meanwhile the search ends with 0, as its place is no longer known.
    if (after != 0) {
        it = std::find(m_order.begin(), m_order.end(), after);
        if (it == m_order.end())
            return 0;
        ++it;
    }
    for (; it != m_order.end(); ++it) {
        const WindowEntry& e = m_windows.at(*it);
        if (e.parent != parent)
            continue;
        // Class names match without regard to case, captions only exactly; a filter that is not
        // set matches everything.
        if (className && !sameClass(*className, e.className))
            continue;
        if (caption && *caption != e.caption)
            continue;
        return e.hwnd;
    }
    return 0;
}

std::vector<WindowEntry> WindowDirectory::list(uint64_t parent, bool allLevels) const {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<WindowEntry> out;
    // Copies come out front to back, so the first entry is the frontmost one.
    for (uint64_t hwnd : m_order) {
        const WindowEntry& e = m_windows.at(hwnd);
        if (allLevels || e.parent == parent)
            out.push_back(e);
    }
    return out;
}

std::optional<WindowEntry> WindowDirectory::info(uint64_t hwnd) const {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end())
        return std::nullopt;
    return it->second;
}

// A name of 64 characters passes and one of 65 does not. The explicit length 3 makes the zero byte
// part of the forbidden set.
uint32_t WindowDirectory::setEndpoint(uint32_t process, const std::string& name) {
    // Only a plain file name: a sender joins it with the run/ folder, so no process can point
    // others at a path elsewhere.
    if (name.empty() || name.size() > 64 || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return win::kInvalidParameter;
    std::lock_guard<std::mutex> g(m_lock);
    auto inbox = inboxOf(process);
    if (!inbox)
        return win::kAccessDenied;
    // The name lives in the inbox, so the process must attach first, and must set it again after a
    // reconnect, which makes a new inbox.
    inbox->endpoint = name;
    return win::kSuccess;
}

std::optional<WindowDirectory::Route> WindowDirectory::route(uint64_t hwnd) const {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end())
        return std::nullopt;
    Route r;
    r.process = it->second.process;
    r.thread = it->second.thread;
    // Without an inbox the route still names the process and thread, but its endpoint is not
    // filled in.
    if (auto inbox = inboxOf(r.process))
        r.endpoint = inbox->endpoint;
    return r;
}

uint32_t WindowDirectory::setPos(uint64_t hwnd, uint64_t insertAfter) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_windows.count(hwnd))
        return winmsg::kInvalidWindowHandle;
    placeLocked(hwnd, insertAfter);
    return win::kSuccess;
}

uint32_t WindowDirectory::setForeground(uint64_t hwnd) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end())
        return winmsg::kInvalidWindowHandle;
    // The foreground window is the top-level window that holds `hwnd`.
    while (it->second.parent != 0) {
        auto p = m_windows.find(it->second.parent);
        if (p == m_windows.end())
            break;
        it = p;
    }
    m_foreground = it->first;
    // Front of its own band only: a normal window in the foreground stays behind topmost siblings.
    placeLocked(it->first, winmsg::kHwndTop);
    return win::kSuccess;
}

uint64_t WindowDirectory::foreground() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_foreground;
}

void WindowDirectory::setServicePoster(std::function<bool(uint64_t, uint32_t, uint64_t, uint64_t)> poster) {
    // post reads this without m_lock, so it must be set before other threads post.
    m_servicePoster = std::move(poster);
}

uint32_t WindowDirectory::post(uint64_t hwnd, uint32_t thread, uint32_t msg, uint64_t wParam,
                               uint64_t lParam) {
    std::shared_ptr<Inbox> inbox;
    bool serviceWindow = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (hwnd != 0) {
            auto it = m_windows.find(hwnd);
            if (it == m_windows.end())
                return winmsg::kInvalidWindowHandle;
            // Process 0 and session 0 mark a window of the service itself, which is served by the
            // poster instead of an inbox.
            serviceWindow = it->second.process == 0 && it->second.session == 0;
            inbox = inboxOf(it->second.process);
            thread = it->second.thread;
        } else {
            // A thread message has no window, so the inbox is found through the process that the
            // thread belongs to.
            inbox = inboxOf(processOfThread(thread));
        }
    }
    // Called after m_lock is released, so the poster may call back into this class.
    if (serviceWindow && m_servicePoster)
        return m_servicePoster(hwnd, msg, wParam, lParam) ? win::kSuccess : winmsg::kInvalidWindowHandle;
    if (!inbox)
        return hwnd ? winmsg::kInvalidWindowHandle : winmsg::kInvalidThreadId;
    proto::Writer w = pushFrame(proto::kPushPost);
    w.u64(hwnd).u32(thread).u32(msg).u64(wParam).u64(lParam);
    if (!push(inbox, w))
        return hwnd ? winmsg::kInvalidWindowHandle : winmsg::kInvalidThreadId;
    // Success means that the frame was written to the inbox, not that the message was handled.
    return win::kSuccess;
}

void WindowDirectory::send(uint32_t fromProcess, uint64_t token, uint64_t hwnd, uint32_t msg, uint64_t wParam,
                           uint64_t lParam, const std::string& data) {
    std::shared_ptr<Inbox> target, sender;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sender = inboxOf(fromProcess);
        auto it = m_windows.find(hwnd);
        if (it != m_windows.end())
            target = inboxOf(it->second.process);
        if (target) {
            // The entry is made before the push, because the target may reply before push returns.
            // The target sees this id, while the sender's own token stays in the entry and goes
            // back to it with the reply.
            id = m_nextSend++;
            Pending& p = m_pending[id];
            p.target = it->second.process;
            p.sender = fromProcess;
            p.token = token;
        }
    }
    if (target) {
        proto::Writer w = pushFrame(proto::kPushSend);
        w.u64(id).u64(hwnd).u32(msg).u64(wParam).u64(lParam).bytes(data.data(), data.size());
        if (push(target, w))
            return;
        std::lock_guard<std::mutex> g(m_lock);
        m_pending.erase(id);
    }
    // No window, no inbox or a failed push: the sender is answered at once, so it does not wait
    // for a reply that cannot come.
    proto::Writer w = pushFrame(proto::kPushReply);
    w.u64(token).u32(winmsg::kInvalidWindowHandle).u64(0);
    push(sender, w);
}

void WindowDirectory::reply(uint32_t fromProcess, uint64_t sendId, uint32_t status, uint64_t result) {
    std::shared_ptr<Inbox> sender;
    proto::Writer w = pushFrame(proto::kPushReply);
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_pending.find(sendId);
        if (it == m_pending.end() || it->second.target != fromProcess)
            return; // late (the waiter gave up) or not this process's to answer
        Pending& p = it->second;
        if (p.fromService) {
            // The entry stays in the table with its answer for sendAndWait, which copies and
            // erases it.
            p.done = true;
            p.status = status;
            p.result = result;
            m_answered.notify_all();
            return;
        }
        sender = inboxOf(p.sender);
        w.u64(p.token).u32(status).u64(result);
        m_pending.erase(it);
    }
    push(sender, w);
}

// Blocks the calling thread until the answer, the deadline or the end of the target's session.
// `*result` is written only when true is returned.
bool WindowDirectory::sendAndWait(const WindowEntry& window, uint32_t msg, uint64_t wParam, uint64_t lParam,
                                  const std::string& data, uint64_t timeoutMs, uint64_t* result) {
    std::shared_ptr<Inbox> target;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_windows.count(window.hwnd))
            return false;
        target = inboxOf(window.process);
        if (!target)
            return false;
        id = m_nextSend++;
        Pending& p = m_pending[id];
        p.target = window.process;
        p.fromService = true;
    }
    proto::Writer w = pushFrame(proto::kPushSend);
    w.u64(id).u64(window.hwnd).u32(msg).u64(wParam).u64(lParam).bytes(data.data(), data.size());
    bool pushed = push(target, w);
    // The timeout is in machine time. If it converts to 20 ms of real time, 500 ms are waited; 3 s
    // stay 3 s.
    auto wait = std::max<std::chrono::nanoseconds>(m_clock().toReal(timeoutMs), kMinRealAnswerWait);
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock<std::mutex> lk(m_lock);
    // The answer may have come before the lock was taken. wait_until tests the condition before it
    // sleeps, so that answer is not missed.
    if (pushed)
        m_answered.wait_until(lk, deadline, [&] { return m_pending[id].done; });
    Pending p = m_pending[id];
    // Erased after a timeout too, so a late reply finds no entry.
    m_pending.erase(id);
    if (!p.done || p.status != win::kSuccess)
        return false;
    *result = p.result;
    return true;
}

uint32_t WindowDirectory::setNotification(uint32_t process, uint64_t hwnd, uint8_t kind, bool on,
                                          const std::string& classGuid) {
    std::lock_guard<std::mutex> g(m_lock);
    uint32_t error;
    if (!ownedLocked(process, hwnd, &error))
        return error;
    // A window can have several registrations, stored next to one another under its handle. The
    // same kind and class are kept once, and removing one that does not exist succeeds.
    for (auto n = m_notifications.lower_bound(hwnd); n != m_notifications.end() && n->first == hwnd; ++n) {
        if (n->second.kind == kind && n->second.classGuid == classGuid) {
            if (!on)
                m_notifications.erase(n);
            return win::kSuccess;
        }
    }
    if (on)
        m_notifications.emplace(hwnd, Notification{process, kind, classGuid});
    return win::kSuccess;
}

std::vector<WindowEntry> WindowDirectory::notificationTargets(uint8_t kind,
                                                              const std::string& classGuid) const {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<WindowEntry> out;
    for (uint64_t hwnd : m_order) {
        for (auto n = m_notifications.lower_bound(hwnd); n != m_notifications.end() && n->first == hwnd;
             ++n) {
            const Notification& r = n->second;
            // The class counts only for device interface notifications, where a registration with
            // an empty class takes each class. The text is compared exactly, so both sides must
            // write the GUID alike.
            if (r.kind == kind &&
                (kind != proto::kNotifyDeviceInterface || r.classGuid.empty() || r.classGuid == classGuid)) {
                out.push_back(m_windows.at(hwnd));
                // A window with several matching registrations is listed once.
                break;
            }
        }
    }
    return out;
}

} // namespace qmsim
