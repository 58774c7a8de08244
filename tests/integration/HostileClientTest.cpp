// The machine service under hostile clients: random and malformed frames, descriptor floods,
// connections that never speak and a client that never reads its answers, all at once, while a
// well-behaved program's registry queries go on being answered within the call bound. Once the
// hostile clients are gone the service holds no more descriptors than it did before.
#include "ChildProcess.h"
#include "MachineFixture.h"
#include "qmplatform/testing.h"
#include "sim/machine/Protocol.h"
#include "sim/machine/WinCodes.h"
#include "win32.h"

#include "SocketTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <memory>
#include <random>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qmsim;
using std::chrono::milliseconds;

// Host time a well-behaved call may take while the hostile clients run (the call bound).
constexpr uint64_t kAnswerBoundMs = 5000;
// How many rounds each hostile client makes.
constexpr int kRounds = 60;


bool eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

std::string frame(const std::string& payload) {
    proto::Writer w;
    w.u32(static_cast<uint32_t>(payload.size()));
    return w.data() + payload;
}

std::string helloPayload() {
    proto::Writer w;
    w.u16(0).u16(proto::kHello).u8(0).u32(proto::kMagic).u16(proto::kVersion);
    w.u32(static_cast<uint32_t>(::getpid())).u32(7);
    return w.data();
}

// A raw connection that never blocks the test on its writes or reads.
struct Raw {
    explicit Raw(const MachineFolder& m) : fd(proto::connectUnix(m.socketFile().string())) {
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~Raw() {
        if (fd >= 0)
            ::close(fd);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool send(const std::string& bytes) {
        return fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0;
    }
    bool sendPassing(const std::string& bytes, int passed) {
        return fd >= 0 && qmtest::sendWithDescriptors(fd, bytes, passed);
    }
    // Waits until the service closed the connection or `patience` passed; true when it did.
    bool awaitEnd(milliseconds patience) {
        pollfd p{fd, POLLRDHUP, 0};
        bool ended = ::poll(&p, 1, static_cast<int>(patience.count())) == 1;
        drain();
        return ended;
    }
    void drain() {
        char buf[4096];
        while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
    int fd;
};

class HostileClients : public qmtest::MachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.server.helloTimeout = milliseconds(300);
        o.server.sendTimeout = milliseconds(300);
        return o;
    }
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        qmplat::setServiceAnswerBound(kAnswerBoundMs);
    }
    void TearDown() override {
        qmplat::setServiceAnswerBound(0);
        qmtest::MachineTest::TearDown();
    }
    const MachineFolder& folder() { return machine().folder(); }
};

