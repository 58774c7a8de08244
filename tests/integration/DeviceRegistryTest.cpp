// The device registry over descriptors on temporary machines: connect and removal answers,
// pooling and revival of the same object, partial removals by platform and access mode,
// lookups; and the per-device object read by application threads while the poll side
// connects, updates and pools it.
#include "DeviceListener.h"
#include "DeviceManager.h"
#include "ToolkitMachine.h"
#include "ZYK.h"
#include "ZYKImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

const unsigned E = 1u << 4, F = 1u << 5, G = 1u << 6;

zyk::CDeviceParams drive(const char* serial, unsigned mask, const char* firmware = "4.52") {
    zyk::CDeviceParams p;
    p.setSerialNumber(serial);
    p.m_firmwareVersion = zyk::CVersion(firmware);
    p.m_nDriveMask = mask;
    p.m_nState = 0;
    p.m_nKind = 0;
    p.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    return p;
}

// A removal event: only what the system tells (a letter, a path), or a serial.
zyk::CDeviceParams removal(const char* serial, unsigned mask, const char* path = "") {
    zyk::CDeviceParams p = drive(serial, mask);
    if (*path)
        p.setPath(path, zyk::DEVICE_TYPE_ANY, -1);
    return p;
}

const char* const kA = "AAAAAAAAAAAAAAAA";
const char* const kB = "BBBBBBBBBBBBBBBB";
const char* const kC = "CCCCCCCCCCCCCCCC";

class DeviceRegistryTest : public zyktest::ToolkitMachineTest {
protected:
    zyk::CZYKImpl* objectOf(const char* serial) {
        zyk::CZYK handle;
        zyk::CDeviceParams key;
        key.setSerialNumber(serial);
        return m_registry.find(handle, key) ? handle.impl() : nullptr;
    }
    zyk::CDeviceManager m_registry;
};

TEST_F(DeviceRegistryTest, ConnectUpdateAndRevive) {
    EXPECT_EQ(m_registry.deviceConnected(drive(kA, E)), 0);
    zyk::CZYKImpl* first = objectOf(kA);
    ASSERT_NE(first, nullptr);
    zyk::CZYKAPIBase* deposit = first->getAPI("Deposit API");
    ASSERT_NE(deposit, nullptr);
    zyk::CZYK before;
    before.attach(first);

    // The same serial again with another letter: an update, both letters kept.
    EXPECT_EQ(m_registry.deviceConnected(drive(kA, F)), 2);
    EXPECT_EQ(first->driveMask(), E | F);
    EXPECT_EQ(m_registry.connectedCount(), 1u);

    // Removed by its serial: pooled, and a handle taken before sees it gone.
    EXPECT_EQ(m_registry.deviceDisconnected(removal(kA, 0)), 1);
    EXPECT_EQ(before.getStatus(), ZYK_NOT_CONNECTED);
    EXPECT_EQ(first->driveMask(), 0u);
    EXPECT_EQ(m_registry.connectedCount(), 0u);
    EXPECT_EQ(m_registry.pooledCount(), 1u);
    // find of a serial known only in the pool gives the pooled object.
    EXPECT_EQ(objectOf(kA), first);
    EXPECT_EQ(m_registry.findSerial(removal(kA, 0)), nullptr) << "only connected drives have a serial here";

    // Back with the same serial: the same object and feature objects.
    EXPECT_EQ(m_registry.deviceConnected(drive(kA, G)), 0);
    EXPECT_EQ(objectOf(kA), first);
    EXPECT_EQ(first->getAPI("Deposit API"), deposit);
    EXPECT_EQ(before.getStatus(), ZYK_OK);
    EXPECT_EQ(first->driveMask(), G);
    EXPECT_EQ(m_registry.pooledCount(), 0u);
    EXPECT_STREQ(m_registry.findSerial(removal("", G)), kA);
}

TEST_F(DeviceRegistryTest, RemovalAnswers) {
    struct Row {
        int line;
        zyk::CDeviceParams event;
        int answer;
        const char* pooled; // serial that left the connected map, or null
    } rows[] = {
        {__LINE__, removal(kA, 0), 1, kA},                          // by serial
        {__LINE__, removal("", F), 1, kB},                          // by a shared letter
        {__LINE__, removal("", 0, "\\\\?\\hid#vid_1234#c"), 1, kC}, // by the HID interface's path
        {__LINE__, removal("", G), 3, nullptr},                     // nothing shared
        {__LINE__, removal("DDDDDDDDDDDDDDDD", G), 3, nullptr},     // unknown serial, no shared letter
        {__LINE__, removal("DDDDDDDDDDDDDDDD", E), 1, kA},          // unknown serial, a shared letter
        {__LINE__, removal("", 0), 3, nullptr},                     // neither letter nor path
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.line);
        zyk::CDeviceManager registry;
        ASSERT_EQ(registry.deviceConnected(drive(kA, E)), 0);
        ASSERT_EQ(registry.deviceConnected(drive(kB, F)), 0);
        zyk::CDeviceParams hid = drive(kC, 0);
        hid.m_nDeviceType = zyk::DEVICE_TYPE_HID;
        hid.setPath("\\\\?\\hid#vid_1234#c", zyk::DEVICE_TYPE_ANY, -1);
        ASSERT_EQ(registry.deviceConnected(hid), 0);
        EXPECT_EQ(registry.deviceDisconnected(r.event), r.answer);
        EXPECT_EQ(registry.connectedCount(), r.pooled ? 2u : 3u);
        if (r.pooled) {
            EXPECT_EQ(registry.findSerial(removal(r.pooled, 0)), nullptr);
            EXPECT_EQ(registry.pooledCount(), 1u);
        }
    }
}

