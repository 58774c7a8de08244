// A client of the machine service that speaks frames itself, for tests that send what the
// platform layer never would.
#pragma once

#include "sim/machine/MachineFolder.h"
#include "sim/machine/Protocol.h"

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace qmtest {

class RawServiceClient {
public:
    explicit RawServiceClient(const qmsim::MachineFolder& m)
        : m_fd(qmsim::proto::connectUnix(m.socketFile().string())) {}
    ~RawServiceClient() { close(); }
    RawServiceClient(const RawServiceClient&) = delete;
    RawServiceClient& operator=(const RawServiceClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Sends a request, with descriptor `passFd` on its frame when not -1.
    bool send(uint16_t family, uint16_t op, const qmsim::proto::Writer& body, int passFd = -1) {
        qmsim::proto::Writer w;
        w.u16(family).u16(op).u8(0);
        w.data() += body.data();
        return qmsim::proto::writeFrame(m_fd, w.data(), passFd);
    }
    // The next frame's payload; false when the connection ended.
    bool frame(std::string* payload) {
        return qmsim::proto::readFrame(m_fd, payload, qmsim::proto::kMaxPayload, nullptr) ==
               qmsim::proto::FrameResult::Ok;
    }
    // The status of the next answer (its body in *body), or -1 when the connection ended.
    int64_t status(std::string* body = nullptr) {
        std::string payload;
        if (!frame(&payload) || payload.size() < 4)
            return -1;
        if (body)
            *body = payload.substr(4);
        return qmsim::proto::Reader(payload).u32();
    }
    int64_t call(uint16_t family, uint16_t op, const qmsim::proto::Writer& body,
                 std::string* answer = nullptr) {
        return send(family, op, body) ? status(answer) : -1;
    }
    // Says hello as this process; the service's status.
    int64_t hello() {
        qmsim::proto::Writer w;
        w.u32(qmsim::proto::kMagic).u16(qmsim::proto::kVersion).u32(static_cast<uint32_t>(::getpid())).u32(1);
        return call(0, qmsim::proto::kHello, w);
    }
    bool ping(const std::string& text) {
        qmsim::proto::Writer w;
        w.str(text);
        std::string body;
        return call(0, qmsim::proto::kPing, w, &body) == 0 && qmsim::proto::Reader(body).str() == text;
    }

private:
    int m_fd;
};

} // namespace qmtest
