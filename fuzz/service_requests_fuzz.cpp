// Request bodies of every family, handled by a service object on a temporary machine as the
// server hands them over: u16 family, u16 op, then the body. Requests that wait (on named
// objects, for HID reports) are left out: a wait is not a parser.
#include "FuzzSupport.h"

#include "sim/machine/Service.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

qmsim::Service& service() {
    static qmsim::Service* s = [] {
        auto* made = new qmsim::Service(qmfuzz::machine());
        std::string error;
        if (!made->open(&error))
            qmfuzz::fail("cannot open the service: " + error);
        return made;
    }();
    return *s;
}

bool waits(uint16_t family, uint16_t op) {
    using namespace qmsim::proto;
    return (family == uint16_t(Family::Objects) && op == kObjWait) ||
           (family == uint16_t(Family::Hid) && op == kHidRead) || family == uint16_t(Family::Windows);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    uint16_t family = uint16_t(data[0] | data[1] << 8);
    uint16_t op = uint16_t(data[2] | data[3] << 8);
    if (family >= qmsim::proto::kFamilyCount || waits(family, op))
        return 0;
    qmsim::Service& s = service();
    qmsim::RequestHandler handler = s.handler(family);
    if (!handler)
        return 0;
    qmsim::Session session;
    session.id = 1;
    session.process = uint32_t(::getpid());
    session.thread = uint32_t(::syscall(SYS_gettid));
    session.greeted = true;
    session.gone = [] { return false; };
    s.sessionStarted(session);
    qmsim::proto::Reader in(reinterpret_cast<const char*>(data) + 4, size - 4);
    qmsim::proto::Writer out;
    try {
        handler(s, session, op, in, out);
    } catch (const qmsim::proto::ProtocolError&) {
    }
    if (session.answerFd >= 0)
        ::close(session.answerFd);
    s.sessionEnded(session);
    return 0;
}
