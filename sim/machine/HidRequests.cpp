// HID requests: the handles programs open on the HID interfaces of plugged drives, their
// output reports and their input reports.
#include "sim/machine/Service.h"
#include "sim/machine/WinCodes.h"

namespace qmsim {

namespace {

// Translates each request into one hub call. The channel number is the only handle a client holds,
// and the hub checks it on each use.
uint32_t handleHid(Service& service, Session& session, uint16_t op, proto::Reader& in, proto::Writer& out) {
    HidHub& hub = service.hid();
    switch (op) {
    case proto::kHidOpen: {
        std::string path = in.str();
        in.end();
        uint64_t channel = 0;
        HidIdentity identity;
        uint32_t e = hub.open(path, session.process, &channel, &identity);
        // The channel and identity are sent only on success; a failed open answers with its code
        // alone.
        if (e == win::kSuccess) {
            out.u64(channel);
            writeHidIdentity(out, identity);
        }
        return e;
    }
    case proto::kHidWrite: {
        uint64_t channel = in.u64();
        std::string report = in.str();
        in.end();
        // The string carries raw bytes and must be exactly one report long. This is settled before
        // the hub passes a bare pointer on to the endpoint.
        if (report.size() != HidReport().size())
            return win::kInvalidParameter;
        return hub.write(channel, reinterpret_cast<const uint8_t*>(report.data()), report.size());
    }
    case proto::kHidRead: {
        uint64_t channel = in.u64();
        // The client's wait is capped, so one request cannot hold its handler indefinitely; a wait
        // of 0 just polls the buffer.
        uint32_t waitMs = std::min(in.u32(), proto::kMaxHidWaitMs);
        in.end();
        HidReport report;
        uint32_t delayMs = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // session.gone lets the hub give up early once the client has left.
        uint32_t e = hub.read(channel, deadline, session.gone, &report, &delayMs);
        if (e == win::kSuccess)
            out.bytes(report.data(), report.size()).u32(delayMs);
        return e;
    }
    // Both operations carry just a channel number, so they share the parsing.
    case proto::kHidFlush:
    case proto::kHidClose: {
        uint64_t channel = in.u64();
        in.end();
        return op == proto::kHidFlush ? hub.flush(channel) : hub.close(channel);
    }
    default:
        return win::kInvalidFunction;
    }
}

} // namespace

void registerHidRequests(Service& service) {
    service.registerFamily(proto::Family::Hid, handleHid);
}

} // namespace qmsim
