#include "kernel/ServiceClient.h"

#include "kernel/MachineContext.h"
#include "kernel/ThreadState.h"
#include "qmplatform/testing.h"
#include "sim/machine/BusState.h"
#include "sim/machine/Mailbox.h"
#include "win32/kernel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qmplat {

namespace {

using namespace qmsim;

// An executable file at `path`.
bool isExecutable(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The executable that runs the service: QMSIM_BINARY, else a qmsim beside the running program,
// else the first qmsim on PATH, else the qmsim this layer was built with (a program run from the
// build tree). Empty when there is none.
std::string serviceBinary() {
    if (const char* env = std::getenv("QMSIM_BINARY"); env && *env)
        return env;
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n > 0) {
        auto beside = std::filesystem::path(std::string(buf, static_cast<size_t>(n))).parent_path() / "qmsim";
        if (isExecutable(beside))
            return beside.string();
    }
    if (const char* path = std::getenv("PATH"); path && *path) {
        std::string dirs = path;
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos)
                end = dirs.size();
            // An empty entry is the current folder, as the shell reads PATH.
            std::filesystem::path dir =
                end > start ? std::filesystem::path(dirs.substr(start, end - start)) : ".";
            if (isExecutable(dir / "qmsim"))
                return (dir / "qmsim").string();
            start = end + 1;
        }
    }
#ifdef QMSIM_DEFAULT_BINARY
    if (isExecutable(QMSIM_DEFAULT_BINARY))
        return QMSIM_DEFAULT_BINARY;
#endif
    return std::string();
}

