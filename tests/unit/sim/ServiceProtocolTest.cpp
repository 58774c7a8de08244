// The service's protocol seen from raw sockets: misbehaving clients are answered with an
// error and dropped, and the others go on being served.
#include "MachineFixture.h"
#include "sim/drive/CdImageStore.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/DriveStore.h"
#include "sim/drive/SessionState.h"
#include "sim/machine/Mailbox.h"
#include "sim/machine/Protocol.h"
#include "sim/machine/WinCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace qmsim;

// One blocking connection to the service's socket, on which each test sends frames by hand.
// Sending and reading are separate steps: hello() and request() only write, so a status() call
// must follow each of them before the next answer can be told apart. The destructor closes the
// socket unless fd is negative.
class RawClient {
public:
    explicit RawClient(const MachineFolder& m) : fd(proto::connectUnix(m.socketFile().string())) {}
    ~RawClient() {
        if (fd >= 0)
            ::close(fd);
    }
    // Sends bytes with no framing added, so the caller supplies the size prefix itself, right or
    // wrong. MSG_NOSIGNAL turns a write to a connection the service has closed into a failed send;
    // otherwise SIGPIPE would end the whole test process.
    bool sendRaw(const std::string& bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool request(uint16_t family, uint16_t op, const proto::Writer& body) {
        proto::Writer w;
        // A request opens with five bytes, family, operation and a flag byte, and the body follows
        // directly. The flag byte is 0 here because an answer is wanted; the mailbox's ring puts
        // kNoReply in the same place.
        w.u16(family).u16(op).u8(0);
        w.data() += body.data();
        return proto::writeFrame(fd, w.data());
    }
    // The defaults make a valid greeting, and a test spoils one argument at a time to see it
    // refused. True means only that the frame was written; the service's verdict is in the next
    // status().
    bool hello(uint16_t version = proto::kVersion, uint32_t magic = proto::kMagic) {
        proto::Writer w;
        w.u32(magic).u16(version).u32(static_cast<uint32_t>(getpid())).u32(1);
        return request(0, proto::kHello, w);
    }
    // Answers the status of the next response, or -1 when the connection ended instead.
    int64_t status(std::string* body = nullptr, int* passedFd = nullptr) {
        std::string payload;
        // The status is the first four bytes of the payload, so a shorter frame counts as -1, like
        // an ended connection. The 64-bit result keeps -1 apart from each possible 32-bit status.
        // On -1 the caller's body is left untouched.
        if (proto::readFrame(fd, &payload, proto::kMaxPayload, passedFd) != proto::FrameResult::Ok ||
            payload.size() < 4)
            return -1;
        if (body)
            *body = payload.substr(4);
        return proto::Reader(payload).u32();
    }
    // Blocks until a byte or the end of the stream arrives. Only an orderly end gives true, so
    // answers still due must be read first: a leftover byte, or a reset connection, gives false.
    bool closedByPeer() {
        char c;
        return ::recv(fd, &c, 1, 0) == 0;
    }
    // Besides showing that the service answers, the echoed text shows that the connection is in
    // step: an earlier answer left unread would be taken for this one and its body would not
    // match.
    bool ping(const std::string& text) {
        proto::Writer w;
        w.str(text);
        std::string body;
        if (!request(0, proto::kPing, w) || status(&body) != 0)
            return false;
        return proto::Reader(body).str() == text;
    }
    // Public because tests pass descriptors over it, poll it and close it themselves. A test that
    // closes it must set it to -1, or the destructor closes the number a second time.
    int fd;
};

using ServiceProtocol = qmtest::MachineTest;

// The size prefix of a frame, least significant byte first: 2 becomes 02 00 00 00 and 258 becomes
// 02 01 00 00. It is built apart from writeFrame so that a prefix can announce a size that is too
// large or too small.
std::string frameHeader(uint32_t size) {
    std::string h(4, '\0');
    for (int i = 0; i < 4; ++i)
        h[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    return h;
}

// The good client connects before the first bad one and is pinged after each, so harm done by one
// row shows up at that row. The late client then shows that new connections are still taken.
TEST_F(ServiceProtocol, MisbehavingClientsAreDroppedOthersServed) {
    RawClient good(machine().folder());
    ASSERT_TRUE(good.hello());
    ASSERT_EQ(good.status(), 0);

    struct Row {
        const char* what;
        // Sends the offence and reads whatever answers come before it, so that the next unread
        // status is the service's reply to the offence itself.
        std::function<void(RawClient&)> misbehave;
        int64_t expectedStatus;
    } rows[] = {
        {"oversized frame", [](RawClient& c) { c.sendRaw(frameHeader(proto::kMaxPayload + 1)); },
         win::kInvalidData},
        {"request before hello",
         [](RawClient& c) {
             // The ping is well formed; only its place before the greeting is wrong.
             proto::Writer w;
             w.str("x");
             c.request(0, proto::kPing, w);
         },
         win::kBadFormat},
        {"bad magic", [](RawClient& c) { c.hello(proto::kVersion, 0x12345678); }, win::kBadFormat},
        {"truncated body",
         [](RawClient& c) {
             // The greeting's own answer has to be consumed here, or the loop below would read its
             // success instead of the error.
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
             // The fields of the request are followed by one more byte, 0xEE. A request with bytes
             // left over is refused like one that is too short.
             w.u32(0x80000001).str("Software").u32(1).u8(0xEE);
             c.request(1, proto::kRegOpenKey, w);
         },
         win::kBadFormat},
        {"frame shorter than its header", [](RawClient& c) { c.sendRaw(frameHeader(2) + "ab"); },
         win::kBadFormat},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row needs a connection of its own, since the service closes it at the end of the
        // row.
        RawClient bad(machine().folder());
        row.misbehave(bad);
        // The error must be read before the check for the close: closedByPeer() takes a byte off
        // the stream and would find the answer instead of the end.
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
    // The magic stays right, so the service knows its own protocol and can name the version it
    // speaks. A wrong magic gets kBadFormat instead, as the table of misbehaving clients shows.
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
    // Family 9 is unknown as a whole, while 77 below is an unknown operation of family 0, the one
    // ping belongs to. Both frames are well formed, so the connection survives, unlike one that
    // sent a malformed frame.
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
    // Creating the mutex has to leave the owner holding it: it never waits before the release
    // further down, and that release must succeed.
    create.str("held").u8(1);
    owner.request(2, proto::kObjCreateMutex, create);
    std::string body;
    ASSERT_EQ(owner.status(&body), 0);
    // The id comes from the owner's answer and the waiter uses it as well, after opening the mutex
    // by name on its own connection.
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
        // The answer is deliberately not read: the owner holds the mutex and the wait has no
        // limit, so status() would block for good. Leaving the scope closes the socket while the
        // wait is pending.
        waiter.request(2, proto::kObjWait, wait);
    } // closes while blocked
    proto::Writer release;
    release.u64(id);
    owner.request(2, proto::kObjRelease, release);
    EXPECT_EQ(owner.status(), 0);
    proto::Writer wait;
    // A timeout of 0 asks without waiting. If the vanished client's session had been given the
    // mutex at the release, this would come back with another result instead of hanging the test.
    wait.u64(id).u32(0);
    owner.request(2, proto::kObjWait, wait);
    ASSERT_EQ(owner.status(&body), 0);
    EXPECT_EQ(proto::Reader(body).u32(), win::kWaitObject0) << "the vanished waiter took the mutex";
}

} // namespace

namespace {

// Attaches `fd` as the connection's data window or mailbox (`op`); answers the status.
int64_t attachShared(RawClient& c, uint16_t op, int fd, uint32_t size) {
    // Builds the header itself because RawClient::request() has no way to send a descriptor along.
    // The size is only what the client claims and may differ from the file's real one. The caller
    // keeps its descriptor and closes it; -1 means that the request could not be sent or got no
    // answer.
    proto::Writer w;
    w.u16(0).u16(op).u8(0).u32(size);
    return proto::writeFrame(c.fd, w.data(), fd) ? c.status() : -1;
}

// Makes an anonymous file of the given size, filled with zeros, and answers -1 on failure. The
// caller owns the descriptor.
int windowFd(bool sealed, size_t size) {
    // Without MFD_ALLOW_SEALING the kernel refuses to add seals later.
    int fd = ::memfd_create("test-window", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && ::ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        return -1;
    }
    // The seals come after ftruncate because F_SEAL_GROW would forbid giving the file its size.
    // Sealing against shrinking matters to whoever maps the file: touching a mapped page beyond a
    // shortened end raises SIGBUS.
    if (fd >= 0 && sealed)
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    return fd;
}

// All cases share one connection, so a refused attachment must neither end it nor spoil the next
// attempt. Each refused case departs from the accepted one in a single property: the seals, the
// file's size or the claimed size.
TEST_F(ServiceProtocol, SharedMemoryIsRefusedUnlessSealedAndWhole) {
    RawClient c(machine().folder());
    ASSERT_TRUE(c.hello());
    ASSERT_EQ(c.status(), 0);
    const uint32_t window = proto::kDataWindowBytes, page = proto::kMailboxBytes;
    struct Case {
        const char* what;
        uint16_t op;
        bool sealed;
        // The file's real size, as opposed to the size the request claims in the next field. The
        // service has to check both, since either can be wrong while the other is right.
        size_t fileSize;
        uint32_t claimed;
        int64_t status;
    } cases[] = {
        {"a window that can shrink", proto::kAttachWindow, false, window, window, win::kInvalidParameter},
        {"a file smaller than the window", proto::kAttachWindow, true, 4096, window, win::kInvalidParameter},
        {"another window size", proto::kAttachWindow, true, window, 4096, win::kInvalidParameter},
        {"a sealed window", proto::kAttachWindow, true, window, window, win::kSuccess},
        {"a mailbox that can shrink", proto::kAttachMailbox, false, page, page, win::kInvalidParameter},
        {"a file smaller than the mailbox", proto::kAttachMailbox, true, 1024, page, win::kInvalidParameter},
        {"another mailbox size", proto::kAttachMailbox, true, page, 1024, win::kInvalidParameter},
        {"a sealed mailbox", proto::kAttachMailbox, true, page, page, win::kSuccess},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int fd = windowFd(k.sealed, k.fileSize);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(attachShared(c, k.op, fd, k.claimed), k.status);
        ::close(fd);
    }
    // The claimed size is right, but request() passes no descriptor, so the refusal can only be
    // for its absence.
    proto::Writer none;
    none.u32(proto::kDataWindowBytes);
    ASSERT_TRUE(c.request(0, proto::kAttachWindow, none));
    EXPECT_EQ(c.status(), win::kInvalidParameter) << "no descriptor came with the request";
    EXPECT_TRUE(c.ping("still served"));
}

TEST_F(ServiceProtocol, WindowedScsiNeedsAWindowAndBoundsItsLength) {
    // The same field order as GrantedSectors::grant(): plug, unit, drive name, a byte, the
    // command, direction and length. It names a plug that does not exist, so no drive is needed,
    // and the three different refusals show the order of the checks: window first, then length,
    // then drive.
    auto scsi = [](uint32_t length) {
        proto::Writer w;
        w.u64(1).u32(0).str("none").u8(0);
        const uint8_t cdb[10] = {0x28};
        w.bytes(cdb, sizeof cdb).u8(1).u32(length);
        return w;
    };
    RawClient c(machine().folder());
    ASSERT_TRUE(c.hello());
    ASSERT_EQ(c.status(), 0);
    ASSERT_TRUE(c.request(5, proto::kBusScsiWindow, scsi(512)));
    EXPECT_EQ(c.status(), win::kInvalidFunction) << "no window attached";
    int fd = windowFd(true, proto::kDataWindowBytes);
    ASSERT_EQ(attachShared(c, proto::kAttachWindow, fd, proto::kDataWindowBytes), 0);
    ::close(fd);
    // One sector of 512 bytes more than the window holds. The same request with a length of 512
    // gets past this check and fails on the missing drive instead.
    ASSERT_TRUE(c.request(5, proto::kBusScsiWindow, scsi(proto::kDataWindowBytes + 512)));
    EXPECT_EQ(c.status(), win::kInvalidParameter) << "longer than the window";
    ASSERT_TRUE(c.request(5, proto::kBusScsiWindow, scsi(512)));
    EXPECT_EQ(c.status(), win::kDevNotExist) << "no drive on that plug";
}

} // namespace

namespace {

// Sector transfers the firmware grants: it checks them as ever and names where in the image the
// data phase lies; the client moves the bytes itself with the image the service hands out.
class GrantedSectors : public qmtest::MachineTest {
protected:
    // The order matters: prepare() shapes the profile before the drive's folder is made from it,
    // prepareState() changes the stored state while nothing is plugged, and only then does the bus
    // plug the drive. The client connects last and opens the unit, which yields the names and ids
    // the requests need.
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        // The service runs inside the test process, so the test can reach its bus and firmware
        // directly as well as through the socket.
        DriveBus& bus = machine().server()->service().bus();
        DriveProfile p = defaultDriveProfile();
        // 8 MiB, which is 16384 sectors of 512 bytes.
        p.capacityBytes = 8ull << 20;
        prepare(p);
        std::string error;
        folder = bus.driveFolder("d").string();
        ASSERT_TRUE(createDriveFolder(folder, p, error)) << error;
        prepareState();
        ASSERT_EQ(bus.plug("d", 'E', nullptr, &error), win::kSuccess) << error;
        m_firmware = bus.firmware(bus.drives().front().plugId);
        image = (bus.driveFolder("d") / IMAGE_FILE).string();
        client = std::make_unique<RawClient>(machine().folder());
        ASSERT_TRUE(client->hello());
        ASSERT_EQ(client->status(), 0);
        proto::Writer open;
        open.str("E:").u8(0).u32(static_cast<uint32_t>(getpid()));
        ASSERT_TRUE(client->request(5, proto::kBusOpenDevice, open));
        std::string body;
        ASSERT_EQ(client->status(&body), 0);
        proto::Reader r(body);
        // The first byte is the kind of unit, not needed here. The fields after the plug id are
        // left unread; the mailbox's test of device opens checks them.
        r.u8();
        drive = r.str();
        unit = r.u32();
        plugId = r.u64();
    }

