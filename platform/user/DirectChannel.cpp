#include "user/DirectChannel.h"

#include "kernel/Clock.h"
#include "kernel/KernelObject.h"
#include "kernel/MachineContext.h"
#include "kernel/ServiceClient.h"
#include "kernel/ThreadState.h"
#include "user/Dispatch.h"
#include "user/ThreadQueue.h"
#include "user/WindowTable.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace qmplat {

using namespace qmsim;

namespace {

// Connections one endpoint keeps at most; more are refused at once.
constexpr size_t kMaxPeers = 256;
// A peer that does not take an answer for this long is dropped, so it cannot stall a window's
// thread.
constexpr int kPeerWriteSeconds = 2;
// While a waiting thread reads the connections, the background thread looks again this often
// (real ms) whether one still does.
constexpr int kAsideMs = 20;
constexpr size_t kMaxRoutes = 4096;
// A sender polls its connection this long (real µs) before it sleeps: an owner that is waiting
// for messages answers within it, and the sleep and wake-up would cost more than the answer.
constexpr unsigned kReplySpinMicros = 30;

bool peerCredentials(int fd, ucred* out) {
    socklen_t len = sizeof *out;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, out, &len) == 0 && len == sizeof *out;
}

void dropPeer(DirectPeer& peer) {
    if (!peer.dead.exchange(true))
        ::shutdown(peer.fd, SHUT_RDWR);
}

bool threadHasSharedWindow() {
    for (const auto& w : windowsOfThread(currentThreadId()))
        if (w->shared)
            return true;
    return false;
}

// Handles one frame a peer sent; false when the peer broke the protocol.
bool handlePeerFrame(const std::shared_ptr<DirectPeer>& peer, const std::string& payload) {
    try {
        proto::Reader r(payload);
        uint16_t kind = r.u16();
        if (!peer->greeted) {
            if (kind != proto::kDirectHello)
                return false;
            uint32_t magic = r.u32();
            uint16_t version = r.u16();
            uint32_t pid = r.u32();
            r.end();
            // The pid said must be the one the socket was connected by.
            if (magic != proto::kDirectMagic || version != proto::kDirectVersion ||
                pid != static_cast<uint32_t>(peer->pid))
                return false;
            peer->greeted = true;
            return true;
        }
        if (kind != proto::kDirectSend)
            return false;
        auto sent = std::make_shared<SentMessage>();
        sent->peerSeq = r.u64();
        readSentMessage(r, *sent);
        r.end();
        sent->peer = peer;
        if (!deliverSent(sent))
            DirectChannel::instance().reply(peer, sent->peerSeq, false, 0); // a window that is gone
        return true;
    } catch (const proto::ProtocolError&) {
        return false;
    }
}

// Takes what the peer sent without blocking and handles every complete frame. A peer that
// hangs up, sends an oversized or malformed frame is dropped; the others go on.
void readPeer(const std::shared_ptr<DirectPeer>& peer) {
    std::lock_guard<std::mutex> r(peer->read);
    if (peer->dead)
        return;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(peer->fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) {
            dropPeer(*peer);
            return;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                dropPeer(*peer);
            return;
        }
        std::string& buf = peer->buffer;
        buf.append(chunk, static_cast<size_t>(n));
        size_t at = 0;
        while (buf.size() - at >= 4) {
            auto b = reinterpret_cast<const uint8_t*>(buf.data() + at);
            uint32_t size = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
            if (size > proto::kMaxPayload) {
                dropPeer(*peer);
                return;
            }
            if (buf.size() - at - 4 < size)
                break;
            std::string payload = buf.substr(at + 4, size);
            at += 4 + size;
            if (!handlePeerFrame(peer, payload)) {
                dropPeer(*peer);
                return;
            }
        }
        buf.erase(0, at);
        if (static_cast<size_t>(n) < sizeof chunk)
            return;
    }
}

} // namespace

DirectPeer::~DirectPeer() {
    if (fd >= 0)
        ::close(fd);
}

