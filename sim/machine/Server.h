// The machine service's server: one listening Unix socket in the machine's run/ folder, one
// thread per client session. It ends by itself when no client has been connected for the idle
// time. Only one server runs per machine (a lock file in run/ decides).
#pragma once

#include "sim/machine/Service.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <list>
#include <memory>
#include <sys/socket.h>
#include <thread>

namespace qmsim {

struct ServerOptions {
    std::chrono::milliseconds idleTimeout{60000};
    size_t maxSessions = 512;
    // Connections one user (by the socket's credentials) may have at once.
    size_t maxSessionsPerUser = 256;
    // Connections of one user that have not sent a frame yet; a further one pushes the oldest
    // out, so connections that never speak cannot lock anybody out.
    size_t maxWaitingForHello = 32;
    // Host time a connection has to say hello.
    std::chrono::milliseconds helloTimeout{10000};
    // Host time an answer may wait for a client that does not read; the client is then dropped.
    std::chrono::milliseconds sendTimeout{30000};
};

// ServerOptions with the idle time from QMSIM_IDLE_SECONDS when it is set.
ServerOptions serverOptionsFromEnvironment();

class Server {
public:
    enum class StartResult { Started, AlreadyRunning, Failed };

    Server(MachineFolder folder, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    StartResult start(std::string* error);
    // Blocks until the server ended (idle, or stop from another thread).
    void wait();
    // Waits for the server's thread to end (after wait() answered, or a stop). Not from a
    // handler.
    void join();
    // Ends the server: closes the socket and every session. Idempotent.
    void stop();
    // Asks the server to end without waiting for it (safe from a session's thread); false when
    // it is ending already.
    bool signalStop();

    Service& service() { return *m_service; }
    size_t sessionCount() const;

private:
    struct Client {
        Session session;
        std::thread thread;
        std::chrono::steady_clock::time_point accepted;
        // Guarded by m_lock.
        bool done = false;
        bool spoke = false;   // a whole frame came (its hello, or what gets it dropped)
        bool evicted = false; // pushed out before it spoke (its thread is ending)
    };

    void acceptLoop();
    // Takes the connection on (false: it was refused and closed). Holds m_lock.
    bool admit(int fd, const ucred& peer);
    // A connection could not be accepted for want of descriptors: refuses the next one waiting
    // with the reserve descriptor, so that its client is not left hanging.
    void refuseOneForWantOfDescriptors();
    void serveClient(Client* client);
    bool handleRequest(Session& session, const std::string& payload);
    bool serveMailbox(Session& session);
    void reapFinished(bool all);

    MachineFolder m_folder;
    ServerOptions m_options;
    std::unique_ptr<Service> m_service;
    int m_listenFd = -1;
    int m_lockFd = -1;
    int m_wakePipe[2] = {-1, -1};
    int m_reserveFd = -1;                // kept open to be given up when the descriptor table is full
    int m_descriptorCeiling = INT32_MAX; // connections get descriptors below this number
    std::thread m_acceptThread;
    mutable std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_running = false;
    bool m_stopping = false;
    std::list<Client> m_clients;
    // Whether the session's client has hung up (or its session is over).
    bool sessionHungUp(uint64_t session) const;
    uint64_t m_nextSession = 1;
};

// Runs the service in the foreground until it is idle; answers an exit code.
int runService(const MachineFolder& folder, const ServerOptions& options);
// Starts the service detached from the caller (new session, no inherited descriptors, output
// to run/service.log) and answers once it listens: 0 when it runs (or already ran), 1 on failure.
// Must be called from a single-threaded process (it forks).
int runServiceDetached(const MachineFolder& folder, const ServerOptions& options);

} // namespace qmsim
