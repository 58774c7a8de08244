// Named events and mutexes as handles on objects of the machine service.
#include "kernel/HandleTable.h"
#include "kernel/MachineContext.h"
#include "kernel/NamedObjects.h"
#include "kernel/ServiceClient.h"
#include "kernel/SyncObjects.h"
#include "qmplatform/testing.h"
#include "sim/machine/MachineClock.h"
#include "sim/protocol/ObjectKind.h"

#include <unordered_map>

namespace qmplat {

namespace {

using qmsim::proto::Family;
using qmsim::proto::Reader;
using qmsim::proto::Writer;

// Recursion counts of the named mutexes the calling thread owns, by service object id. The
// service keeps the truth; this copy lets ReleaseMutex refuse a non-owner without a round trip.
thread_local std::unordered_map<uint64_t, unsigned>* t_owned = nullptr;
// Frees the thread's counts at thread exit. The pointer is a plain thread-local outside this
// struct, so exit code that runs after this destructor finds null rather than a dead map.
struct OwnedHolder {
    ~OwnedHolder() {
        delete t_owned;
        t_owned = nullptr;
    }
};

std::unordered_map<uint64_t, unsigned>& ownedByThread() {
    // Built on the thread's first pass through here, which is what registers its destructor; the
    // map must not be created anywhere that bypasses this line.
    thread_local OwnedHolder holder;
    if (!t_owned)
        t_owned = new std::unordered_map<uint64_t, unsigned>;
    return *t_owned;
}

// Implements both the event and the mutex interface, so each operation checks m_kind before it
// sends anything. Separate opens make separate RemoteObjects, but the recursion count is keyed by
// service id, not by object, so handles with the same id share it within a thread.
class RemoteObject : public KernelObject, public EventLike, public MutexLike {
public:
    RemoteObject(uint64_t id, qmsim::ObjectKind kind)
        : m_id(id), m_kind(kind), m_generation(machineGeneration()) {}
    ~RemoteObject() override = default;

    const char* typeName() const override { return m_kind == qmsim::ObjectKind::Mutex ? "mutex" : "event"; }
    bool isRemote() const override { return true; }

    DWORD waitRemote(DWORD machineMs) override {
        if (!current())
            return WAIT_FAILED;
        Writer w;
        w.u64(m_id).u32(machineMs);
        std::string response;
        // The wait keeps its own time-out: the call is bounded by it (none for INFINITE) on top
        // of the bound every request has.
        AnswerBound bound;
        // INFINITE is a marker, not a duration, so it must not go through the clock conversion. A
        // finite wait is turned from machine into host time: if toReal gives 500 ms, the default
        // bound of 120000 ms makes the call give up after 120500 ms.
        bound.infinite = machineMs == INFINITE;
        if (!bound.infinite)
            bound.wait = qmsim::MachineClock(currentTimeScale()).toReal(machineMs);
        // Not retried: a wait whose answer was lost may already have taken the mutex or used up
        // the event, and a second one would take it again.
        uint32_t status =
            callServiceWaiting(bound, Family::Objects, qmsim::proto::kObjWait, w, &response, false);
        if (status != ERROR_SUCCESS) {
            SetLastError(status);
            return WAIT_FAILED;
        }
        DWORD result = Reader(response).u32();
        // An abandoned mutex is still acquired by the waiter, so it counts as well. Other results
        // leave the count alone.
        if (m_kind == qmsim::ObjectKind::Mutex && (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED))
            ++ownedByThread()[m_id];
        return result;
    }

    void onLastHandleClosed() override {
        // The id belongs to the machine it was opened on and must not reach the service of
        // another.
        if (m_generation != machineGeneration())
            return;
        Writer w;
        w.u64(m_id);
        postService(Family::Objects, qmsim::proto::kObjClose, w);
    }

    BOOL setEvent() override { return eventOp(qmsim::proto::kObjSetEvent); }
    BOOL resetEvent() override { return eventOp(qmsim::proto::kObjResetEvent); }
    BOOL pulseEvent() override { return eventOp(qmsim::proto::kObjPulseEvent); }