struct DirectEndpoint {
    unsigned generation = 0;
    std::string name;
    std::string path;
    int listener = -1;
    int control = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::mutex lock; // peers
    std::vector<std::shared_ptr<DirectPeer>> peers;
    std::atomic<int> pollers{0};         // waiting threads reading the peers
    std::atomic<bool> bgWatching{false}; // the background thread polls the peers too
    std::atomic<bool> closing{false};

    ~DirectEndpoint() {
        if (listener >= 0)
            ::close(listener);
        if (control >= 0)
            ::close(control);
    }
    void signal() const {
        uint64_t one = 1;
        (void)!::write(control, &one, sizeof one);
    }
    void accept() {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ucred cred{};
        // Only processes of this user take part in the machine.
        if (!peerCredentials(fd, &cred) || cred.uid != ::getuid()) {
            ::close(fd);
            return;
        }
        timeval tv{kPeerWriteSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        auto peer = std::make_shared<DirectPeer>();
        peer->fd = fd;
        peer->pid = cred.pid;
        {
            std::lock_guard<std::mutex> g(lock);
            peers.erase(
                std::remove_if(peers.begin(), peers.end(), [](const auto& p) { return p->dead.load(); }),
                peers.end());
            if (peers.size() >= kMaxPeers) {
                // Connections that never said hello give way to a new one; without any, the
                // new one is refused (the peer closes its socket).
                auto silent =
                    std::find_if(peers.begin(), peers.end(), [](const auto& p) { return !p->greeted; });
                if (silent == peers.end())
                    return;
                dropPeer(**silent);
                peers.erase(silent);
            }
            peers.push_back(peer);
        }
        notifyKernel(); // waiting threads reading the peers take the new one in
    }
    // The background thread: accepts, and reads the peers while no waiting thread does.
    void run() {
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<DirectPeer>> polled;
        while (!closing) {
            fds.clear();
            polled.clear();
            fds.push_back({listener, POLLIN, 0});
            fds.push_back({control, POLLIN, 0});
            bgWatching = true;
            bool watch = pollers.load() == 0;
            if (!watch)
                bgWatching = false;
            {
                std::lock_guard<std::mutex> g(lock);
                peers.erase(
                    std::remove_if(peers.begin(), peers.end(), [](const auto& p) { return p->dead.load(); }),
                    peers.end());
                if (watch)
                    for (const auto& p : peers) {
                        polled.push_back(p);
                        fds.push_back({p->fd, POLLIN, 0});
                    }
            }
            int n = ::poll(fds.data(), fds.size(), watch ? -1 : kAsideMs);
            if (closing)
                break;
            if (n <= 0)
                continue;
            if (fds[1].revents) {
                uint64_t count;
                while (::read(control, &count, sizeof count) > 0) {
                }
            }
            if (fds[0].revents & POLLIN)
                accept();
            for (size_t i = 0; i < polled.size(); ++i)
                if (fds[i + 2].revents)
                    readPeer(polled[i]);
        }
        bgWatching = false;
        std::vector<std::shared_ptr<DirectPeer>> gone;
        {
            std::lock_guard<std::mutex> g(lock);
            gone.swap(peers);
        }
        for (auto& p : gone)
            dropPeer(*p);
        ::unlink(path.c_str());
    }
};

namespace {

// The endpoint's file, removed when the process exits normally.
std::mutex g_exitLock;
std::string g_exitPath;

void unlinkAtExit() {
    std::unique_lock<std::mutex> g(g_exitLock, std::try_to_lock);
    if (g.owns_lock() && !g_exitPath.empty())
        ::unlink(g_exitPath.c_str());
}

std::string endpointFileName() {
    std::random_device rd;
    char name[64];
    std::snprintf(name, sizeof name, "w%d-%08x.sock", static_cast<int>(::getpid()), rd());
    return name;
}

// A sending thread's connection to another process's endpoint.
struct OutLink {
    int fd = -1;
    uint64_t nextSeq = 0;
    bool broken = false;
    // Sends of this thread on this link still waiting (nested sends share the link), and the
    // answers that came for one while another was being waited for.
    std::vector<uint64_t> awaiting;
    std::map<uint64_t, std::pair<uint32_t, uint64_t>> arrived;
    std::string payload;
    ~OutLink() {
        if (fd >= 0)
            ::close(fd);
    }
};

struct OutLinks {
    unsigned generation = 0;
    std::map<std::pair<uint32_t, std::string>, std::shared_ptr<OutLink>> links;
};

OutLinks& threadLinks() {
    thread_local OutLinks links;
    return links;
}

// Connects to a process's endpoint and checks that the process listening there is the one the
// directory named (a file left by an ended process, or another process's socket, is not used).
std::shared_ptr<OutLink> connectTo(uint32_t process, const std::string& endpoint) {
    std::string path = (currentMachine().runDir() / endpoint).string();
    int fd = proto::connectUnix(path);
    if (fd < 0)
        return nullptr;
    auto link = std::make_shared<OutLink>();
    link->fd = fd;
    ucred cred{};
    if (!peerCredentials(fd, &cred) || static_cast<uint32_t>(cred.pid) != process || cred.uid != ::getuid())
        return nullptr;
    proto::Writer hello;
    hello.u16(proto::kDirectHello)
        .u32(proto::kDirectMagic)
        .u16(proto::kDirectVersion)
        .u32(static_cast<uint32_t>(::getpid()));
    if (!proto::writeFrame(fd, hello.data()))
        return nullptr;
    return link;
}

} // namespace

DirectChannel& DirectChannel::instance() {
    static auto* channel = new DirectChannel; // the background thread may outlive static destruction
    return *channel;
}

std::shared_ptr<DirectEndpoint> DirectChannel::current() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_endpoint && m_endpoint->generation == machineGeneration() && !m_endpoint->closing)
        return m_endpoint;
    return nullptr;
}

