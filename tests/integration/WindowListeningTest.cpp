// Device events as window messages, end to end: a client thread with its own window and
// message loop registers with the toolkit; drives are plugged, unplugged and replugged on a
// temporary machine; the ids in the messages resolve to the drives.
//
// Ids are issued once per process and never reused, so each case counts from the ids issued
// before it (none in a process of its own).
#include "ClientWindow.h"
#include "DiscoverySupport.h"
#include "ToolkitMachine.h"

#include "SDK.h"
#include "WMListeningMgr.h"
#include "ZYKSDK.h"
#include "qmplatform/service.h"
#include "sim/machine/Protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using zyktest::ClientWindow;
using zyktest::describe;
using zyktest::DeviceMessage;

constexpr UINT kConnected = WM_USER + 292;
constexpr UINT kDisconnected = WM_USER + 293;
constexpr UINT kReconnected = WM_USER + 294;

const char* const kSerialA = "WMLA000000000001";
const char* const kSerialB = "WMLB000000000002";
const char* const kSerialC = "WMLC000000000003";

// The number of ids issued so far in this process.
uint32_t issuedIds() {
    uint32_t n = 0;
    while (zyk::ZYKSDKGetCZYK(n + 1) != nullptr)
        ++n;
    return n;
}

std::string serialOf(const zyk::CZYK* device) {
    char buffer[32] = {};
    unsigned int length = sizeof(buffer);
    if (device == nullptr || device->getSerialNumber(buffer, length) != 0)
        return "";
    return buffer;
}

std::string mountPointsOf(const zyk::CZYK* device) {
    char buffer[64] = {};
    unsigned int length = sizeof(buffer);
    if (device == nullptr || device->getMountPoints(buffer, length) != 0)
        return "";
    return buffer;
}

uint32_t replugDrive(const std::string& name) {
    qmsim::proto::Writer w;
    w.str(name);
    std::string response;
    return qmplat::callMachineService(qmsim::proto::Family::Bus, qmsim::proto::kBusReenumerate, w, &response);
}

template <class Pred> bool waitUntil(Pred pred, int tries = 4000) {
    for (int i = 0; i < tries; ++i) {
        if (pred())
            return true;
        Sleep(250);
    }
    return pred();
}

class WindowListeningTest : public zyktest::ToolkitMachineTest {
protected:
    // Slow enough that a reconnection's 60 s (machine time) outlast the real work of the drive's
    // detach and return on a busy host.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions options;
        options.timeScale = "1/50";
        return options;
    }
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        zyk::CLogger::Instance()->addSink("window-listening-test", &m_sink);
        unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        zyk::ZYKSDKFini();
        zyk::CLogger::Instance()->removeSink("window-listening-test");
        ToolkitMachineTest::TearDown();
    }
    void makeDrive(const std::string& name, const char* serial) {
        qmsim::DriveProfile profile = qmtest::testDriveProfile(serial, 0);
        profile.hid = false;
        qmtest::makeDrive(machine(), name, profile);
    }
    static void add(ClientWindow& client) {
        client.run([&client] { zyk::ZYKSDKAddHWNDListener(client.hwnd()); });
    }
    static void remove(ClientWindow& client) {
        client.run([&client] { zyk::ZYKSDKRemoveHWNDListener(client.hwnd()); });
    }

    zyktest::CapturingSink m_sink;
};

