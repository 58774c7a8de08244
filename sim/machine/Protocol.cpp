#include "sim/machine/Protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace qmsim::proto {

namespace {

// What came along with the bytes of one recvmsg.
struct Ancillary {
    int fd = -1;       // the first descriptor passed (the receiver owns it)
    size_t passed = 0; // how many were passed (all but the first are closed)
    bool truncated = false;
    bool hasSender = false;
    ucred sender{};
};

// Room for more descriptors than the protocol passes at once (so that a flood is seen as one)
// and for the sender's credentials.
constexpr size_t kControlBytes = CMSG_SPACE(sizeof(int) * 4) + CMSG_SPACE(sizeof(ucred));

void takeAncillary(msghdr* msg, Ancillary* got) {
    got->truncated = (msg->msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_RIGHTS) {
            size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ++got->passed;
                if (got->fd < 0)
                    got->fd = fd;
                else
                    ::close(fd);
            }
        } else if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            std::memcpy(&got->sender, CMSG_DATA(c), sizeof(ucred));
            got->hasSender = true;
        }
    }
}

// One recvmsg into `data` that takes what was passed along (see takeAncillary).
ssize_t receiveMessage(int fd, void* data, size_t size, int flags, Ancillary* got) {
    iovec iov{data, size};
    alignas(cmsghdr) char control[kControlBytes];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | flags);
    if (n >= 0)
        takeAncillary(&msg, got);
    return n;
}

// One recvmsg that keeps the first descriptor passed in *passedFd (when free) and closes the rest.
ssize_t receiveWithDescriptors(int fd, void* data, size_t size, int flags, int* passedFd) {
    Ancillary got;
    ssize_t n = receiveMessage(fd, data, size, flags, &got);
    if (got.fd >= 0) {
        if (passedFd && *passedFd < 0)
            *passedFd = got.fd;
        else
            ::close(got.fd);
    }
    return n;
}

bool sameSender(const FrameSender& a, const FrameSender& b) {
    return a.known == b.known && a.pid == b.pid && a.uid == b.uid;
}

bool readAll(int fd, void* data, size_t size, bool* eofAtStart, int* passedFd) {
    auto* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n;
        if (passedFd) {
            n = receiveWithDescriptors(fd, p + got, size - got, 0, passedFd);
        } else {
            n = ::recv(fd, p + got, size - got, 0);
        }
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

FrameResult readFrame(int fd, std::string* payload, uint32_t maxPayload, int* passedFd) {
    uint8_t header[4];
    bool eof = false;
    if (!readAll(fd, header, 4, &eof, passedFd))
        return eof ? FrameResult::Closed : FrameResult::IoError;
    uint32_t size =
        header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
    if (size > maxPayload)
        return FrameResult::Oversized;
    payload->resize(size);
    if (size > 0 && !readAll(fd, payload->data(), size, nullptr, passedFd))
        return FrameResult::IoError;
    return FrameResult::Ok;
}

void spinUntilReadable(int fd, unsigned spinMicros) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros);
    do {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 0)
            return;
    } while (std::chrono::steady_clock::now() < until);
}

bool writeFrame(int fd, const std::string& payload, int passFd) {
    uint8_t header[4];
    uint32_t size = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<uint8_t>((size >> (8 * i)) & 0xFF);
    iovec iov[2] = {{header, 4}, {const_cast<char*>(payload.data()), payload.size()}};
    size_t left = 4 + payload.size();
    int first = 0;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    bool passing = passFd >= 0;
    while (left > 0) {
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = 2 - first;
        if (passing) {
            std::memset(control, 0, sizeof control);
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &passFd, sizeof passFd);
        }
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        passing = false; // the descriptor went with the first bytes
        left -= static_cast<size_t>(n);
        auto done = static_cast<size_t>(n);
        while (done > 0) {
            size_t step = std::min(done, iov[first].iov_len);
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + step;
            iov[first].iov_len -= step;
            done -= step;
            if (iov[first].iov_len == 0 && first < 1)
                ++first;
        }
    }
    return true;
}

FrameReader::~FrameReader() {
    reset(-1);
}

