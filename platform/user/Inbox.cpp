/*
 * Keeps the process's connection to the machine service, over which posted and sent window
 * messages arrive from other processes and answers travel back. A link is attached once per
 * machine generation and gets its own reader thread; threads waiting with shared windows read it
 * too, and both pass each frame to handleFrame under the link's read lock. An outgoing send is
 * entered in m_waiting under a token, and the reply push that carries this token completes it. The
 * kernel lock guards m_waiting, while m_lock guards the choice of link.
 */
#include "user/Inbox.h"

#include "kernel/Clock.h"
#include "kernel/KernelObject.h"
#include "kernel/MachineContext.h"
#include "kernel/ServiceClient.h"
#include "kernel/ThreadState.h"
#include "user/DirectChannel.h"
#include "user/Dispatch.h"
#include "user/WindowTable.h"

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qmplat {

using namespace qmsim;

Inbox& Inbox::instance() {
    static auto* inbox = new Inbox; // the reader thread may outlive static destruction
    return *inbox;
}

// Hands out a shared reference, so the link stays alive for the caller even if ensure replaces it
// meanwhile.
std::shared_ptr<Inbox::Link> Inbox::link() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_link;
}

bool Inbox::ensure() {
    unsigned generation = machineGeneration();
    std::unique_lock<std::mutex> lk(m_lock);
    if (m_link && m_link->generation == generation && !m_link->dead) {
        // Another thread may be attaching right now: wait for its answer rather than fail.
        auto link = m_link;
        // The wait releases m_lock, which the reader thread needs to mark the link attached or
        // dead.
        m_attached.wait_for(lk, std::chrono::seconds(10), [&] { return link->attached || link->dead; });
        return link->attached && !link->dead;
    }
    // A connection that could not be opened is not tried again until the machine generation
    // changes.
    if (m_failed && m_failedGeneration == generation)
        return false;
    // Only shut down here: the reader thread wakes from its poll and closes the descriptor itself
    // once nobody uses it. The write lock keeps it from doing so between the check and the call.
    if (m_link) { // a link of an earlier machine, or one the service closed
        std::lock_guard<std::mutex> g(m_link->write);
        if (m_link->fd >= 0)
            ::shutdown(m_link->fd, SHUT_RDWR);
    }
    m_link.reset();
    int fd = openServiceConnection();
    if (fd < 0) {
        m_failed = true;
        m_failedGeneration = generation;
        return false;
    }
    auto link = std::make_shared<Link>();
    link->fd = fd;
    link->generation = generation;
    m_link = link;
    proto::Writer w;
    w.u16(static_cast<uint16_t>(proto::Family::Windows)).u16(proto::kWinAttach).u8(proto::kNoReply);
    // No reader thread exists yet, so on failure the descriptor is closed right here.
    if (!proto::writeFrame(fd, w.data())) {
        m_link.reset();
        ::close(fd);
        return false;
    }
    std::thread([this, link] { readLoop(link); }).detach();
    // The service answers the attach with a push before it pushes anything else.
    m_attached.wait_for(lk, std::chrono::seconds(10), [&] { return link->attached || link->dead; });
    bool attached = link->attached && !link->dead;
    // std::mutex is not recursive, so m_lock is given up before other code runs that might come
    // back to this class.
    lk.unlock();
    if (attached)
        DirectChannel::instance().republish(); // a new inbox: the directory forgot the endpoint
    return attached;
}

// Does not attach by itself: without a live link it answers false. True means only that the frame
// was written; a send's answer comes later as a push. The write lock keeps frames of several
// threads from mixing and the descriptor from being closed meanwhile.
bool Inbox::request(uint16_t op, const std::string& body) {
    auto l = link();
    if (!l || l->dead)
        return false;
    proto::Writer w;
    w.u16(static_cast<uint16_t>(proto::Family::Windows)).u16(op).u8(proto::kNoReply);
    w.data() += body;
    std::lock_guard<std::mutex> g(l->write);
    return proto::writeFrame(l->fd, w.data());
}

// `id` is the one that came with the send push. The status is zero for success, and a failed write
// is ignored.
void Inbox::reply(uint64_t id, bool ok, LRESULT result) {
    proto::Writer body;
    body.u64(id).u32(ok ? 0 : ERROR_INVALID_WINDOW_HANDLE).u64(static_cast<uint64_t>(result));
    request(proto::kWinReply, body.data());
}

void Inbox::removeWindow(HWND hwnd) {
    proto::Writer body;
    body.u64(reinterpret_cast<uintptr_t>(hwnd));
    request(proto::kWinRemove, body.data());
}

