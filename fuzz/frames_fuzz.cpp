// The service's frame reader over a stream socket: length, payload, passed descriptors absent.
// Then every payload is read as a request header as the server does.
#include "sim/machine/Protocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // Small inputs fit the socket's buffer; the rest is cut so the write never blocks.
    size_t n = size < 64 * 1024 ? size : 64 * 1024;
    if (n > 0 && ::write(fds[1], data, n) != static_cast<ssize_t>(n))
        std::abort();
    ::close(fds[1]);
    std::string payload;
    for (;;) {
        int passed = -1;
        auto r = qmsim::proto::readFrame(fds[0], &payload, 4096, &passed);
        if (passed >= 0)
            ::close(passed);
        if (r != qmsim::proto::FrameResult::Ok)
            break;
        try {
            qmsim::proto::Reader in(payload);
            in.u16();
            in.u16();
            in.u8();
            in.str();
        } catch (const qmsim::proto::ProtocolError&) {
        }
    }
    ::close(fds[0]);
    return 0;
}