TEST_F(DeviceRegistryTest, AnUnrelatedRemovalLeavesADriveWithoutPathsAlone) {
    // A connected drive whose letters and paths are gone (as after a failed reconnection),
    // and a pooled one: a removal with no serial, letter or path matches neither.
    ASSERT_EQ(m_registry.deviceConnected(drive(kA, 0)), 0);
    ASSERT_EQ(m_registry.deviceConnected(drive(kB, F)), 0);
    ASSERT_EQ(m_registry.deviceDisconnected(removal(kB, 0)), 1);
    EXPECT_EQ(m_registry.deviceDisconnected(removal("", G)), 3);
    EXPECT_EQ(m_registry.deviceDisconnected(removal("", 0)), 3);
    zyk::CZYK handle;
    EXPECT_FALSE(m_registry.find(handle, removal("", G)));
    EXPECT_EQ(m_registry.connectedCount(), 1u);
    EXPECT_EQ(m_registry.findSerial(removal("", 0)), nullptr);
}

TEST_F(DeviceRegistryTest, AnEjectedDriveIgnoresConnectsUntilRemoved) {
    ASSERT_EQ(m_registry.deviceConnected(drive(kA, E)), 0);
    objectOf(kA)->setStatus(ZYK_NOT_CONNECTED);
    EXPECT_EQ(m_registry.deviceConnected(drive(kA, E | F)), 3);
    EXPECT_EQ(objectOf(kA)->driveMask(), E) << "nothing changed";
    EXPECT_EQ(m_registry.deviceDisconnected(removal("", E)), 1);
    EXPECT_EQ(m_registry.deviceConnected(drive(kA, E)), 0);
}

TEST_F(DeviceRegistryTest, AConnectWithoutSerialIsRefused) {
    EXPECT_EQ(m_registry.deviceConnected(drive("", E)), 3);
    EXPECT_EQ(m_registry.connectedCount(), 0u);
}

struct PartialRow {
    const char* name;
    const char* profile;
    unsigned flags;
    bool privileged;
    int removeF; // answer to the removal of F alone
};

class PartialRemovalTest : public zyktest::ToolkitMachineTest,
                           public testing::WithParamInterface<PartialRow> {};

TEST_P(PartialRemovalTest, HighestLetterFirst) {
    const PartialRow& row = GetParam();
    qmtest::MachineOptions options;
    options.profile = row.profile;
    switchMachine(options);
    zyktest::adoptMachine(row.flags);
    ASSERT_EQ(zyk::CSDKUtils::isPrivilegedAccess(), row.privileged);
    zyk::CDeviceManager registry;
    ASSERT_EQ(registry.deviceConnected(drive(kA, E | F)), 0);
    zyk::CZYK handle;
    ASSERT_TRUE(registry.find(handle, removal(kA, 0)));
    EXPECT_EQ(registry.deviceDisconnected(removal("", F)), row.removeF);
    if (row.removeF == 2) {
        EXPECT_EQ(handle.impl()->driveMask(), E | F) << "both letters kept";
        EXPECT_EQ(handle.getStatus(), ZYK_OK);
        EXPECT_EQ(registry.deviceDisconnected(removal("", E)), 1);
    }
    EXPECT_EQ(handle.getStatus(), ZYK_NOT_CONNECTED);
    EXPECT_EQ(registry.connectedCount(), 0u);
    zyk::setSdkInitFlags(0);
}

INSTANTIATE_TEST_SUITE_P(
    PlatformAndAccess, PartialRemovalTest,
    testing::Values(PartialRow{"xp_sp2_without_raw_access", "xp-sp2", 0x800, false, 2},
                    PartialRow{"xp_sp2_raw_access", "xp-sp2", 0, true, 1},
                    PartialRow{"win98se_without_raw_access", "win98se", 0x800, false, 1}),
    [](const testing::TestParamInfo<PartialRow>& info) { return std::string(info.param.name); });