TEST_F(HostileClients, AWellBehavedProgramIsServedThroughoutAndNothingLeaks) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Steady", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const DWORD value = 0x5EED;
    ASSERT_EQ(RegSetValueExA(key, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    const size_t sessionsBefore = machine().server()->sessionCount();
    const size_t descriptorsBefore = qmtest::openDescriptors();

    std::atomic<int> hostileRunning{0};
    std::vector<std::thread> hostile;
    auto start = [&](std::function<void()> body) {
        ++hostileRunning;
        hostile.emplace_back([body, &hostileRunning] {
            body();
            --hostileRunning;
        });
    };

    // Random bytes, and frames with plausible headers and garbage bodies, some after a hello.
    for (unsigned seed = 1; seed <= 2; ++seed)
        start([this, seed] {
            std::mt19937 rng(seed);
            for (int round = 0; round < kRounds; ++round) {
                Raw c(folder());
                if (rng() % 2)
                    c.send(frame(helloPayload()));
                for (int n = 0; n < 8; ++n) {
                    std::string body(rng() % 300, '\0');
                    for (char& b : body)
                        b = static_cast<char>(rng());
                    switch (rng() % 3) {
                    case 0: // anything at all
                        c.send(body);
                        break;
                    case 1: { // a request of a real family with a body that is mostly wrong
                        proto::Writer w;
                        w.u16(static_cast<uint16_t>(rng() % 10)).u16(static_cast<uint16_t>(rng() % 24)).u8(0);
                        c.send(frame(w.data() + body));
                        break;
                    }
                    default: { // a header that claims more than comes
                        proto::Writer w;
                        w.u32(static_cast<uint32_t>(rng()));
                        c.send(w.data() + body);
                        break;
                    }
                    }
                    c.drain();
                }
                c.awaitEnd(milliseconds(20));
            }
        });

    // Descriptors with every byte of a frame that never ends.
    std::atomic<int> floodsKept{0};
    start([this, &floodsKept] {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            return;
        for (int round = 0; round < kRounds; ++round) {
            Raw c(folder());
            c.send(frame(helloPayload()));
            c.sendPassing(std::string("\xE8\x03\x00\x00", 4), p[1]);
            for (int i = 0; i < 64 && c.sendPassing("x", p[1]); ++i) {
            }
            if (!c.awaitEnd(milliseconds(5000)))
                ++floodsKept;
        }
        ::close(p[0]);
        ::close(p[1]);
    });

    // Connections that never speak, more than the service has room for, held open the whole
    // time, and new ones now and then.
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 600; ++i)
        idle.push_back(std::make_unique<Raw>(folder()));
    start([this] {
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::unique_ptr<Raw>> burst;
            for (int i = 0; i < 16; ++i)
                burst.push_back(std::make_unique<Raw>(folder()));
            std::this_thread::sleep_for(milliseconds(5));
        }
    });

    // A client that asks and asks and never reads an answer.
    Raw deaf(folder());
    std::atomic<bool> deafDropped{false};
    start([this, &deaf, &deafDropped] {
        deaf.send(frame(helloPayload()));
        proto::Writer ping;
        ping.u16(0).u16(proto::kPing).u8(0).str(std::string(60000, 'p'));
        const std::string request = frame(ping.data());
        // Writes as fast as the service reads, never reading, until the service hangs up.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        size_t at = 0;
        while (std::chrono::steady_clock::now() < giveUp) {
            ssize_t n = ::send(deaf.fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
            if (n > 0) {
                at = (at + static_cast<size_t>(n)) % request.size();
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break; // the service closed it
            pollfd p{deaf.fd, POLLOUT | POLLRDHUP, 0};
            if (::poll(&p, 1, 100) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                break;
        }
        pollfd p{deaf.fd, POLLRDHUP, 0};
        deafDropped = ::poll(&p, 1, 0) == 1;
    });

    // The well-behaved program meanwhile, on this thread's connection and on threads that
    // connect anew.
    auto query = [value] {
        HKEY k = nullptr;
        DWORD e = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Steady", 0, KEY_READ, &k);
        DWORD got = 0, size = sizeof got, type = 0;
        if (e == ERROR_SUCCESS) {
            e = RegQueryValueExA(k, "Value", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size);
            RegCloseKey(k);
        }
        return e == ERROR_SUCCESS && got != value ? ERROR_INVALID_DATA : e;
    };
    int queries = 0, failures = 0;
    DWORD lastError = 0;
    while (hostileRunning > 0 || queries < 50) {
        DWORD e = ERROR_SUCCESS;
        if (queries % 10 == 0)
            std::thread([&] { e = query(); }).join();
        else
            e = query();
        ++queries;
        if (e != ERROR_SUCCESS) {
            ++failures;
            lastError = e;
        }
    }
    for (auto& t : hostile)
        t.join();
    EXPECT_EQ(failures, 0) << failures << " of " << queries << " queries failed, the last with " << lastError;
    EXPECT_EQ(floodsKept, 0) << "clients passing descriptor floods were kept";
    EXPECT_TRUE(deafDropped) << "a client that never reads was kept";

    idle.clear();
    ::close(deaf.fd);
    deaf.fd = -1;
    // Connections are accepted in order: once a new one is answered, every hostile one has been
    // taken in (and is being dropped).
    {
        Raw probe(folder());
        ASSERT_TRUE(probe.send(frame(helloPayload())));
        pollfd p{probe.fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1) << "no answer to a hello after the hostile clients";
    }
    EXPECT_TRUE(eventually([&] { return machine().server()->sessionCount() == sessionsBefore; }))
        << machine().server()->sessionCount() << " sessions, " << sessionsBefore << " before";
    EXPECT_TRUE(eventually([&] { return qmtest::openDescriptors() == descriptorsBefore; }))
        << qmtest::openDescriptors() << " descriptors open, " << descriptorsBefore << " before";
    DWORD got = 0, size = sizeof got;
    EXPECT_EQ(RegQueryValueExA(key, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(got, value);
    RegCloseKey(key);
}

class FullDescriptorTable : public qmtest::MachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.startService = false;
        return o;
    }
};

// The status of the answer to a hello on a new connection; -1 when none came (guarded by a
// generous receive time-out, so a client the service leaves hanging shows as -1).
int64_t helloStatus(int fd) {
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string hello = frame(helloPayload());
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()) &&
        errno != EPIPE && errno != ECONNRESET)
        return -1;
    std::string payload;
    if (proto::readFrame(fd, &payload) != proto::FrameResult::Ok || payload.size() < 4)
        return -1;
    return proto::Reader(payload).u32();
}

TEST_F(FullDescriptorTable, ClientsPastTheLimitAreToldAndLaterOnesServed) {
    // The service in a process of its own with room for a few dozen descriptors.
    qmtest::ChildProcess service(
        {"/bin/sh", "-c",
         std::string("ulimit -n 40 && exec '") + QMSIM_BINARY + "' serve --idle 120 2>/dev/null"});
    ASSERT_TRUE(service.started());
    const std::string socket = machine().folder().socketFile().string();
    int first = -1;
    ASSERT_TRUE(eventually([&] { return (first = proto::connectUnix(socket)) >= 0; }));
    ASSERT_EQ(helloStatus(first), win::kSuccess);

    std::vector<int> clients;
    int served = 0, refused = 0, other = 0;
    for (int i = 0; i < 60; ++i) {
        int fd = proto::connectUnix(socket, 20000);
        ASSERT_GE(fd, 0) << "connect " << i << ": " << std::strerror(errno);
        clients.push_back(fd);
        int64_t status = helloStatus(fd);
        if (status == win::kSuccess)
            ++served;
        else if (status == win::kTooManyOpenFiles)
            ++refused;
        else
            ++other;
    }
    EXPECT_EQ(other, 0) << "clients left without an answer or with another one";
    EXPECT_GT(refused, 0) << "the table never filled; the test shows nothing";
    EXPECT_GT(served, 0);

    for (int fd : clients)
        ::close(fd);
    // Once the table has room again, new clients are served.
    int late = -1;
    EXPECT_TRUE(eventually([&] {
        late = proto::connectUnix(socket, 20000);
        int64_t status = late >= 0 ? helloStatus(late) : -1;
        if (late >= 0)
            ::close(late);
        return status == win::kSuccess;
    }));
    ::close(first);
}

} // namespace
