// The transparent reconnection manager over the device registry on an XP machine, with a
// reconnection whose operation is a fake: removals of a registered drive are swallowed and
// counted, its arrivals come back as reconnected, refusals delete the object without a
// report, a failure pools the drive, and the toolkit's stop ends a waiting reconnection.
#include "DeviceParams.h"
#include "RecordingCallback.h"
#include "StatusCallback.h"
#include "ToolkitMachine.h"
#include "TransparentReconnect.h"
#include "TransparentReconnectionsManager.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "ZYKSDK.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kSerial[] = "0123456789ABCDEF";

using zyktest::RecordingCallback;

std::atomic<int> g_alive{0};

// A reconnection whose operation only answers; the drive's events are fed by the test.
class FakeReconnect : public zyk::CTransparentReconnect {
public:
    FakeReconnect(zyk::CZYKImpl* device, RecordingCallback* callback, bool starts = true, DWORD timeout = 60,
                  unsigned removals = 1, unsigned arrivals = 1)
        : CTransparentReconnect(nullptr, device, timeout, 0, 1, callback), m_bStarts(starts) {
        setExpected(removals, arrivals);
        ++g_alive;
    }
    ~FakeReconnect() override { --g_alive; }
    std::vector<std::string> arrivedPaths;

protected:
    bool execImpl() override { return m_bStarts; }
    void reconnectedCallback(zyk::CDeviceParams& arrival) override {
        arrivedPaths.push_back(arrival.m_paths.m_szPath[0]);
    }

private:
    bool m_bStarts;
};

zyk::CDeviceParams descriptor(unsigned mask, const char* path = "") {
    zyk::CDeviceParams p;
    p.setSerialNumber(kSerial);
    p.m_firmwareVersion = zyk::CVersion("4.2");
    p.m_nDriveMask = mask;
    p.m_nState = 0; // as a connect event hands it on
    p.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    p.setPath(path, zyk::DEVICE_TYPE_ANY, -1);
    return p;
}

zyk::CDeviceParams removal(unsigned mask) {
    zyk::CDeviceParams p;
    p.m_nDriveMask = mask;
    return p;
}

constexpr unsigned E = 1u << 4, F = 1u << 5, G = 1u << 6;

class ReconnectionManagerTest : public zyktest::ToolkitMachineTest {
protected:
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        core()->destroyAllDevices();
        ASSERT_EQ(core()->DeviceConnected(descriptor(E | F, "\\\\?\\old")),
                  zyk::CDeviceManager::NOTIFY_CONNECTED);
        zyk::CZYK handle;
        ASSERT_TRUE(core()->findDevice(handle, descriptor(0)));
        m_device = handle.impl();
    }
    void TearDown() override {
        core()->destroyAllDevices();
        EXPECT_EQ(manager()->runningCount(), 0u);
        EXPECT_EQ(g_alive.load(), 0) << "every reconnection is deleted";
        ToolkitMachineTest::TearDown();
    }
    static zyk::CZYKSDK* core() { return zyk::CZYKSDK::Instance(); }
    static zyk::CTransparentReconnectionsManager* manager() {
        return zyk::CTransparentReconnectionsManager::Instance();
    }
    // Waits (machine time) until the serial is registered.
    static bool waitRegistered() {
        for (int i = 0; i < 100000 && !manager()->isRegistered(kSerial); ++i)
            Sleep(10);
        return manager()->isRegistered(kSerial);
    }
    zyk::CZYKImpl* m_device = nullptr;
};