std::string DirectChannel::endpointName() {
    auto ep = current();
    return ep ? ep->name : std::string();
}

void DirectChannel::ensureEndpoint() {
    unsigned generation = machineGeneration();
    std::lock_guard<std::mutex> g(m_lock);
    if (m_endpoint && m_endpoint->generation == generation)
        return;
    if (m_endpoint) { // of an earlier machine: its thread removes it
        m_endpoint->closing = true;
        m_endpoint->signal();
        m_endpoint.reset();
    }
    auto ep = std::make_shared<DirectEndpoint>();
    ep->generation = generation;
    m_endpoint = ep; // also when it fails below, so that this machine does not try again
    if (ep->control < 0)
        return;
    ep->name = endpointFileName();
    ep->path = (currentMachine().runDir() / ep->name).string();
    ep->listener = proto::listenUnix(ep->path);
    if (ep->listener < 0 && errno == EADDRINUSE) { // a file an ended process left with this name
        ::unlink(ep->path.c_str());
        ep->listener = proto::listenUnix(ep->path);
    }
    if (ep->listener < 0)
        return;
    proto::Writer body;
    body.str(ep->name);
    if (callService(proto::Family::Windows, proto::kWinSetEndpoint, body, nullptr) != ERROR_SUCCESS) {
        ::unlink(ep->path.c_str());
        ::close(ep->listener);
        ep->listener = -1;
        return;
    }
    {
        std::lock_guard<std::mutex> x(g_exitLock);
        static bool registered = std::atexit(unlinkAtExit) == 0;
        (void)registered;
        g_exitPath = ep->path;
    }
    std::thread([ep] { ep->run(); }).detach();
}

void DirectChannel::republish() {
    auto ep = current();
    if (!ep || ep->listener < 0)
        return;
    proto::Writer body;
    body.str(ep->name);
    callService(proto::Family::Windows, proto::kWinSetEndpoint, body, nullptr);
}

DirectChannel::Lookup DirectChannel::lookup(uint64_t hwnd, Route* route) {
    unsigned generation = machineGeneration();
    {
        std::lock_guard<std::mutex> g(m_routeLock);
        if (m_routeGeneration != generation) {
            m_routes.clear();
            m_routeGeneration = generation;
        }
        auto it = m_routes.find(hwnd);
        if (it != m_routes.end()) {
            *route = it->second;
            return Lookup::Found;
        }
    }
    proto::Writer body;
    body.u64(hwnd);
    std::string response;
    uint32_t status = callService(proto::Family::Windows, proto::kWinRoute, body, &response);
    if (status == ERROR_INVALID_WINDOW_HANDLE)
        return Lookup::Unknown;
    if (status != ERROR_SUCCESS)
        return Lookup::NoService;
    try {
        proto::Reader r(response);
        route->process = r.u32();
        r.u32(); // the window's thread
        route->endpoint = r.str();
    } catch (const proto::ProtocolError&) {
        return Lookup::NoService;
    }
    if (!route->endpoint.empty()) {
        std::lock_guard<std::mutex> g(m_routeLock);
        if (m_routeGeneration == generation) {
            if (m_routes.size() >= kMaxRoutes)
                m_routes.clear();
            m_routes[hwnd] = *route;
        }
    }
    return Lookup::Found;
}