// Runs `qmsim serve --detach` for the machine and waits until it answered (it returns once
// the service listens).
bool startService(const MachineFolder& machine) {
    std::string binary = serviceBinary();
    if (binary.empty())
        return false;
    std::string machineEnv = "QMSIM_MACHINE=" + machine.root().string();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QMSIM_MACHINE=", 14) != 0)
            envp.push_back(*e);
    envp.push_back(machineEnv.data());
    envp.push_back(nullptr);
    char arg0[] = "qmsim", arg1[] = "serve", arg2[] = "--detach";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Memory this side shares with the service over one connection: a sealed memfd mapped here,
// attached to each connection the thread opens (its data window, its mailbox).
class SharedMemory {
public:
    explicit SharedMemory(size_t size) : m_size(size) {}
    ~SharedMemory() {
        if (m_data)
            ::munmap(m_data, m_size);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool make() {
        int fd = ::memfd_create("qmsim-shared", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0)
            return false;
        void* p = MAP_FAILED;
        if (::ftruncate(fd, static_cast<off_t>(m_size)) == 0 &&
            ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
            p = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        m_fd = fd;
        m_data = static_cast<uint8_t*>(p);
        return true;
    }
    int fd() const { return m_fd; }
    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    size_t m_size;
    int m_fd = -1;
    uint8_t* m_data = nullptr;
};

// Most answers come within tens of microseconds; waiting that long awake saves two wake-ups.
constexpr unsigned kAnswerSpinMicros = 50;

constexpr std::chrono::milliseconds kDefaultAnswerBound{120000};
std::atomic<int64_t> g_answerBoundForTesting{0};

std::chrono::milliseconds defaultAnswerBound() {
    static const std::chrono::milliseconds bound = [] {
        if (const char* env = std::getenv("QMSIM_ANSWER_SECONDS"); env && *env) {
            char* end = nullptr;
            double seconds = std::strtod(env, &end);
            if (end != env && *end == '\0' && seconds > 0 && seconds < 1e6)
                return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
        }
        return kDefaultAnswerBound;
    }();
    return bound;
}

// The host time by which the answer to a request with this bound must have come; false when
// it may take for ever.
bool deadlineFor(const AnswerBound& bound, std::chrono::steady_clock::time_point* deadline) {
    if (bound.infinite)
        return false;
    *deadline = std::chrono::steady_clock::now() + answerBound() + bound.wait;
    return true;
}

// Numbers every connection this process opens, so that what was learnt over one is not taken
// for true over the next (a service started anew, another machine).
std::atomic<uint64_t> g_connectionSerial{0};

class Connection {
public:
    ~Connection() {
        close();
        delete m_window;
        delete m_mailbox;
    }
    bool isOpen() const { return m_fd >= 0; }
    unsigned generation() const { return m_generation; }

    // Connects and says hello; answers ERROR_SUCCESS, ERROR_TIMEOUT when the service took
    // longer than the bound to let us in or to answer, else ERROR_SERVICE_NOT_ACTIVE.
    uint32_t open(const MachineFolder& machine, unsigned generation) {
        // A service short of room makes way for a new connection by shutting the oldest one it
        // has not answered yet, which can be ours with its hello still on the way: a connection
        // cut off before its hello was answered is tried again a few times.
        for (int attempt = 0;; ++attempt) {
            bool cutOff = false;
            uint32_t e = openOnce(machine, generation, &cutOff);
            if (!cutOff || attempt >= 3)
                return e;
            std::this_thread::sleep_for(std::chrono::milliseconds(2 << attempt));
        }
    }

    // The window of this connection's thread, made and attached on first use; null when the
    // service refused it (requests then carry their data inline).
    uint8_t* window() {
        if (!m_window && (m_window = made(proto::kDataWindowBytes)) && m_fd >= 0)
            m_windowAttached = attach(proto::kAttachWindow, *m_window);
        return m_windowAttached ? m_window->data() : nullptr;
    }

    // This connection's mailbox, made and attached on first use; null when there is none.
    MailboxPage* mailbox() {
        if (!m_mailbox && (m_mailbox = made(proto::kMailboxBytes)) && m_fd >= 0)
            m_mailboxAttached = attach(proto::kAttachMailbox, *m_mailbox);
        return m_mailboxAttached ? reinterpret_cast<MailboxPage*>(m_mailbox->data()) : nullptr;
    }

    // The request through the mailbox: while the service is awake, neither side calls into the
    // kernel. Answers as exchange does.
    uint32_t exchangeByMailbox(proto::Family family, uint16_t op, const proto::Writer& body,
                               std::string* response, EarlyGrant* early) {
        MailboxPage* page = mailbox();
        if (!page || 5 + body.data().size() > MailboxPage::kPayloadBytes)
            return exchange(family, op, body, response);
        std::chrono::steady_clock::time_point deadline;
        const bool bounded = deadlineFor(AnswerBound{}, &deadline);
        if (uint32_t e = catchUp(bounded, deadline); e != ERROR_SUCCESS)
            return e;
        proto::Writer w;
        w.u16(static_cast<uint16_t>(family)).u16(op).u8(0);
        w.data() += body.data();
        std::memcpy(page->request, w.data().data(), w.data().size());
        page->requestSize = static_cast<uint32_t>(w.data().size());
        page->client.store(MailboxPage::Waiting, std::memory_order_relaxed);
        uint32_t number = ++m_mailboxNumber;
        page->requested.store(number, std::memory_order_seq_cst);
        if (page->serviceAwake.load(std::memory_order_seq_cst) == 0 &&
            !send(proto::Family::Session, proto::kRing, proto::Writer(), proto::kNoReply))
            return ERROR_SERVICE_NOT_ACTIVE;
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kAnswerSpinMicros);
        while (page->answered.load(std::memory_order_acquire) != number) {
            if (early && page->grantedAhead.load(std::memory_order_acquire) == number) {
                early->granted(page->grantOffset, page->grantLength);
                early = nullptr;
                continue;
            }
            if (std::chrono::steady_clock::now() < until) {
                __builtin_ia32_pause();
                continue;
            }
            // Asleep from here: the service rings once it has answered, unless it already has.
            uint32_t waiting = MailboxPage::Waiting;
            const bool asleep = page->client.compare_exchange_strong(waiting, MailboxPage::Sleeping,
                                                                     std::memory_order_seq_cst);
            if (!asleep && waiting == MailboxPage::Answered &&
                page->answered.load(std::memory_order_seq_cst) != number) {
                // The service marks an answer after leaving it: the mark of the previous one can
                // land after this request was left. It is not this request's; wait on.
                page->client.compare_exchange_strong(waiting, MailboxPage::Waiting,
                                                     std::memory_order_seq_cst);
                continue;
            }
            if (asleep) {
                proto::FrameResult r = readBounded(bounded, deadline, &m_payload);
                if (r == proto::FrameResult::TimedOut) {
                    // Back to waiting unless the service has answered meanwhile: then its ring
                    // is on its way and is skipped when it comes.
                    uint32_t sleeping = MailboxPage::Sleeping;
                    if (!page->client.compare_exchange_strong(sleeping, MailboxPage::Waiting,
                                                              std::memory_order_seq_cst))
                        ++m_lagging;
                    return ERROR_TIMEOUT;
                }
                if (r != proto::FrameResult::Ok) {
                    close();
                    return ERROR_SERVICE_NOT_ACTIVE;
                }
            }
            if (page->answered.load(std::memory_order_acquire) != number) {
                close(); // rung without an answer: the service is not one we understand
                return ERROR_SERVICE_NOT_ACTIVE;
            }
        }
        uint32_t size = page->answerSize;
        if (size < 4 || size > MailboxPage::kPayloadBytes) {
            close();
            return ERROR_SERVICE_NOT_ACTIVE;
        }
        uint32_t status = proto::Reader(std::string(page->answer, 4)).u32();
        if (response)
            response->assign(page->answer + 4, size - 4);
        return status;
    }

    // The bus's generation as the service shows it now, and this connection's number; false
    // when the service has no page for it. The page outlives its service: the next one of the
    // machine moves the number on (see BusState.h).
    bool busGeneration(uint64_t* generation, uint64_t* serial) {
        if (m_fd < 0 || (!m_busPage && !mapBusPage()))
            return false;
        *generation = m_busPage->generation.load(std::memory_order_acquire);
        *serial = m_serial;
        return true;
    }

    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_reader.reset(-1);
        m_lagging = 0;
        if (m_busPage)
            ::munmap(const_cast<BusStatePage*>(m_busPage), proto::kBusStateBytes);
        m_busPage = nullptr;
        m_busPageRefused = false;
    }

    // Hands the socket over; answers only come after requests, so nothing of it is kept here.
    int release() {
        int fd = m_fd;
        m_fd = -1;
        m_reader.reset(-1);
        return fd;
    }

    // Answers the status, or ERROR_SERVICE_NOT_ACTIVE when the connection broke (it is then closed).
    // `passFd` goes along with the request; a descriptor that comes with the answer is stored in
    // *receivedFd (the caller owns it) when asked for, else closed.
    // Past the bound it answers ERROR_TIMEOUT and keeps the connection (its late answer is
    // skipped before the next request's).
    uint32_t exchange(proto::Family family, uint16_t op, const proto::Writer& body, std::string* response,
                      int passFd = -1, int* receivedFd = nullptr, const AnswerBound& bound = {}) {
        std::chrono::steady_clock::time_point deadline;
        const bool bounded = deadlineFor(bound, &deadline);
        if (uint32_t e = catchUp(bounded, deadline); e != ERROR_SUCCESS)
            return e;
        if (!send(family, op, body, 0, passFd))
            return ERROR_SERVICE_NOT_ACTIVE;
        std::string& payload = m_payload;
        proto::FrameResult got = readBounded(bounded, deadline, &payload, receivedFd, kAnswerSpinMicros);
        if (got == proto::FrameResult::TimedOut) {
            ++m_lagging;
            return ERROR_TIMEOUT;
        }
        if (got != proto::FrameResult::Ok || payload.size() < 4) {
            close();
            return ERROR_SERVICE_NOT_ACTIVE;
        }
        proto::Reader r(payload);
        uint32_t status = r.u32();
        if (response)
            response->assign(payload, 4, std::string::npos);
        return status;
    }

    bool send(proto::Family family, uint16_t op, const proto::Writer& body, uint8_t flags, int passFd = -1) {
        if (m_fd < 0)
            return false;
        proto::Writer w;
        w.u16(static_cast<uint16_t>(family)).u16(op).u8(flags);
        w.data() += body.data();
        if (!proto::writeFrame(m_fd, w.data(), passFd)) {
            close();
            return false;
        }
        return true;
    }

private:
    // One try of open; *cutOff says the service shut the connection before answering its hello.
    uint32_t openOnce(const MachineFolder& machine, unsigned generation, bool* cutOff) {
        close();
        m_generation = generation;
        m_serial = ++g_connectionSerial;
        std::string socket = machine.socketFile().string();
        const int connectMs = static_cast<int>(std::min<int64_t>(answerBound().count(), INT32_MAX));
        int fd = proto::connectUnix(socket, connectMs);
        // A service whose queue of connections stays full for the whole bound is not answering.
        if (fd < 0 && errno == EAGAIN)
            return ERROR_TIMEOUT;
        if (fd < 0 && machine.exists()) {
            startService(machine);
            // The starter returns once the service listens; a concurrent starter may still
            // be on its way, so try for a little while.
            for (int attempt = 0; attempt < 200 && fd < 0; ++attempt) {
                fd = proto::connectUnix(socket, connectMs);
                if (fd < 0 && errno == EAGAIN)
                    return ERROR_TIMEOUT;
                if (fd < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 20 ? 1 : 10));
            }
        }
        if (fd < 0)
            return ERROR_SERVICE_NOT_ACTIVE;
        m_fd = fd;
        m_reader.reset(fd);
        proto::Writer hello;
        hello.u32(proto::kMagic)
            .u16(proto::kVersion)
            .u32(static_cast<uint32_t>(::getpid()))
            .u32(currentThreadId());
        std::string response;
        uint32_t status = exchange(proto::Family::Session, proto::kHello, hello, &response);
        if (status != ERROR_SUCCESS) {
            close();
            *cutOff = status != ERROR_TIMEOUT;
            return status == ERROR_TIMEOUT ? ERROR_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE;
        }
        m_windowAttached = false;
        if (m_window)
            m_windowAttached = attach(proto::kAttachWindow, *m_window);
        // The mailbox is made anew for each connection, on first use: the session of the one
        // before may still be finishing in the service and looks at the page it was given
        // until it ends (a page of two sessions could be served twice, or look awake to us
        // while the session that serves it sleeps).
        delete m_mailbox;
        m_mailbox = nullptr;
        m_mailboxAttached = false;
        m_mailboxNumber = 0;
        return ERROR_SUCCESS;
    }

    proto::FrameResult readBounded(bool bounded, std::chrono::steady_clock::time_point deadline,
                                   std::string* payload, int* receivedFd = nullptr, unsigned spinMicros = 0) {
        if (bounded)
            m_reader.setDeadline(deadline);
        proto::FrameResult r = m_reader.read(payload, proto::kMaxPayload, receivedFd, spinMicros);
        m_reader.clearDeadline();
        return r;
    }

    // Reads and drops the late answers of requests whose bound passed; answers ERROR_SUCCESS
    // once none is left, ERROR_TIMEOUT when they are still late at the deadline.
    uint32_t catchUp(bool bounded, std::chrono::steady_clock::time_point deadline) {
        while (m_lagging > 0) {
            proto::FrameResult r = readBounded(bounded, deadline, &m_payload);
            if (r == proto::FrameResult::TimedOut)
                return ERROR_TIMEOUT;
            if (r != proto::FrameResult::Ok) {
                close();
                return ERROR_SERVICE_NOT_ACTIVE;
            }
            --m_lagging;
        }
        return ERROR_SUCCESS;
    }

    // Asks the service for its bus page once per connection and maps it read-only.
    bool mapBusPage() {
        if (m_busPageRefused)
            return false;
        int fd = -1;
        uint32_t e = exchange(proto::Family::Bus, proto::kBusState, proto::Writer(), nullptr, -1, &fd);
        if (e != ERROR_SUCCESS || fd < 0) {
            if (fd >= 0)
                ::close(fd);
            // A service that answered and has no page is not asked again on this connection.
            m_busPageRefused = e != ERROR_SERVICE_NOT_ACTIVE && e != ERROR_TIMEOUT;
            return false;
        }
        // The service never shrinks its page; one shorter than a page is not mapped.
        struct stat st {};
        void* page = MAP_FAILED;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) >= proto::kBusStateBytes)
            page = ::mmap(nullptr, proto::kBusStateBytes, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (page == MAP_FAILED) {
            m_busPageRefused = true;
            return false;
        }
        m_busPage = static_cast<const BusStatePage*>(page);
        return true;
    }

    static SharedMemory* made(size_t size) {
        auto* m = new SharedMemory(size);
        if (m->make())
            return m;
        delete m;
        return nullptr;
    }

    bool attach(uint16_t op, const SharedMemory& memory) {
        proto::Writer w;
        w.u32(static_cast<uint32_t>(memory.size()));
        return exchange(proto::Family::Session, op, w, nullptr, memory.fd()) == ERROR_SUCCESS;
    }

    int m_fd = -1;
    proto::FrameReader m_reader;
    std::string m_payload; // reused: answers cost no allocation once it has grown
    SharedMemory* m_window = nullptr;
    bool m_windowAttached = false;
    SharedMemory* m_mailbox = nullptr;
    bool m_mailboxAttached = false;
    uint32_t m_mailboxNumber = 0;
    unsigned m_generation = 0;
    uint64_t m_serial = 0;
    const BusStatePage* m_busPage = nullptr;
    bool m_busPageRefused = false;
    // Answers (or rings) still to come for requests whose bound passed.
    unsigned m_lagging = 0;
};