    // The defaults stand for no answer: -1 is no service status and 0xFF is not the good SCSI
    // status, so a request that failed cannot pass for a granted one.
    struct Answer {
        int64_t status = -1;
        uint8_t scsi = 0xFF;
        Sense sense;
        uint32_t transferred = 0;
        uint32_t delayMs = 0;
        uint64_t offset = 0;
    };
    // READ(10) or WRITE(10) of `count` sectors at `lba`, with the data phase granted.
    Answer grant(uint8_t op, uint32_t lba, uint16_t count, DataDirection direction = DataDirection::None,
                 uint32_t length = 0xFFFFFFFF, uint16_t request = proto::kBusScsiGrant) {
        // The block address and count are stored most significant byte first. A write of 8 sectors
        // at 10 becomes 2A 00 00 00 00 0A 00 00 08 00.
        uint8_t cdb[10] = {op,           0, uint8_t(lba >> 24),  uint8_t(lba >> 16), uint8_t(lba >> 8),
                           uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count),     0};
        // None stands for "whatever suits the opcode": in for 0x28, out for the rest. A test that
        // wants a mismatch, or sends another opcode that reads, names the direction itself.
        if (direction == DataDirection::None)
            direction = op == 0x28 ? DataDirection::In : DataDirection::Out;
        proto::Writer w;
        w.u64(plugId).u32(unit).str(drive).u8(0).bytes(cdb, sizeof cdb);
        // The length 0xFFFFFFFF means the caller gave none, and it is worked out from the count,
        // so 8 sectors give 4096 bytes. Commands with 2048-byte sectors must pass their own.
        w.u8(static_cast<uint8_t>(direction)).u32(length == 0xFFFFFFFF ? count * 512u : length);
        Answer a;
        std::string body;
        if (!client->request(5, request, w))
            return a;
        a.status = client->status(&body);
        // There are two levels of result. Status 0 says that the request was carried out, and the
        // SCSI status and sense then tell whether the drive accepted the command. With another
        // status those fields keep their defaults.
        if (a.status == 0) {
            proto::Reader r(body);
            a.scsi = r.u8();
            a.sense.key = r.u8();
            a.sense.asc = r.u8();
            a.sense.ascq = r.u8();
            a.transferred = r.u32();
            a.delayMs = r.u32();
            a.offset = r.u64();
            r.end();
        }
        return a;
    }

