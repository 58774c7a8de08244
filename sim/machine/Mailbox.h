// A connection's mailbox: one page of shared memory (a sealed memfd the client makes and passes
// once, as it does its data window) in which the client leaves one request at a time and the
// service its answer. While both sides are awake a request and its answer cross without a call
// into the kernel; a side that sleeps is woken over the socket: the client sends Session/Ring
// when the service is not looking, and the service writes a ring frame when the client sleeps.
//
// Sequence numbers and states are atomics in the shared page; the sides' stores and loads of
// them are sequentially consistent where one side decides whether the other needs waking, so
// that no request or answer is left unnoticed and no ring frame is sent that nobody reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qmsim {

struct MailboxPage {
    static constexpr uint32_t kPayloadBytes = 1536;
    // What the client is doing about its latest request.
    enum ClientState : uint32_t { Waiting = 0, Sleeping = 1, Answered = 2 };

    std::atomic<uint32_t> requested;    // number of the latest request (the client's)
    std::atomic<uint32_t> answered;     // number of the latest answer (the service's)
    std::atomic<uint32_t> serviceAwake; // 1 while the service looks without sleeping
    std::atomic<uint32_t> client;       // a ClientState
    uint32_t requestSize;
    uint32_t answerSize;
    char request[kPayloadBytes]; // a request payload as on the socket
    char answer[kPayloadBytes];  // an answer payload as on the socket
    // A write's data phase granted ahead of the answer: the number of the request, and the
    // range of the image the client may write while the service finishes the command. The
    // range is set before the number.
    std::atomic<uint32_t> grantedAhead;
    uint32_t reserved;
    uint64_t grantOffset;
    uint64_t grantLength;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the page is shared between processes");

namespace proto {
constexpr uint32_t kMailboxBytes = 4096;
static_assert(sizeof(MailboxPage) <= kMailboxBytes);
} // namespace proto

// Maps `size` bytes of a memfd the client sealed against shrinking (the service would fault on
// a page the client cut off). Answers the mapping or null; *error is a Win32 code.
void* mapSealedMemory(int fd, size_t size, uint32_t* error);

// The service's side of a connection's mailbox.
class Mailbox {
public:
    Mailbox() = default;
    ~Mailbox() { reset(); }
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Maps the client's page (`fd` is taken over and closed); answers a Win32 code.
    uint32_t attach(int fd, size_t size);
    void reset();
    bool attached() const { return m_page != nullptr; }

    // True when the client left a request the service has not taken.
    bool pending() const;
    // Copies the waiting request out (the client may change the page at any time); false when
    // its size cannot be right. Either way the request counts as taken.
    bool take(std::string* payload);
    // Leaves the answer to the request taken last; answers true when the client sleeps and
    // must be rung. An answer too long for the page is not left (the caller answers an error).
    bool answer(const std::string& payload);
    // Grants the data phase of the request taken last ahead of its answer: the client, if it
    // is looking, may write `length` bytes at `offset` of the image meanwhile.
    void grantAhead(uint64_t offset, uint64_t length);
    // The service stops looking (it is about to sleep) or looks again.
    void setAwake(bool awake);

private:
    MailboxPage* m_page = nullptr;
    uint32_t m_taken = 0;
};

} // namespace qmsim
