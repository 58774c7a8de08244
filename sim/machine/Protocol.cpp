#include "sim/machine/Protocol.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qmsim::proto {

namespace {

bool readAll(int fd, void* data, size_t size, bool* eofAtStart) {
    auto* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd, p + got, size - got, 0);
        if (n == 0) {
            if (eofAtStart)
                *eofAtStart = got == 0;
            return false;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Fills `addr` for `path`; a path too long for sun_path goes through /proc/self/fd of its
// folder, opened into *dirFd (closed by the caller).
bool makeAddress(const std::string& path, sockaddr_un* addr, int* dirFd) {
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    *dirFd = -1;
    std::string target = path;
    if (target.size() >= sizeof(addr->sun_path)) {
        std::filesystem::path p(path);
        *dirFd = ::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (*dirFd < 0)
            return false;
        target = "/proc/self/fd/" + std::to_string(*dirFd) + "/" + p.filename().string();
        if (target.size() >= sizeof(addr->sun_path)) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(addr->sun_path, target.c_str(), target.size() + 1);
    return true;
}

} // namespace

FrameResult readFrame(int fd, std::string* payload, uint32_t maxPayload) {
    uint8_t header[4];
    bool eof = false;
    if (!readAll(fd, header, 4, &eof))
        return eof ? FrameResult::Closed : FrameResult::IoError;
    uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
    if (size > maxPayload)
        return FrameResult::Oversized;
    payload->resize(size);
    if (size > 0 && !readAll(fd, payload->data(), size, nullptr))
        return FrameResult::IoError;
    return FrameResult::Ok;
}

bool writeFrame(int fd, const std::string& payload) {
    std::string frame;
    frame.reserve(payload.size() + 4);
    uint32_t size = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    frame += payload;
    const char* p = frame.data();
    size_t left = frame.size();
    while (left > 0) {
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

int connectUnix(const std::string& path) {
    sockaddr_un addr;
    int dirFd;
    if (!makeAddress(path, &addr, &dirFd)) {
        int e = errno;
        if (dirFd >= 0)
            ::close(dirFd);
        errno = e;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = fd < 0 ? -1 : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    int e = errno;
    if (dirFd >= 0)
        ::close(dirFd);
    if (rc != 0) {
        if (fd >= 0)
            ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int listenUnix(const std::string& path) {
    sockaddr_un addr;
    int dirFd;
    if (!makeAddress(path, &addr, &dirFd)) {
        int e = errno;
        if (dirFd >= 0)
            ::close(dirFd);
        errno = e;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = -1;
    if (fd >= 0) {
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        if (rc == 0)
            rc = ::listen(fd, 128);
    }
    int e = errno;
    if (dirFd >= 0)
        ::close(dirFd);
    if (rc != 0) {
        if (fd >= 0)
            ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

} // namespace qmsim::proto
