/*
 * Implements open HID handles and the interfaces they are opened on. Input reaches
 * HidFile::deliver by one of two routes: a local port calls the interface's sink, which fans the
 * report out to its files, while a handle bound to a service channel has readerLoop fetch reports
 * for it alone. From there a report completes the oldest outstanding overlapped read or waits in
 * the handle's buffer. Output goes the other way, through write to the channel or the local port.
 * Leaving is interface-wide: detach disconnects each open file, which fails its reads. A
 * process-wide registry maps paths to locally attached interfaces.
 */
#include "devices/HidDevice.h"

#include "kernel/ServiceClient.h"
#include "kernel/ThreadState.h"
#include "qmplatform/hidport.h"

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace qmplat {

// --- open handles -----------------------------------------------------------------------------

HidFile::HidFile(std::shared_ptr<HidInterface> device, DWORD access)
    : m_device(std::move(device)), m_access(access) {}

// Runs with the file's m_lock held, so it only records the status and queues the routine for the
// thread that issued the read. The status goes in before the APC is queued, so the routine finds
// it final. The lambda captures copies because callers drop the PendingRead right afterwards.
void HidFile::complete(const PendingRead& read, DWORD error, DWORD bytes) {
    if (read.overlapped) {
        read.overlapped->Internal = error;
        read.overlapped->InternalHigh = bytes;
    }
    LPOVERLAPPED_COMPLETION_ROUTINE routine = read.routine;
    LPOVERLAPPED overlapped = read.overlapped;
    // A thread that has ended gets no completion, as on Windows where its I/O is cancelled.
    queueApc(read.threadId, [routine, overlapped, error, bytes] { routine(error, bytes, overlapped); });
}

// The thread gets a weak reference to the file, so it does not keep a closed handle's object
// alive, and a strong one to the link, so the id and stop flag remain readable after the file is
// gone.
void HidFile::bindChannel(const std::shared_ptr<HidFile>& file, uint64_t channel) {
    file->m_channel = std::make_shared<HidChannelLink>();
    file->m_channel->id = channel;
    // Detached: a handle never closed before the process ends must not hold up its exit.
    std::thread(readerLoop, std::weak_ptr<HidFile>(file), file->m_channel).detach();
}

void HidFile::readerLoop(std::weak_ptr<HidFile> weak, std::shared_ptr<HidChannelLink> link) {
    using qmsim::proto::Family;
    // Short waits, so that a stop is noticed soon even when the service cannot tell us.
    constexpr uint32_t WAIT_SLICE_MS = 200;
    std::string response;
    int failures = 0;
    while (!link->stop.load()) {
        qmsim::proto::Writer w;
        w.u64(link->id).u32(WAIT_SLICE_MS);
        AnswerBound bound;
        bound.wait = std::chrono::milliseconds(WAIT_SLICE_MS);
        DWORD e = callServiceWaiting(bound, Family::Hid, qmsim::proto::kHidRead, w, &response, false);
        // The stop flag is looked at before the result. onLastHandleClosed sets it before closing
        // the channel, so an error caused by that close ends the loop here and is not taken for a
        // drive that left.
        if (link->stop.load()) {
            break;
        }
        // No report came within the slice. That is still an answer from the service, so it ends a
        // run of failures; ERROR_TIMEOUT further down is the other case, where no answer came.
        if (e == WAIT_TIMEOUT) {
            failures = 0;
            continue;
        }
        if (e == ERROR_SUCCESS) {
            failures = 0;
            qmsim::HidReport report{};
            uint32_t delayMs = 0;
            try {
                qmsim::proto::Reader r(response);
                std::string bytes = r.str();
                delayMs = r.u32();
                r.end();
                // A report of the wrong length, like an answer that does not parse, is dropped and
                // the loop goes on with the next read.
                if (bytes.size() != report.size()) {
                    continue;
                }
                std::memcpy(report.data(), bytes.data(), report.size());
            } catch (const qmsim::proto::ProtocolError&) {
                continue;
            }
            if (delayMs > 0) {
                Sleep(delayMs); // the drive holds the answer back, on the machine clock
            }
            // The handle may have been closed during the sleep, so the flag is checked once more
            // before delivering.
            if (link->stop.load()) {
                break;
            }
            if (auto file = weak.lock()) {
                file->deliver(report);
            }
            continue;
        }
        // The connection broke (or the service did not answer) once: try again before giving
        // the interface up.
        if ((e == ERROR_SERVICE_NOT_ACTIVE || e == ERROR_TIMEOUT) && ++failures < 3) {
            // The first and second failure in a row come here; the third makes ++failures equal 3
            // and falls through. Any report or empty slice in between starts the count again.
            continue;
        }
        // Detaching acts on the whole interface, so the other handles open on it are disconnected
        // too. No lock is held here, which detach needs since it calls back into this file's
        // disconnect.
        if (auto file = weak.lock()) {
            if (e == ERROR_DEVICE_NOT_CONNECTED || e == ERROR_SERVICE_NOT_ACTIVE || e == ERROR_TIMEOUT) {
                file->m_device->detach();
            }
        }
        break;
    }
}

void HidFile::deliver(const qmsim::HidReport& report) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_gone) {
        return;
    }
    // Under m_lock at most one of m_pending and m_buffer has entries: a report is buffered only
    // when no read is outstanding, and readEx queues a read only when the buffer is empty. An
    // overlapped read therefore gets a new report ahead of a thread waiting in readBlocking.
    if (!m_pending.empty()) {
        PendingRead read = m_pending.front();
        m_pending.pop_front();
        // readEx refuses buffers shorter than a report, so n is the full report length; the rest
        // of a longer buffer is left untouched.
        DWORD n = std::min<DWORD>(read.size, DWORD(report.size()));
        std::memcpy(read.buffer, report.data(), n);
        complete(read, ERROR_SUCCESS, n);
        return;
    }
    // With 32 reports waiting, the 33rd pushes out the first, and a later reader starts at the
    // second.
    if (m_buffer.size() == INPUT_BUFFERS) {
        m_buffer.pop_front();
    }
    m_buffer.push_back(report);
    m_arrived.notify_all();
}