TEST_F(DeviceRegistryTest, LowestLetterRemovalPoolsWithoutRawAccess) {
    zyktest::adoptMachine(0x800);
    ASSERT_FALSE(zyk::CSDKUtils::isPrivilegedAccess());
    ASSERT_EQ(m_registry.deviceConnected(drive(kA, E | F)), 0);
    EXPECT_EQ(m_registry.deviceDisconnected(removal("", E)), 1);
    EXPECT_EQ(m_registry.pooledCount(), 1u);
}

class Recorder : public zyk::CDeviceListener {
public:
    void deviceConnected(const zyk::CZYK& device) override {
        char serial[17];
        unsigned length = sizeof serial;
        device.getSerialNumber(serial, length);
        serials.emplace_back(serial);
        // Calling back into the registry must not deadlock: the walk holds no lock.
        if (registry)
            registry->deviceConnected(drive(serial, G));
    }
    void deviceDisconnected(const zyk::CZYK&) override { ++disconnected; }
    std::vector<std::string> serials;
    int disconnected = 0;
    zyk::CDeviceManager* registry = nullptr;
};

TEST_F(DeviceRegistryTest, ReplayInAscendingSerialOrderWithoutTheLock) {
    ASSERT_EQ(m_registry.deviceConnected(drive(kC, G)), 0);
    ASSERT_EQ(m_registry.deviceConnected(drive(kA, E)), 0);
    ASSERT_EQ(m_registry.deviceConnected(drive(kB, F)), 0);
    ASSERT_EQ(m_registry.deviceDisconnected(removal(kB, 0)), 1);
    Recorder listener;
    listener.registry = &m_registry;
    m_registry.replayConnected(listener);
    EXPECT_EQ(listener.serials, (std::vector<std::string>{kA, kC}));
    EXPECT_EQ(listener.disconnected, 0);
    EXPECT_EQ(objectOf(kA)->driveMask(), E | G);
}

TEST_F(DeviceRegistryTest, DestroyAllEmptiesBothMaps) {
    ASSERT_EQ(m_registry.deviceConnected(drive(kA, E)), 0);
    ASSERT_EQ(m_registry.deviceConnected(drive(kB, F)), 0);
    ASSERT_EQ(m_registry.deviceDisconnected(removal(kB, 0)), 1);
    m_registry.destroyAll();
    EXPECT_EQ(m_registry.connectedCount(), 0u);
    EXPECT_EQ(m_registry.pooledCount(), 0u);
    zyk::CZYK handle;
    EXPECT_FALSE(m_registry.find(handle, removal(kA, 0)));
    EXPECT_FALSE(m_registry.find(handle, removal(kB, 0)));
    // A serial seen before is new again.
    EXPECT_EQ(m_registry.deviceConnected(drive(kB, F)), 0);
}

// Application threads read the object while the poll side connects, updates and pools the
// same serial and the feature map grows (run under ThreadSanitizer too).
TEST_F(DeviceRegistryTest, GettersOnThreadsWhileTheSerialComesAndGoes) {
    zyktest::adoptMachine(0x800); // no raw access: the platform keeps every handle closed
    ASSERT_EQ(m_registry.deviceConnected(drive(kA, E, "1.11")), 0);
    zyk::CZYK handle;
    ASSERT_TRUE(m_registry.find(handle, removal(kA, 0)));
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            char buffer[64];
            while (!stop.load()) {
                unsigned length = sizeof buffer;
                ZYKStatus status = handle.getMountPoints(buffer, length);
                EXPECT_TRUE(status == ZYK_OK || status == ZYK_PATH_ERROR) << status;
                length = sizeof buffer;
                EXPECT_EQ(handle.getSerialNumber(buffer, length), ZYK_OK);
                ZYKStatus state = handle.getStatus();
                EXPECT_TRUE(state == ZYK_OK || state == ZYK_NOT_CONNECTED) << state;
                int flags = 0;
                handle.getVolumeState(flags);
                handle.impl()->getAPI("Cookie API");
                handle.impl()->isSameDevice(removal("", F));
                zyk::CZYK found;
                m_registry.find(found, removal(kA, 0));
                EXPECT_TRUE(found == handle);
                ++reads;
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        EXPECT_EQ(m_registry.deviceConnected(drive(kA, F)), 2);
        handle.impl()->buildAPIs(drive(kA, 0, "4.3"));
        EXPECT_EQ(m_registry.deviceDisconnected(removal(kA, 0)), 1);
        EXPECT_EQ(m_registry.deviceConnected(drive(kA, E)), 0);
    }
    // The readers had their turns before they are stopped.
    while (reads.load() < 300)
        std::this_thread::yield();
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(handle.impl()->apiNames().size(), 8u);
    zyk::setSdkInitFlags(0);
}

} // namespace