    // Reads the image file directly, past the service and its firmware, so it shows what is really
    // stored at an offset.
    std::vector<uint8_t> imageBytes(uint64_t offset, size_t length) {
        std::vector<uint8_t> out(length);
        int fd = ::open(image.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, out.data(), out.size(), off_t(offset)), ssize_t(out.size()));
        ::close(fd);
        return out;
    }

    // Sector numbers in commands count from the start of the visible zone, while offsets count
    // from the start of the image. Sector 10 thus lies 5120 bytes after the zone's first sector.
    uint64_t sectorOffset(uint32_t lba) const { return (m_firmware->visibleZone().firstSector + lba) * 512ull; }

    // The drive's profile and state before it is plugged.
    virtual void prepare(DriveProfile&) {}
    virtual void prepareState() {}

    // The very firmware object that serves the client's requests: faults set on it affect them,
    // and its log records them.
    std::shared_ptr<DriveFirmware> m_firmware;
    std::unique_ptr<RawClient> client;
    std::string folder, image, drive;
    uint32_t unit = 0;
    uint64_t plugId = 0;
};

TEST_F(GrantedSectors, TheImageGoesOnlyToAPluggedDrivesClient) {
    proto::Writer w;
    w.u64(plugId);
    ASSERT_TRUE(client->request(5, proto::kBusImage, w));
    int fd = -1;
    ASSERT_EQ(client->status(nullptr, &fd), 0);
    ASSERT_GE(fd, 0) << "the answer carries the image";
    struct stat passed {}, file {};
    ASSERT_EQ(::fstat(fd, &passed), 0);
    ASSERT_EQ(::stat(image.c_str(), &file), 0);
    // Equal inode and device numbers prove that the descriptor is the image file itself and not a
    // copy, so bytes the client writes through it land in the drive.
    EXPECT_EQ(passed.st_ino, file.st_ino);
    EXPECT_EQ(passed.st_dev, file.st_dev);
    // The received descriptor must not leak into programs the client starts.
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(fd);

    proto::Writer other;
    other.u64(plugId + 100);
    ASSERT_TRUE(client->request(5, proto::kBusImage, other));
    // Reset because the old number would otherwise look like a descriptor that came with the
    // refusal.
    fd = -1;
    EXPECT_EQ(client->status(nullptr, &fd), win::kDevNotExist);
    EXPECT_LT(fd, 0) << "no descriptor with a refusal";
    EXPECT_TRUE(client->ping("still served"));
}

