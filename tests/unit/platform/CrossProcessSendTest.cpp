// Messages sent to windows of another process over the direct connection between the two
// processes: answers, windows and processes that go away, time-outs, nested sends, peers that
// break the protocol, and endpoints that must not be used.
#include "MachineFixture.h"
#include "WindowTestSupport.h"
#include "qmplatform/testing.h"
#include "sim/machine/Protocol.h"
#include "sim/machine/WindowDirectory.h"

#include <chrono>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using qmtest::Handler;
using qmtest::makeWindow;
using qmtest::WindowHelper;
using qmtest::WindowThread;
namespace proto = qmsim::proto;

class CrossProcessSendTest : public qmtest::MachineTest {
protected:
    qmsim::WindowDirectory& directory() { return machine().server()->service().windows(); }
    std::string endpointPath(HWND hwnd) {
        auto route = directory().route(reinterpret_cast<uintptr_t>(hwnd));
        if (!route || route->endpoint.empty())
            return "";
        return (machine().folder().runDir() / route->endpoint).string();
    }
};

// Waits (a guard against a hanging test, not a timing check) until the other side closes `fd`;
// true when it did without sending anything.
bool closedByPeer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0)
        return false;
    char c;
    return ::recv(fd, &c, 1, 0) == 0;
}

std::string frame(const proto::Writer& payload) {
    std::string out(4, '\0');
    uint32_t n = static_cast<uint32_t>(payload.data().size());
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + payload.data();
}

proto::Writer hello(uint32_t pid, uint32_t magic = proto::kDirectMagic) {
    proto::Writer w;
    w.u16(proto::kDirectHello).u32(magic).u16(proto::kDirectVersion).u32(pid);
    return w;
}

proto::Writer sendFrame(uint64_t seq, HWND hwnd, UINT msg, WPARAM wParam) {
    proto::Writer w;
    w.u16(proto::kDirectSend)
        .u64(seq)
        .u64(reinterpret_cast<uintptr_t>(hwnd))
        .u32(msg)
        .u64(wParam)
        .u64(0)
        .str("");
    return w;
}

bool writeAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

