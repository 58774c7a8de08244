// Connections to the machine service that do not play fair: a hello must come from the process
// it names, connections that never speak are dropped or give way, one user's connections are
// capped, and a connection that passes more descriptors than the protocol does is dropped with
// none of them kept.
#include "MachineFixture.h"
#include "sim/machine/Protocol.h"
#include "sim/machine/WinCodes.h"

#include "SocketTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qmsim;
using std::chrono::milliseconds;

// Host time a test waits at most for something the service does at once.
constexpr milliseconds kPatience{20000};

// The bytes of a hello frame naming `pid`, made without allocating (for a forked child).
struct HelloBytes {
    // Four bytes of length, then 19 of payload: 2 + 2 + 1 + 4 + 2 + 4 + 4. The length field counts
    // the payload only, so it holds 19 and not 23.
    char bytes[4 + 19];
    explicit HelloBytes(uint32_t pid) {
        // Writes the low n bytes of v, lowest first: 19 over four bytes becomes 13 00 00 00 in
        // hex.
        auto put = [this](size_t at, uint64_t v, int n) {
            for (int i = 0; i < n; ++i)
                bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        put(0, 19, 4);
        put(4, 0, 2); // family Session
        put(6, proto::kHello, 2);
        put(8, 0, 1);
        put(9, proto::kMagic, 4);
        put(13, proto::kVersion, 2);
        put(15, pid, 4);
        put(19, 1, 4);
    }
};

// Owns one raw connection and closes it on destruction; copying is deleted because two owners
// would close the same descriptor. Working on the bare socket lets a test send a false hello, part
// of one or none.
class Client {
public:
    explicit Client(const MachineFolder& m) : fd(proto::connectUnix(m.socketFile().string())) {
        // No read of a test waits for ever.
        timeval tv{static_cast<time_t>(kPatience.count() / 1000), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() {
        if (fd >= 0)
            ::close(fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool helloAs(uint32_t pid) {
        HelloBytes h(pid);
        // MSG_NOSIGNAL turns a send to a closed connection into an error return; without it
        // SIGPIPE would end the test process.
        return ::send(fd, h.bytes, sizeof h.bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof h.bytes);
    }
    bool hello() { return helloAs(static_cast<uint32_t>(::getpid())); }
    // The status of the next answer; -1 when the connection ended (or nothing came in time).
    int64_t status(std::string* body = nullptr) {
        std::string payload;
        // A payload is a 32-bit status followed by the body. The status is returned in 64 bits so
        // that -1 cannot equal a real one.
        if (proto::readFrame(fd, &payload) != proto::FrameResult::Ok || payload.size() < 4)
            return -1;
        if (body)
            *body = payload.substr(4);
        return proto::Reader(payload).u32();
    }
    bool ping(const std::string& text) {
        proto::Writer w;
        w.u16(0).u16(proto::kPing).u8(0).str(text);
        std::string body;
        if (!proto::writeFrame(fd, w.data()) || status(&body) != win::kSuccess)
            return false;
        return proto::Reader(body).str() == text;
    }
    // True once the service closed the connection (false when it is still open after a while).
    bool closedByService() {
        // Asking for POLLRDHUP alone keeps unread answers from ending the poll; it waits for the
        // other end to hang up. What is left to read is then thrown away, so a test that wants the
        // last status must call status() first. A reset counts as closed too, since it can follow
        // when the other end closes with input unread.
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, static_cast<int>(kPatience.count())) <= 0)
            return false;
        char buf[256];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        }
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    bool openNow() {
        pollfd p{fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    int fd;
};


// Waits (host clock, generous) until `done` answers true.
bool eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// machineOptions() passes on what the virtual serverOptions() returns, so a derived fixture
// changes the limits of the service by overriding that one function.
class ServiceConnections : public qmtest::MachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.server = serverOptions();
        return o;
    }
    virtual ServerOptions serverOptions() const { return {}; }
    Server& server() { return *machine().server(); }
};

TEST_F(ServiceConnections, AHelloMustComeFromTheProcessItNames) {
    struct Case {
        const char* what;
        uint32_t pid;
        int64_t status;
    } cases[] = {
        {"its own pid", static_cast<uint32_t>(::getpid()), win::kSuccess},
        {"the parent's pid", static_cast<uint32_t>(::getppid()), win::kAccessDenied},
        {"pid 1", 1, win::kAccessDenied},
        {"pid 0", 0, win::kAccessDenied},
        {"a pid nobody has", 0x7FFFFFF0u, win::kAccessDenied},
    };
    // Each case takes a new connection, since a refused hello ends the one it came on. The last
    // pid is far above Linux's limit of 4194304, so no process can have it.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Client c(machine().folder());
        ASSERT_TRUE(c.helloAs(k.pid));
        EXPECT_EQ(c.status(), k.status);
        if (k.status == win::kSuccess)
            EXPECT_TRUE(c.ping("greeted"));
        else
            EXPECT_TRUE(c.closedByService()) << "a refused hello ends the connection";
    }
}

TEST_F(ServiceConnections, AChildHandedAConnectionProvesItselfTheSameWay) {
    struct Case {
        const char* what;
        bool claimsParent; // else the child names itself
        int64_t status;
    } cases[] = {
        {"the child names itself", false, win::kSuccess},
        {"the child names the process that connected", true, win::kAccessDenied},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Client c(machine().folder());
        ASSERT_GE(c.fd, 0);
        // Built before the fork, because getpid() in the child gives the child's own pid. The
        // parent makes the connection in both cases, so what decides is the process that sends the
        // hello.
        HelloBytes asParent(static_cast<uint32_t>(::getpid()));
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it does not run the fixture's destructors or
        // GoogleTest's reporting on its copy of the parent's state. Exit codes 100 and 101 mark a
        // failed send and a failed receive.
        if (child == 0) {
            // Only system calls here: the parent has other threads.
            HelloBytes asChild(static_cast<uint32_t>(::getpid()));
            const HelloBytes& h = k.claimsParent ? asParent : asChild;
            if (::send(c.fd, h.bytes, sizeof h.bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof h.bytes))
                ::_exit(100);
            char answer[8];
            size_t got = 0;
            // A stream may deliver the answer in pieces. Its 8 bytes are the frame length and the
            // status, so the status starts at index 4.
            while (got < sizeof answer) {
                ssize_t n = ::recv(c.fd, answer + got, sizeof answer - got, 0);
                if (n <= 0)
                    ::_exit(101);
                got += static_cast<size_t>(n);
            }
            uint32_t status = static_cast<uint8_t>(answer[4]) | (static_cast<uint8_t>(answer[5]) << 8);
            ::_exit(static_cast<int>(status & 0x7F));
        }
        int wstatus = 0;
        ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
        ASSERT_TRUE(WIFEXITED(wstatus));
        // The child passes on only the low seven bits of the status, so this comparison works for
        // expected statuses below 128.
        EXPECT_EQ(WEXITSTATUS(wstatus), k.status) << "the status the child read";
    }
}

class HelloTimeOut : public ServiceConnections {
protected:
    ServerOptions serverOptions() const override {
        ServerOptions o;
        o.helloTimeout = milliseconds(200);
        return o;
    }
};

TEST_F(HelloTimeOut, AConnectionThatDoesNotSayHelloInTimeIsDropped) {
    struct Case {
        const char* what;
        std::string sent;
    } cases[] = {
        {"nothing at all", ""},
        {"half a hello", std::string(HelloBytes(static_cast<uint32_t>(::getpid())).bytes, 10)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Client silent(machine().folder());
        // Sending the empty string returns 0, which matches its size. The other case sends 10 of
        // the 23 bytes of a hello.
        ASSERT_EQ(::send(silent.fd, k.sent.data(), k.sent.size(), MSG_NOSIGNAL), ssize_t(k.sent.size()));
        EXPECT_EQ(silent.status(), win::kTimeout);
        EXPECT_TRUE(silent.closedByService());
    }
    // A greeted connection has no such limit.
    Client talker(machine().folder());
    ASSERT_TRUE(talker.hello());
    ASSERT_EQ(talker.status(), win::kSuccess);
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_TRUE(talker.ping("after twice the hello time"));
}

class FewWaitingForHello : public ServiceConnections {
protected:
    static constexpr size_t kWaiting = 4;
    ServerOptions serverOptions() const override {
        ServerOptions o;
        o.maxWaitingForHello = kWaiting;
        // An hour keeps the hello timeout out of this test, so silent connections are dropped for
        // the limit and not for their age.
        o.helloTimeout = std::chrono::hours(1);
        return o;
    }
};

TEST_F(FewWaitingForHello, SilentConnectionsGiveWayToNewOnes) {
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 12; ++i) {
        silent.push_back(std::make_unique<Client>(machine().folder()));
        ASSERT_GE(silent.back()->fd, 0);
    }
    Client good(machine().folder());
    ASSERT_TRUE(good.hello());
    ASSERT_EQ(good.status(), win::kSuccess) << "a new client got in past the silent ones";
    EXPECT_TRUE(good.ping("served"));
    // Accepted in order, the oldest were pushed out; the newest still wait.
    for (size_t i = 0; i + kWaiting < silent.size(); ++i)
        EXPECT_TRUE(silent[i]->closedByService()) << "silent connection " << i;
    // With 12 silent connections and a limit of 4, indexes 0 to 7 must be closed and 9 to 11 open.
    // Index 8 is not checked: the good client also waits until its hello is handled, and as a
    // fifth one it can push 8 out.
    for (size_t i = silent.size() - kWaiting + 1; i < silent.size(); ++i)
        EXPECT_TRUE(silent[i]->openNow()) << "silent connection " << i;
    // A greeted connection is never pushed out.
    for (int i = 0; i < 8; ++i)
        Client more(machine().folder());
    EXPECT_TRUE(good.ping("still served"));
}

class FewPerUser : public ServiceConnections {
protected:
    static constexpr size_t kPerUser = 6;
    ServerOptions serverOptions() const override {
        ServerOptions o;
        o.maxSessionsPerUser = kPerUser;
        return o;
    }
};

TEST_F(FewPerUser, AUserHasAtMostItsShareOfConnections) {
    std::vector<std::unique_ptr<Client>> clients;
    // -2 means no refusal so far. It differs from the -1 of status(), so a connection that ends
    // without an answer also stops the loop and then fails the comparison with kNotEnoughMemory.
    int64_t refusal = -2;
    for (size_t i = 0; i < kPerUser + 1 && refusal == -2; ++i) {
        auto c = std::make_unique<Client>(machine().folder());
        c->hello(); // a refused connection may be closed before its hello is sent
        int64_t s = c->status();
        if (s == win::kSuccess)
            clients.push_back(std::move(c));
        else
            refusal = s;
    }
    EXPECT_EQ(refusal, win::kNotEnoughMemory) << "the connection past the cap is refused";
    EXPECT_LE(clients.size(), kPerUser);
    EXPECT_GE(clients.size(), kPerUser - 2) << "only this test's connections count";
    for (auto& c : clients)
        EXPECT_TRUE(c->ping("admitted ones go on"));
    // Once one of them leaves, a new one gets its place.
    const size_t before = server().sessionCount();
    clients.pop_back();
    // Destroying the Client closes its socket, but the service notices in its own time; connecting
    // before the count falls could meet the full cap again.
    ASSERT_TRUE(eventually([&] { return server().sessionCount() < before; }));
    Client late(machine().folder());
    ASSERT_TRUE(late.hello());
    EXPECT_EQ(late.status(), win::kSuccess);
}

class DescriptorFlood : public ServiceConnections {};


TEST_F(DescriptorFlood, DescriptorsWithAnUnfinishedFrameDropTheClientAndAreClosed) {
    Client good(machine().folder());
    ASSERT_TRUE(good.hello());
    ASSERT_EQ(good.status(), win::kSuccess);
    // Both baselines are taken after the good client is greeted, so they include it and not the
    // flooder.
    const size_t sessions = server().sessionCount();
    const size_t before = qmtest::openDescriptors();
    {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        Client flooder(machine().folder());
        ASSERT_TRUE(flooder.hello());
        ASSERT_EQ(flooder.status(), win::kSuccess);
        // A frame said to be 1000 bytes long, sent a byte at a time with a descriptor each.
        std::string header = {char(0xE8), char(0x03), 0, 0};
        // E8 03 00 00 is 1000, lowest byte first. At most 200 bytes of the payload follow, so the
        // frame stays unfinished and the service has to act before it is whole.
        ASSERT_TRUE(qmtest::sendWithDescriptors(flooder.fd, header, p[1]));
        for (int i = 0; i < 200 && qmtest::sendWithDescriptors(flooder.fd, "x", p[1]); ++i) {
        }
        ::close(p[1]);
        EXPECT_EQ(flooder.status(), win::kTooManyOpenFiles);
        EXPECT_TRUE(flooder.closedByService());
        char c;
        ASSERT_TRUE(eventually([&] { return server().sessionCount() == sessions; }));
        // On a pipe with nothing written, read() gives 0 only once every copy of the write end is
        // closed. The test has closed its own, so a copy still held by the service would keep this
        // read waiting.
        EXPECT_EQ(::read(p[0], &c, 1), 0) << "the service kept a copy of the pipe's write end";
        ::close(p[0]);
    }
    EXPECT_TRUE(good.ping("others are served"));
    EXPECT_TRUE(eventually([&] { return qmtest::openDescriptors() == before; }))
        << qmtest::openDescriptors() << " descriptors open, " << before << " before";
}

} // namespace
