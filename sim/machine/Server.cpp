#include "sim/machine/Server.h"

#include "sim/machine/HostTool.h"
#include "sim/machine/WinCodes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmsim {

namespace {

constexpr unsigned kRequestSpinMicros = 50;
// After accept failed for want of descriptors, the listening socket rests this long (real ms)
// before it is tried again, so that the loop does not spin while the table stays full.
constexpr int kAcceptBackoffMs = 50;
// Descriptors kept free of connections for the service's own work.
constexpr rlim_t kDescriptorMargin = 16;
// Connections accepted at most between two looks at finished sessions.
constexpr int kAcceptBatch = 64;

void logLine(const std::string& text) {
    std::fprintf(stderr, "qmsim serve: %s\n", text.c_str());
}

// Answers a status and closes: the reply to a client that broke the protocol.
void refuse(int fd, uint32_t status) {
    proto::Writer w;
    w.u32(status);
    proto::writeFrame(fd, w.data());
}

// Takes the machine's lock. Held by a service that answers, it is not taken (false). Held with
// no service answering, a killed service's tools still run, holding it: they are waited for
// (bounded), as they may still be writing a volume.
bool takeServiceLock(int lockFd, const MachineFolder& folder) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0)
            return true;
        int probe = proto::connectUnix(folder.socketFile().string());
        if (probe >= 0) {
            ::close(probe);
            return false;
        }
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

ServerOptions serverOptionsFromEnvironment() {
    ServerOptions o;
    if (const char* idle = std::getenv("QMSIM_IDLE_SECONDS")) {
        char* end = nullptr;
        double s = std::strtod(idle, &end);
        if (end != idle && s > 0)
            o.idleTimeout = std::chrono::milliseconds(static_cast<int64_t>(s * 1000));
    }
    return o;
}

Server::Server(MachineFolder folder, ServerOptions options)
    : m_folder(std::move(folder)), m_options(options), m_service(std::make_unique<Service>(m_folder)) {
    m_service->objects().setSessionGoneProbe([this](uint64_t session) { return sessionHungUp(session); });
}

Server::~Server() {
    stop();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    for (int fd : m_wakePipe)
        if (fd >= 0)
            ::close(fd);
    if (m_reserveFd >= 0)
        ::close(m_reserveFd);
}

Server::StartResult Server::start(std::string* error) {
    if (!m_folder.exists()) {
        *error = "no machine at " + m_folder.root().string() + " (make one with: qmsim machine create)";
        return StartResult::Failed;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_folder.runDir(), ec);
    if (!m_folder.restrictAccess(error))
        return StartResult::Failed;
    m_lockFd = ::open(m_folder.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
        *error = "cannot open " + m_folder.lockFile().string() + ": " + std::strerror(errno);
        return StartResult::Failed;
    }
    if (!takeServiceLock(m_lockFd, m_folder)) {
        ::close(m_lockFd);
        m_lockFd = -1;
        *error = "the service of this machine is already running";
        return StartResult::AlreadyRunning;
    }
    if (!m_service->open(error)) {
        ::close(m_lockFd);
        m_lockFd = -1;
        return StartResult::Failed;
    }
    // Holding the lock, any socket file left behind belongs to a service that died.
    ::unlink(m_folder.socketFile().c_str());
    m_listenFd = proto::listenUnix(m_folder.socketFile().string());
    // Accepted sockets inherit SO_PASSCRED: every frame then comes with its sender's credentials.
    int on = 1;
    if (m_listenFd >= 0 && ::setsockopt(m_listenFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        *error = "cannot ask for the credentials of clients: " + std::string(std::strerror(errno));
        ::close(m_listenFd);
        ::close(m_lockFd);
        m_listenFd = m_lockFd = -1;
        return StartResult::Failed;
    }
    if (m_listenFd >= 0 && ::chmod(m_folder.socketFile().c_str(), 0600) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    if (m_listenFd < 0 || ::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        *error = "cannot listen on " + m_folder.socketFile().string() + ": " + std::strerror(errno);
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        ::close(m_lockFd);
        m_listenFd = m_lockFd = -1;
        return StartResult::Failed;
    }
    // Accepts never block: the loop takes what waits and goes back to its poll.
    int flags = ::fcntl(m_listenFd, F_GETFL);
    if (flags < 0 || ::fcntl(m_listenFd, F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = "cannot make the listening socket non-blocking: " + std::string(std::strerror(errno));
        ::close(m_listenFd);
        ::close(m_lockFd);
        for (int& fd : m_wakePipe) {
            ::close(fd);
            fd = -1;
        }
        m_listenFd = m_lockFd = -1;
        return StartResult::Failed;
    }
    m_reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Connections may take the descriptor table up to a margin below its limit: the rest is for
    // the service's own work (registry files, drive images, the tools it runs).
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        m_descriptorCeiling = static_cast<int>(std::min<rlim_t>(
            limit.rlim_cur > kDescriptorMargin * 2 ? limit.rlim_cur - kDescriptorMargin : limit.rlim_cur / 2,
            INT32_MAX));
    m_running = true;
    setHostToolHeldDescriptor(m_lockFd);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return StartResult::Started;
}

void Server::wait() {
    std::unique_lock<std::mutex> lk(m_lock);
    m_ended.wait(lk, [this] { return !m_running; });
}

void Server::join() {
    if (m_acceptThread.joinable() && m_acceptThread.get_id() != std::this_thread::get_id())
        m_acceptThread.join();
}

bool Server::signalStop() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_running || m_stopping)
            return false;
        m_stopping = true;
    }
    char c = 'x';
    if (::write(m_wakePipe[1], &c, 1) < 0) {
    }
    return true;
}

