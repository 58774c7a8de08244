// An open HID interface: the kernel object behind a handle from CreateFileA on a HID path.
// Each open handle has its own bounded buffer of input reports (the oldest is dropped when a
// report arrives at a full buffer) and its own queue of outstanding overlapped reads, served
// in the order they were issued.
//
// Interfaces of drives plugged on the machine's bus live in the machine service: a handle on
// one is a channel there (its buffer of input reports too), its writes go to the drive's one
// firmware in the service, and a reader thread per handle moves the channel's reports into
// the handle, holding back delayed answers on the machine clock. Interfaces attached in this
// process (tests of this layer) talk to a local endpoint instead.
#pragma once

#include "kernel/KernelObject.h"
#include "win32/fileio.h"
#include "sim/protocol/HidTypes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace qmplat {

class HidInterface;

// A handle's channel in the machine service, shared with the handle's reader thread.
struct HidChannelLink {
    uint64_t id = 0;
    std::atomic<bool> stop{false};
};

class HidFile : public KernelObject {
public:
    static constexpr size_t INPUT_BUFFERS = 32;

    HidFile(std::shared_ptr<HidInterface> device, DWORD access);
    const char* typeName() const override { return "file"; }
    void onLastHandleClosed() override;

    const std::shared_ptr<HidInterface>& device() const { return m_device; }
    bool canRead() const { return (m_access & GENERIC_READ) != 0; }
    bool canWrite() const { return (m_access & GENERIC_WRITE) != 0; }

    // Binds the handle to its channel in the service and starts its reader.
    static void bindChannel(const std::shared_ptr<HidFile>& file, uint64_t channel);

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
    static void readerLoop(std::weak_ptr<HidFile> file, std::shared_ptr<HidChannelLink> link);
    void abortAll(DWORD error);

    std::shared_ptr<HidInterface> m_device;
    DWORD m_access;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<qmsim::HidReport> m_buffer;
    std::deque<PendingRead> m_pending;
    bool m_gone = false;
    std::shared_ptr<HidChannelLink> m_channel; // null for a local interface
};

// One attached HID interface and the handles open on it in this process.
class HidInterface : public std::enable_shared_from_this<HidInterface> {
public:
    // A local interface over a port of this process (a firmware's endpoint in tests).
    HidInterface(std::string path, std::shared_ptr<qmsim::HidPort> port);
    // An interface of a plugged drive, reached through the machine service.
    HidInterface(std::string path, qmsim::HidIdentity identity);
    const std::string& path() const { return m_path; }
    const qmsim::HidIdentity& identity() const { return m_identity; }
    bool remote() const { return !m_endpoint; }
    // Only for local interfaces.
    qmsim::HidPort& endpoint() { return *m_endpoint; }
    const std::shared_ptr<qmsim::HidPort>& endpointPtr() const { return m_endpoint; }

    void addFile(const std::shared_ptr<HidFile>& file);
    void removeFile(const HidFile* file);
    void detach();
    bool attached() const;

private:
    void deliver(const qmsim::HidReport& report);

    std::string m_path;
    std::shared_ptr<qmsim::HidPort> m_endpoint;
    qmsim::HidIdentity m_identity;
    mutable std::mutex m_lock;
    std::vector<std::weak_ptr<HidFile>> m_files;
    bool m_attached = true;
};

// The interface at a path (case-insensitive), null when none is attached there.
std::shared_ptr<HidInterface> findHidInterface(const char* path);
// True for paths of the HID interface class ("\\?\hid#...").
bool isHidInterfacePath(const char* path);
// A new handle's object on the interface of a plugged drive at that path, bound to its own
// channel in the machine service; null with the error (file not found when no plugged drive
// shows one there) in *error (HidBus.cpp).
std::shared_ptr<HidFile> openBusHidFile(const char* path, DWORD access, DWORD* error);
// CreateFileA on such a path.
HANDLE openHidPath(LPCSTR path, DWORD access, DWORD disposition);

} // namespace qmplat
