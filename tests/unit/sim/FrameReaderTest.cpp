// Reading frames in bulk: frames that arrive together are handed out one at a time and in order,
// descriptors go with the frame they were sent with, and broken streams are told apart.
#include "sim/machine/Protocol.h"

#include "SocketTesting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qmsim;

// One socket pair stands in for the connection: tests write to fds[0] and the reader gets fds[1].
// Tests with a table call TearDown and SetUp themselves to start each row on a fresh pair.
// TearDown leaves the closed numbers in fds, so SetUp has to follow before the next TearDown, or
// those numbers would be closed twice.
class FrameReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    void TearDown() override {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void closeWriter() {
        ::close(fds[0]);
        // Marks the end as closed, so that TearDown skips it. The reader sees the end of the
        // stream once the bytes already sent are used up.
        fds[0] = -1;
    }
    // Sends bytes without framing them, so a test can stop in the middle of a header or payload. A
    // partial send counts as a failure, and MSG_NOSIGNAL turns a closed peer into an error instead
    // of a signal that would end the test program.
    bool sendRaw(const std::string& bytes) {
        return ::send(fds[0], bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Builds the four bytes in front of each payload: its length, lowest byte first, not counting
    // the header itself. A length of 10 gives 0A 00 00 00.
    static std::string header(uint32_t size) {
        return std::string{char(size & 0xFF), char((size >> 8) & 0xFF), char((size >> 16) & 0xFF),
                           char(size >> 24)};
    }
    int fds[2] = {-1, -1};
};

// A passed descriptor arrives under a new number, but it still refers to the same pipe and so has
// the same inode. That is how a test tells which pipe it received. 0 means that fstat failed.
ino_t inodeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST_F(FrameReaderTest, FramesThatArriveTogetherComeOutOneByOneInOrder) {
    const std::string big(200u << 10, 'b'); // longer than one read's chunk
    // All four frames are written before anything is read, on the same thread, so together they
    // have to fit into the socket's buffer.
    for (const std::string& p : {std::string("first"), std::string(), big, std::string("last")})
        ASSERT_TRUE(proto::writeFrame(fds[0], p));
    proto::FrameReader reader(fds[1]);
    // Old content must be replaced and not appended to. The empty second frame checks it again, as
    // it has to wipe out "first".
    std::string payload = "stale";
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    EXPECT_EQ(payload, "first");
    // The first read took in bytes beyond its own frame. Those wait inside the reader, where
    // polling the socket would not show them.
    EXPECT_TRUE(reader.holdsMore());
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    EXPECT_EQ(payload, "");
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    EXPECT_EQ(payload, big);
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    EXPECT_EQ(payload, "last");
    closeWriter();
    // An end of stream between two frames is an orderly close, not an error.
    EXPECT_EQ(reader.read(&payload), proto::FrameResult::Closed);
}

TEST_F(FrameReaderTest, AFrameInPiecesIsWaitedForWhole) {
    proto::FrameReader reader(fds[1]);
    std::thread writer([&] {
        // The header itself is split: two of its bytes come first, the other two with half of the
        // payload, then the rest. The reader may not interpret the length before all four bytes
        // are there.
        sendRaw(header(10).substr(0, 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sendRaw(header(10).substr(2) + "01234");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sendRaw("56789");
    });
    std::string payload;
    // This check may not be an ASSERT: returning before join() would destroy a running thread
    // object and end the whole program. The same holds for the other tests with a writer thread.
    EXPECT_EQ(reader.read(&payload, proto::kMaxPayload, nullptr, 20), proto::FrameResult::Ok);
    EXPECT_EQ(payload, "0123456789");
    writer.join();
}

TEST_F(FrameReaderTest, DescriptorsGoWithTheFramesTheyWereSentWith) {
    int a[2], b[2];
    ASSERT_EQ(::pipe(a), 0);
    ASSERT_EQ(::pipe(b), 0);
    ASSERT_TRUE(proto::writeFrame(fds[0], "plain"));
    ASSERT_TRUE(proto::writeFrame(fds[0], "with a", a[1]));
    ASSERT_TRUE(proto::writeFrame(fds[0], "plain again"));
    ASSERT_TRUE(proto::writeFrame(fds[0], "with b", b[1]));
    // The inodes are noted while the write ends are still open here. After the close, the copies
    // travelling in the socket are what keeps the pipes' write ends alive.
    const ino_t inodeA = inodeOf(a[1]), inodeB = inodeOf(b[1]);
    ::close(a[1]);
    ::close(b[1]);

    proto::FrameReader reader(fds[1]);
    std::string payload;
    const char* expected[] = {"plain", "with a", "plain again", "with b"};
    // 0 marks a frame that was sent without a descriptor.
    const ino_t inodes[] = {0, inodeA, 0, inodeB};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i]);
        // Reset for each frame, so that a descriptor from the frame before cannot be mistaken for
        // a new one.
        int passed = -1;
        ASSERT_EQ(reader.read(&payload, proto::kMaxPayload, &passed), proto::FrameResult::Ok);
        EXPECT_EQ(payload, expected[i]);
        if (inodes[i] == 0) {
            EXPECT_EQ(passed, -1);
        } else {
            ASSERT_GE(passed, 0);
            EXPECT_EQ(inodeOf(passed), inodes[i]);
            ::close(passed);
        }
    }
    // Every write end is closed now, here and in the reader: the pipes report their end.
    char c;
    // A pipe reports its end only when no write end is left anywhere. If a copy had been kept,
    // this read would block, so a leak shows up as a hanging test.
    EXPECT_EQ(::read(a[0], &c, 1), 0);
    EXPECT_EQ(::read(b[0], &c, 1), 0);
    ::close(a[0]);
    ::close(b[0]);
}

TEST_F(FrameReaderTest, ADescriptorNobodyAskedForIsClosed) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_TRUE(proto::writeFrame(fds[0], "with a pipe", p[1]));
    ::close(p[1]);
    proto::FrameReader reader(fds[1]);
    std::string payload;
    // No place for a descriptor is given, so the reader has to close the one that came with the
    // frame.
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    char c;
    EXPECT_EQ(::read(p[0], &c, 1), 0) << "the reader kept no copy of the write end";
    ::close(p[0]);
}

