// Named mutex and event requests. References belong to the calling process, mutex ownership
// to the calling session (thread).
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

// Each request follows one pattern: the fields are read into locals in wire order, in.end()
// follows the last of them, and only then is the object table called. The locals matter, since C++
// leaves the evaluation order of function arguments open and two reads inside one call could swap.
// An unknown op is refused with nothing read or written.
uint32_t handleObjects(Service& service, Session& session, uint16_t op, proto::Reader& in, proto::Writer& out) {
    NamedObjectTable& objects = service.objects();
    switch (op) {
    case proto::kObjCreateMutex: {
        std::string name = in.str();
        bool initialOwner = in.u8() != 0;
        in.end();
        auto r = objects.createMutex(name, session.process, session.id, initialOwner);
        out.u64(r.id).u8(r.existed ? 1 : 0);
        return r.error;
    }
    case proto::kObjCreateEvent: {
        std::string name = in.str();
        bool manual = in.u8() != 0;
        bool initial = in.u8() != 0;
        in.end();
        auto r = objects.createEvent(name, session.process, manual, initial);
        out.u64(r.id).u8(r.existed ? 1 : 0);
        return r.error;
    }
    case proto::kObjOpen: {
        std::string name = in.str();
        uint8_t kind = in.u8();
        in.end();
        // The byte is checked before the cast, so open() receives only the two kinds known here; a
        // rejected request writes nothing to out.
        if (kind != static_cast<uint8_t>(ObjectKind::Mutex) && kind != static_cast<uint8_t>(ObjectKind::Event))
            return win::kInvalidParameter;
        auto r = objects.open(name, session.process, static_cast<ObjectKind>(kind));
        out.u64(r.id);
        return r.error;
    }
    case proto::kObjClose: {
        uint64_t id = in.u64();
        in.end();
        return objects.close(id, session.process);
    }
    case proto::kObjWait: {
        uint64_t id = in.u64();
        uint32_t timeout = in.u32();
        in.end();
        // kInfinite keeps time_point::max(), as adding it to now() like a count would give an
        // ordinary finite deadline. Other timeouts are machine time and pass through the service's
        // clock first.
        auto deadline = std::chrono::steady_clock::time_point::max();
        if (timeout != win::kInfinite)
            deadline = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(service.clock().toReal(timeout));
        // Wait outcome and request error are separate: the first goes into out, the second is the
        // return value, success unless wait() changes it.
        uint32_t error = win::kSuccess;
        uint32_t result = objects.wait(id, session.id, deadline, session.gone, &error);
        out.u32(result);
        return error;
    }
    case proto::kObjRelease: {
        uint64_t id = in.u64();
        in.end();
        return objects.release(id, session.id);
    }
    case proto::kObjSetEvent:
    case proto::kObjResetEvent:
    case proto::kObjPulseEvent: {
        uint64_t id = in.u64();
        in.end();
        if (op == proto::kObjSetEvent)
            return objects.setEvent(id);
        if (op == proto::kObjResetEvent)
            return objects.resetEvent(id);
        return objects.pulseEvent(id);
    }
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

void registerObjectRequests(Service& service) { service.registerFamily(proto::Family::Objects, handleObjects); }

} // namespace qmsim