void FrameReader::reset(int fd) {
    for (const auto& [at, passed] : m_passed)
        ::close(passed);
    m_passed.clear();
    m_fd = fd;
    m_start = m_end = 0;
    m_descriptorFlood = false;
    m_hasDeadline = false;
    m_senders.clear();
    m_lastSender = FrameSender{};
}

FrameSender FrameReader::senderOf(size_t start, size_t size) const {
    FrameSender sender;
    bool found = false;
    for (const auto& [at, who] : m_senders) {
        if (at <= start) {
            sender = who;
            found = true;
        } else if (at < start + size) {
            return FrameSender{}; // bytes of this frame came from more than one sender
        }
    }
    return found ? sender : FrameSender{};
}

void FrameReader::dropBefore(size_t offset) {
    for (auto& entry : m_passed)
        entry.first -= offset;
    // Keep the credentials that cover the first byte kept.
    size_t keep = 0;
    for (size_t i = 0; i < m_senders.size(); ++i)
        if (m_senders[i].first <= offset)
            keep = i;
    m_senders.erase(m_senders.begin(), m_senders.begin() + static_cast<std::ptrdiff_t>(keep));
    for (auto& entry : m_senders)
        entry.first = entry.first > offset ? entry.first - offset : 0;
}

bool FrameReader::frontSize(uint32_t* size) const {
    if (m_end - m_start < 4)
        return false;
    const auto* h = reinterpret_cast<const uint8_t*>(m_buffer.data() + m_start);
    *size = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
    return true;
}

long FrameReader::receive(bool wait, size_t room) {
    if (m_start == m_end && m_passed.empty()) {
        dropBefore(m_start);
        m_start = m_end = 0;
    } else if (m_start > 0 && m_buffer.size() - m_end < room) {
        m_buffer.erase(0, m_start);
        dropBefore(m_start);
        m_end -= m_start;
        m_start = 0;
    }
    if (m_buffer.size() - m_end < room)
        m_buffer.resize(m_end + room);
    if (wait && m_hasDeadline) {
        for (;;) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            pollfd p{m_fd, POLLIN, 0};
            int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
            if (rc > 0)
                break;
            if (rc < 0 && errno != EINTR)
                return -1;
        }
    }
    Ancillary got;
    ssize_t n =
        receiveMessage(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, wait ? 0 : MSG_DONTWAIT, &got);
    if (n <= 0) {
        if (got.fd >= 0)
            ::close(got.fd);
        return n;
    }
    size_t end = m_end + static_cast<size_t>(n);
    if (got.passed > 1 || got.truncated) {
        // writeFrame passes one descriptor with a frame; more (or more than fit) is a flood.
        m_descriptorFlood = true;
        if (got.fd >= 0)
            ::close(got.fd);
    } else if (got.fd >= 0) {
        // A read ends after the bytes a descriptor came with, and writeFrame sends it with a
        // frame's first bytes: it belongs to the last frame that starts in what is here.
        size_t at = m_start, last = m_start;
        while (at + 4 <= end) {
            last = at;
            const auto* h = reinterpret_cast<const uint8_t*>(m_buffer.data() + at);
            at += 4 + (h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<size_t>(h[3]) << 24));
        }
        bool taken =
            std::any_of(m_passed.begin(), m_passed.end(), [last](const auto& e) { return e.first == last; });
        if (taken || m_passed.size() >= kMaxHeldDescriptors) {
            m_descriptorFlood = true;
            ::close(got.fd);
        } else {
            m_passed.emplace_back(last, got.fd);
        }
    }
    if (m_collectSenders) {
        FrameSender who;
        // Past a few changes of sender within what is kept, the rest counts as from nobody known.
        constexpr size_t kMaxSenderRuns = 16;
        if (got.hasSender && m_senders.size() < kMaxSenderRuns) {
            who.known = true;
            who.pid = got.sender.pid;
            who.uid = got.sender.uid;
        }
        if (m_senders.empty() || !sameSender(m_senders.back().second, who))
            m_senders.emplace_back(m_end, who);
    }
    m_end = end;
    return n;
}