void Server::stop() {
    if (!signalStop())
        return;
    if (m_acceptThread.joinable() && m_acceptThread.get_id() != std::this_thread::get_id())
        m_acceptThread.join();
}

size_t Server::sessionCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (const auto& c : m_clients)
        n += c.done ? 0 : 1;
    return n;
}

void Server::reapFinished(bool all) {
    std::list<Client> finished;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            auto next = std::next(it);
            if (it->done || all)
                finished.splice(finished.end(), m_clients, it);
            it = next;
        }
    }
    for (auto& c : finished)
        if (c.thread.joinable())
            c.thread.join();
}

bool Server::admit(int fd, const ucred& peer) {
    size_t total = 0, ofUser = 0, waiting = 0;
    // The oldest connection that has not said hello; one that has sent bytes its thread has not
    // read yet (a hello on its way in) is passed over while a silent one is left.
    Client* oldestWaiting = nullptr;
    bool oldestIsSilent = false;
    for (Client& c : m_clients) {
        if (c.done || c.evicted)
            continue;
        ++total;
        if (c.session.peerUid != peer.uid)
            continue;
        ++ofUser;
        if (!c.spoke) {
            ++waiting;
            if (oldestIsSilent)
                continue;
            int pending = 0;
            bool silent = ::ioctl(c.session.fd, FIONREAD, &pending) == 0 && pending == 0;
            if (!oldestWaiting || silent) {
                oldestWaiting = &c;
                oldestIsSilent = silent;
            }
        }
    }
    if (fd >= m_descriptorCeiling) {
        // Descriptors are numbered lowest free first: this many are open already.
        logLine("descriptor " + std::to_string(fd) + " is past the margin kept for the service's own work, " +
                "refusing a connection");
        refuse(fd, win::kTooManyOpenFiles);
        ::close(fd);
        return false;
    }
    bool full = total >= m_options.maxSessions || ofUser >= m_options.maxSessionsPerUser;
    if (oldestWaiting && (full || waiting >= m_options.maxWaitingForHello)) {
        // Connections that have not spoken yet give way to a new one: its thread sees the
        // socket shut and ends.
        oldestWaiting->evicted = true;
        ::shutdown(oldestWaiting->session.fd, SHUT_RDWR);
        full = false;
    }
    if (full) {
        logLine("uid " + std::to_string(peer.uid) + " has " + std::to_string(ofUser) + " of " +
                std::to_string(total) + " connections, refusing one more");
        refuse(fd, win::kNotEnoughMemory);
        ::close(fd);
        return false;
    }
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(m_options.sendTimeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((m_options.sendTimeout.count() % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        logLine(std::string("cannot bound answers' send time: ") + std::strerror(errno));
    m_clients.emplace_back();
    Client* c = &m_clients.back();
    c->accepted = std::chrono::steady_clock::now();
    c->session.id = m_nextSession++;
    c->session.fd = fd;
    c->session.peerPid = peer.pid;
    c->session.peerUid = peer.uid;
    c->thread = std::thread([this, c] { serveClient(c); });
    return true;
}

void Server::refuseOneForWantOfDescriptors() {
    if (m_reserveFd < 0) {
        m_reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        return;
    }
    ::close(m_reserveFd);
    m_reserveFd = -1;
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        refuse(fd, win::kTooManyOpenFiles);
        ::close(fd);
    }
    m_reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void Server::acceptLoop() {
    auto idleSince = std::chrono::steady_clock::now();
    bool resting = false;
    for (;;) {
        // While resting after a failed accept only a stop is listened for.
        pollfd fds[2] = {{m_wakePipe[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        int rc = ::poll(fds, resting ? 1 : 2, resting ? kAcceptBackoffMs : 100);
        if (rc < 0 && errno != EINTR)
            break;
        if (rc > 0 && fds[0].revents)
            break; // stop()
        reapFinished(false);
        bool wasResting = resting;
        resting = false;
        // Takes what waits in the queue, a batch at a time so that finished sessions are reaped
        // between batches.
        for (int batch = 0; !wasResting && rc > 0 && (fds[1].revents & POLLIN) && batch < kAcceptBatch;
             ++batch) {
            int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (fd >= 0) {
                ucred peer{};
                socklen_t len = sizeof peer;
                if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer) {
                    logLine(std::string("cannot read a client's credentials: ") + std::strerror(errno));
                    refuse(fd, win::kAccessDenied);
                    ::close(fd);
                } else if (peer.uid != ::geteuid()) {
                    // Only the machine's own user speaks to its service.
                    logLine("refused a client of user " + std::to_string(peer.uid));
                    refuse(fd, win::kAccessDenied);
                    ::close(fd);
                } else {
                    std::lock_guard<std::mutex> g(m_lock);
                    admit(fd, peer);
                }
            } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                logLine(std::string("cannot accept: ") + std::strerror(errno) + ", resting");
                refuseOneForWantOfDescriptors();
                resting = true;
                break;
            }
        }
        // A running program of the machine keeps it up, whether it speaks to the service or not.
        if (sessionCount() > 0 || m_service->programs().anyRunning()) {
            idleSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - idleSince >= m_options.idleTimeout) {
            logLine("no client for " + std::to_string(m_options.idleTimeout.count()) + " ms, ending");
            break;
        }
    }
    // Closing: no new clients; wake every session thread by shutting its socket down.
    ::unlink(m_folder.socketFile().c_str());
    ::close(m_listenFd);
    m_listenFd = -1;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& c : m_clients)
            if (!c.done)
                ::shutdown(c.session.fd, SHUT_RDWR);
    }
    reapFinished(true);
    // The wake pipe stays open until the destructor: stop() may still write to it.
    clearHostToolHeldDescriptor(m_lockFd);
    ::close(m_lockFd);
    m_lockFd = -1;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_running = false;
    }
    m_ended.notify_all();
}

void Server::serveClient(Client* client) {
    Session& session = client->session;
    int fd = session.fd;
    session.gone = [fd] {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        return ::poll(&p, 1, 0) != 0;
    };
    std::string payload;
    proto::FrameReader reader(fd);
    reader.collectSenders(true);
    reader.setDeadline(client->accepted + m_options.helloTimeout);
    struct MailboxWatch : proto::WaitWatch {
        explicit MailboxWatch(Mailbox& m) : mailbox(m) {}
        bool ready() override { return mailbox.pending(); }
        void sleeping(bool asleep) override { mailbox.setAwake(!asleep); }
        Mailbox& mailbox;
    } watch(session.mailbox);
    for (;;) {
        if (session.mailbox.pending()) {
            if (!serveMailbox(session))
                break;
            continue;
        }
        // A client in a run of requests (sector transfers) sends the next one within
        // microseconds; staying awake that long saves a wake-up per request.
        proto::FrameResult r = reader.read(&payload, proto::kMaxPayload, &session.passedFd,
                                           kRequestSpinMicros, session.mailbox.attached() ? &watch : nullptr);
        if (r == proto::FrameResult::Interrupted)
            continue;
        if (r == proto::FrameResult::Oversized) {
            logLine("session " + std::to_string(session.id) + ": oversized message, dropping the client");
            refuse(fd, win::kInvalidData);
            break;
        }
        if (r == proto::FrameResult::TooManyDescriptors) {
            logLine("session " + std::to_string(session.id) +
                    ": more descriptors than the protocol passes, dropping the client");
            refuse(fd, win::kTooManyOpenFiles);
            break;
        }
        if (r == proto::FrameResult::TimedOut) {
            logLine("session " + std::to_string(session.id) + ": no hello within " +
                    std::to_string(m_options.helloTimeout.count()) + " ms, dropping the client");
            refuse(fd, win::kTimeout);
            break;
        }
        if (r != proto::FrameResult::Ok)
            break;
        if (!session.greeted) {
            // Marked before the frame is handled: a client that has its answer is never one
            // that may be pushed out as silent.
            std::lock_guard<std::mutex> g(m_lock);
            client->spoke = true;
        }
        session.sender = reader.lastSender();
        bool keep = handleRequest(session, payload);
        if (session.greeted)
            reader.clearDeadline();
        if (session.passedFd >= 0) {
            ::close(session.passedFd);
            session.passedFd = -1;
        }
        if (!keep)
            break;
    }
    if (session.passedFd >= 0)
        ::close(session.passedFd);
    session.window.reset();
    // Nobody looks at the mailbox from here: a client must ring rather than wait for us.
    session.mailbox.setAwake(false);
    session.mailbox.reset();
    m_service->sessionEnded(session);
    // Closed under the lock, so that sessionHungUp never polls a descriptor number that has
    // been closed and perhaps reused.
    std::lock_guard<std::mutex> g(m_lock);
    ::close(fd);
    client->done = true;
}

bool Server::sessionHungUp(uint64_t session) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (const Client& c : m_clients) {
        if (c.session.id != session)
            continue;
        if (c.done)
            return true;
        pollfd p{c.session.fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }
    return true;
}

// Answers the request the client left in its mailbox there. Only sector transfers the
// firmware grants, exchanges with their data in the data window, device opens and
// single-letter volume queries come that way: their answers are short (bounded well below the
// mailbox) and carry no descriptor. Answers false when the client is to be dropped.
bool Server::serveMailbox(Session& session) {
    std::string payload;
    proto::Writer out;
    try {
        if (!session.mailbox.take(&payload))
            throw proto::ProtocolError("a mailbox request longer than the mailbox");
        proto::Reader in(payload);
        uint16_t family = in.u16();
        uint16_t op = in.u16();
        in.u8(); // flags: every mailbox request is answered
        proto::Writer body;
        uint32_t status = win::kInvalidFunction;
        if (family == static_cast<uint16_t>(proto::Family::Bus) &&
            (op == proto::kBusScsiGrant || op == proto::kBusScsiGrantWindow || op == proto::kBusScsiWindow ||
             op == proto::kBusOpenDevice || op == proto::kBusVolumeOf)) {
            session.servingMailbox = true;
            struct Served {
                Session& s;
                ~Served() { s.servingMailbox = false; }
            } served{session};
            status = m_service->handler(family)(*m_service, session, op, in, body);
        }
        out.u32(status);
        out.data() += body.data();
    } catch (const proto::ProtocolError& e) {
        logLine("session " + std::to_string(session.id) + ": " + e.what() + ", dropping the client");
        refuse(session.fd, win::kBadFormat);
        return false;
    }
    bool ring = session.mailbox.answer(out.data());
    proto::Writer ringFrame;
    ringFrame.u32(win::kSuccess);
    return !ring || proto::writeFrame(session.fd, ringFrame.data());
}

// Answers false when the client is to be dropped.
bool Server::handleRequest(Session& session, const std::string& payload) {
    proto::Writer out;
    uint32_t status = win::kSuccess;
    bool reply = true;
    try {
        proto::Reader in(payload);
        uint16_t family = in.u16();
        uint16_t op = in.u16();
        uint8_t flags = in.u8();
        reply = (flags & proto::kNoReply) == 0;
        if (!session.greeted &&
            !(family == static_cast<uint16_t>(proto::Family::Session) && op == proto::kHello))
            throw proto::ProtocolError("request before hello");
        RequestHandler handler = m_service->handler(family);
        proto::Writer body;
        status = handler ? handler(*m_service, session, op, in, body) : win::kInvalidFunction;
        out.u32(status);
        out.data() += body.data();
    } catch (const proto::ProtocolError& e) {
        logLine("session " + std::to_string(session.id) + ": " + e.what() + ", dropping the client");
        refuse(session.fd, win::kBadFormat);
        if (session.answerFd >= 0) {
            ::close(session.answerFd);
            session.answerFd = -1;
        }
        return false;
    }
    bool sent =
        !reply || proto::writeFrame(session.fd, out.data(), status == win::kSuccess ? session.answerFd : -1);
    if (session.answerFd >= 0) {
        ::close(session.answerFd);
        session.answerFd = -1;
    }
    if (!sent)
        return false;
    // A client asked the service to end: the answer is out, now every session is closed.
    if (m_service->stopRequested()) {
        if (signalStop())
            logLine("asked to stop, ending");
    }
    // A hello with the wrong version (or from another process than it names) was answered;
    // nothing more can be understood.
    if (!session.greeted)
        logLine("session " + std::to_string(session.id) + ": hello refused (" + std::to_string(status) +
                "), dropping the client");
    return session.greeted;
}

int runService(const MachineFolder& folder, const ServerOptions& options) {
    Server server(folder, options);
    std::string error;
    switch (server.start(&error)) {
    case Server::StartResult::AlreadyRunning:
        logLine(error);
        return 0;
    case Server::StartResult::Failed:
        logLine(error);
        return 1;
    case Server::StartResult::Started:
        break;
    }
    logLine("serving " + folder.root().string());
    server.wait();
    return 0;
}

int runServiceDetached(const MachineFolder& folder, const ServerOptions& options) {
    if (!folder.exists()) {
        logLine("no machine at " + folder.root().string() + " (make one with: qmsim machine create)");
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder.runDir(), ec);
    int ready[2];
    if (::pipe(ready) != 0)
        return 1;
    pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child > 0) {
        ::close(ready[1]);
        char status = 0;
        ssize_t n;
        do {
            n = ::read(ready[0], &status, 1);
        } while (n < 0 && errno == EINTR);
        ::close(ready[0]);
        int ws;
        ::waitpid(child, &ws, 0);
        return n == 1 && status == 'R' ? 0 : 1;
    }
    // First child: a new session, then the service in a grandchild that no terminal can reach.
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0)
        ::_exit(grandchild < 0 ? 1 : 0);
    int devnull = ::open("/dev/null", O_RDONLY);
    int log = ::open(folder.serviceLog().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (devnull >= 0)
        ::dup2(devnull, 0);
    if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
    }
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != ready[1])
            ::close(fd);
    if (::chdir("/") != 0) {
    }
    Server server(folder, options);
    std::string error;
    auto r = server.start(&error);
    // The log line comes before the starter hears that the service is ready: a client that
    // reads the log once its first call has been served finds the service's pid in it.
    if (r == Server::StartResult::Started)
        logLine("serving " + folder.root().string() + " (pid " + std::to_string(::getpid()) + ")");
    char status = r == Server::StartResult::Failed ? 'E' : 'R';
    if (::write(ready[1], &status, 1) < 0) {
    }
    ::close(ready[1]);
    if (r != Server::StartResult::Started) {
        logLine(error);
        std::fflush(nullptr);
        ::_exit(r == Server::StartResult::Failed ? 1 : 0);
    }
    server.wait();
    // The accept thread ends its closing work after wait() returned: join it before leaving.
    server.join();
    std::fflush(nullptr);
    ::_exit(0);
}

} // namespace qmsim