std::mutex g_anchorLock;
Connection* g_anchor = nullptr; // never destroyed: closed by the process's end

void ensureAnchor(const MachineFolder& machine, unsigned generation) {
    std::lock_guard<std::mutex> g(g_anchorLock);
    if (!g_anchor)
        g_anchor = new Connection;
    if (!g_anchor->isOpen() || g_anchor->generation() != generation)
        g_anchor->open(machine, generation);
}

// Plain thread-local pointers: thread-exit code of other files may still reach them after the
// holder's destructor ran, and then finds null.
thread_local Connection* t_connection = nullptr;
struct ConnectionHolder {
    ~ConnectionHolder() {
        delete t_connection;
        t_connection = nullptr;
    }
};

Connection& threadConnection() {
    thread_local ConnectionHolder holder;
    if (!t_connection)
        t_connection = new Connection;
    return *t_connection;
}

// The calling thread's open connection, or null with the reason in *error.
Connection* connected(bool fresh, uint32_t* error) {
    Connection& c = threadConnection();
    unsigned generation = machineGeneration();
    if (!fresh && c.isOpen() && c.generation() == generation)
        return &c;
    MachineFolder machine = currentMachine();
    ensureAnchor(machine, generation);
    *error = c.open(machine, generation);
    return *error == ERROR_SUCCESS ? &c : nullptr;
}

} // namespace