FrameResult FrameReader::read(std::string* payload, uint32_t maxPayload, int* passedFd, unsigned spinMicros,
                              WaitWatch* watch) {
    constexpr size_t kChunk = 64u << 10;
    constexpr long kSpinStepNanos = 250;
    const int callerErrno = errno; // a looked-for frame that was not there yet is no error
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros);
    if (watch)
        watch->sleeping(false);
    for (;;) {
        if (m_descriptorFlood)
            return FrameResult::TooManyDescriptors;
        uint32_t size = 0;
        long n;
        if (frontSize(&size)) {
            if (size > maxPayload)
                return FrameResult::Oversized;
            if (m_end - m_start >= 4 + size) {
                payload->assign(m_buffer, m_start + 4, size);
                for (auto it = m_passed.begin(); it != m_passed.end();) {
                    if (it->first > m_start) {
                        ++it;
                        continue;
                    }
                    if (it->first == m_start && passedFd && *passedFd < 0)
                        *passedFd = it->second;
                    else
                        ::close(it->second);
                    it = m_passed.erase(it);
                }
                if (m_collectSenders) {
                    m_lastSender = senderOf(m_start, 4 + size);
                    while (m_senders.size() >= 2 && m_senders[1].first <= m_start + 4 + size)
                        m_senders.erase(m_senders.begin());
                }
                m_start += 4 + size;
                errno = callerErrno;
                return FrameResult::Ok;
            }
            // The rest of the frame is on its way.
            n = receive(true, std::max(kChunk, 4 + size - (m_end - m_start)));
        } else {
            if (m_end == m_start && watch && watch->ready())
                return FrameResult::Interrupted;
            bool spin = m_end == m_start && std::chrono::steady_clock::now() < until;
            if (!spin && m_end == m_start && watch) {
                // Whoever leaves work for the watch after this looks whether we sleep.
                watch->sleeping(true);
                if (watch->ready()) {
                    watch->sleeping(false);
                    return FrameResult::Interrupted;
                }
            }
            n = receive(!spin, kChunk);
            // A reader woken by the end of its stream stays asleep for the watch: whoever
            // leaves work there must not take an ending reader for one that will look.
            if (!spin && watch && (n > 0 || (n < 0 && errno == EINTR)))
                watch->sleeping(false);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && spin) {
                // Look again in a moment: a call per turn would only burn the time in the kernel.
                auto next = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kSpinStepNanos);
                while (std::chrono::steady_clock::now() < next)
                    __builtin_ia32_pause();
                continue;
            }
        }
        if (n == 0)
            return m_end == m_start ? FrameResult::Closed : FrameResult::IoError;
        if (n < 0 && errno == ETIMEDOUT)
            return FrameResult::TimedOut;
        if (n < 0 && errno != EINTR)
            return FrameResult::IoError;
    }
}

namespace {

// A Unix stream socket connected to, or listening at, `path`; -1 with errno set on failure.
int unixSocket(const std::string& path, bool listening, int timeoutMs = -1) {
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
        auto* sa = reinterpret_cast<sockaddr*>(&addr);
        if (listening) {
            rc = ::bind(fd, sa, sizeof(addr));
            if (rc == 0)
                rc = ::listen(fd, 128);
        } else {
            // A connect waits for room in the listener's queue as long as the send time-out.
            timeval tv{};
            if (timeoutMs > 0) {
                tv.tv_sec = timeoutMs / 1000;
                tv.tv_usec = (timeoutMs % 1000) * 1000;
                rc = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            } else {
                rc = 0;
            }
            if (rc == 0)
                rc = ::connect(fd, sa, sizeof(addr));
            if (rc == 0 && timeoutMs > 0) {
                tv = timeval{};
                rc = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            }
        }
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

} // namespace

int connectUnix(const std::string& path) {
    return unixSocket(path, false);
}

int connectUnix(const std::string& path, int timeoutMs) {
    return unixSocket(path, false, timeoutMs);
}

int listenUnix(const std::string& path) {
    return unixSocket(path, true);
}

} // namespace qmsim::proto