TEST_F(GrantedSectors, NameExactlyTheSectorsTheFirmwareAllows) {
    // The bytes are taken before the write is granted, so that the comparison below would reveal a
    // service that wrote something itself.
    const std::vector<uint8_t> before = imageBytes(sectorOffset(10), 8 * 512);
    Answer w = grant(0x2A, 10, 8);
    ASSERT_EQ(w.status, win::kSuccess);
    EXPECT_EQ(w.scsi, SCSI_STATUS_GOOD);
    EXPECT_EQ(w.transferred, 8u * 512);
    EXPECT_EQ(w.offset, sectorOffset(10));
    EXPECT_EQ(imageBytes(sectorOffset(10), 8 * 512), before) << "the client moves the data, not the service";

    // Sectors 9 to 18 enclose the 10 to 17 just granted for writing; the earlier grant does not
    // stand in the way of this one.
    Answer r = grant(0x28, 9, 10);
    ASSERT_EQ(r.status, win::kSuccess);
    EXPECT_EQ(r.scsi, SCSI_STATUS_GOOD);
    EXPECT_EQ(r.transferred, 10u * 512);
    EXPECT_EQ(r.offset, sectorOffset(9));
    EXPECT_EQ(m_firmware->commandLog().count(scsiCommand(0x28)), 1u) << "the firmware saw the read";
}