TEST_F(CrossProcessSendTest, AWindowDestroyedByItsProcessIsAnsweredAsInvalidByIt) {
    WindowHelper helper("Direct Helper 1");
    ASSERT_TRUE(helper.hwnd) << "the helper did not start";
    EXPECT_NE(endpointPath(helper.hwnd), "") << "the helper published no endpoint";
    HWND second = reinterpret_cast<HWND>(SendMessageA(helper.hwnd, WM_USER + 6, 0, 0));
    ASSERT_TRUE(second);
    EXPECT_EQ(SendMessageA(second, WM_USER + 1, 2, 0), 7); // its route and connection are kept now
    EXPECT_EQ(SendMessageA(helper.hwnd, WM_USER + 7, reinterpret_cast<WPARAM>(second), 0), 1);

    SetLastError(0xdeadbeef);
    EXPECT_EQ(SendMessageA(second, WM_USER + 1, 2, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    DWORD_PTR result = 99;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SendMessageTimeoutA(second, WM_USER + 1, 2, 0, SMTO_NORMAL, 5000, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(result, 99u);
    EXPECT_EQ(SendMessageA(helper.hwnd, WM_USER + 1, 1, 0), 4); // the process still answers
}

TEST_F(CrossProcessSendTest, ASendWaitingOnAProcessThatIsKilledFailsAtOnce) {
    WindowHelper helper("Direct Helper 2");
    ASSERT_TRUE(helper.hwnd) << "the helper did not start";
    ASSERT_EQ(SendMessageA(helper.hwnd, WM_USER + 1, 1, 0), 4);
    auto waiting = std::async(std::launch::async, [&] {
        SetLastError(0xdeadbeef);
        LRESULT r = SendMessageA(helper.hwnd, WM_USER + 5, 0, 0);
        return std::make_pair(r, GetLastError());
    });
    ASSERT_EQ(helper.next(), "busy");
    helper.process.kill();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the send still waits";
    auto [result, error] = waiting.get();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SendMessageA(helper.hwnd, WM_USER + 1, 1, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// The time-out runs on the machine clock (1000 times real time here). The owner handles the
// message late; its late answer must not be taken for the answer of the next send.
TEST_F(CrossProcessSendTest, ATimedOutSendFailsAndItsLateAnswerIsNotTakenForTheNext) {
    WindowHelper helper("Direct Helper 3");
    ASSERT_TRUE(helper.hwnd) << "the helper did not start";
    ASSERT_EQ(SendMessageA(helper.hwnd, WM_USER + 1, 1, 0), 4);
    auto stalled =
        std::async(std::launch::async, [&] { return SendMessageA(helper.hwnd, WM_USER + 5, 0, 0); });
    ASSERT_EQ(helper.next(), "busy"); // the helper's thread handles nothing now

    DWORD_PTR result = 99;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(SendMessageTimeoutA(helper.hwnd, WM_USER + 1, 1, 0, SMTO_NORMAL, 2000, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(result, 99u);

    ASSERT_TRUE(helper.process.writeLine("go"));
    EXPECT_EQ(stalled.get(), 5);
    EXPECT_EQ(SendMessageA(helper.hwnd, WM_USER + 1, 2, 0), 7);
    ASSERT_TRUE(SendMessageTimeoutA(helper.hwnd, WM_USER + 1, 3, 0, SMTO_NORMAL, 60000, &result));
    EXPECT_EQ(result, 10u);
}

// With the manual clock, the time-out passes only when the machine clock is moved, however
// long the owner takes in real time.
TEST_F(CrossProcessSendTest, ATimeOutRunsOnTheMachineClock) {
    WindowHelper helper("Direct Helper 10");
    ASSERT_TRUE(helper.hwnd) << "the helper did not start";
    ASSERT_EQ(SendMessageA(helper.hwnd, WM_USER + 1, 1, 0), 4);
    struct ManualClock {
        ManualClock() { qmplat::useManualClock(true); }
        ~ManualClock() { qmplat::useManualClock(false); }
    } manual;
    auto stalled =
        std::async(std::launch::async, [&] { return SendMessageA(helper.hwnd, WM_USER + 5, 0, 0); });
    ASSERT_EQ(helper.next(), "busy");
    auto timed = std::async(std::launch::async, [&] {
        DWORD_PTR result = 0;
        SetLastError(0xdeadbeef);
        LRESULT ok = SendMessageTimeoutA(helper.hwnd, WM_USER + 1, 1, 0, SMTO_NORMAL, 5000, &result);
        return std::make_pair(ok, GetLastError());
    });
    // 5000 ms of machine time would be 5 ms of real time on the machine's own clock.
    EXPECT_EQ(timed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    for (int i = 0; i < 2000 && timed.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++i)
        qmplat::advanceClock(1000);
    ASSERT_EQ(timed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto [ok, error] = timed.get();
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    ASSERT_TRUE(helper.process.writeLine("go"));
    EXPECT_EQ(stalled.get(), 5);
}

// The helper's handler sends back to this thread's window, whose handler sends to the helper
// again on the same connection: each send gets its own answer.
TEST_F(CrossProcessSendTest, NestedSendsBetweenTwoProcessesEachGetTheirOwnAnswer) {
    WindowHelper helper("Direct Helper 4");
    ASSERT_TRUE(helper.hwnd) << "the helper did not start";
    DWORD ranOn = 0;
    Handler back = [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_USER + 3)
            return std::nullopt;
        ranOn = GetCurrentThreadId();
        return SendMessageA(helper.hwnd, WM_USER + 1, 13, 0); // 40
    };
    HWND mine = makeWindow(&back, "Nested Back");
    ASSERT_TRUE(mine);
    for (int i = 0; i < 3; ++i) {
        ranOn = 0;
        EXPECT_EQ(SendMessageA(helper.hwnd, WM_USER + 2, reinterpret_cast<WPARAM>(mine), 0), 41);
        EXPECT_EQ(ranOn, GetCurrentThreadId());
    }
    DestroyWindow(mine);
}

// Peers of this process's endpoint that break the protocol are dropped one by one; a proper
// sender on its own connection, and the helper process, are served meanwhile.
TEST_F(CrossProcessSendTest, PeersThatBreakTheProtocolAreDroppedWhileOthersAreServed) {
    WindowThread owner([](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 3)
            return static_cast<LRESULT>(40 + wParam);
        return std::nullopt;
    });
    std::string path = endpointPath(owner.hwnd());
    ASSERT_NE(path, "");
    uint32_t self = static_cast<uint32_t>(getpid());

    // Connected and left with half a frame for the whole test: it must block no one.
    int stuck = proto::connectUnix(path);
    ASSERT_GE(stuck, 0);
    ASSERT_TRUE(writeAll(stuck, frame(hello(self)) + std::string("\x10\x00", 2)));

    struct BadPeer {
        const char* what;
        std::string bytes;
    };
    proto::Writer trailing = hello(self);
    trailing.u8(0);
    proto::Writer shortHello;
    shortHello.u16(proto::kDirectHello).u32(proto::kDirectMagic);
    proto::Writer unknownKind;
    unknownKind.u16(99).u64(1);
    const BadPeer bad[] = {
        {"an oversized frame", std::string("\xff\xff\xff\x7f", 4)},
        {"just over the size cap",
         [] {
             uint32_t n = proto::kMaxPayload + 1;
             std::string s(4, '\0');
             for (int i = 0; i < 4; ++i)
                 s[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
             return s;
         }()},
        {"a send before the hello", frame(sendFrame(1, owner.hwnd(), WM_USER + 3, 1))},
        {"a wrong magic", frame(hello(self, 0x12345678))},
        {"another process's pid", frame(hello(self + 1))},
        {"a short hello", frame(shortHello)},
        {"a hello with trailing bytes", frame(trailing)},
        {"an unknown frame after the hello", frame(hello(self)) + frame(unknownKind)},
        {"a truncated send after the hello", frame(hello(self)) +
                                                 [] {
                                                     proto::Writer w;
                                                     w.u16(proto::kDirectSend).u64(1).u32(7);
                                                     return frame(w);
                                                 }()},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        int fd = proto::connectUnix(path);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(writeAll(fd, b.bytes));
        EXPECT_TRUE(closedByPeer(fd)) << "the peer was not dropped";
        ::close(fd);
    }

    // A proper peer on a connection of its own is answered on it.
    int good = proto::connectUnix(path);
    ASSERT_GE(good, 0);
    ASSERT_TRUE(writeAll(good, frame(hello(self)) + frame(sendFrame(5, owner.hwnd(), WM_USER + 3, 2))));
    std::string reply;
    ASSERT_EQ(proto::readFrame(good, &reply), proto::FrameResult::Ok);
    proto::Reader r(reply);
    EXPECT_EQ(r.u16(), proto::kDirectReply);
    EXPECT_EQ(r.u64(), 5u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u64(), 42u);
    // A window that does not exist is answered as failed, and the connection stays.
    ASSERT_TRUE(writeAll(good, frame(sendFrame(6, reinterpret_cast<HWND>(0x7ff0), WM_USER + 3, 2))));
    ASSERT_EQ(proto::readFrame(good, &reply), proto::FrameResult::Ok);
    proto::Reader failed(reply);
    EXPECT_EQ(failed.u16(), proto::kDirectReply);
    EXPECT_EQ(failed.u64(), 6u);
    EXPECT_EQ(failed.u32(), static_cast<uint32_t>(ERROR_INVALID_WINDOW_HANDLE));

    // Another process's sends to this process's window.
    WindowHelper helper("Direct Helper 5");
    ASSERT_TRUE(helper.hwnd) << "the helper did not start";
    EXPECT_EQ(SendMessageA(helper.hwnd, WM_USER + 2, reinterpret_cast<WPARAM>(owner.hwnd()), 0), 41);
    ::close(good);
    ::close(stuck);
}

TEST_F(CrossProcessSendTest, ConnectionsThatNeverSpeakGiveWayToOnesThatDo) {
    WindowThread owner([](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 3)
            return static_cast<LRESULT>(40 + wParam);
        return std::nullopt;
    });
    std::string path = endpointPath(owner.hwnd());
    ASSERT_NE(path, "");
    // More silent connections than the endpoint keeps.
    std::vector<int> silent;
    for (int i = 0; i < 300; ++i) {
        int fd = proto::connectUnix(path);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    int good = proto::connectUnix(path);
    ASSERT_GE(good, 0);
    const uint32_t self = static_cast<uint32_t>(getpid());
    ASSERT_TRUE(writeAll(good, frame(hello(self)) + frame(sendFrame(9, owner.hwnd(), WM_USER + 3, 1))));
    pollfd p{good, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << "a speaking peer was locked out by silent ones";
    std::string reply;
    ASSERT_EQ(proto::readFrame(good, &reply), proto::FrameResult::Ok);
    proto::Reader r(reply);
    EXPECT_EQ(r.u16(), proto::kDirectReply);
    EXPECT_EQ(r.u64(), 9u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u64(), 41u);
    EXPECT_TRUE(closedByPeer(silent.front())) << "the oldest silent connection was kept";
    for (int fd : silent)
        ::close(fd);
    ::close(good);
}

// The directory names each process's endpoint; a socket found there that belongs to another
// process, or a file nobody listens on, is not used, and the send goes through the service.
TEST_F(CrossProcessSendTest, AnEndpointThatIsNotTheWindowsProcessIsNotUsed) {
    WindowHelper helper("Direct Helper 6");
    ASSERT_TRUE(helper.hwnd) << "the helper did not start";
    std::string run = machine().folder().runDir().string();

    int leftOver = proto::listenUnix(run + "/left-over.sock"); // as a process that ended leaves it
    ASSERT_GE(leftOver, 0);
    ::close(leftOver);
    int impostor = proto::listenUnix(run + "/impostor.sock"); // this process, not the helper
    ASSERT_GE(impostor, 0);

    for (const char* name : {"left-over.sock", "impostor.sock"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(directory().setEndpoint(helper.pid, name), 0u);
        // (An impostor taken for the helper would never answer: the time-out ends the send then.)
        DWORD_PTR result = 0;
        EXPECT_TRUE(SendMessageTimeoutA(helper.hwnd, WM_USER + 4, 0, 0, SMTO_NORMAL, 1000000, &result));
        EXPECT_EQ(result, static_cast<DWORD_PTR>(helper.pid));
    }
    // The impostor was connected to and left at once, without a word.
    pollfd p{impostor, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 1);
    int accepted = ::accept(impostor, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(closedByPeer(accepted));
    ::close(accepted);
    ::close(impostor);
}

// A machine switch within the process: the route and connection kept for a window of the
// earlier machine are not used on the new one (whose service may hand out the same handle).
TEST_F(CrossProcessSendTest, RoutesAndConnectionsOfAnEarlierMachineAreNotUsed) {
    WindowHelper first("Direct Helper 7");
    ASSERT_TRUE(first.hwnd) << "the helper did not start";
    ASSERT_EQ(SendMessageA(first.hwnd, WM_USER + 4, 0, 0), static_cast<LRESULT>(first.pid));

    qmtest::TempMachine other;
    WindowHelper second("Direct Helper 8");
    ASSERT_TRUE(second.hwnd) << "the helper did not start";
    EXPECT_EQ(SendMessageA(second.hwnd, WM_USER + 4, 0, 0), static_cast<LRESULT>(second.pid));
    LRESULT expected = first.hwnd == second.hwnd ? static_cast<LRESULT>(second.pid) : 0;
    EXPECT_EQ(SendMessageA(first.hwnd, WM_USER + 4, 0, 0), expected);
    PostMessageA(second.hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(second.next(), "quit 3");
}

TEST_F(CrossProcessSendTest, TheDirectoryTakesOnlyPlainEndpointNamesFromProcessesWithAnInbox) {
    WindowHelper helper("Direct Helper 9");
    ASSERT_TRUE(helper.hwnd) << "the helper did not start";
    for (const std::string& name : std::vector<std::string>{
             "", "../elsewhere.sock", "a/b.sock", "..", std::string(65, 'x'), std::string("nul\0.sock", 9)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(directory().setEndpoint(helper.pid, name), 87u); // ERROR_INVALID_PARAMETER
    }
    EXPECT_EQ(directory().setEndpoint(static_cast<uint32_t>(helper.pid + 100000), "w.sock"), 5u); // no inbox
    auto route = directory().route(reinterpret_cast<uintptr_t>(helper.hwnd));
    ASSERT_TRUE(route);
    EXPECT_EQ(route->process, helper.pid);
    EXPECT_NE(route->endpoint, "");
    EXPECT_FALSE(directory().route(0x7ff0));
}

} // namespace