bool Inbox::send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t deadline, LRESULT* result,
                 DWORD* error) {
    if (!ensure()) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    // Shared between this thread and m_waiting, so whoever completes the send may drop the map's
    // entry while this thread still reads the message.
    auto sent = std::make_shared<SentMessage>();
    uint64_t token;
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        // Entered before the request goes out, because the reply may be read by another thread
        // before this one starts to wait.
        token = m_nextToken++;
        m_waiting[token] = sent;
    }
    proto::Writer body;
    body.u64(token)
        .u64(reinterpret_cast<uintptr_t>(hwnd))
        .u32(msg)
        .u64(wParam)
        .u64(static_cast<uint64_t>(lParam));
    body.str("");
    if (!request(proto::kWinSend, body.data())) {
        std::lock_guard<std::mutex> g(kernelMutex());
        m_waiting.erase(token);
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    std::unique_lock<std::mutex> lk(kernelMutex());
    bool answered = awaitAnswer(lk, *sent, deadline);
    // After an answer the entry is already gone. After a timeout this removes it, so a late reply
    // finds no token and is dropped.
    m_waiting.erase(token);
    if (!answered) {
        *error = ERROR_TIMEOUT;
        return false;
    }
    // Set when the reply carried a non-zero status or when a link ended before the answer came.
    if (sent->failed) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    *result = sent->result;
    return true;
}

// False tells the caller to end the link. Kinds not known here are skipped and answered with true.
// Takes the kernel lock itself, so the caller must not hold it.
bool Inbox::handleFrame(const std::string& payload) {
    try {
        proto::Reader r(payload);
        uint16_t kind = r.u16();
        if (kind == proto::kPushAttached)
            return true; // the reader thread takes it before the link is shared
        if (kind == proto::kPushPost) {
            MSG m{};
            m.hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(r.u64()));
            // The thread counts only for a message without a window; otherwise the window's own
            // thread gets it.
            DWORD thread = r.u32();
            m.message = r.u32();
            m.wParam = r.u64();
            m.lParam = static_cast<LPARAM>(r.u64());
            m.time = static_cast<DWORD>(machineNowMs());
            {
                std::lock_guard<std::mutex> g(kernelMutex());
                std::shared_ptr<ThreadQueue> q;
                if (m.hwnd) {
                    // A window destroyed meanwhile gets nothing.
                    if (auto w = findWindow(m.hwnd))
                        q = ThreadQueue::find(w->thread);
                } else {
                    q = ThreadQueue::find(thread);
                }
                if (q)
                    q->post(m);
            }
            notifyKernel();
            return true;
        }
        if (kind == proto::kPushSend) {
            auto sent = std::make_shared<SentMessage>();
            sent->remoteId = r.u64();
            readSentMessage(r, *sent);
            // A send that cannot be delivered is refused at once, so its sender need not wait for
            // its deadline.
            if (!deliverSent(sent))
                reply(sent->remoteId, false, 0);
            return true;
        }
        if (kind == proto::kPushReply) {
            uint64_t token = r.u64();
            uint32_t status = r.u32();
            uint64_t result = r.u64();
            {
                std::lock_guard<std::mutex> g(kernelMutex());
                auto it = m_waiting.find(token);
                if (it != m_waiting.end()) {
                    it->second->done = true;
                    it->second->failed = status != 0;
                    it->second->result = static_cast<LRESULT>(result);
                    m_waiting.erase(it);
                }
            }
            notifyKernel();
        }
        return true;
    } catch (const proto::ProtocolError&) {
        return false; // a push this layer cannot read: the link is no longer trustworthy
    }
}

// Takes at most one frame; if more wait, the caller's next poll reports them again.
void Inbox::readAvailable(Link& link) {
    std::lock_guard<std::mutex> r(link.read);
    if (link.broken || link.fd < 0)
        return;
    pollfd p{link.fd, POLLIN, 0};
    // The caller polled without the read lock, so the frame may be gone by now, and readFrame
    // could then block while holding the lock.
    if (::poll(&p, 1, 0) <= 0)
        return; // the other reader took it
    std::string payload;
    if ((p.revents & POLLIN) == 0 || proto::readFrame(link.fd, &payload) != proto::FrameResult::Ok ||
        !handleFrame(payload)) {
        // Closed or unreadable: the reader thread ends the link.
        link.broken = true;
        ::shutdown(link.fd, SHUT_RDWR);
    }
}