TEST_F(GrantedSectors, RefusalsGrantNothing) {
    // 16384 sectors, so the write below covers 16382 to 16385 and the read 16383 to 16386. Both
    // start inside the drive and run past its end, and must be refused as a whole, not granted for
    // the part that fits.
    const uint32_t sectors = m_firmware->profile().capacityBytes / 512;
    struct Case {
        const char* what;
        // Run inside the loop and not while the table is built, so that a fault set by one row is
        // in force for that row alone.
        std::function<Answer()> run;
        int64_t status;
        Sense sense;
    } cases[] = {
        {"a write past the end", [&] { return grant(0x2A, sectors - 2, 4); }, win::kSuccess, sense::LbaOutOfRange},
        {"a read past the end", [&] { return grant(0x28, sectors - 1, 4); }, win::kSuccess, sense::LbaOutOfRange},
        {"a write that says it reads", [&] { return grant(0x2A, 100, 4, DataDirection::In); }, win::kSuccess,
         sense::DataPhaseError},
        {"a length that is not the sectors'", [&] { return grant(0x28, 100, 4, DataDirection::In, 512); },
         win::kSuccess, sense::DataPhaseError},
        {"a write to a failing range",
         [&] {
             // Sector 101 is the second of the four being written, so one failing sector inside
             // the range refuses the whole transfer. The fault is cleared at once to leave the
             // later rows unaffected.
             m_firmware->faults().failWrites(101, 1);
             Answer a = grant(0x2A, 100, 4);
             m_firmware->faults().clear();
             return a;
         },
         win::kSuccess, sense::MediumWriteError},
        {"another command", [&] { return grant(0x12, 0, 1, DataDirection::In); }, win::kInvalidParameter, {}},
        {"no data phase", [&] { return grant(0x28, 100, 0, DataDirection::In); }, win::kInvalidParameter, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Answer a = k.run();
        EXPECT_EQ(a.status, k.status);
        // Refusals by the drive come with a SCSI status and sense to compare. The other rows are
        // refused as requests, so their answer has no such fields.
        if (k.status == win::kSuccess) {
            EXPECT_EQ(a.scsi, SCSI_STATUS_CHECK_CONDITION);
            EXPECT_EQ(a.sense.key, k.sense.key);
            EXPECT_EQ(a.sense.asc, k.sense.asc);
            EXPECT_EQ(a.transferred, 0u) << "nothing may be moved";
        }
    }
    EXPECT_TRUE(client->ping("still served"));
}

TEST_F(GrantedSectors, DelayedAnswersCarryTheirDelay) {
    // The delay is read from the answer's own field; the time that passes is not measured here.
    m_firmware->faults().delayAnswer(scsiCommand(0x28), 1, 250);
    Answer a = grant(0x28, 0, 1);
    EXPECT_EQ(a.scsi, SCSI_STATUS_GOOD);
    EXPECT_EQ(a.delayMs, 250u);
}

// The connection's mailbox: a page this test maps itself, with the protocol's rules kept by hand.
class MailboxSectors : public GrantedSectors {
protected:
    // The base part comes first because attaching needs its greeted client. The page starts as
    // zeros, so its counters agree with number at 0.
    void SetUp() override {
        GrantedSectors::SetUp();
        fd = windowFd(true, proto::kMailboxBytes);
        ASSERT_GE(fd, 0);
        void* p = ::mmap(nullptr, proto::kMailboxBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // Checked before page is set: after a failed mapping page stays null, and TearDown(),
        // which runs even when SetUp() stopped early, does not unmap it.
        ASSERT_NE(p, MAP_FAILED);
        page = static_cast<MailboxPage*>(p);
        ASSERT_EQ(attachShared(*client, proto::kAttachMailbox, fd, proto::kMailboxBytes), 0);
    }
    void TearDown() override {
        if (page)
            ::munmap(page, proto::kMailboxBytes);
        if (fd >= 0)
            ::close(fd);
        GrantedSectors::TearDown();
    }

    // Leaves a request in the mailbox and rings when the service is not looking.
    void post(const proto::Writer& body, uint16_t family, uint16_t op, MailboxPage::ClientState state,
              uint32_t size = 0) {
        // Fills the page in a fixed order: the request's bytes, their size, the client's state,
        // and last the new number that announces them. Announced sooner, the service could read a
        // request only half written. Nothing checks that the body fits, so it must be short.
        proto::Writer w;
        w.u16(family).u16(op).u8(0);
        w.data() += body.data();
        std::memcpy(page->request, w.data().data(), w.data().size());
        // A size other than 0 is a false one, put there in place of the real length.
        page->requestSize = size ? size : uint32_t(w.data().size());
        page->client.store(state);
        // The number is stored before serviceAwake is read. The other way round, the service could
        // fall asleep between the two steps, and the request would lie there with nobody rung.
        page->requested.store(++number);
        if (page->serviceAwake.load() == 0) {
            proto::Writer ring;
            // The ring asks for no reply, which keeps the socket free of answers that a later
            // status() or ping() would mistake for its own.
            ring.u16(0).u16(proto::kRing).u8(proto::kNoReply);
            proto::writeFrame(client->fd, ring.data());
        }
    }
    proto::Writer grantBody(uint8_t op, uint32_t lba, uint16_t count) {
        // Fills only the two low bytes of the address, so lba can be at most 65535, which covers
        // the 16384 sectors of the test drive. The body is otherwise laid out as in grant().
        uint8_t cdb[10] = {op, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count), 0};
        proto::Writer w;
        w.u64(plugId).u32(unit).str(drive).u8(0).bytes(cdb, sizeof cdb);
        w.u8(static_cast<uint8_t>(op == 0x28 ? DataDirection::In : DataDirection::Out)).u32(count * 512u);
        return w;
    }
    bool answeredWithin(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        // Only the number of the latest request counts, so an answer left from an earlier one is
        // not accepted. This has to succeed, or a ring has to arrive, before answer() reads the
        // page.
        while (page->answered.load() != number)
            if (std::chrono::steady_clock::now() > until)
                return false;
        return true;
    }
    // The status of the answer in the mailbox, and its body.
    uint32_t answer(std::string* body = nullptr) {
        // Copies the answer out of the shared page first, so that a later request cannot change it
        // while it is parsed. Its status comes first, as on the socket.
        std::string a(page->answer, page->answerSize);
        if (body)
            *body = a.substr(4);
        return proto::Reader(a).u32();
    }
    bool socketQuiet() {
        // Waits up to 20 ms for something to arrive. A closed connection also ends the poll early
        // and so does not count as quiet.
        pollfd p{client->fd, POLLIN, 0};
        return ::poll(&p, 1, 20) == 0;
    }

    int fd = -1;
    MailboxPage* page = nullptr;
    // The number of the latest request posted. post() raises it by one each time, and the service
    // repeats it in answered.
    uint32_t number = 0;
};

TEST_F(MailboxSectors, AnAwakeClientIsAnsweredThereAndNeverRung) {
    for (int i = 0; i < 20; ++i) {
        // The sector changes with each round, and with it the expected offset, so an answer left
        // over from the round before would be noticed. Waiting tells the service that the client
        // is watching the page itself.
        post(grantBody(0x28, uint32_t(i), 8), 5, proto::kBusScsiGrant, MailboxPage::Waiting);
        ASSERT_TRUE(answeredWithin(std::chrono::seconds(5)));
        std::string body;
        ASSERT_EQ(answer(&body), 0u);
        proto::Reader r(body);
        EXPECT_EQ(r.u8(), SCSI_STATUS_GOOD);
        // Passes over the three sense bytes; the delay is passed over in the same way two lines
        // down.
        r.u8(), r.u8(), r.u8();
        EXPECT_EQ(r.u32(), 8u * 512);
        r.u32();
        EXPECT_EQ(r.u64(), sectorOffset(uint32_t(i)));
    }
    EXPECT_TRUE(socketQuiet()) << "nobody slept, so nothing was rung";
    EXPECT_TRUE(client->ping("the socket is in step"));
}

TEST_F(MailboxSectors, ASleepingClientIsRungOnceItsAnswerIsThere) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the service has gone to sleep
    // The service sleeps by now, so post() rings it, and the client marks itself Sleeping to be
    // rung in turn.
    post(grantBody(0x2A, 3, 1), 5, proto::kBusScsiGrant, MailboxPage::Sleeping);
    std::string ring;
    // The service's ring is an ordinary frame on the socket, and reading it blocks until it comes.
    // The answer's number is checked right afterwards: a client woken too early would find an old
    // answer in the page.
    ASSERT_EQ(proto::readFrame(client->fd, &ring), proto::FrameResult::Ok);
    EXPECT_EQ(page->answered.load(), number) << "rung only after the answer";
    EXPECT_EQ(answer(), 0u);
    EXPECT_TRUE(socketQuiet()) << "rung once";
    EXPECT_TRUE(client->ping("still served"));
}