TEST_F(ReconnectionManagerTest, RemovalsAreCountedAndArrivalsComeBackReconnected) {
    RecordingCallback callback;
    auto* reconnection = new FakeReconnect(m_device, &callback, true, 60, 2, 2);
    ASSERT_TRUE(manager()->Register(reconnection, kSerial, false));
    ASSERT_TRUE(waitRegistered());

    // A removal: swallowed, the drive stays connected with its status, its letter goes.
    EXPECT_EQ(core()->DeviceDisconnected(removal(E)), zyk::CDeviceManager::NOTIFY_NOTHING);
    EXPECT_EQ(core()->connectedCount(), 1u);
    EXPECT_EQ(m_device->getStatus(), 0);
    EXPECT_EQ(m_device->driveMask(), F);
    // An arrival before the second removal is claimed but not counted.
    EXPECT_EQ(core()->DeviceConnected(descriptor(G, "\\\\?\\early")),
              zyk::CDeviceManager::NOTIFY_RECONNECTED);
    EXPECT_EQ(reconnection->arrivals(), 0u);
    EXPECT_EQ(m_device->driveMask(), F);
    // The last removal clears the paths.
    EXPECT_EQ(core()->DeviceDisconnected(removal(F)), zyk::CDeviceManager::NOTIFY_NOTHING);
    EXPECT_EQ(m_device->driveMask(), 0u);
    EXPECT_STREQ(m_device->snapshot().m_paths.m_szPath[0], "");
    // Arrivals: reported as reconnected, letters joined; the second ends the wait.
    EXPECT_EQ(core()->DeviceConnected(descriptor(G, "\\\\?\\new")), zyk::CDeviceManager::NOTIFY_RECONNECTED);
    EXPECT_EQ(core()->DeviceConnected(descriptor(E, "\\\\?\\new2")), zyk::CDeviceManager::NOTIFY_RECONNECTED);
    ASSERT_TRUE(callback.waitReport());
    EXPECT_EQ(callback.status.load(), 0);
    EXPECT_EQ(callback.reports.load(), 1);
    EXPECT_EQ(m_device->driveMask(), E | G);
    EXPECT_EQ(m_device->getStatus(), 0);
    for (int i = 0; i < 100000 && manager()->runningCount() != 0; ++i)
        Sleep(10);
    EXPECT_FALSE(manager()->isRegistered(kSerial));
}

struct FailureRow {
    const char* name;
    bool starts;
};

class ReconnectionFailure : public ReconnectionManagerTest, public testing::WithParamInterface<FailureRow> {};