// The caller holds m_lock. Reads are completed in the order they were issued, each with zero
// bytes.
void HidFile::abortAll(DWORD error) {
    for (const PendingRead& read : m_pending) {
        complete(read, error, 0);
    }
    m_pending.clear();
}

void HidFile::disconnect() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock before waking the waiters, so that readBlocking finds m_gone true with an
    // empty buffer and returns instead of sleeping again. Reports not yet read are lost.
    m_gone = true;
    m_buffer.clear();
    abortAll(ERROR_DEVICE_NOT_CONNECTED);
    m_arrived.notify_all();
}

void HidFile::onLastHandleClosed() {
    {
        // The lock covers only the abort. The service call and removeFile, which takes the
        // interface's lock, run after it is released.
        std::lock_guard<std::mutex> guard(m_lock);
        m_gone = true;
        abortAll(ERROR_OPERATION_ABORTED);
        m_arrived.notify_all();
    }
    if (m_channel) {
        // Must come before the close request, so that the reader sees the stop when its current
        // read returns.
        m_channel->stop = true;
        qmsim::proto::Writer w;
        w.u64(m_channel->id);
        callService(qmsim::proto::Family::Hid, qmsim::proto::kHidClose, w, nullptr, true);
    }
    m_device->removeFile(this);
}

DWORD HidFile::write(const BYTE* data, DWORD size) {
    if (!canWrite()) {
        return ERROR_ACCESS_DENIED;
    }
    // Only exactly one whole report is accepted; shorter data is not padded and longer data is not
    // split.
    if (!data || size != qmsim::HidReport().size()) {
        return ERROR_INVALID_PARAMETER;
    }
    {
        // Held just for this check. A local port can hand its answer to deliver on this same
        // thread during writeOutputReport, and deliver takes m_lock, so keeping it would deadlock.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_gone) {
            return ERROR_DEVICE_NOT_CONNECTED;
        }
    }
    if (!m_device->attached()) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    if (m_channel) {
        qmsim::proto::Writer w;
        w.u64(m_channel->id).bytes(data, size);
        DWORD e = callService(qmsim::proto::Family::Hid, qmsim::proto::kHidWrite, w, nullptr, false);
        // Only this error detaches the interface from here. An unreachable service fails the
        // single write with ERROR_GEN_FAILURE and leaves the handle usable; giving up on the
        // service is left to readerLoop.
        if (e == ERROR_DEVICE_NOT_CONNECTED) {
            m_device->detach();
        }
        return e == ERROR_SERVICE_NOT_ACTIVE ? ERROR_GEN_FAILURE : e;
    }
    return m_device->endpoint().writeOutputReport(data, size) ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

