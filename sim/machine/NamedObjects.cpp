/*
 * Keeps named mutexes and events in two maps, name to id and id to object, which gain and lose an
 * object together. Opening or creating counts a reference for the process; close and processEnded
 * take references away and drop an object left without them. wait sleeps on one condition variable
 * shared by all objects, and a woken waiter tests its own object again. m_lock guards this state:
 * addRef, drop, reapGoneOwner, takeable and take expect the caller to hold it.
 */
#include "sim/machine/NamedObjects.h"

#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

// "Global\" and "Local\" name the one namespace of this single-session machine.
std::string canonicalName(const std::string& name) {
    // At most one prefix is removed, and the case must match: "Global\x" and "x" are one object,
    // while "Global\Local\x" becomes "Local\x".
    for (const char* prefix : {"Global\\", "Local\\"}) {
        std::string p(prefix);
        if (name.compare(0, p.size(), p) == 0)
            return name.substr(p.size());
    }
    return name;
}

uint32_t checkName(const std::string& name) {
    if (name.empty())
        return win::kInvalidParameter;
    if (name.size() > NamedObjectTable::kMaxNameLength)
        return win::kFilenameExcedRange;
    return win::kSuccess;
}

} // namespace

NamedObjectTable::OpenResult NamedObjectTable::addRef(Object& obj, uint64_t id, uint32_t process) {
    // A process new to the map starts at 0, so its first handle makes the count 1.
    ++obj.refs[process];
    return {win::kSuccess, id, false};
}

// Opens the object of that name when it exists (as it is: creation parameters are ignored), or
// makes it, letting `init` set its initial state.
NamedObjectTable::OpenResult NamedObjectTable::openOrCreate(const std::string& rawName, ObjectKind kind,
                                                            uint32_t process,
                                                            const std::function<void(Object&)>& init) {
    if (uint32_t e = checkName(rawName))
        return {e, 0, false};
    std::string name = canonicalName(rawName);
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_byName.find(name);
    if (it != m_byName.end()) {
        Object& obj = m_objects.at(it->second);
        // Mutexes and events share the names, so a name held by the other kind is refused.
        if (obj.kind != kind)
            return {win::kInvalidHandle, 0, false};
        OpenResult r = addRef(obj, it->second, process);
        r.existed = true;
        return r;
    }
    // Ids are not reused, so an id kept after its object was dropped finds nothing instead of a
    // newer object. Counting starts at 1, which leaves 0 for failed opens.
    uint64_t id = m_nextId++;
    Object& obj = m_objects[id];
    obj.kind = kind;
    obj.name = name;
    init(obj);
    m_byName[name] = id;
    return addRef(obj, id, process);
}

NamedObjectTable::OpenResult NamedObjectTable::createMutex(const std::string& rawName, uint32_t process,
                                                           uint64_t session, bool initialOwner) {
    // The callback runs just for a new object. If the name exists, initialOwner has no effect, and
    // the caller must wait for the mutex to own it.
    return openOrCreate(rawName, ObjectKind::Mutex, process, [&](Object& obj) {
        if (initialOwner) {
            obj.owner = session;
            obj.recursion = 1;
        }
    });
}

NamedObjectTable::OpenResult NamedObjectTable::createEvent(const std::string& rawName, uint32_t process,
                                                           bool manualReset, bool initialState) {
    return openOrCreate(rawName, ObjectKind::Event, process, [&](Object& obj) {
        obj.manualReset = manualReset;
        obj.signaled = initialState;
    });
}

NamedObjectTable::OpenResult NamedObjectTable::open(const std::string& rawName, uint32_t process, ObjectKind kind) {
    if (uint32_t e = checkName(rawName))
        return {e, 0, false};
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_byName.find(canonicalName(rawName));
    if (it == m_byName.end())
        return {win::kFileNotFound, 0, false};
    Object& obj = m_objects.at(it->second);
    if (obj.kind != kind)
        return {win::kInvalidHandle, 0, false};
    return addRef(obj, it->second, process);
}