void DirectChannel::forget(uint64_t hwnd) {
    std::lock_guard<std::mutex> g(m_routeLock);
    m_routes.erase(hwnd);
}

DirectChannel::SendResult DirectChannel::send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                              uint64_t deadline, LRESULT* result, DWORD* error) {
    uint64_t key = reinterpret_cast<uintptr_t>(hwnd);
    Route route;
    switch (lookup(key, &route)) {
    case Lookup::Unknown:
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return SendResult::Failed;
    case Lookup::NoService:
        return SendResult::Unavailable;
    case Lookup::Found:
        break;
    }
    if (route.endpoint.empty() || route.process == static_cast<uint32_t>(::getpid()))
        return SendResult::Unavailable;

    OutLinks& links = threadLinks();
    if (links.generation != machineGeneration()) {
        links.links.clear(); // connections of an earlier machine
        links.generation = machineGeneration();
    }
    auto linkKey = std::make_pair(route.process, route.endpoint);
    auto& slot = links.links[linkKey];
    if (slot && slot->broken)
        slot.reset();
    if (!slot)
        slot = connectTo(route.process, route.endpoint);
    std::shared_ptr<OutLink> link = slot;
    if (!link) {
        links.links.erase(linkKey);
        forget(key);
        return SendResult::Unavailable;
    }
    uint64_t seq = ++link->nextSeq;
    proto::Writer frame;
    frame.u16(proto::kDirectSend)
        .u64(seq)
        .u64(key)
        .u32(msg)
        .u64(wParam)
        .u64(static_cast<uint64_t>(lParam))
        .str("");
    if (!proto::writeFrame(link->fd, frame.data())) {
        // The process is gone or dropped us: the service answers for its windows.
        link->broken = true;
        links.links.erase(linkKey);
        forget(key);
        return SendResult::Unavailable;
    }
    link->awaiting.push_back(seq);

    const int waker = threadKernelWaker();
    auto me = ThreadQueue::current();
    std::unique_lock<std::mutex> lk(kernelMutex());
    bool shared = threadHasSharedWindow();
    DirectPollSet set;
    std::vector<pollfd> fds;
    enum { Waiting, Answered, Broken, TimedOut } state = Waiting;
    std::pair<uint32_t, uint64_t> answer{0, 0};
    bool spun = false;
    while (state == Waiting) {
        // An answer a nested send of this thread read for us.
        if (auto it = link->arrived.find(seq); it != link->arrived.end()) {
            answer = it->second;
            link->arrived.erase(it);
            state = Answered;
            break;
        }
        if (link->broken) {
            state = Broken;
            break;
        }
        if (me->hasSent()) {
            dispatchSentMessages(lk, *me);
            continue;
        }
        uint64_t now = machineNowMs();
        if (deadline != kNoDeadline && now >= deadline) {
            state = TimedOut;
            break;
        }
        int timeoutMs = pollTimeoutMs(deadline, now);
        addKernelWaker(waker);
        lk.unlock();
        if (!spun) {
            spun = true;
            proto::spinUntilReadable(link->fd, kReplySpinMicros);
        }
        fds.clear();
        fds.push_back({link->fd, POLLIN, 0});
        fds.push_back({waker, POLLIN, 0});
        set.peers.clear();
        if (shared)
            collect(set, fds);
        int n = ::poll(fds.data(), fds.size(), timeoutMs);
        if (n > 0 && fds[0].revents) {
            if (proto::readFrame(link->fd, &link->payload) != proto::FrameResult::Ok) {
                link->broken = true;
            } else {
                try {
                    proto::Reader r(link->payload);
                    if (r.u16() != proto::kDirectReply)
                        throw proto::ProtocolError("not a reply");
                    uint64_t got = r.u64();
                    uint32_t status = r.u32();
                    uint64_t value = r.u64();
                    r.end();
                    if (got == seq) {
                        answer = {status, value};
                        state = Answered;
                    } else if (std::find(link->awaiting.begin(), link->awaiting.end(), got) !=
                               link->awaiting.end()) {
                        link->arrived[got] = {status, value}; // for an outer send of this thread
                    } else if (got > link->nextSeq) {
                        throw proto::ProtocolError("answer to nothing sent");
                    }
                    // else the late answer of a send that timed out
                } catch (const proto::ProtocolError&) {
                    link->broken = true;
                }
            }
        }
        if (n > 0 && shared)
            readPolled(set, fds.data());
        removeKernelWaker(waker);
        drainKernelWaker(waker);
        lk.lock();
    }
    lk.unlock();
    release(set);
    link->awaiting.erase(std::remove(link->awaiting.begin(), link->awaiting.end(), seq),
                         link->awaiting.end());
    link->arrived.erase(seq);
    switch (state) {
    case Answered:
        if (answer.first != 0) {
            *error = ERROR_INVALID_WINDOW_HANDLE;
            return SendResult::Failed;
        }
        *result = static_cast<LRESULT>(answer.second);
        return SendResult::Done;
    case TimedOut:
        *error = ERROR_TIMEOUT;
        return SendResult::Failed;
    default:
        // The owner process ended (or broke the protocol) while we waited.
        {
            auto& now = threadLinks();
            auto it = now.links.find(linkKey);
            if (it != now.links.end() && it->second == link)
                now.links.erase(it);
        }
        forget(key);
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return SendResult::Failed;
    }
}

