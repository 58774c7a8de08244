// Named mutexes and events shared by the machine's processes.
//
// An object lives while some process holds a handle to it (references are counted per process,
// so a thread's ending does not drop its process's handles). A mutex is owned by one session:
// one thread of one process. When that session ends (the thread or its whole process ended),
// the mutex is abandoned and the next waiter to take it is told WAIT_ABANDONED.
// Names are opaque byte strings: they never reach a file system or a shell.
#pragma once

#include "sim/machine/MachineClock.h"
#include "sim/protocol/ObjectKind.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qmsim {

class NamedObjectTable {
public:
    static constexpr size_t kMaxNameLength = 260;

    struct OpenResult {
        uint32_t error = 0;
        uint64_t id = 0;
        bool existed = false;
    };

    // `process` holds the reference; `session` becomes the owner of an initially owned mutex.
    OpenResult createMutex(const std::string& name, uint32_t process, uint64_t session, bool initialOwner);
    OpenResult createEvent(const std::string& name, uint32_t process, bool manualReset, bool initialState);
    OpenResult open(const std::string& name, uint32_t process, ObjectKind kind);
    uint32_t close(uint64_t id, uint32_t process);

    // Blocks until the object is taken for `session`, the real deadline passes, or `cancelled`
    // answers true (checked every few milliseconds). Answers a wait result, or WAIT_FAILED with
    // *error set.
    uint32_t wait(uint64_t id, uint64_t session, std::chrono::steady_clock::time_point deadline,
                  const std::function<bool()>& cancelled, uint32_t* error);
    uint32_t release(uint64_t id, uint64_t session);
    uint32_t setEvent(uint64_t id);
    uint32_t resetEvent(uint64_t id);
    uint32_t pulseEvent(uint64_t id);

    // A session ended: its mutexes are abandoned.
    void sessionEnded(uint64_t session);
    // A process's last session ended: its references are dropped.
    void processEnded(uint32_t process);

    size_t objectCount() const;

    // Tells whether a session has already hung up although its end has not been handled yet
    // (a process that died closes its connection at once; the service notices a little later).
    // A wait that finds a mutex owned by such a session takes it as abandoned at once.
    void setSessionGoneProbe(std::function<bool(uint64_t session)> probe);

private:
    struct Object {
        ObjectKind kind;
        std::string name;
        std::map<uint32_t, uint32_t> refs; // process -> handle count
        // mutex
        uint64_t owner = 0;
        uint32_t recursion = 0;
        bool abandoned = false;
        // event
        bool manualReset = false;
        bool signaled = false;
        int pulseTokens = 0;
        int waiters = 0;
    };

    OpenResult addRef(Object& obj, uint64_t id, uint32_t process);
    OpenResult openOrCreate(const std::string& rawName, ObjectKind kind, uint32_t process,
                            const std::function<void(Object&)>& init);
    void drop(uint64_t id);
    void reapGoneOwner(Object& obj);
    static bool takeable(const Object& obj, uint64_t session);
    static uint32_t take(Object& obj, uint64_t session);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::function<bool(uint64_t)> m_sessionGone;
    uint64_t m_nextId = 1;
    std::unordered_map<uint64_t, Object> m_objects;
    std::unordered_map<std::string, uint64_t> m_byName;
};

} // namespace qmsim
