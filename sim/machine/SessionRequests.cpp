// Session requests: hello (which every connection starts with), ping, machine info.
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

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
        // The process named must be the one that sent this hello, as the kernel tells it: so
        // no client speaks for another process (a child handed a connection says its own hello).
        if (!session.sender.known || session.sender.pid <= 0 ||
            static_cast<uint32_t>(session.sender.pid) != process || session.sender.uid != session.peerUid)
            return win::kAccessDenied;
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
    case proto::kAttachWindow:
    case proto::kAttachMailbox: {
        uint32_t size = in.u32();
        in.end();
        int fd = session.passedFd;
        session.passedFd = -1;
        return op == proto::kAttachWindow ? session.window.attach(fd, size)
                                          : session.mailbox.attach(fd, size);
    }
    case proto::kStop: {
        in.end();
        size_t processes = service.processCount();
        out.u32(static_cast<uint32_t>(processes > 0 ? processes - 1 : 0));
        service.requestStop();
        return win::kSuccess;
    }
    case proto::kRing:
        in.end();
        return win::kSuccess; // the session looks at its mailbox before it reads on
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

void registerSessionRequests(Service& service) {
    service.registerFamily(proto::Family::Session, handleSession);
}

} // namespace qmsim