void DirectChannel::reply(const std::shared_ptr<DirectPeer>& peer, uint64_t seq, bool ok, LRESULT result) {
    if (!peer || peer->dead)
        return;
    proto::Writer w;
    w.u16(proto::kDirectReply)
        .u64(seq)
        .u32(ok ? 0 : ERROR_INVALID_WINDOW_HANDLE)
        .u64(static_cast<uint64_t>(result));
    std::lock_guard<std::mutex> g(peer->write);
    if (!proto::writeFrame(peer->fd, w.data()))
        dropPeer(*peer);
}

void DirectChannel::collect(DirectPollSet& set, std::vector<pollfd>& fds) {
    if (!set.endpoint) {
        auto ep = current();
        if (!ep || ep->listener < 0)
            return;
        set.endpoint = ep;
        ep->pollers.fetch_add(1);
        if (ep->bgWatching.load())
            ep->signal(); // it steps aside
    }
    auto& ep = set.endpoint;
    if (ep->closing)
        return;
    set.first = fds.size();
    std::lock_guard<std::mutex> g(ep->lock);
    for (const auto& p : ep->peers) {
        if (p->dead)
            continue;
        set.peers.push_back(p);
        fds.push_back({p->fd, POLLIN, 0});
    }
}

void DirectChannel::readPolled(DirectPollSet& set, const pollfd* fds) {
    for (size_t i = 0; i < set.peers.size(); ++i)
        if (fds[set.first + i].revents)
            readPeer(set.peers[i]);
}

void DirectChannel::release(DirectPollSet& set) {
    set.peers.clear();
    if (set.endpoint) {
        set.endpoint->pollers.fetch_sub(1);
        set.endpoint.reset();
    }
}

void DirectChannel::readWaiting() {
    auto ep = current();
    if (!ep || ep->listener < 0)
        return;
    std::vector<std::shared_ptr<DirectPeer>> peers;
    std::vector<pollfd> fds;
    {
        std::lock_guard<std::mutex> g(ep->lock);
        for (const auto& p : ep->peers) {
            if (p->dead)
                continue;
            peers.push_back(p);
            fds.push_back({p->fd, POLLIN, 0});
        }
    }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0)
        return;
    for (size_t i = 0; i < peers.size(); ++i)
        if (fds[i].revents)
            readPeer(peers[i]);
}

} // namespace qmplat