// Does nothing while references remain, so callers can run it after each removal.
void NamedObjectTable::drop(uint64_t id) {
    auto it = m_objects.find(id);
    if (it == m_objects.end() || !it->second.refs.empty())
        return;
    // The name is read from the object, so this map's entry goes before the object itself.
    m_byName.erase(it->second.name);
    m_objects.erase(it);
    m_changed.notify_all(); // waiters on it fail
}

uint32_t NamedObjectTable::close(uint64_t id, uint32_t process) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_objects.find(id);
    if (it == m_objects.end())
        return win::kInvalidHandle;
    auto ref = it->second.refs.find(process);
    if (ref == it->second.refs.end())
        return win::kInvalidHandle;
    // drop looks for an empty map, so a count that reaches 0 must leave it.
    if (--ref->second == 0)
        it->second.refs.erase(ref);
    drop(id);
    return win::kSuccess;
}

// Owner 0 means a free mutex, so session numbers must not be 0. The owner itself may take its
// mutex again.
bool NamedObjectTable::takeable(const Object& obj, uint64_t session) {
    if (obj.kind == ObjectKind::Mutex)
        return obj.owner == 0 || obj.owner == session;
    return obj.signaled || obj.pulseTokens > 0;
}

uint32_t NamedObjectTable::take(Object& obj, uint64_t session) {
    if (obj.kind == ObjectKind::Event) {
        // A pulse token is spent before the signal is touched. Without one, an auto-reset event
        // clears its signal and lets one waiter through, while a manual-reset event stays
        // signaled.
        if (obj.pulseTokens > 0)
            --obj.pulseTokens;
        else if (!obj.manualReset)
            obj.signaled = false;
        return win::kWaitObject0;
    }
    if (obj.owner == session) {
        // A mutex taken twice has recursion 2 and needs two releases.
        ++obj.recursion;
        return win::kWaitObject0;
    }
    obj.owner = session;
    obj.recursion = 1;
    // The flag is cleared here, so one taker alone is told of the abandonment.
    if (obj.abandoned) {
        obj.abandoned = false;
        return win::kWaitAbandoned;
    }
    return win::kWaitObject0;
}

void NamedObjectTable::setSessionGoneProbe(std::function<bool(uint64_t)> probe) {
    std::lock_guard<std::mutex> g(m_lock);
    m_sessionGone = std::move(probe);
}

void NamedObjectTable::reapGoneOwner(Object& obj) {
    // The probe runs with m_lock held, so it must not call back into the table. No notify is
    // needed: the waiter that called this finds the mutex free and takes it at once.
    if (obj.kind != ObjectKind::Mutex || obj.owner == 0 || !m_sessionGone || !m_sessionGone(obj.owner))
        return;
    obj.owner = 0;
    obj.recursion = 0;
    obj.abandoned = true;
}

uint32_t NamedObjectTable::wait(uint64_t id, uint64_t session, std::chrono::steady_clock::time_point deadline,
                                const std::function<bool()>& cancelled, uint32_t* error) {
    std::unique_lock<std::mutex> lk(m_lock);
    auto it = m_objects.find(id);
    if (it == m_objects.end()) {
        *error = win::kInvalidHandle;
        return win::kWaitFailed;
    }
    // A request read after its caller hung up is not granted.
    if (cancelled && cancelled()) {
        *error = win::kInvalidHandle;
        return win::kWaitFailed;
    }
    // This try comes before the deadline is looked at, so a wait whose deadline has passed works
    // as a poll.
    reapGoneOwner(it->second);
    if (takeable(it->second, session))
        return take(it->second, session);
    // pulseEvent turns this count into tokens, so each way out of the loop lowers it again, except
    // where the object, and the count with it, is gone.
    ++it->second.waiters;
    uint32_t result = win::kWaitTimeout;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        // Wake up now and then to notice a caller that went away while waiting.
        auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20));
        // The lock is released during the wait: the object may be dropped, or an insertion may
        // rehash the map and invalidate the iterator, so the id is looked up anew.
        m_changed.wait_for(lk, slice);
        it = m_objects.find(id);
        if (it == m_objects.end()) {
            *error = win::kInvalidHandle;
            return win::kWaitFailed;
        }
        // A caller that went away must not take the object on its way out.
        if (cancelled && cancelled()) {
            *error = win::kInvalidHandle;
            result = win::kWaitFailed;
            break;
        }
        // An owner's hanging up notifies nobody; the short slices are what bring a sleeping waiter
        // here to find it. This test also precedes the next deadline check, so an object freed
        // during the last slice is still taken.
        reapGoneOwner(it->second);
        if (takeable(it->second, session)) {
            result = take(it->second, session);
            break;
        }
    }
    --it->second.waiters;
    return result;
}