DWORD HidFile::readEx(BYTE* buffer, DWORD size, LPOVERLAPPED overlapped,
                      LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    if (!canRead()) {
        return ERROR_ACCESS_DENIED;
    }
    if (!buffer || !overlapped || !routine) {
        return ERROR_INVALID_PARAMETER;
    }
    if (size < qmsim::HidReport().size()) {
        return ERROR_INVALID_USER_BUFFER;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_gone) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    // Success from here on means the read was accepted. Its outcome arrives through the routine,
    // even when a buffered report satisfies it at once. The thread id is kept for the APC and for
    // cancel.
    PendingRead read{currentThreadId(), buffer, size, overlapped, routine};
    overlapped->Internal = ERROR_IO_PENDING;
    overlapped->InternalHigh = 0;
    if (!m_buffer.empty()) {
        const qmsim::HidReport& report = m_buffer.front();
        std::memcpy(buffer, report.data(), report.size());
        m_buffer.pop_front();
        complete(read, ERROR_SUCCESS, DWORD(report.size()));
        return ERROR_SUCCESS;
    }
    m_pending.push_back(read);
    return ERROR_SUCCESS;
}

DWORD HidFile::readBlocking(BYTE* buffer, DWORD size, DWORD* read) {
    if (!canRead()) {
        return ERROR_ACCESS_DENIED;
    }
    if (!buffer) {
        return ERROR_INVALID_PARAMETER;
    }
    if (size < qmsim::HidReport().size()) {
        return ERROR_INVALID_USER_BUFFER;
    }
    std::unique_lock<std::mutex> guard(m_lock);
    m_arrived.wait(guard, [&] { return m_gone || !m_buffer.empty(); });
    // The wait ends only with a report or with m_gone, so an empty buffer here means the handle
    // was disconnected or closed.
    if (m_buffer.empty()) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    const qmsim::HidReport& report = m_buffer.front();
    std::memcpy(buffer, report.data(), report.size());
    m_buffer.pop_front();
    if (read) {
        *read = DWORD(qmsim::HidReport().size());
    }
    return ERROR_SUCCESS;
}

// Takes out only the reads issued by that thread; those of other threads keep their order.
// Buffered reports are not touched.
void HidFile::cancel(DWORD threadId) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->threadId == threadId) {
            complete(*it, ERROR_OPERATION_ABORTED, 0);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
}

void HidFile::flush() {
    // The channel is flushed first. If the local buffer were cleared first, the reader could move
    // another old report into it before the channel was emptied.
    if (m_channel) {
        qmsim::proto::Writer w;
        w.u64(m_channel->id);
        callService(qmsim::proto::Family::Hid, qmsim::proto::kHidFlush, w, nullptr, true);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_buffer.clear();
}

// --- attached interfaces ----------------------------------------------------------------------

HidInterface::HidInterface(std::string path, std::shared_ptr<qmsim::HidPort> port)
    : m_path(std::move(path)), m_endpoint(std::move(port)), m_identity(m_endpoint->identity()) {}

// m_endpoint stays null, and that alone marks the interface as remote: addFile then installs no
// sink and detach has none to remove.
HidInterface::HidInterface(std::string path, qmsim::HidIdentity identity)
    : m_path(std::move(path)), m_identity(std::move(identity)) {}

// Lock order: the endpoint's lock is held while it hands a report to the sink, which takes
// this interface's lock; so this lock is never held while the endpoint's is taken.
void HidInterface::addFile(const std::shared_ptr<HidFile>& file) {
    bool first;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_files.push_back(file);
        // True whenever the list grows from empty to one, so the sink is set again if all files
        // were removed and a new one is added. It is decided under the lock and acted on after it.
        first = m_files.size() == 1 && m_attached;
    }
    if (first && m_endpoint) {
        // The interface owns the port and the port holds the sink, so a strong reference in the
        // sink would form a cycle that keeps both alive.
        std::weak_ptr<HidInterface> self = weak_from_this();
        // An interface attached in this process hands reports over on the writer's thread,
        // without holding back delayed answers (the machine service's interfaces do).
        m_endpoint->setInputSink([self](const qmsim::HidReport& report, uint32_t) {
            if (auto device = self.lock()) {
                device->deliver(report);
            }
        });
    }
}