TEST_F(WindowListeningTest, MessagesCarryStableIdsThatResolveToTheDrives) {
    makeDrive("a", kSerialA);
    makeDrive("b", kSerialB);
    const uint32_t base = issuedIds();
    const WPARAM idA = base + 1, idB = base + 2;

    ClientWindow first;
    add(first);
    std::vector<qmsim::BusUnit> units = qmtest::plugDrive("a");
    ASSERT_FALSE(units.empty());
    ASSERT_TRUE(first.waitFor(1));
    EXPECT_EQ(first.messages()[0], (DeviceMessage{kConnected, idA, 0})) << describe(first.messages());
    zyk::CZYK* a = zyk::ZYKSDKGetCZYK(uint32_t(idA));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(serialOf(a), kSerialA);
    EXPECT_EQ(mountPointsOf(a), std::string(1, units[0].letter) + ":\\");

    ASSERT_EQ(qmtest::unplugDrive("a"), 0u);
    ASSERT_TRUE(first.waitFor(2));
    EXPECT_EQ(first.messages()[1], (DeviceMessage{kDisconnected, idA, 0}));
    EXPECT_EQ(a->getStatus(), ZYK_NOT_CONNECTED);

    ASSERT_FALSE(qmtest::plugDrive("a").empty());
    ASSERT_TRUE(first.waitFor(3));
    EXPECT_EQ(first.messages()[2], (DeviceMessage{kConnected, idA, 0})) << "a returning drive keeps its id";
    EXPECT_EQ(zyk::ZYKSDKGetCZYK(uint32_t(idA)), a);
    EXPECT_EQ(a->getStatus(), ZYK_OK);

    ASSERT_FALSE(qmtest::plugDrive("b").empty());
    ASSERT_TRUE(first.waitFor(4));
    EXPECT_EQ(first.messages()[3], (DeviceMessage{kConnected, idB, 0}));
    EXPECT_EQ(serialOf(zyk::ZYKSDKGetCZYK(uint32_t(idB))), kSerialB);
    EXPECT_EQ(zyk::ZYKSDKGetCZYK(0), nullptr);
    EXPECT_EQ(zyk::ZYKSDKGetCZYK(uint32_t(base + 3)), nullptr);

    // Added while both are connected: both, in serial order, with the ids already issued.
    ClientWindow second;
    add(second);
    ASSERT_TRUE(second.waitFor(2));
    EXPECT_EQ(second.messages(), (std::vector<DeviceMessage>{{kConnected, idA, 0}, {kConnected, idB, 0}}))
        << describe(second.messages());

    // Added twice: one registration. Registered after `second`, so once it has heard an event,
    // `second` has had its turn.
    ClientWindow third;
    add(third);
    add(third);
    ASSERT_TRUE(third.waitFor(2));
    remove(second);

    ASSERT_EQ(qmtest::unplugDrive("b"), 0u);
    ASSERT_TRUE(third.waitFor(3));
    ASSERT_FALSE(qmtest::plugDrive("b").empty());
    ASSERT_TRUE(third.waitFor(4));
    ASSERT_TRUE(first.waitFor(6));
    EXPECT_EQ(third.messages(),
              (std::vector<DeviceMessage>{
                  {kConnected, idA, 0}, {kConnected, idB, 0}, {kDisconnected, idB, 0}, {kConnected, idB, 0}}))
        << describe(third.messages());
    EXPECT_EQ(first.count(), 6u) << describe(first.messages());
    EXPECT_EQ(second.count(), 2u) << "a removed window hears nothing more: " << describe(second.messages());
    EXPECT_EQ(issuedIds(), base + 2);
}

// The id is issued on first sight even when the window is gone; nothing is posted to it.
TEST_F(WindowListeningTest, DestroyedWindowGetsNothingWhileItsListenerStillIssuesIds) {
    makeDrive("c", kSerialC);
    const uint32_t base = issuedIds();
    ClientWindow client;
    add(client);
    const HWND gone = client.hwnd();
    client.destroyWindow();
    ASSERT_FALSE(IsWindow(gone));
    // Registered after the window's listener: once it has heard the drive, so has that one.
    zyktest::RecordingListener after;
    after.startListening();
    ASSERT_FALSE(qmtest::plugDrive("c").empty());
    ASSERT_TRUE(after.waitFor(0, 1));
    EXPECT_EQ(serialOf(zyk::ZYKSDKGetCZYK(base + 1)), kSerialC);
    EXPECT_EQ(client.count(), 0u);
    EXPECT_FALSE(m_sink.contains("PostMessage failed"));
    after.stopListening();
}