// What matters is where the stream stops. Before any byte of a frame it is Closed, inside a header
// or payload it is IoError. A length above the caller's limit, here 65 against 64, is Oversized,
// even though the whole payload was sent.
TEST_F(FrameReaderTest, BrokenStreamsAreToldApart) {
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t max;
        proto::FrameResult result;
    } cases[] = {
        {"nothing at all", "", proto::kMaxPayload, proto::FrameResult::Closed},
        {"half a header", header(8).substr(0, 3), proto::kMaxPayload, proto::FrameResult::IoError},
        {"half a payload", header(8) + "1234", proto::kMaxPayload, proto::FrameResult::IoError},
        {"more than allowed", header(65) + std::string(65, 'x'), 64, proto::FrameResult::Oversized},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        // The first row sends nothing and goes straight to closing the writer.
        ASSERT_TRUE(k.bytes.empty() || sendRaw(k.bytes));
        closeWriter();
        proto::FrameReader reader(fds[1]);
        std::string payload;
        EXPECT_EQ(reader.read(&payload, k.max), k.result);
    }
}

// A watch that keeps what the reader told it last.
struct RecordingWatch : proto::WaitWatch {
    bool ready() override { return false; }
    void sleeping(bool asleep) override {
        std::lock_guard<std::mutex> g(lock);
        told.push_back(asleep);
    }
    // Hands out a copy made under the lock, so the caller can look through it without holding the
    // lock.
    std::vector<bool> calls() {
        std::lock_guard<std::mutex> g(lock);
        return told;
    }
    std::mutex lock;
    std::vector<bool> told;
};

// While a reader sleeps its watch says so; a frame wakes it for the watch, the end of the
// stream does not (an ending session must not be taken for one that looks at its mailbox).
TEST_F(FrameReaderTest, ItsWatchSeesItWakeForAFrameButNotForTheEnd) {
    for (bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "the writer hangs up" : "a frame comes");
        TearDown();
        SetUp();
        proto::FrameReader reader(fds[1]);
        RecordingWatch watch;
        std::thread writer([&] {
            // The pause, together with a spin of 0 in the read below, gives the reader time to
            // fall asleep before anything happens on the socket.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (ends)
                closeWriter();
            else
                proto::writeFrame(fds[0], "wake");
        });
        std::string payload;
        proto::FrameResult r = reader.read(&payload, proto::kMaxPayload, nullptr, 0, &watch);
        writer.join();
        EXPECT_EQ(r, ends ? proto::FrameResult::Closed : proto::FrameResult::Ok);
        std::vector<bool> calls = watch.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_TRUE(std::find(calls.begin(), calls.end(), true) != calls.end()) << "it slept";
        // After a frame the last call must be sleeping(false), as the reader is back at work.
        // After a hang-up it must still be sleeping(true), so the two rows expect opposite values
        // and `ends` serves as the expected one.
        EXPECT_EQ(calls.back(), ends) << "last told " << (calls.back() ? "asleep" : "awake");
    }
}

