// The transport's own limit, for the benchmarks that go through the machine service: a bare
// request/response round trip of the given frames over the same kind of socket and framing, with
// a thread answering each frame (with `reply`, or with the request itself when it is empty).
#pragma once

#include "sim/machine/Protocol.h"

#include <benchmark/benchmark.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

inline void runSocketRoundTrip(benchmark::State& state, const std::string& path, const std::string& request,
                               const std::string& reply) {
    int listener = qmsim::proto::listenUnix(path);
    std::thread echo([listener, &reply] {
        int fd = ::accept(listener, nullptr, nullptr);
        std::string payload;
        while (qmsim::proto::readFrame(fd, &payload) == qmsim::proto::FrameResult::Ok)
            qmsim::proto::writeFrame(fd, reply.empty() ? payload : reply);
        ::close(fd);
    });
    int fd = qmsim::proto::connectUnix(path);
    std::string response;
    for (auto _ : state) {
        qmsim::proto::writeFrame(fd, request);
        qmsim::proto::readFrame(fd, &response);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    echo.join();
    ::close(listener);
    ::unlink(path.c_str());
}
