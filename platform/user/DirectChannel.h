// Messages sent straight from one process to another, without the machine service in between.
//
// A process whose windows others can send to listens on an endpoint of its own (a Unix socket
// in the machine's run/ folder) and publishes its name in the window directory. A sending thread
// learns a window's process and endpoint from the directory once (window handles are never
// reused, so the answer is kept), connects to that process (one connection per sending thread
// and target process, kept for later sends), writes the send and reads the answer on that
// connection itself. On the owner's side, a thread waiting for messages reads the process's
// connections while it waits, so a send reaches its window's thread without a hand-over; a
// background thread accepts connections and reads them when no such thread waits.
//
// Everything is tied to the machine it was made for: a machine switch (tests) drops the
// endpoint, the connections and the routes of the earlier machine.
#pragma once

#include "win32/user.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

namespace qmplat {

// A connection accepted on this process's endpoint (a sending thread of another process).
struct DirectPeer {
    int fd = -1;
    int pid = 0;        // from the socket's credentials
    std::mutex read;    // held while bytes are taken and frames handled, so they keep their order
    std::string buffer; // bytes of a frame not complete yet (read)
    std::atomic<bool> greeted{false}; // written under read
    std::mutex write;
    std::atomic<bool> dead{false};
    ~DirectPeer();
};

struct DirectEndpoint;

// The connections a waiting thread polls besides its own descriptors.
struct DirectPollSet {
    std::vector<std::shared_ptr<DirectPeer>> peers;
    size_t first = 0; // index of the first peer's entry in the poll array
    // The endpoint the waiter counts as reading for (its background thread then steps aside).
    std::shared_ptr<DirectEndpoint> endpoint;
};

class DirectChannel {
public:
    static DirectChannel& instance();

    // Makes this process's endpoint for the current machine and publishes it, when it has none
    // (needs the process's inbox). Without an endpoint, sends to this process go through the
    // service.
    void ensureEndpoint();
    // The inbox was attached anew: the directory forgot the endpoint with the old one.
    void republish();

    enum class SendResult { Done, Failed, Unavailable };
    // Sends to a window of another process over the direct channel and waits until the machine
    // deadline, handling messages sent to the calling thread meanwhile. Unavailable when the
    // window's process cannot be reached directly (the caller then goes through the service);
    // Failed with *error (ERROR_INVALID_WINDOW_HANDLE, ERROR_TIMEOUT) otherwise.
    SendResult send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t deadline, LRESULT* result,
                    DWORD* error);

    // Answer to a message that came over a peer connection.
    void reply(const std::shared_ptr<DirectPeer>& peer, uint64_t seq, bool ok, LRESULT result);

    // For waits of threads with windows other processes send to: appends the current
    // endpoint's connections to `fds` (remembered in `set`); after the poll, `readPolled`
    // reads those that have something. `release` ends the waiter's turn.
    void collect(DirectPollSet& set, std::vector<pollfd>& fds);
    void readPolled(DirectPollSet& set, const pollfd* fds);
    void release(DirectPollSet& set);
    // Reads whatever waits on this process's connections without blocking (PeekMessage).
    void readWaiting();

    // The file name of this process's endpoint on the current machine (empty: none). For tests.
    std::string endpointName();

private:
    struct Route {
        uint32_t process = 0;
        std::string endpoint;
    };
    enum class Lookup { Found, Unknown, NoService };
    Lookup lookup(uint64_t hwnd, Route* route);
    void forget(uint64_t hwnd);
    std::shared_ptr<DirectEndpoint> current();

    std::mutex m_lock;
    std::shared_ptr<DirectEndpoint> m_endpoint;
    std::mutex m_routeLock;
    unsigned m_routeGeneration = 0;
    std::map<uint64_t, Route> m_routes;
};

} // namespace qmplat
