// The platform layer's side of the machine service. Each thread talks over its own
// connection, so the service knows which thread of which process asks (mutex ownership);
// the process also keeps one anchor connection open for its whole life, so its named objects
// outlive the threads that opened them. The service is started on first use when it isn't
// running.
#pragma once

#include "sim/machine/Protocol.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace qmplat {

// Sends a request on the calling thread's connection and reads the response. Answers the
// service's status (a Win32 error code); when the service cannot be reached, answers
// ERROR_SERVICE_NOT_ACTIVE. A request that fails on a broken connection is sent once more
// on a new one when `retry` is set (for requests that are safe to repeat). A descriptor passed
// with the answer is stored in *receivedFd (the caller owns it; -1 when none came).
uint32_t callService(qmsim::proto::Family family, uint16_t op, const qmsim::proto::Writer& body,
                     std::string* response, bool retry = true, int* receivedFd = nullptr);

// How long the answer to a request may take on the host clock. A request the service answers at
// once gets a generous bound (QMSIM_ANSWER_SECONDS, 120 s when unset); one that waits in the
// service (a wait on a named object, a HID read) gets its own wait on top, or none at all
// (infinite). Past the bound the call fails with ERROR_TIMEOUT and the connection stays as it
// is, so that the mutexes its thread owns are not abandoned; the late answer is skipped.
struct AnswerBound {
    bool infinite = false;
    std::chrono::nanoseconds wait{0}; // host time the service may wait before it answers
};
// callService with the bound for a request that waits in the service.
uint32_t callServiceWaiting(AnswerBound bound, qmsim::proto::Family family, uint16_t op,
                            const qmsim::proto::Writer& body, std::string* response, bool retry);
// The bound of a request answered at once (host time).
std::chrono::milliseconds answerBound();
// Changes it for this process (tests); 0 goes back to the default.
void setAnswerBoundForTesting(std::chrono::milliseconds bound);
// A write's data phase the service may grant ahead of its answer: `granted` is called while the
// answer is awaited, with the range of the drive's image to write (once per request sent).
class EarlyGrant {
public:
    virtual void granted(uint64_t offset, uint64_t length) = 0;

protected:
    ~EarlyGrant() = default;
};
// callService for short requests that are safe to repeat and get short answers: the request
// and its answer go through the connection's mailbox when it has one, so that a run of them
// costs no call into the kernel while the service is awake. `early` hears of a write granted
// ahead of the answer.
uint32_t callServiceByMailbox(qmsim::proto::Family family, uint16_t op, const qmsim::proto::Writer& body,
                              std::string* response, EarlyGrant* early = nullptr);
// The drive bus's generation as the service shows it in its shared page (it grows with every
// change of the bus, see sim/machine/BusState.h), and the number of the calling thread's
// connection it was read over. An answer the service tagged with that generation, got over a
// connection of that number, still holds. False when the service has no page or cannot be
// reached: answers must then be asked for.
bool currentBusGeneration(uint64_t* generation, uint64_t* connection);
// The calling thread's data window: proto::kDataWindowBytes of memory the service shares with
// this thread's connection (attached again whenever the thread connects anew). Windowed
// requests leave their bulk data in it. Null when no window can be had; the caller then sends
// its data inline. Valid for the thread's life; only the calling thread may use it.
uint8_t* threadDataWindow();
// Sends a request that gets no response. False when the service cannot be reached.
bool postService(qmsim::proto::Family family, uint16_t op, const qmsim::proto::Writer& body);

// Opens a connection of its own to the machine's service (started when it isn't running) and
// says hello on it; answers the socket (the caller owns it) or -1 when there is no service.
int openServiceConnection();

// Closes this process's connections (the next call connects again).
void dropServiceConnections();

} // namespace qmplat

namespace qmplat {
// Closes the calling thread's connection: the service then abandons the mutexes it owned.
void closeThreadConnection();
} // namespace qmplat
