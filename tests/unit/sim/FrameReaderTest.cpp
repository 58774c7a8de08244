// Reading frames in bulk: frames that arrive together are handed out one at a time and in order,
// descriptors go with the frame they were sent with, and broken streams are told apart.
#include "sim/machine/Protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace qmsim;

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
        fds[0] = -1;
    }
    bool sendRaw(const std::string& bytes) {
        return ::send(fds[0], bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    static std::string header(uint32_t size) {
        return std::string{char(size & 0xFF), char((size >> 8) & 0xFF), char((size >> 16) & 0xFF),
                           char(size >> 24)};
    }
    int fds[2] = {-1, -1};
};

ino_t inodeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST_F(FrameReaderTest, FramesThatArriveTogetherComeOutOneByOneInOrder) {
    const std::string big(200u << 10, 'b'); // longer than one read's chunk
    for (const std::string& p : {std::string("first"), std::string(), big, std::string("last")})
        ASSERT_TRUE(proto::writeFrame(fds[0], p));
    proto::FrameReader reader(fds[1]);
    std::string payload = "stale";
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    EXPECT_EQ(payload, "first");
    EXPECT_TRUE(reader.holdsMore());
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    EXPECT_EQ(payload, "");
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    EXPECT_EQ(payload, big);
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    EXPECT_EQ(payload, "last");
    closeWriter();
    EXPECT_EQ(reader.read(&payload), proto::FrameResult::Closed);
}

TEST_F(FrameReaderTest, AFrameInPiecesIsWaitedForWhole) {
    proto::FrameReader reader(fds[1]);
    std::thread writer([&] {
        sendRaw(header(10).substr(0, 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sendRaw(header(10).substr(2) + "01234");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sendRaw("56789");
    });
    std::string payload;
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
    const ino_t inodeA = inodeOf(a[1]), inodeB = inodeOf(b[1]);
    ::close(a[1]);
    ::close(b[1]);

    proto::FrameReader reader(fds[1]);
    std::string payload;
    const char* expected[] = {"plain", "with a", "plain again", "with b"};
    const ino_t inodes[] = {0, inodeA, 0, inodeB};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i]);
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
    ASSERT_EQ(reader.read(&payload), proto::FrameResult::Ok);
    char c;
    EXPECT_EQ(::read(p[0], &c, 1), 0) << "the reader kept no copy of the write end";
    ::close(p[0]);
}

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
        ASSERT_TRUE(k.bytes.empty() || sendRaw(k.bytes));
        closeWriter();
        proto::FrameReader reader(fds[1]);
        std::string payload;
        EXPECT_EQ(reader.read(&payload, k.max), k.result);
    }
}

TEST_F(FrameReaderTest, AFrameThatIsLateForTheSpinIsStillRead) {
    proto::FrameReader reader(fds[1]);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        proto::writeFrame(fds[0], "late");
    });
    std::string payload;
    errno = 0;
    EXPECT_EQ(reader.read(&payload, proto::kMaxPayload, nullptr, 50), proto::FrameResult::Ok);
    EXPECT_EQ(payload, "late");
    EXPECT_EQ(errno, 0) << "the empty looks before it came are not the caller's error";
    writer.join();
}

} // namespace