namespace {

uint32_t callBounded(const AnswerBound& bound, proto::Family family, uint16_t op, const proto::Writer& body,
                     std::string* response, bool retry, int* receivedFd) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t error = ERROR_SERVICE_NOT_ACTIVE;
        Connection* c = connected(attempt > 0, &error);
        if (!c)
            return error;
        uint32_t status = c->exchange(family, op, body, response, -1, receivedFd, bound);
        if (status != ERROR_SERVICE_NOT_ACTIVE || !retry)
            return status;
    }
    return ERROR_SERVICE_NOT_ACTIVE;
}

} // namespace

std::chrono::milliseconds answerBound() {
    int64_t forTesting = g_answerBoundForTesting.load(std::memory_order_relaxed);
    return forTesting > 0 ? std::chrono::milliseconds(forTesting) : defaultAnswerBound();
}

void setAnswerBoundForTesting(std::chrono::milliseconds bound) {
    g_answerBoundForTesting.store(bound.count() > 0 ? bound.count() : 0, std::memory_order_relaxed);
}

void setServiceAnswerBound(uint64_t ms) {
    setAnswerBoundForTesting(
        std::chrono::milliseconds(static_cast<int64_t>(std::min<uint64_t>(ms, INT64_MAX))));
}

uint32_t callService(proto::Family family, uint16_t op, const proto::Writer& body, std::string* response,
                     bool retry, int* receivedFd) {
    return callBounded(AnswerBound{}, family, op, body, response, retry, receivedFd);
}

