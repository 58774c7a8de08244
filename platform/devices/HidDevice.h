// An open HID interface: the kernel object behind a handle from CreateFileA on a HID path.
// Each open handle has its own bounded buffer of input reports (the oldest is dropped when a
// report arrives at a full buffer) and its own queue of outstanding overlapped reads, served
// in the order they were issued.
#pragma once

#include "kernel/KernelObject.h"
#include "win32/fileio.h"
#include "sim/drive/HidEndpoint.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace qmplat {

class HidInterface;

class HidFile : public KernelObject {
public:
    static constexpr size_t INPUT_BUFFERS = 32;

    HidFile(std::shared_ptr<HidInterface> device, DWORD access);
    const char* typeName() const override { return "file"; }
    void onLastHandleClosed() override;

    const std::shared_ptr<HidInterface>& device() const { return m_device; }
    bool canRead() const { return (m_access & GENERIC_READ) != 0; }
    bool canWrite() const { return (m_access & GENERIC_WRITE) != 0; }

    // Called by the interface for every input report.
    void deliver(const qmsim::HidReport& report);
    // The interface left: outstanding reads fail, later ones too.
    void disconnect();

    // Answers a Win32 error (0 on success).
    DWORD write(const BYTE* data, DWORD size);
    DWORD readEx(BYTE* buffer, DWORD size, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine);
    DWORD readBlocking(BYTE* buffer, DWORD size, DWORD* read);
    void cancel(DWORD threadId);
    void flush();

private:
    struct PendingRead {
        DWORD threadId;
        BYTE* buffer;
        DWORD size;
        LPOVERLAPPED overlapped;
        LPOVERLAPPED_COMPLETION_ROUTINE routine;
    };
    static void complete(const PendingRead& read, DWORD error, DWORD bytes);
    void abortAll(DWORD error);

    std::shared_ptr<HidInterface> m_device;
    DWORD m_access;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<qmsim::HidReport> m_buffer;
    std::deque<PendingRead> m_pending;
    bool m_gone = false;
};

// One attached HID interface and the handles open on it in this process.
class HidInterface : public std::enable_shared_from_this<HidInterface> {
public:
    HidInterface(std::string path, std::shared_ptr<qmsim::DriveFirmware> firmware);
    const std::string& path() const { return m_path; }
    qmsim::HidEndpoint& endpoint() { return *m_endpoint; }
    const std::shared_ptr<qmsim::HidEndpoint>& endpointPtr() const { return m_endpoint; }

    void addFile(const std::shared_ptr<HidFile>& file);
    void removeFile(const HidFile* file);
    void detach();
    bool attached() const;

private:
    void deliver(const qmsim::HidReport& report);

    std::string m_path;
    std::shared_ptr<qmsim::HidEndpoint> m_endpoint;
    mutable std::mutex m_lock;
    std::vector<std::weak_ptr<HidFile>> m_files;
    bool m_attached = true;
};

// The interface at a path (case-insensitive), null when none is attached there.
std::shared_ptr<HidInterface> findHidInterface(const char* path);
// True for paths of the HID interface class ("\\?\hid#...").
bool isHidInterfacePath(const char* path);
// The interface of a plugged drive at that path, attached to this process on first use; null
// when no plugged drive shows one there (HidBus.cpp).
std::shared_ptr<HidInterface> attachBusHidInterface(const char* path);
// CreateFileA on such a path.
HANDLE openHidPath(LPCSTR path, DWORD access, DWORD disposition);

} // namespace qmplat