TEST_P(ReconnectionFailure, PoolsTheDriveAndReportsTheError) {
    RecordingCallback callback;
    // Nothing arrives: a started operation times out (one second of machine time).
    EXPECT_FALSE(
        manager()->Register(new FakeReconnect(m_device, &callback, GetParam().starts, 1), kSerial, true));
    EXPECT_EQ(callback.reports.load(), 1);
    EXPECT_EQ(callback.status.load(), int(ZYK_NOT_CONNECTED));
    EXPECT_EQ(callback.message, "Device didn't reconnect after detaching");
    EXPECT_FALSE(manager()->isRegistered(kSerial));
    // Without a running poll thread the drive is pooled at once.
    EXPECT_EQ(core()->connectedCount(), 0u);
    EXPECT_EQ(core()->pooledCount(), 1u);
    EXPECT_EQ(m_device->getStatus(), int(ZYK_NOT_CONNECTED));
    // Its return revives the same object as a connection.
    EXPECT_EQ(core()->DeviceConnected(descriptor(G)), zyk::CDeviceManager::NOTIFY_CONNECTED);
    zyk::CZYK handle;
    ASSERT_TRUE(core()->findDevice(handle, descriptor(0)));
    EXPECT_EQ(handle.impl(), m_device);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReconnectionFailure,
                         testing::Values(FailureRow{"TimeOut", true}, FailureRow{"OperationFails", false}),
                         [](const testing::TestParamInfo<FailureRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ReconnectionManagerTest, RacingRegistrationsRunOneAndRefuseTheOther) {
    for (int pair = 0; pair < 200; ++pair) {
        RecordingCallback first, second;
        std::atomic<int> accepted{0};
        std::thread a(
            [&] { accepted += manager()->Register(new FakeReconnect(m_device, &first), kSerial, false); });
        std::thread b(
            [&] { accepted += manager()->Register(new FakeReconnect(m_device, &second), kSerial, false); });
        a.join();
        b.join();
        ASSERT_EQ(accepted.load(), 1) << "pair " << pair;
        // The toolkit's stop ends the one that runs, as a time-out.
        manager()->endAll();
        ASSERT_EQ(first.reports.load() + second.reports.load(), 1) << "pair " << pair;
        EXPECT_EQ((first.reports ? first : second).status.load(), int(ZYK_NOT_CONNECTED));
        // The aborted one pooled the drive; bring it back for the next pair.
        ASSERT_EQ(core()->DeviceConnected(descriptor(E | F)), zyk::CDeviceManager::NOTIFY_CONNECTED);
    }
}

TEST_F(ReconnectionManagerTest, StopEndsAWaitingReconnectionBeforeDevicesGo) {
    RecordingCallback callback;
    ASSERT_TRUE(manager()->Register(new FakeReconnect(m_device, &callback), kSerial, false));
    ASSERT_TRUE(waitRegistered());
    core()->destroyAllDevices();
    EXPECT_EQ(callback.reports.load(), 1);
    EXPECT_EQ(callback.status.load(), int(ZYK_NOT_CONNECTED));
    EXPECT_EQ(manager()->runningCount(), 0u);
    EXPECT_EQ(core()->connectedCount() + core()->pooledCount(), 0u);
}

TEST_F(ReconnectionManagerTest, DetachAttachTakesOverTheArrivalsPathsAndType) {
    RecordingCallback callback;
    // Firmware 4.2 on XP: one removal, one arrival.
    auto* reconnection = new zyk::CTransparentReconnectDetachAttach(nullptr, m_device, 60, 1, 1, &callback);
    EXPECT_EQ(reconnection->expectedRemovals(), 1u);
    EXPECT_EQ(reconnection->expectedArrivals(), 1u);
    manager()->add(kSerial, reconnection);
    EXPECT_EQ(core()->DeviceDisconnected(removal(E | F)), zyk::CDeviceManager::NOTIFY_NOTHING);
    zyk::CDeviceParams arrival = descriptor(G, "\\\\?\\returned");
    arrival.m_nDeviceType = zyk::DEVICE_TYPE_CDROM;
    arrival.setPath("\\\\.\\G:", zyk::DEVICE_TYPE_CDROM, -1);
    EXPECT_EQ(core()->DeviceConnected(arrival), zyk::CDeviceManager::NOTIFY_RECONNECTED);
    zyk::CDeviceParams now = m_device->snapshot();
    EXPECT_STREQ(now.m_paths.m_szPath[0], "\\\\?\\returned");
    EXPECT_STREQ(now.m_paths.m_szPath[zyk::CDevicePaths::slotOf(zyk::DEVICE_TYPE_CDROM)], "\\\\.\\G:");
    EXPECT_EQ(now.m_nDeviceType, int(zyk::DEVICE_TYPE_CDROM));
    EXPECT_EQ(now.m_nDriveMask, G);
    manager()->remove(kSerial);
    delete reconnection;
}

// The CD door opened on XP with raw access: two removals, one arrival, which brings the drive's
// new version and letters; the letters stay (a mask of 0 would lose the drive's mount points).
TEST_F(ReconnectionManagerTest, CDEjectTakesTheArrivalsVersionAndKeepsItsLetters) {
    RecordingCallback callback;
    auto* reconnection = new zyk::CTransparentReconnectCDEject(nullptr, m_device, 20, 0, 1, &callback);
    EXPECT_EQ(reconnection->expectedRemovals(), 2u);
    EXPECT_EQ(reconnection->expectedArrivals(), 1u);
    manager()->add(kSerial, reconnection);
    EXPECT_EQ(core()->DeviceDisconnected(removal(E)), zyk::CDeviceManager::NOTIFY_NOTHING);
    EXPECT_EQ(core()->DeviceDisconnected(removal(F)), zyk::CDeviceManager::NOTIFY_NOTHING);
    zyk::CDeviceParams arrival = descriptor(G, "\\\\?\\cd");
    arrival.m_firmwareVersion = zyk::CVersion("4.70");
    arrival.m_nDeviceType = zyk::DEVICE_TYPE_CDROM;
    EXPECT_EQ(core()->DeviceConnected(arrival), zyk::CDeviceManager::NOTIFY_RECONNECTED);
    zyk::CDeviceParams now = m_device->snapshot();
    EXPECT_EQ(now.m_nDriveMask, G);
    EXPECT_EQ(now.m_nDeviceType, int(zyk::DEVICE_TYPE_CDROM));
    EXPECT_TRUE(now.m_firmwareVersion == zyk::CVersion("4.70"));
    EXPECT_STREQ(now.m_paths.m_szPath[0], "\\\\?\\cd");
    EXPECT_NE(m_device->getAPI("Twin API"), nullptr) << "4.70 brings the APIs of 4.3 and later";
    manager()->remove(kSerial);
    delete reconnection;
}

TEST_F(ReconnectionManagerTest, NullReconnectionIsRefused) {
    EXPECT_FALSE(manager()->Register(nullptr, kSerial, true));
    EXPECT_FALSE(manager()->isRegistered(kSerial));
}

} // namespace