uint32_t callServiceWaiting(AnswerBound bound, proto::Family family, uint16_t op, const proto::Writer& body,
                            std::string* response, bool retry) {
    return callBounded(bound, family, op, body, response, retry, nullptr);
}

uint32_t callServiceByMailbox(proto::Family family, uint16_t op, const proto::Writer& body,
                              std::string* response, EarlyGrant* early) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t error = ERROR_SERVICE_NOT_ACTIVE;
        Connection* c = connected(attempt > 0, &error);
        if (!c)
            return error;
        uint32_t status = c->exchangeByMailbox(family, op, body, response, early);
        if (status != ERROR_SERVICE_NOT_ACTIVE)
            return status;
    }
    return ERROR_SERVICE_NOT_ACTIVE;
}

bool currentBusGeneration(uint64_t* generation, uint64_t* connection) {
    uint32_t error;
    Connection* c = connected(false, &error);
    return c && c->busGeneration(generation, connection);
}

uint8_t* threadDataWindow() {
    uint32_t error;
    Connection* c = connected(false, &error);
    return c ? c->window() : nullptr;
}

bool threadDataWindowClear(size_t bytes) {
    const uint8_t* window = threadDataWindow();
    bytes = std::min<size_t>(bytes, proto::kDataWindowBytes);
    return window == nullptr || std::all_of(window, window + bytes, [](uint8_t b) { return b == 0; });
}

bool postService(proto::Family family, uint16_t op, const proto::Writer& body) {
    uint32_t error;
    Connection* c = connected(false, &error);
    return c && c->send(family, op, body, proto::kNoReply);
}

int openServiceConnection() {
    unsigned generation = machineGeneration();
    MachineFolder machine = currentMachine();
    ensureAnchor(machine, generation);
    Connection c;
    if (c.open(machine, generation) != ERROR_SUCCESS)
        return -1;
    return c.release();
}

void dropServiceConnections() {
    if (t_connection)
        t_connection->close();
    std::lock_guard<std::mutex> g(g_anchorLock);
    if (g_anchor)
        g_anchor->close();
}

} // namespace qmplat

namespace qmplat {
void closeThreadConnection() {
    if (t_connection)
        t_connection->close();
}
} // namespace qmplat