TEST_F(FrameReaderTest, AFrameThatIsLateForTheSpinIsStillRead) {
    proto::FrameReader reader(fds[1]);
    std::thread writer([&] {
        // Much later than the spin of 50 is meant to last, so the reader has to go from looking
        // repeatedly to a real wait and still get the frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        proto::writeFrame(fds[0], "late");
    });
    std::string payload;
    // Cleared so that a value found afterwards must come from the read. errno belongs to each
    // thread, so the writer cannot disturb it.
    errno = 0;
    EXPECT_EQ(reader.read(&payload, proto::kMaxPayload, nullptr, 50), proto::FrameResult::Ok);
    EXPECT_EQ(payload, "late");
    EXPECT_EQ(errno, 0) << "the empty looks before it came are not the caller's error";
    writer.join();
}



TEST_F(FrameReaderTest, DescriptorFloodsAreToldAndNothingIsKept) {
    // A peer may pass one descriptor with a frame, and have a few frames with one on their way.
    struct Case {
        const char* what;
        std::function<void(int socket, int fd)> send;
    } cases[] = {
        {"several with one message",
         [](int socket, int fd) { qmtest::sendWithDescriptors(socket, header(4) + "abcd", fd, 3); }},
        {"more than fit in one message",
         [](int socket, int fd) { qmtest::sendWithDescriptors(socket, header(4) + "abcd", fd, 40); }},
        {"one with each byte of an unfinished frame",
         [](int socket, int fd) {
             // The header promises 1000 bytes but only 20 follow, each with a descriptor. The
             // frame never completes, so the reader has to give up because of the descriptors and
             // not wait for the payload.
             qmtest::sendWithDescriptors(socket, header(1000), fd, 1);
             for (int i = 0; i < 20; ++i)
                 qmtest::sendWithDescriptors(socket, "x", fd, 1);
         }},
        {"one with each of many unfinished frames' headers",
         [](int socket, int fd) {
             // The first frame is longer than all that follows, so every later header lies
             // inside it and each descriptor is a second one for the same frame.
             qmtest::sendWithDescriptors(socket, header(5 + 4 * 8), fd, 1);
             // Eight headers of 4 bytes make 32 of the promised 37, so the first frame stays 5
             // bytes short and cannot be handed out.
             for (int i = 0; i < 8; ++i)
                 qmtest::sendWithDescriptors(socket, header(0), fd, 1);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        SetUp();
        // Counted after SetUp, so the two socket ends are included. The check at the end of the
        // round runs when they are closed, hence `before - 2`.
        const size_t before = qmtest::openDescriptors(); // with the socket pair
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        k.send(fds[0], p[1]);
        ::close(p[1]);
        {
            // The reader lives in a block of its own, because its destructor has to release what
            // it holds before the pipe is checked.
            proto::FrameReader reader(fds[1]);
            std::string payload;
            int passed = -1;
            EXPECT_EQ(reader.read(&payload, proto::kMaxPayload, &passed),
                      proto::FrameResult::TooManyDescriptors);
            // On this failure the caller receives no descriptor at all, not even the first, so it
            // has nothing to close.
            EXPECT_EQ(passed, -1);
            EXPECT_LE(reader.heldDescriptors(), proto::kMaxHeldDescriptors);
        }
        // Drain what the kernel still holds, then every copy of the write end must be gone.
        closeWriter();
        // This plain recv offers no room for descriptors, so the kernel drops those attached to
        // the bytes it returns.
        char buf[4096];
        while (::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        // The reading end is closed before the pipe is looked at, so that nothing left in the
        // socket can keep a write end open. Otherwise the read below would block.
        TearDown();
        char c;
        EXPECT_EQ(::read(p[0], &c, 1), 0) << "a copy of the write end was kept";
        ::close(p[0]);
        EXPECT_EQ(qmtest::openDescriptors(), before - 2) << "descriptors left open";
        // Opens a new pair, since the next round and the fixture itself begin or end with a
        // TearDown that closes one.
        SetUp();
    }
}

// Tests the limit from the permitted side: exactly kMaxHeldDescriptors frames, with one descriptor
// each, are waiting before the first read. All have to come out in order, each with its own copy
// of the same write end.
TEST_F(FrameReaderTest, AFewFramesWithDescriptorsOnTheirWayAreFine) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    for (size_t i = 0; i < proto::kMaxHeldDescriptors; ++i)
        ASSERT_TRUE(proto::writeFrame(fds[0], "frame " + std::to_string(i), p[1]));
    ::close(p[1]);
    proto::FrameReader reader(fds[1]);
    for (size_t i = 0; i < proto::kMaxHeldDescriptors; ++i) {
        std::string payload;
        int passed = -1;
        ASSERT_EQ(reader.read(&payload, proto::kMaxPayload, &passed), proto::FrameResult::Ok);
        EXPECT_EQ(payload, "frame " + std::to_string(i));
        EXPECT_GE(passed, 0);
        ::close(passed);
    }
    ::close(p[0]);
}

TEST_F(FrameReaderTest, ADeadlineEndsTheWaitAndKeepsWhatCame) {
    proto::FrameReader reader(fds[1]);
    // The header announces 6 bytes and 3 arrive, so the deadline passes in the middle of a frame.
    ASSERT_TRUE(sendRaw(header(6) + "012"));
    reader.setDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(30));
    std::string payload;
    EXPECT_EQ(reader.read(&payload), proto::FrameResult::TimedOut);
    // The deadline is a point in time and not a span per read, so a second read does not get
    // another 30 ms. It holds until it is cleared or replaced.
    EXPECT_EQ(reader.read(&payload), proto::FrameResult::TimedOut) << "a passed deadline stays passed";
    reader.clearDeadline();
    ASSERT_TRUE(sendRaw("345"));
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    // A timeout does not break the stream, unlike an end in mid-frame: the same reader goes on
    // with "012" already in hand and needs only the missing "345".
    EXPECT_EQ(payload, "012345") << "the bytes that came before the deadline were kept";

    // With nothing at all on its way the wait ends too.
    reader.setDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    EXPECT_EQ(reader.read(&payload), proto::FrameResult::TimedOut);
}

class FrameSenderTest : public FrameReaderTest {
protected:
    void SetUp() override {
        FrameReaderTest::SetUp();
        int on = 1;
        // Asks the kernel to attach the sender's process and user to what arrives at the reading
        // end. It is set here, before a test sends its first byte, so the frames already waiting
        // when the reader is created carry it as well.
        ASSERT_EQ(::setsockopt(fds[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
    }
    // Runs `send` in a child process (only system calls there) and waits for it.
    void inChild(const std::function<void()>& send) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it neither runs the test program's exit handlers nor
        // goes on with the remaining tests.
        if (child == 0) {
            send();
            ::_exit(0);
        }
        int status = 0;
        // Waiting here also fixes the order: the child's bytes are in the socket before the parent
        // sends again.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        childPid = child;
    }
    pid_t childPid = 0;
};

TEST_F(FrameSenderTest, EachFrameNamesTheProcessThatSentIt) {
    // Both frames are built before the fork, so the child has nothing left to do but call send.
    const std::string fromChild = header(5) + "child", fromParent = header(6) + "parent";
    ASSERT_TRUE(sendRaw(fromParent));
    inChild([&] { (void)!::send(fds[0], fromChild.data(), fromChild.size(), MSG_NOSIGNAL); });
    ASSERT_TRUE(sendRaw(fromParent));
    proto::FrameReader reader(fds[1]);
    reader.collectSenders(true);
    std::string payload;
    // The reader starts when all three frames are waiting. Each must keep its own sender, even
    // with frames of another process right before and after it.
    const pid_t expected[] = {::getpid(), childPid, ::getpid()};
    for (pid_t pid : expected) {
        ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
        EXPECT_TRUE(reader.lastSender().known) << payload;
        EXPECT_EQ(reader.lastSender().pid, pid) << payload;
        EXPECT_EQ(reader.lastSender().uid, ::getuid()) << payload;
    }
}

TEST_F(FrameSenderTest, AFrameFromTwoProcessesHasNoKnownSender) {
    // The parent sends the header and 5 of the 10 bytes, the child the other 5. The frame is still
    // delivered whole, but naming either process would be wrong, so the sender counts as unknown.
    const std::string start = header(10) + "12345", rest = "67890";
    ASSERT_TRUE(sendRaw(start));
    inChild([&] { (void)!::send(fds[0], rest.data(), rest.size(), MSG_NOSIGNAL); });
    proto::FrameReader reader(fds[1]);
    reader.collectSenders(true);
    std::string payload;
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    EXPECT_EQ(payload, "1234567890");
    EXPECT_FALSE(reader.lastSender().known);
}

} // namespace