uint32_t NamedObjectTable::release(uint64_t id, uint64_t session) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_objects.find(id);
    if (it == m_objects.end() || it->second.kind != ObjectKind::Mutex)
        return win::kInvalidHandle;
    Object& obj = it->second;
    if (obj.owner != session || obj.owner == 0)
        return win::kNotOwner;
    // From 2 to 1 the session remains the owner, and waiters are woken just when the count reaches
    // 0.
    if (--obj.recursion == 0) {
        obj.owner = 0;
        m_changed.notify_all();
    }
    return win::kSuccess;
}

uint32_t NamedObjectTable::setEvent(uint64_t id) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_objects.find(id);
    if (it == m_objects.end() || it->second.kind != ObjectKind::Event)
        return win::kInvalidHandle;
    it->second.signaled = true;
    // Waiters of all objects share m_changed, so notify_one could wake one that waits for
    // something else.
    m_changed.notify_all();
    return win::kSuccess;
}

uint32_t NamedObjectTable::resetEvent(uint64_t id) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_objects.find(id);
    if (it == m_objects.end() || it->second.kind != ObjectKind::Event)
        return win::kInvalidHandle;
    it->second.signaled = false;
    // Tokens a pulse left unspent are withdrawn too, since takeable would still accept them.
    it->second.pulseTokens = 0;
    return win::kSuccess;
}

uint32_t NamedObjectTable::pulseEvent(uint64_t id) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_objects.find(id);
    if (it == m_objects.end() || it->second.kind != ObjectKind::Event)
        return win::kInvalidHandle;
    Object& obj = it->second;
    obj.signaled = false;
    // Three waiters get 3 tokens on a manual-reset event and 1 on an auto-reset event; without
    // waiters the pulse leaves nothing behind. The value is assigned, so tokens of an earlier
    // pulse do not add up.
    obj.pulseTokens = obj.manualReset ? obj.waiters : (obj.waiters > 0 ? 1 : 0);
    m_changed.notify_all();
    return win::kSuccess;
}

// References stay as they are, since they belong to the process and not to the session.
void NamedObjectTable::sessionEnded(uint64_t session) {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& [id, obj] : m_objects) {
        if (obj.kind == ObjectKind::Mutex && obj.owner == session) {
            obj.owner = 0;
            obj.recursion = 0;
            obj.abandoned = true;
        }
    }
    m_changed.notify_all();
}

void NamedObjectTable::processEnded(uint32_t process) {
    std::lock_guard<std::mutex> g(m_lock);
    // drop erases from m_objects, which would invalidate the iterator of the loop below, so the
    // ids are collected first. Erasing the process's entry gives up all its handles at once,
    // whatever their count.
    std::vector<uint64_t> touched;
    for (auto& [id, obj] : m_objects)
        if (obj.refs.erase(process))
            touched.push_back(id);
    for (uint64_t id : touched)
        drop(id);
}

size_t NamedObjectTable::objectCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_objects.size();
}

} // namespace qmsim