// A session that ends, asleep or awake when its client hangs up, leaves its mailbox marked as
// not looked at: a client that kept the page for a later connection must ring that one's
// session, not wait for an answer nobody gives.
TEST_F(MailboxSectors, ASessionThatEndsLeavesItsMailboxAsleep) {
    // One full exchange first makes the session use the mailbox, so the test ends a session that
    // has really served it.
    post(grantBody(0x28, 0, 1), 5, proto::kBusScsiGrant, MailboxPage::Waiting);
    ASSERT_TRUE(answeredWithin(std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the service has gone to sleep
    ASSERT_EQ(page->serviceAwake.load(), 0u);
    ::close(client->fd);
    // Keeps RawClient's destructor from closing a number that may belong to another file by then.
    client->fd = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // The mark is sampled every 200 microseconds for 200 ms, because a session that marked itself
    // awake only briefly while ending could be missed by a single look. The test's own mapping
    // keeps the page readable after the socket is closed.
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(page->serviceAwake.load(), 0u) << "the ending session marked itself awake";
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

TEST_F(MailboxSectors, TakesOnlyGrantedTransfers) {
    proto::Writer text;
    text.str("not through here");
    // A ping is valid on the socket but not here. The refusal is left in the mailbox and the
    // session goes on, as the granted read that follows shows.
    post(text, 0, proto::kPing, MailboxPage::Waiting);
    ASSERT_TRUE(answeredWithin(std::chrono::seconds(5)));
    EXPECT_EQ(answer(), win::kInvalidFunction);
    post(grantBody(0x28, 0, 1), 5, proto::kBusScsiGrant, MailboxPage::Waiting);
    ASSERT_TRUE(answeredWithin(std::chrono::seconds(5)));
    EXPECT_EQ(answer(), 0u);
}

// Device opens and single-letter volume queries have short answers and come by the mailbox
// too, answered exactly as on the socket; the whole volume table (unbounded) does not.
TEST_F(MailboxSectors, TakesDeviceOpensAndSingleLetterVolumeQueries) {
    proto::Writer open;
    open.str("E:").u8(0).u32(static_cast<uint32_t>(getpid()));
    post(open, 5, proto::kBusOpenDevice, MailboxPage::Waiting);
    ASSERT_TRUE(answeredWithin(std::chrono::seconds(5)));
    std::string body;
    ASSERT_EQ(answer(&body), 0u);
    proto::Reader r(body);
    // Drive name, unit and plug id are compared with what SetUp() got for the same open on the
    // socket, so the two ways must agree.
    EXPECT_EQ(r.u8(), static_cast<uint8_t>(UnitKind::Removable));
    EXPECT_EQ(r.str(), drive);
    EXPECT_EQ(r.u32(), unit);
    EXPECT_EQ(r.u64(), plugId);
    EXPECT_EQ(r.u8(), uint8_t('E'));
    // Read once and used for the volume queries below too: nothing is plugged or pulled during the
    // test, so the number must not change.
    const uint64_t generation = machine().server()->service().bus().state().generation();
    EXPECT_EQ(r.u64(), generation) << "the bus's generation tags the open";
    EXPECT_NO_THROW(r.end());

    proto::Writer absent;
    absent.str("Q:").u8(0).u32(static_cast<uint32_t>(getpid()));
    post(absent, 5, proto::kBusOpenDevice, MailboxPage::Waiting);
    ASSERT_TRUE(answeredWithin(std::chrono::seconds(5)));
    EXPECT_EQ(answer(), win::kFileNotFound);

    struct Row {
        const char* name;
        char letter;
        uint32_t status;
        // Has no meaning in the row that expects kFileNotFound, since the loop leaves it before
        // comparing kinds.
        UnitKind kind;
    } rows[] = {{"the drive's removable unit", 'E', win::kSuccess, UnitKind::Removable},
                {"the system disk", 'C', win::kSuccess, UnitKind::FixedDisk},
                {"a letter nobody has", 'Q', win::kFileNotFound, UnitKind::FixedDisk}};
    for (const Row& row : rows) {
        proto::Writer w;
        w.u8(static_cast<uint8_t>(row.letter));
        post(w, 5, proto::kBusVolumeOf, MailboxPage::Waiting);
        ASSERT_TRUE(answeredWithin(std::chrono::seconds(5))) << row.name;
        ASSERT_EQ(answer(&body), row.status) << row.name;
        if (row.status != win::kSuccess)
            continue;
        proto::Reader v(body);
        EXPECT_EQ(v.u8(), static_cast<uint8_t>(row.kind)) << row.name;
        // The system disk belongs to no drive on the bus, so its answer carries an empty drive
        // name.
        EXPECT_EQ(v.str(), row.kind == UnitKind::FixedDisk ? std::string() : drive) << row.name;
        EXPECT_EQ(v.u64(), generation) << row.name;
        EXPECT_NO_THROW(v.end()) << row.name;
    }

    post(proto::Writer(), 5, proto::kBusVolumes, MailboxPage::Waiting);
    ASSERT_TRUE(answeredWithin(std::chrono::seconds(5)));
    EXPECT_EQ(answer(), win::kInvalidFunction) << "the whole table may not fit the mailbox";
    EXPECT_TRUE(client->ping("the socket is in step"));
}

TEST_F(MailboxSectors, ARequestLongerThanTheMailboxDropsTheClient) {
    // The request itself is short and valid; only the size written beside it is one byte more than
    // the mailbox can hold. The service must judge that number before copying anything by it.
    post(grantBody(0x28, 0, 1), 5, proto::kBusScsiGrant, MailboxPage::Waiting, MailboxPage::kPayloadBytes + 1);
    // The error comes on the socket, not in the page.
    EXPECT_EQ(client->status(), win::kBadFormat);
    char c;
    EXPECT_LE(::recv(client->fd, &c, 1, 0), 0) << "the connection is closed (a ring it never read may reset it)";
    EXPECT_NE(page->answered.load(), number) << "no answer was left";
}

// The CD image's sector writes (0x3B) are granted like sector writes where the firmware stores
// the bytes as they come (an open CD area); where it must decipher them first (a secure area)
// they are declined unrun, so that the client sends them with their data.
class GrantedCdSectors : public MailboxSectors {
protected:
    void prepare(DriveProfile& p) override {
        // 16 MiB in all with a CD area of 4 MiB, which is 2048 CD sectors of 2048 bytes, numbered
        // 0 to 2047.
        p.capacityBytes = 16ull << 20;
        p.cdAreaBytes = 4ull << 20;
    }
    void prepareState() override {
        std::string error;
        // The folder exists and the drive is not plugged yet, so the state can be edited on disk.
        // This firmware object is gone when the function returns, before the bus plugs the drive.
        std::unique_ptr<DriveFirmware> fw = DriveFirmware::open(folder, error);
        ASSERT_TRUE(fw) << error;
        ASSERT_TRUE(fw->editState({{"config_mode", 2}, {"cd_open", m_cdOpen}}, error)) << error;
    }
    uint64_t cdOffset(uint32_t index) const {
        // CD sectors are 2048 bytes and count from the start of the CD area, so sector 3 lies 6144
        // bytes into it. The index is widened before the multiplication to keep large values from
        // wrapping at 32 bits.
        return FlashLayout::forProfile(m_firmware->profile()).cdOffset + uint64_t(index) * 2048;
    }
    // `withData`: the sector's data at the start of the data window too.
    Answer cdGrant(uint32_t index, uint8_t count, bool withData = false) {
        // The length is passed explicitly because grant() would otherwise reckon 512 bytes a
        // sector. Its two-byte count leaves a count of up to 255 in the same command byte that
        // cdBody() uses.
        return grant(0x3B, index, count, DataDirection::Out, count * 2048u,
                     withData ? proto::kBusScsiGrantWindow : proto::kBusScsiGrant);
    }
    proto::Writer cdBody(uint32_t index, uint8_t count) {
        uint8_t cdb[10] = {0x3B, 0, uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index),
                           0,    0, count,              0};
        proto::Writer w;
        w.u64(plugId).u32(unit).str(drive).u8(0).bytes(cdb, sizeof cdb);
        w.u8(static_cast<uint8_t>(DataDirection::Out)).u32(count * 2048u);
        return w;
    }
    // Reads the extent from the drive's folder, so it shows what has been recorded there.
    uint64_t extent() {
        uint64_t bytes = 0;
        EXPECT_TRUE(readCdExtent(folder, bytes));
        return bytes;
    }

    // Written to the drive's state in prepareState(), so a derived fixture must set it in its
    // constructor, before SetUp() runs.
    uint32_t m_cdOpen = 1;
};

class SecureCdSectors : public GrantedCdSectors {
protected:
    SecureCdSectors() { m_cdOpen = 0; }
};

TEST_F(GrantedCdSectors, AnOpenAreaGrantsThemAndRecordsTheExtent) {
    const std::vector<uint8_t> before = imageBytes(cdOffset(3), 2 * 2048);
    Answer a = cdGrant(3, 2);
    ASSERT_EQ(a.status, win::kSuccess);
    EXPECT_EQ(a.scsi, SCSI_STATUS_GOOD);
    EXPECT_EQ(a.transferred, 2u * 2048);
    EXPECT_EQ(a.offset, cdOffset(3)) << "the range inside the CD area";
    EXPECT_EQ(imageBytes(cdOffset(3), 2 * 2048), before) << "the client moves the data, not the service";
    // Sectors 3 and 4 were granted, so the extent reaches to the end of sector 4: 5 times 2048, or
    // 10240 bytes. It is an end and not an amount written, and it is recorded with the grant,
    // before the client has moved a byte.
    EXPECT_EQ(extent(), 5u * 2048) << "the extent covers the granted sectors";
    EXPECT_EQ(m_firmware->commandLog().count(scsiCommand(0x3B)), 1u);

    const uint32_t areaSectors = (4u << 20) / 2048;
    // Sector 2047 is the last of the area, so the second of these two lies outside. The whole
    // write is refused and the recorded extent stays as it was.
    Answer past = cdGrant(areaSectors - 1, 2);
    ASSERT_EQ(past.status, win::kSuccess);
    EXPECT_EQ(past.scsi, SCSI_STATUS_CHECK_CONDITION);
    EXPECT_EQ(past.sense.asc, sense::LbaOutOfRange.asc);
    EXPECT_EQ(past.transferred, 0u) << "nothing may be moved";
    EXPECT_EQ(extent(), 5u * 2048);
    EXPECT_EQ(grant(0x3B, 0, 1, DataDirection::In, 2048).status, win::kInvalidParameter)
        << "a CD sector write that says it reads";
}

TEST_F(GrantedCdSectors, WritesByTheMailboxAreGrantedAheadOfTheirAnswer) {
    struct Case {
        const char* what;
        proto::Writer body;
        // Whether the request should be announced in grantedAhead. Only writes the drive accepts
        // are: a read is granted in its answer alone, and sector 2048 in the last row is one past
        // the end of the area.
        bool ahead;
        uint64_t offset, length;
    } cases[] = {
        {"a CD sector write", cdBody(7, 1), true, cdOffset(7), 2048},
        {"a WRITE(10)", grantBody(0x2A, 5, 2), true, sectorOffset(5), 1024},
        {"a READ(10)", grantBody(0x28, 0, 1), false, 0, 0},
        {"a refused CD sector write", cdBody((4u << 20) / 2048, 1), false, 0, 0},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The field keeps the number of the last write granted, so a row that grants none must
        // leave it at the value found here.
        const uint32_t before = page->grantedAhead.load();
        post(k.body, 5, proto::kBusScsiGrant, MailboxPage::Waiting);
        ASSERT_TRUE(answeredWithin(std::chrono::seconds(5)));
        // Holds for the refused write too: its refusal is in the SCSI status, while the request as
        // such succeeds.
        ASSERT_EQ(answer(), 0u);
        if (!k.ahead) {
            EXPECT_EQ(page->grantedAhead.load(), before);
            continue;
        }
        // The field holds the request's own number, which lets a client tell this grant from an
        // older one still in the page.
        EXPECT_EQ(page->grantedAhead.load(), number);
        EXPECT_EQ(page->grantOffset, k.offset);
        EXPECT_EQ(page->grantLength, k.length);
    }
    // A grant asked on the socket leaves the mailbox alone.
    const uint32_t before = page->grantedAhead.load();
    EXPECT_EQ(cdGrant(9, 1).scsi, SCSI_STATUS_GOOD);
    EXPECT_EQ(page->grantedAhead.load(), before);
    EXPECT_TRUE(client->ping("the socket is in step"));
}

TEST_F(SecureCdSectors, ASecureAreaDeclinesThemUnrun) {
    const std::vector<uint8_t> before = imageBytes(cdOffset(0), 2048);
    // Emptied so that the check at the end sees only what these two requests caused, one by the
    // socket and one by the mailbox.
    m_firmware->commandLog().clear();
    EXPECT_EQ(cdGrant(0, 1).status, win::kNotSupported);
    post(cdBody(1, 1), 5, proto::kBusScsiGrant, MailboxPage::Waiting);
    ASSERT_TRUE(answeredWithin(std::chrono::seconds(5)));
    EXPECT_EQ(answer(), win::kNotSupported);
    EXPECT_EQ(page->grantedAhead.load(), 0u) << "nothing granted ahead";
    EXPECT_TRUE(m_firmware->commandLog().entries().empty()) << "the drive saw no command";
    EXPECT_EQ(imageBytes(cdOffset(0), 2048), before);
    EXPECT_TRUE(client->ping("still served"));
}

// Granted with its data in the data window, the sector is there for the firmware: the command
// runs, and outside a session it is refused as any secure write is, with nothing granted or
// deciphered.
TEST_F(SecureCdSectors, WithTheirDataInTheWindowTheyRunAndAreRefusedOutsideASession) {
    // The request that promises data in the window is refused before the command runs when no
    // window is attached, the same answer kBusScsiWindow gives.
    EXPECT_EQ(cdGrant(0, 1, true).status, win::kInvalidFunction) << "no window to carry the data";
    int windowFile = windowFd(true, proto::kDataWindowBytes);
    ASSERT_GE(windowFile, 0);
    void* mapped = ::mmap(nullptr, proto::kDataWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED, windowFile, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ASSERT_EQ(attachShared(*client, proto::kAttachWindow, windowFile, proto::kDataWindowBytes), 0);
    auto* window = static_cast<uint8_t*>(mapped);
    // Fills exactly one CD sector with a known pattern, so that a change made by the service in
    // the shared window can be seen afterwards.
    std::memset(window, 0x5A, 2048);
    m_firmware->commandLog().clear();
    EXPECT_EQ(cdGrant(0, 1).status, win::kNotSupported) << "without its data it is still declined";
    // Four sectors of 512 bytes make the same 2048 bytes as one CD sector, so the opcode is what
    // gets this request refused, not its length.
    EXPECT_EQ(grant(0x2A, 0, 4, DataDirection::Out, 2048, proto::kBusScsiGrantWindow).status,
              win::kInvalidParameter)
        << "only CD sector writes carry their data";
    Answer a = cdGrant(0, 1, true);
    ASSERT_EQ(a.status, win::kSuccess) << "run, not declined";
    EXPECT_EQ(a.scsi, SCSI_STATUS_CHECK_CONDITION);
    // The command reached the drive, which refuses it for coming outside a session. The request
    // therefore succeeds while the SCSI status reports the refusal.
    EXPECT_EQ(a.sense.asc, CommandSequenceError.asc);
    EXPECT_EQ(a.transferred, 0u);
    // Three requests were made since the log was cleared, two of them with this opcode, yet only
    // the one that brought its data counts: the declined one never reached the drive.
    EXPECT_EQ(m_firmware->commandLog().count(scsiCommand(0x3B)), 1u);
    // A sector deciphered in place would have lost the pattern.
    EXPECT_EQ(std::count(window, window + 2048, 0x5A), 2048) << "the data is left as it came";
    ::munmap(mapped, proto::kDataWindowBytes);
    ::close(windowFile);
}

} // namespace