    BOOL releaseMutex() override {
        if (m_kind != qmsim::ObjectKind::Mutex) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        auto& owned = ownedByThread();
        auto it = owned.find(m_id);
        // A stale mutex also ends with ERROR_NOT_OWNER, which replaces the ERROR_INVALID_HANDLE
        // that current() has just set.
        if (it == owned.end() || !current()) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        // Created as owner and then waited on once, the count is 2: two releases bring it to 0 and
        // erase the entry, and a third is refused above without a request.
        if (--it->second == 0)
            owned.erase(it);
        // Waits for the service's answer: once ReleaseMutex returns, a wait by any other thread
        // or process must find the mutex free, and requests on other connections are not
        // ordered after this one.
        Writer w;
        w.u64(m_id);
        uint32_t status = callService(Family::Objects, qmsim::proto::kObjRelease, w, nullptr, false);
        if (status != ERROR_SUCCESS) {
            SetLastError(status);
            return FALSE;
        }
        return TRUE;
    }

    void noteOwnedAtCreation() { ++ownedByThread()[m_id]; }

private:
    // An object of a machine this process has left (tests switch machines) is gone.
    bool current() const {
        if (m_generation == machineGeneration())
            return true;
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }

    // Sent once without retry, since a repeated set or pulse could release a second waiter.
    BOOL eventOp(uint16_t op) {
        if (m_kind != qmsim::ObjectKind::Event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (!current())
            return FALSE;
        Writer w;
        w.u64(m_id);
        uint32_t status = callService(Family::Objects, op, w, nullptr, false);
        if (status != ERROR_SUCCESS) {
            SetLastError(status);
            return FALSE;
        }
        return TRUE;
    }

    uint64_t m_id;
    qmsim::ObjectKind m_kind;
    unsigned m_generation;
};

// The response starts at the object id, its status already stripped. Create answers add a byte
// telling whether the name existed; open answers are not read for one, hence withExisted.
HANDLE finishOpen(uint32_t status, const std::string& response, qmsim::ObjectKind kind, bool withExisted,
                  bool ownedNow) {
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return nullptr;
    }
    Reader r(response);
    uint64_t id = r.u64();
    bool existed = withExisted && r.u8() != 0;
    auto object = std::make_shared<RemoteObject>(id, kind);
    // Asking for initial ownership of an existing mutex gives a handle but no ownership, so only a
    // new one starts with a count of 1.
    if (ownedNow && !existed)
        object->noteOwnedAtCreation();
    HANDLE h = insertHandle(object);
    // Set last, so nothing insertHandle does can overwrite it. Success is written too, because
    // callers tell a new object from an existing one by this value.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

} // namespace

HANDLE createNamedEvent(bool manualReset, bool initialState, const char* name) {
    Writer w;
    w.str(name).u8(manualReset ? 1 : 0).u8(initialState ? 1 : 0);
    std::string response;
    // No retry: if the first try created the event and its answer was lost, a second would report
    // it as already existing.
    uint32_t status = callService(Family::Objects, qmsim::proto::kObjCreateEvent, w, &response, false);
    return finishOpen(status, response, qmsim::ObjectKind::Event, true, false);
}

HANDLE openNamedEvent(const char* name) {
    Writer w;
    w.str(name).u8(static_cast<uint8_t>(qmsim::ObjectKind::Event));
    std::string response;
    uint32_t status = callService(Family::Objects, qmsim::proto::kObjOpen, w, &response, false);
    return finishOpen(status, response, qmsim::ObjectKind::Event, false, false);
}

HANDLE createNamedMutex(bool initialOwner, const char* name) {
    Writer w;
    w.str(name).u8(initialOwner ? 1 : 0);
    std::string response;
    uint32_t status = callService(Family::Objects, qmsim::proto::kObjCreateMutex, w, &response, false);
    return finishOpen(status, response, qmsim::ObjectKind::Mutex, true, initialOwner);
}

HANDLE openNamedMutex(const char* name) {
    Writer w;
    w.str(name).u8(static_cast<uint8_t>(qmsim::ObjectKind::Mutex));
    std::string response;
    uint32_t status = callService(Family::Objects, qmsim::proto::kObjOpen, w, &response, false);
    return finishOpen(status, response, qmsim::ObjectKind::Mutex, false, false);
}

// Once the counts are gone, ReleaseMutex on this thread is refused until it acquires again. The
// emptied map stays for reuse, and the next service call opens a new connection.
void releaseRemoteOwnership() {
    if (t_owned)
        t_owned->clear();
    closeThreadConnection();
}

// Closes only this thread's connection and the shared anchor. Other threads replace theirs on
// their next call, when they see a different machine generation.
void reloadMachine() {
    dropServiceConnections();
    reloadMachineContext();
}

} // namespace qmplat
