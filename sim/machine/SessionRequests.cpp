// Session requests: hello (which every connection starts with), ping, machine info.
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"

#include <sys/socket.h>
#include <sys/uio.h>

namespace qmsim {

namespace {

// Proves that the service can reach the client's memory: reads the 8 bytes the client says it
// holds at `address` from the process at the other end of the socket.
uint32_t shareMemory(Session& session, uint64_t address, uint64_t value) {
    session.sharedMemoryPid = 0;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(session.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return win::kAccessDenied;
    uint64_t seen = 0;
    iovec local{&seen, sizeof seen};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), sizeof seen};
    if (::process_vm_readv(peer.pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof seen) ||
        seen != value)
        return win::kAccessDenied;
    session.sharedMemoryPid = peer.pid;
    return win::kSuccess;
}

uint32_t handleSession(Service& service, Session& session, uint16_t op, proto::Reader& in,
                       proto::Writer& out) {
    switch (op) {
    case proto::kHello: {
        uint32_t magic = in.u32();
        uint16_t version = in.u16();
        uint32_t process = in.u32();
        uint32_t thread = in.u32();
        in.end();
        if (magic != proto::kMagic)
            throw proto::ProtocolError("bad magic");
        out.u16(proto::kVersion);
        if (version != proto::kVersion)
            return win::kNotSupported;
        if (session.greeted)
            return win::kInvalidFunction;
        session.process = process;
        session.thread = thread;
        session.greeted = true;
        service.sessionStarted(session);
        return win::kSuccess;
    }
    case proto::kPing: {
        std::string body = in.str();
        in.end();
        out.str(body);
        return win::kSuccess;
    }
    case proto::kMachineInfo: {
        in.end();
        Profile p = service.profile();
        out.str(p.osName).str(service.folder().root().string()).u8(p.administrator ? 1 : 0);
        return win::kSuccess;
    }
    case proto::kAttachWindow: {
        uint32_t size = in.u32();
        in.end();
        int fd = session.passedFd;
        session.passedFd = -1;
        return session.window.attach(fd, size);
    }
    case proto::kShareMemory: {
        uint64_t address = in.u64();
        uint64_t value = in.u64();
        in.end();
        return shareMemory(session, address, value);
    }
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

void registerSessionRequests(Service& service) {
    service.registerFamily(proto::Family::Session, handleSession);
}

} // namespace qmsim