// Called with the kernel lock held and returns with it held; it is released while polling and
// reading. True when `ready` held, false when the deadline passed first.
bool Inbox::waitReading(std::unique_lock<std::mutex>& lk, uint64_t deadline,
                        const std::function<bool()>& ready) {
    const int waker = threadKernelWaker();
    // Only a thread with a window other processes can send to gains from reading the inbox and
    // the direct connections.
    bool shared = false;
    for (const auto& w : windowsOfThread(currentThreadId()))
        shared = shared || w->shared;
    if (!shared || waker < 0)
        return waitKernelUntil(lk, deadline, ready);
    std::shared_ptr<Link> l;
    {
        std::lock_guard<std::mutex> g(m_pollLock);
        // Set only once the attach push has been read, so a waiting thread cannot take that push
        // from the reader thread.
        l = m_pollable;
    }
    if (l && l->generation != machineGeneration())
        l.reset();
    DirectChannel& direct = DirectChannel::instance();
    DirectPollSet set;
    // Ends this waiter's turn on every way out. Declared after `set`, so it is destroyed while the
    // set still exists.
    struct Release {
        DirectChannel& direct;
        DirectPollSet& set;
        ~Release() { direct.release(set); }
    } release{direct, set};
    std::vector<pollfd> fds;
    for (;;) {
        // Tested before the deadline, so something that became ready just in time still counts.
        if (ready())
            return true;
        uint64_t now = machineNowMs();
        if (deadline != kNoDeadline && now >= deadline)
            return false;
        int timeoutMs = pollTimeoutMs(deadline, now);
        // Registered before the kernel lock is released: a change made between the unlock and the
        // poll then wakes the poll instead of being missed.
        addKernelWaker(waker);
        lk.unlock();
        {
            std::shared_lock<std::shared_mutex> use;
            fds.clear();
            fds.push_back({waker, POLLIN, 0});
            bool inbox = false;
            if (l && !l->broken) {
                // Held during the poll and the read. The reader thread needs this lock exclusively
                // to close the descriptor, so it stays valid; the state is checked again because
                // the link may have ended before the lock was obtained.
                use = std::shared_lock<std::shared_mutex>(l->use);
                if (l->fd >= 0 && !l->broken) {
                    fds.push_back({l->fd, POLLIN, 0});
                    inbox = true;
                } else {
                    l->broken = true;
                }
            }
            set.peers.clear();
            direct.collect(set, fds);
            if (::poll(fds.data(), fds.size(), timeoutMs) > 0) {
                // Entry 0 is the waker, and entry 1 is the inbox only if it was added this round;
                // otherwise a peer may stand there.
                if (inbox && fds[1].revents != 0)
                    readAvailable(*l);
                direct.readPolled(set, fds.data());
            }
        }
        // Removed before draining, so no new wake-up is left behind to end the next poll early.
        // None is lost, as `ready` is tested again under the lock.
        removeKernelWaker(waker);
        drainKernelWaker(waker);
        lk.lock();
    }
}

void Inbox::readLoop(std::shared_ptr<Link> link) {
    std::string payload;
    for (;;) {
        // Waits without the read lock, so that waiting threads can read the link meanwhile.
        pollfd p{link->fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR)
            break;
        std::lock_guard<std::mutex> r(link->read);
        if (link->broken)
            break;
        pollfd q{link->fd, POLLIN, 0};
        if (::poll(&q, 1, 0) <= 0)
            continue; // a waiting thread read it
        if (proto::readFrame(link->fd, &payload) != proto::FrameResult::Ok)
            break;
        // The size is checked first because a short payload would make the reader throw outside
        // handleFrame's handler.
        if (payload.size() >= 2 && proto::Reader(payload).u16() == proto::kPushAttached) {
            std::lock_guard<std::mutex> g(m_lock);
            link->attached = true;
            {
                std::lock_guard<std::mutex> pg(m_pollLock);
                m_pollable = link;
            }
            m_attached.notify_all();
            continue;
        }
        if (!handleFrame(payload))
            break;
    }
    link->broken = true;
    {
        std::lock_guard<std::mutex> pg(m_pollLock);
        // By now a newer link may have taken the place, and that one must stay.
        if (m_pollable == link)
            m_pollable.reset();
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        link->dead = true;
        m_attached.notify_all();
    }
    // Our sends waiting on this link will never be answered now.
    {
        std::lock_guard<std::mutex> g(kernelMutex());
        for (auto& [token, sent] : m_waiting) {
            sent->done = true;
            sent->failed = true;
        }
        m_waiting.clear();
    }
    notifyKernel();
    ::shutdown(link->fd, SHUT_RDWR); // wakes the threads polling it
    // Waits until no thread polls the descriptor. The shutdown has to come first, or this could
    // last as long as their polls. The write lock keeps out requests, and -1 then tells later
    // users that the descriptor is gone.
    std::unique_lock<std::shared_mutex> use(link->use);
    std::lock_guard<std::mutex> g(link->write);
    ::close(link->fd);
    link->fd = -1;
}

} // namespace qmplat
