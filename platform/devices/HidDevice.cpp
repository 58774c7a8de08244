#include "devices/HidDevice.h"

#include "kernel/ThreadState.h"
#include "qmplatform/hid.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace qmplat {

// --- open handles -----------------------------------------------------------------------------

HidFile::HidFile(std::shared_ptr<HidInterface> device, DWORD access) : m_device(std::move(device)), m_access(access) {}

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

void HidFile::deliver(const qmsim::HidReport& report) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_gone) {
        return;
    }
    if (!m_pending.empty()) {
        PendingRead read = m_pending.front();
        m_pending.pop_front();
        DWORD n = std::min<DWORD>(read.size, DWORD(report.size()));
        std::memcpy(read.buffer, report.data(), n);
        complete(read, ERROR_SUCCESS, n);
        return;
    }
    if (m_buffer.size() == INPUT_BUFFERS) {
        m_buffer.pop_front();
    }
    m_buffer.push_back(report);
    m_arrived.notify_all();
}

void HidFile::abortAll(DWORD error) {
    for (const PendingRead& read : m_pending) {
        complete(read, error, 0);
    }
    m_pending.clear();
}

void HidFile::disconnect() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_gone = true;
    m_buffer.clear();
    abortAll(ERROR_DEVICE_NOT_CONNECTED);
    m_arrived.notify_all();
}

void HidFile::onLastHandleClosed() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_gone = true;
        abortAll(ERROR_OPERATION_ABORTED);
        m_arrived.notify_all();
    }
    m_device->removeFile(this);
}

DWORD HidFile::write(const BYTE* data, DWORD size) {
    if (!canWrite()) {
        return ERROR_ACCESS_DENIED;
    }
    if (!data || size != qmsim::HidReport().size()) {
        return ERROR_INVALID_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_gone) {
            return ERROR_DEVICE_NOT_CONNECTED;
        }
    }
    if (!m_device->attached()) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    return m_device->endpoint().writeOutputReport(data, size) ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

DWORD HidFile::readEx(BYTE* buffer, DWORD size, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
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
    std::lock_guard<std::mutex> guard(m_lock);
    m_buffer.clear();
}

// --- attached interfaces ----------------------------------------------------------------------

HidInterface::HidInterface(std::string path, std::shared_ptr<qmsim::DriveFirmware> firmware)
    : m_path(std::move(path)), m_endpoint(std::make_shared<qmsim::HidEndpoint>(std::move(firmware))) {}

void HidInterface::addFile(const std::shared_ptr<HidFile>& file) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_files.push_back(file);
    if (m_files.size() == 1) {
        std::weak_ptr<HidInterface> self = weak_from_this();
        m_endpoint->setInputSink([self](const qmsim::HidReport& report) {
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
                                     auto f = w.lock();
                                     return !f || f.get() == file;
                                 }),
                  m_files.end());
}

void HidInterface::deliver(const qmsim::HidReport& report) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const std::weak_ptr<HidFile>& w : m_files) {
        if (auto file = w.lock()) {
            file->deliver(report);
        }
    }
}

bool HidInterface::attached() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_attached;
}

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
    m_endpoint->setInputSink(nullptr);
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
    return path && strncasecmp(path, "\\\\?\\hid#", 8) == 0;
}

std::string attachHidInterface(std::shared_ptr<qmsim::DriveFirmware> firmware) {
    if (!firmware) {
        return std::string();
    }
    std::string path = qmsim::hidInterfacePath(firmware->profile());
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!findLocked(r, path.c_str())) {
        r.interfaces.push_back(std::make_shared<HidInterface>(path, std::move(firmware)));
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
    if (gone) {
        gone->detach();
    }
}

std::shared_ptr<qmsim::HidEndpoint> hidEndpointAt(const std::string& path) {
    auto i = findHidInterface(path.c_str());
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