TEST_F(WindowListeningTest, ReconnectionPostsReconnectedWithTheSameId) {
    makeDrive("a", kSerialA);
    const uint32_t base = issuedIds();
    ClientWindow client;
    add(client);
    ASSERT_FALSE(qmtest::plugDrive("a").empty());
    ASSERT_TRUE(client.waitFor(1));
    zyk::CZYK* a = zyk::ZYKSDKGetCZYK(base + 1);
    ASSERT_NE(a, nullptr);
    if (!a->reconnect(false, false, nullptr))
        GTEST_SKIP() << "the transparent reconnection is not available in this build";
    ASSERT_TRUE(client.waitFor(2));
    EXPECT_EQ(client.messages()[1], (DeviceMessage{kReconnected, base + 1, 0}))
        << describe(client.messages());
}

TEST_F(WindowListeningTest, FiniDetachesTheHandlesGivenOutById) {
    makeDrive("a", kSerialA);
    const uint32_t base = issuedIds();
    ClientWindow client;
    add(client);
    ASSERT_FALSE(qmtest::plugDrive("a").empty());
    ASSERT_TRUE(client.waitFor(1));
    zyk::CZYK* a = zyk::ZYKSDKGetCZYK(base + 1);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->getStatus(), ZYK_OK);
    zyk::ZYKSDKFini();
    EXPECT_EQ(zyk::ZYKSDKGetCZYK(base + 1), a) << "the id stays issued";
    EXPECT_EQ(a->impl(), nullptr);
    EXPECT_EQ(a->getStatus(), ZYK_NOT_CONNECTED);
    remove(client);
}

// Four clients add and remove their windows while two drives come and go: nothing deadlocks
// (a watchdog ends the process with every thread's last step instead of hanging), and
// afterwards the ids are the two drives'.
class WindowListeningStressTest : public WindowListeningTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions options;
        options.timeScale = "1/50";
        return options;
    }
};

// The last step of each thread, for the watchdog's report.
class Steps {
public:
    static constexpr int kThreads = 6;
    void set(int thread, const char* step, int round) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_steps[size_t(thread)] = std::string(step) + " #" + std::to_string(round);
    }
    std::string report() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string text;
        for (int i = 0; i < kThreads; ++i)
            text += "  thread " + std::to_string(i) + ": " + m_steps[size_t(i)] + "\n";
        return text;
    }

private:
    std::mutex m_lock;
    std::array<std::string, kThreads> m_steps;
};

