// The service's protocol seen from raw sockets: misbehaving clients are answered with an
// error and dropped, and the others go on being served.
#include "MachineFixture.h"
#include "sim/machine/Protocol.h"
#include "sim/machine/WinCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace qmsim;

class RawClient {
public:
    explicit RawClient(const MachineFolder& m) : fd(proto::connectUnix(m.socketFile().string())) {}
    ~RawClient() {
        if (fd >= 0)
            ::close(fd);
    }
    bool sendRaw(const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool request(uint16_t family, uint16_t op, const proto::Writer& body) {
        proto::Writer w;
        w.u16(family).u16(op).u8(0);
        w.data() += body.data();
        return proto::writeFrame(fd, w.data());
    }
    bool hello(uint16_t version = proto::kVersion, uint32_t magic = proto::kMagic) {
        proto::Writer w;
        w.u32(magic).u16(version).u32(static_cast<uint32_t>(getpid())).u32(1);
        return request(0, proto::kHello, w);
    }
    // Answers the status of the next response, or -1 when the connection ended instead.
    int64_t status(std::string* body = nullptr) {
        std::string payload;
        if (proto::readFrame(fd, &payload) != proto::FrameResult::Ok || payload.size() < 4)
            return -1;
        if (body)
            *body = payload.substr(4);
        return proto::Reader(payload).u32();
    }
    bool closedByPeer() {
        char c;
        return ::recv(fd, &c, 1, 0) == 0;
    }
    bool ping(const std::string& text) {
        proto::Writer w;
        w.str(text);
        std::string body;
        if (!request(0, proto::kPing, w) || status(&body) != 0)
            return false;
        return proto::Reader(body).str() == text;
    }
    int fd;
};

using ServiceProtocol = qmtest::MachineTest;

std::string frameHeader(uint32_t size) {
    std::string h(4, '\0');
    for (int i = 0; i < 4; ++i)
        h[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return h;
}

TEST_F(ServiceProtocol, MisbehavingClientsAreDroppedOthersServed) {
    RawClient good(machine().folder());
    ASSERT_TRUE(good.hello());
    ASSERT_EQ(good.status(), 0);

    struct Row {
        const char* what;
        std::function<void(RawClient&)> misbehave;
        int64_t expectedStatus;
    } rows[] = {
        {"oversized frame", [](RawClient& c) { c.sendRaw(frameHeader(proto::kMaxPayload + 1)); }, win::kInvalidData},
        {"request before hello",
         [](RawClient& c) {
             proto::Writer w;
             w.str("x");
             c.request(0, proto::kPing, w);
         },
         win::kBadFormat},
        {"bad magic", [](RawClient& c) { c.hello(proto::kVersion, 0x12345678); }, win::kBadFormat},
        {"truncated body",
         [](RawClient& c) {
             c.hello();
             c.status();
             proto::Writer w;
             w.u32(100); // a text said to be 100 bytes long, with none following
             c.request(0, proto::kPing, w);
         },
         win::kBadFormat},
        {"trailing bytes",
         [](RawClient& c) {
             c.hello();
             c.status();
             proto::Writer w;
             w.u32(0x80000001).str("Software").u32(1).u8(0xEE);
             c.request(1, proto::kRegOpenKey, w);
         },
         win::kBadFormat},
        {"frame shorter than its header", [](RawClient& c) { c.sendRaw(frameHeader(2) + "ab"); }, win::kBadFormat},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RawClient bad(machine().folder());
        row.misbehave(bad);
        EXPECT_EQ(bad.status(), row.expectedStatus);
        EXPECT_TRUE(bad.closedByPeer());
        EXPECT_TRUE(good.ping(row.what)) << "a well-behaved client lost its service";
    }
    RawClient late(machine().folder());
    ASSERT_TRUE(late.hello());
    EXPECT_EQ(late.status(), 0);
    EXPECT_TRUE(late.ping("still serving"));
}

TEST_F(ServiceProtocol, OtherVersionIsToldAndDropped) {
    RawClient c(machine().folder());
    ASSERT_TRUE(c.hello(proto::kVersion + 1));
    std::string body;
    EXPECT_EQ(c.status(&body), win::kNotSupported);
    EXPECT_EQ(proto::Reader(body).u16(), proto::kVersion) << "the answer names the service's version";
    EXPECT_TRUE(c.closedByPeer());
}

TEST_F(ServiceProtocol, UnknownRequestsAreRefusedButKeepTheClient) {
    RawClient c(machine().folder());
    c.hello();
    c.status();
    ASSERT_TRUE(c.request(9, 1, proto::Writer()));
    EXPECT_EQ(c.status(), win::kInvalidFunction);
    ASSERT_TRUE(c.request(0, 77, proto::Writer()));
    EXPECT_EQ(c.status(), win::kInvalidFunction);
    EXPECT_TRUE(c.ping("after unknown requests"));
}

TEST_F(ServiceProtocol, ClientGoneMidWaitReleasesItsSession) {
    // A client that disconnects while it waits does not leave a thread behind holding the mutex.
    RawClient owner(machine().folder());
    owner.hello();
    owner.status();
    proto::Writer create;
    create.str("held").u8(1);
    owner.request(2, proto::kObjCreateMutex, create);
    std::string body;
    ASSERT_EQ(owner.status(&body), 0);
    uint64_t id = proto::Reader(body).u64();
    {
        RawClient waiter(machine().folder());
        waiter.hello();
        waiter.status();
        proto::Writer open;
        open.str("held").u8(1);
        waiter.request(2, proto::kObjOpen, open);
        ASSERT_EQ(waiter.status(), 0);
        proto::Writer wait;
        wait.u64(id).u32(win::kInfinite);
        waiter.request(2, proto::kObjWait, wait);
    } // closes while blocked
    proto::Writer release;
    release.u64(id);
    owner.request(2, proto::kObjRelease, release);
    EXPECT_EQ(owner.status(), 0);
    proto::Writer wait;
    wait.u64(id).u32(0);
    owner.request(2, proto::kObjWait, wait);
    ASSERT_EQ(owner.status(&body), 0);
    EXPECT_EQ(proto::Reader(body).u32(), win::kWaitObject0) << "the vanished waiter took the mutex";
}

} // namespace