void HidInterface::removeFile(const HidFile* file) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_files.erase(std::remove_if(m_files.begin(), m_files.end(),
                                 [file](const std::weak_ptr<HidFile>& w) {
                                     // Entries whose file has already been destroyed are swept out
                                     // along with the one asked for.
                                     auto f = w.lock();
                                     return !f || f.get() == file;
                                 }),
                  m_files.end());
}

void HidInterface::deliver(const qmsim::HidReport& report) {
    // Strong references are collected under the lock and used after it, so no file's lock is taken
    // inside the interface's and no file dies during its delivery.
    std::vector<std::shared_ptr<HidFile>> files;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const std::weak_ptr<HidFile>& w : m_files) {
            if (auto file = w.lock()) {
                files.push_back(std::move(file));
            }
        }
    }
    for (const auto& file : files) {
        file->deliver(report);
    }
}

bool HidInterface::attached() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_attached;
}

// Nothing sets m_attached back to true, so a drive that returns needs a new HidInterface. A second
// call finds no files and changes nothing. The sink is removed outside m_lock to keep the lock
// order given at addFile.
void HidInterface::detach() {
    std::vector<std::shared_ptr<HidFile>> files;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_attached = false;
        for (const std::weak_ptr<HidFile>& w : m_files) {
            if (auto f = w.lock()) {
                files.push_back(f);
            }
        }
        m_files.clear();
    }
    if (m_endpoint) {
        m_endpoint->setInputSink(nullptr);
    }
    for (const auto& f : files) {
        f->disconnect();
    }
}

namespace {

struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<HidInterface>> interfaces;
};

Registry& registry() {
    static Registry* r = new Registry; // outlives every handle closed at exit
    return *r;
}

// The caller holds r.lock and passes a non-null path.
std::shared_ptr<HidInterface> findLocked(Registry& r, const char* path) {
    for (const auto& i : r.interfaces) {
        if (strcasecmp(i->path().c_str(), path) == 0) {
            return i;
        }
    }
    return nullptr;
}

} // namespace

std::shared_ptr<HidInterface> findHidInterface(const char* path) {
    if (!path) {
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return findLocked(r, path);
}

bool isHidInterfacePath(const char* path) {
    // The unescaped prefix \\?\hid# is eight characters long, hence the 8; letter case does not
    // matter, so \\?\HID#x matches as well.
    return path && strncasecmp(path, "\\\\?\\hid#", 8) == 0;
}

std::string attachHidPort(const std::string& path, std::shared_ptr<qmsim::HidPort> port) {
    if (!port || path.empty()) {
        return std::string();
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // If the path is already attached, the existing interface and its port stay, the new port is
    // not used, and the path is returned all the same.
    if (!findLocked(r, path.c_str())) {
        r.interfaces.push_back(std::make_shared<HidInterface>(path, std::move(port)));
    }
    return path;
}

void detachHidInterface(const std::string& path) {
    std::shared_ptr<HidInterface> gone;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        gone = findLocked(r, path.c_str());
        if (gone) {
            r.interfaces.erase(std::find(r.interfaces.begin(), r.interfaces.end(), gone));
        }
    }
    // Done after the registry lock is released, since detach takes the locks of the interface and
    // its files. Open handles keep the removed interface alive through m_device, but new lookups
    // no longer find it.
    if (gone) {
        gone->detach();
    }
}

std::shared_ptr<qmsim::HidPort> hidPortAt(const std::string& path) {
    auto i = findHidInterface(path.c_str());
    // Null both for an unknown path and for an interface without a local port.
    return i ? i->endpointPtr() : nullptr;
}

std::vector<std::string> hidInterfacePaths() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<std::string> out;
    for (const auto& i : r.interfaces) {
        out.push_back(i->path());
    }
    return out;
}

} // namespace qmplat