class StressWatchdog {
public:
    StressWatchdog(Steps& steps, int seconds)
        : m_thread([this, &steps, seconds] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (!m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
                  std::fprintf(stderr, "watchdog: no end after %d s; last steps:\n%s", seconds,
                               steps.report().c_str());
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~StressWatchdog() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

TEST_F(WindowListeningStressTest, ClientsAddAndRemoveWhileDrivesComeAndGo) {
    makeDrive("a", kSerialA);
    makeDrive("b", kSerialB);
    const uint32_t base = issuedIds();
    constexpr int kRounds = 200;
    constexpr int kDriveRounds = 50;
    Steps steps;
    StressWatchdog watchdog(steps, 280);

    // Clients 2 and 3 also remove and add again from their window procedure on +292.
    std::array<std::atomic<int>, 4> reAdds{};
    auto reactor = [&reAdds](int index) {
        return [&reAdds, index](ClientWindow& client, const DeviceMessage& message) {
            if (message.message != kConnected || reAdds[size_t(index)].load() >= kRounds)
                return;
            ++reAdds[size_t(index)];
            zyk::ZYKSDKRemoveHWNDListener(client.hwnd());
            zyk::ZYKSDKAddHWNDListener(client.hwnd());
        };
    };
    std::vector<std::unique_ptr<ClientWindow>> clients;
    clients.push_back(std::make_unique<ClientWindow>());
    clients.push_back(std::make_unique<ClientWindow>());
    clients.push_back(std::make_unique<ClientWindow>(reactor(2)));
    clients.push_back(std::make_unique<ClientWindow>(reactor(3)));

    // Known to the machine before the churn (their markers written), so that they are ready at
    // once each time they come back, and notifications overlap the clients' adds and removes.
    steps.set(5, "first plug", 0);
    ASSERT_FALSE(qmtest::plugDrive("a").empty());
    ASSERT_FALSE(qmtest::plugDrive("b").empty());
    {
        zyktest::RecordingListener first;
        first.startListening();
        ASSERT_TRUE(first.waitFor(0, 2));
        first.stopListening();
    }

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            ClientWindow& client = *clients[size_t(i)];
            for (int round = 0; round < kRounds; ++round) {
                steps.set(i, "add", round);
                add(client);
                steps.set(i, "remove", round);
                remove(client);
            }
            steps.set(i, "done", kRounds);
        });
    std::atomic<int> busFailures{0};
    threads.emplace_back([&] {
        // Machine time between the steps (40 ms at this scale): each state lasts a few poll
        // steps, long enough to be reported.
        const DWORD pause = 2000;
        for (int round = 0; round < kDriveRounds; ++round) {
            steps.set(4, "replug a", round);
            busFailures += replugDrive("a") != 0 ? 1 : 0;
            Sleep(pause);
            steps.set(4, "unplug a", round);
            busFailures += qmtest::unplugDrive("a") != 0 ? 1 : 0;
            Sleep(pause);
            steps.set(4, "replug b", round);
            busFailures += replugDrive("b") != 0 ? 1 : 0;
            Sleep(pause);
            steps.set(4, "unplug b", round);
            busFailures += qmtest::unplugDrive("b") != 0 ? 1 : 0;
            Sleep(pause);
            steps.set(4, "plug a", round);
            busFailures += qmtest::plugDrive("a").empty() ? 1 : 0;
            Sleep(pause);
            steps.set(4, "plug b", round);
            busFailures += qmtest::plugDrive("b").empty() ? 1 : 0;
            Sleep(pause);
        }
        steps.set(4, "done", kDriveRounds);
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(busFailures.load(), 0);

    steps.set(5, "both connected", 0);
    ASSERT_TRUE(waitUntil([] { return zyk::CZYKSDK::Instance()->connectedCount() == 2; }));
    // Every client is off the lists now but for those re-added by their window procedure.
    for (int i = 2; i < 4; ++i)
        remove(*clients[size_t(i)]);

    steps.set(5, "fresh add", 0);
    ClientWindow fresh, later;
    add(fresh);
    ASSERT_TRUE(fresh.waitFor(2));
    // Registered after `fresh`: once it has both, `fresh` has had every message of its replay.
    add(later);
    ASSERT_TRUE(later.waitFor(2));
    ASSERT_EQ(fresh.count(), 2u) << describe(fresh.messages());
    std::set<WPARAM> freshIds;
    for (const DeviceMessage& message : fresh.messages()) {
        EXPECT_EQ(message.message, kConnected);
        EXPECT_EQ(message.lParam, 0);
        freshIds.insert(message.id);
    }
    EXPECT_EQ(freshIds, (std::set<WPARAM>{base + 1, base + 2}));
    // Replayed in serial order.
    EXPECT_EQ(serialOf(zyk::ZYKSDKGetCZYK(uint32_t(fresh.messages()[0].id))), kSerialA);

    std::set<std::string> serials;
    for (auto& client : clients)
        for (const DeviceMessage& message : client->messages()) {
            EXPECT_TRUE(message.id == base + 1 || message.id == base + 2) << message.id;
            serials.insert(serialOf(zyk::ZYKSDKGetCZYK(uint32_t(message.id))));
        }
    for (const std::string& serial : serials)
        EXPECT_TRUE(serial == kSerialA || serial == kSerialB) << serial;
    EXPECT_EQ((std::set<std::string>{serialOf(zyk::ZYKSDKGetCZYK(base + 1)),
                                     serialOf(zyk::ZYKSDKGetCZYK(base + 2))}),
              (std::set<std::string>{kSerialA, kSerialB}));
    EXPECT_EQ(zyk::ZYKSDKGetCZYK(base + 3), nullptr);
    remove(fresh);
    remove(later);
    steps.set(5, "done", 0);
}

} // namespace
