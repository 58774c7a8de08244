// Calls into the machine service are bounded on the host clock: a service that never answers
// makes them fail with ERROR_TIMEOUT instead of hanging the program, a late answer is skipped
// on the same connection (so the thread keeps what it owns there), and waits on named objects
// keep their own time-out, INFINITE included.
#include "MachineFixture.h"
#include "qmplatform/service.h"
#include "qmplatform/testing.h"
#include "sim/machine/Protocol.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qmsim;
using std::chrono::milliseconds;

constexpr uint64_t kBoundMs = 200;

// A stand-in for the service at the machine's socket: answers the hello and echoes pings at
// once, except a ping of "late", whose answer waits until the test lets it go.
class FakeService {
public:
    enum class Mode { NeverAnswers, AnswersHello };
    FakeService(const MachineFolder& machine, Mode mode) : m_mode(mode) {
        m_listener = proto::listenUnix(machine.socketFile().string());
        if (m_listener >= 0 && mode == Mode::AnswersHello)
            m_thread = std::thread([this] { acceptLoop(); });
    }
    ~FakeService() {
        m_stop = true;
        releaseLate();
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        for (auto& t : m_sessions)
            t.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool listening() const { return m_listener >= 0; }
    int accepted() const { return m_accepted.load(); }
    void releaseLate() {
        std::lock_guard<std::mutex> g(m_lock);
        m_lateReleased = true;
        m_release.notify_all();
    }

private:
    void acceptLoop() {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_accepted;
            m_sessions.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        proto::FrameReader reader(fd);
        std::string payload;
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            if (reader.read(&payload) != proto::FrameResult::Ok)
                break;
            proto::Reader in(payload);
            uint16_t family = in.u16(), op = in.u16();
            in.u8();
            proto::Writer out;
            out.u32(0);
            if (family == 0 && op == proto::kHello) {
                out.u16(proto::kVersion);
            } else if (family == 0 && op == proto::kPing) {
                std::string text = in.str();
                if (text == "late") {
                    std::unique_lock<std::mutex> lk(m_lock);
                    m_release.wait(lk, [this] { return m_lateReleased; });
                }
                out.str(text);
            } else {
                out.data() = proto::Writer().u32(1).data(); // nothing else is known here
            }
            if (!proto::writeFrame(fd, out.data()))
                break;
        }
        ::close(fd);
    }

    Mode m_mode;
    int m_listener = -1;
    std::thread m_thread;
    std::vector<std::thread> m_sessions;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_lock;
    std::condition_variable m_release;
    bool m_lateReleased = false;
};

class AnswerBound : public qmtest::MachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.startService = false;
        return o;
    }
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        qmplat::setServiceAnswerBound(kBoundMs);
    }
    void TearDown() override {
        qmplat::setServiceAnswerBound(0);
        qmplat::reloadMachine();
        qmtest::MachineTest::TearDown();
    }
    uint32_t ping(const std::string& text, std::string* echoed) {
        proto::Writer w;
        w.str(text);
        std::string body;
        uint32_t status = qmplat::callMachineService(proto::Family::Session, proto::kPing, w, &body);
        if (status == 0)
            *echoed = proto::Reader(body).str();
        return status;
    }
};

TEST_F(AnswerBound, AServiceThatNeverAnswersFailsCallsWithTheTimeOutError) {
    FakeService fake(machine().folder(), FakeService::Mode::NeverAnswers);
    ASSERT_TRUE(fake.listening());
    std::string echoed;
    EXPECT_EQ(ping("anyone?", &echoed), static_cast<uint32_t>(ERROR_TIMEOUT));
    // The platform's own functions report it to their callers the same way.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_TIMEOUT);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "unanswered"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
}

TEST_F(AnswerBound, ALateAnswerIsSkippedOnTheSameConnection) {
    FakeService fake(machine().folder(), FakeService::Mode::AnswersHello);
    ASSERT_TRUE(fake.listening());
    std::string echoed;
    ASSERT_EQ(ping("first", &echoed), 0u);
    EXPECT_EQ(echoed, "first");
    const int connections = fake.accepted();

    EXPECT_EQ(ping("late", &echoed), static_cast<uint32_t>(ERROR_TIMEOUT));
    // Still behind the late answer: the next call waits its own bound for it, then fails too.
    EXPECT_EQ(ping("behind", &echoed), static_cast<uint32_t>(ERROR_TIMEOUT));
    fake.releaseLate();
    ASSERT_EQ(ping("after", &echoed), 0u);
    EXPECT_EQ(echoed, "after") << "a late answer was taken for a later request's";
    EXPECT_EQ(fake.accepted(), connections) << "the thread's connection (and what it owns there) was dropped";
}

class BoundedWaits : public qmtest::MachineTest {
protected:
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        qmplat::setServiceAnswerBound(kBoundMs);
    }
    void TearDown() override {
        qmplat::setServiceAnswerBound(0);
        qmtest::MachineTest::TearDown();
    }
};

TEST_F(BoundedWaits, WaitsOnNamedObjectsKeepTheirOwnTimeOut) {
    // Machine time runs 1000 times faster than host time here: a wait of 800 s of machine time
    // is 0.8 s on the host, four times the bound.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "never-set");
    ASSERT_NE(event, nullptr) << GetLastError();
    SetLastError(0xdeadbeef);
    EXPECT_EQ(WaitForSingleObject(event, 800000), static_cast<DWORD>(WAIT_TIMEOUT));

    HANDLE mutex = CreateMutexA(nullptr, FALSE, "held-a-while");
    ASSERT_NE(mutex, nullptr) << GetLastError();
    std::atomic<bool> owned{false};
    std::thread owner([&] {
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "held-a-while");
        if (m && WaitForSingleObject(m, 0) == WAIT_OBJECT_0) {
            owned = true;
            std::this_thread::sleep_for(milliseconds(4 * kBoundMs));
            ReleaseMutex(m);
        }
        if (m)
            CloseHandle(m);
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!owned && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(milliseconds(1));
    EXPECT_TRUE(owned) << "the other thread did not get the mutex";
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0))
        << "an infinite wait failed after " << kBoundMs << " ms";
    EXPECT_TRUE(ReleaseMutex(mutex));
    owner.join();
    CloseHandle(mutex);
    CloseHandle(event);
}

} // namespace
