// The operations that carry a drive through a transparent reconnection, end to end on
// temporary machines with a slow clock (the reconnection's time-outs outlast a busy host's
// delays): the swap to the removable disk without raw access, the CD door opened to re-read
// the drive, the detach after a CD configuration change (with its pause of device polling on
// firmware 4.7 to 5.0) and the CD unit brought in on Windows 2000 SP1.
#include "ChildProcess.h"
#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "DevicePoll.h"
#include "DevicePollImpl.h"
#include "DiscoverySupport.h"
#include "DriveFixture.h"
#include "RegistryHandler.h"
#include "SDK.h"
#include "SDKUtils.h"
#include "RecordingCallback.h"
#include "StatusCallback.h"
#include "ToolkitMachine.h"
#include "TransparentReconnect.h"
#include "TransparentReconnectionsManager.h"
#include "TwinImpl.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/machine/DriveBus.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using zyktest::RecordingListener;

constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

unsigned int bit(char letter) {
    return 1u << (letter - 'A');
}

using zyktest::RecordingCallback;

// The toolkit's lines with the machine tick at which each was written.
class TimedSink : public zyk::CLogSink {
public:
    void write(int, const char* line) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.emplace_back(GetTickCount(), line);
    }
    // Tick of the first line holding the text at or after `from`; false when there is none.
    bool tickOf(const std::string& text, DWORD from, DWORD& tick) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [at, line] : m_lines)
            if (int(at - from) >= 0 && line.find(text) != std::string::npos) {
                tick = at;
                return true;
            }
        return false;
    }
    size_t count(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const auto& entry : m_lines)
            n += entry.second.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool contains(const std::string& text) { return count(text) != 0; }
    std::string text() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::string out;
        for (const auto& entry : m_lines)
            out += entry.second + "\n";
        return out;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<DWORD, std::string>> m_lines;
};

// Polls the condition every machine quarter second, a bounded number of times.
template <class Pred> bool waitUntil(Pred pred, int tries = 20000) {
    for (int i = 0; i < tries; ++i) {
        if (pred())
            return true;
        Sleep(250);
    }
    return pred();
}

std::string mountPoints(const zyk::CZYK& device) {
    char buffer[64] = {};
    unsigned int length = sizeof(buffer);
    if (device.getMountPoints(buffer, length) != ZYK_OK)
        return "";
    std::string out;
    for (const char* p = buffer; *p != '\0'; p += 4)
        out += p;
    return out;
}

std::string firmwareText(const zyk::CZYK& device) {
    char buffer[16] = {};
    unsigned int length = sizeof(buffer);
    ZYKStatus status = device.getFirmwareVersion(buffer, length);
    return status == ZYK_OK ? std::string(buffer) : "status " + std::to_string(int(status));
}

// The marker of a drive known by its HID interface (the HID strings are the profile's).
zyk::CDeviceParams hidMarker(const std::string& serial) {
    zyk::CDeviceParams params;
    params.setVendorString("Q-Trn");
    params.setProductString("Pocketron");
    params.setSerialNumber(serial.c_str());
    params.m_nDeviceType = zyk::DEVICE_TYPE_HID;
    return params;
}

class ReconnectOperationsTest : public zyktest::ToolkitMachineTest {
protected:
    virtual unsigned int initFlags() const { return 0; }
    virtual const char* profileName() const { return "xp-sp2"; }
    // Real milliseconds per machine millisecond: slow enough that the reconnection's time-out
    // outlasts a busy host's real work.
    virtual const char* clockScale() const { return "1/4"; }
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.profile = profileName();
        o.timeScale = clockScale();
        return o;
    }
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        // One arrival per unit for a plug: every later event belongs to what the test does.
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        zyktest::adoptMachine(initFlags());
        zyk::CLogger::Instance()->addSink("reconnect-operations", &m_sink);
        unsigned int flags = initFlags();
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        m_listener.stopListening();
        zyk::ZYKSDKFini();
        zyk::CLogger::Instance()->removeSink("reconnect-operations");
        ToolkitMachineTest::TearDown();
    }
    void qmsim(const std::string& args) {
        qmtest::ToolResult result = qmtest::runQmsim(args);
        ASSERT_EQ(result.status, 0) << "qmsim " << args << ": " << result.output;
    }
    std::shared_ptr<qmsim::DriveFirmware> firmwareOf(const std::string& name) {
        return machine().pluggedFirmware(name);
    }
    // The private commands the drive answered, in order: "0305" for a good answer, "0305!"
    // for a refused one.
    static std::vector<std::string> privateCodes(qmsim::DriveFirmware& fw, std::initializer_list<int> only) {
        std::vector<std::string> codes;
        for (const auto& e : fw.commandLog().entries()) {
            if (e.id.kind != qmsim::CommandKind::Private)
                continue;
            bool wanted = false;
            for (int code : only)
                wanted = wanted || e.id.code == code;
            if (!wanted)
                continue;
            char text[8];
            std::snprintf(text, sizeof(text), "%04X", unsigned(e.id.code));
            codes.push_back(std::string(text) + (e.status == 0 ? "" : "!"));
        }
        return codes;
    }
    // Plugs the drive and waits until the toolkit has reported it and every event of the plug
    // is done (`units` letters in its mask, nothing pending).
    zyk::CZYK plugAndSettle(const std::string& name, char letter, unsigned int units) {
        zyk::CZYK device;
        m_listener.startListening();
        EXPECT_EQ(qmtest::runQmsim("plug " + name + " --letter " + std::string(1, letter)).status, 0);
        if (!m_listener.waitFor(0, 1, 300)) {
            ADD_FAILURE() << "the drive was not reported\n" << m_sink.text();
            return device;
        }
        device.attach(m_listener.heard().front().device);
        zyk::CDevicePollImpl* poll = zyk::CDevicePoll::Instance()->impl();
        EXPECT_TRUE(waitUntil([&] {
            return (device.impl()->driveMask() & units) == units && poll != nullptr &&
                   poll->pendingCount() == 0;
        })) << "mask "
            << device.impl()->driveMask() << "\n"
            << m_sink.text();
        return device;
    }

    TimedSink m_sink;
    RecordingListener m_listener;
};

// ---------------------------------------------------------------------------------------
// The swap to the removable disk without raw access. The drive is known by its HID
// interface; its removable volume is known only by its FAT volume serial, which the registry
// refuses, so the reconnection enters that serial as a second key to claim the volume's
// return. A refused swap leaves no key behind either.

class NoRawAccessReconnectTest : public ReconnectOperationsTest {
protected:
    unsigned int initFlags() const override { return 0x800; }
};

struct SwapRow {
    const char* name;
    const char* fault; // a rule for the drive before the swap, or null
    bool returns;
};

class SwapToDiskWithoutRawAccess : public NoRawAccessReconnectTest,
                                   public testing::WithParamInterface<SwapRow> {};

TEST_P(SwapToDiskWithoutRawAccess, VolumeSerialKeyClaimsTheReturningVolumeAndNoneIsLeft) {
    const SwapRow& row = GetParam();
    const std::string serial = "5A4B000000000001";
    qmsim("drive create sw --capacity 16M --cd 4M --firmware 4.52 --serial " + serial);
    // Known by its HID interface from an earlier use: the interface is ready before the CD.
    ASSERT_TRUE(zyk::CRegistryHandler::create(hidMarker(serial)));
    zyk::CZYK device = plugAndSettle("sw", 'E', bit('F'));
    ASSERT_NE(device.impl(), nullptr);
    ASSERT_EQ(device.impl()->snapshot().m_nDeviceType, int(zyk::DEVICE_TYPE_HID)) << m_sink.text();
    ASSERT_TRUE(m_sink.contains("wierd serial number")) << "the removable volume is refused on its own";
    int state = -1;
    ASSERT_EQ(device.getVolumeState(state), ZYK_OK);
    ASSERT_EQ(state & 2, 2) << "mode 2: a CD area";

    DWORD volumeSerial = 0;
    ASSERT_TRUE(GetVolumeInformationA("E:\\", nullptr, 0, &volumeSerial, nullptr, nullptr, nullptr, 0));
    ASSERT_NE(volumeSerial, 0u);
    const std::string volumeKey = std::to_string(volumeSerial);

    auto fw = firmwareOf("sw");
    ASSERT_TRUE(fw);
    if (row.fault != nullptr)
        qmsim(std::string("drive fault sw ") + row.fault);
    fw->commandLog().clear();
    const size_t refusals = m_sink.count("wierd serial number");
    const size_t removals = m_listener.count(1), updates = m_listener.count(2);

    zyk::CDeviceParams params = device.impl()->snapshot();
    std::unique_ptr<zyk::CDeviceHandle> handle(new zyk::CDeviceHandle(&params, true, kAccess, kShare));
    RecordingCallback callback;
    EXPECT_TRUE(zyk::CSDKUtils::enableRemovableDisk(handle, params, &callback));
    EXPECT_EQ(handle, nullptr) << "the reconnection owns the handle";
    ASSERT_TRUE(callback.waitReport());
    EXPECT_EQ(callback.reports.load(), 1);

    // The partition table, the partition's boot sector, then the swap.
    EXPECT_EQ(privateCodes(*fw, {0x0305, 0x0306}),
              (std::vector<std::string>{"0305", "0305", row.returns ? "0306" : "0306!"}));
    zyk::CTransparentReconnectionsManager* manager = zyk::CTransparentReconnectionsManager::Instance();
    EXPECT_FALSE(manager->isRegistered(volumeKey));
    EXPECT_FALSE(manager->isRegistered(serial));
    if (row.returns) {
        EXPECT_EQ(callback.status.load(), 0) << callback.message << "\n" << m_sink.text();
        EXPECT_TRUE(m_sink.contains("CTransparentReconnectionsManager::DeviceConnected - device " +
                                    volumeKey + " connected"))
            << m_sink.text();
        EXPECT_EQ(m_sink.count("wierd serial number"), refusals) << "the returning volume was claimed";
        EXPECT_TRUE(m_listener.waitFor(2, updates + 2))
            << "the interface and the volume come back reconnected";
        EXPECT_EQ(m_listener.count(1), removals);
        EXPECT_EQ(device.getStatus(), ZYK_OK);
        EXPECT_NE(device.impl()->driveMask() & bit('E'), 0u) << "the claimed volume's letter is the drive's";
        EXPECT_FALSE(m_sink.contains("something went wrong with the transparent reconnection flow"));
    } else {
        EXPECT_EQ(callback.status.load(), int(ZYK_NOT_CONNECTED));
        EXPECT_EQ(callback.message, "Device didn't reconnect after detaching");
        // The drive never left; the toolkit hands it over as removed, telling the listeners.
        ASSERT_TRUE(m_listener.waitFor(1, removals + 1));
        EXPECT_EQ(device.getStatus(), ZYK_NOT_CONNECTED);
        bool plugged = false;
        for (const auto& d : machine().server()->service().bus().drives())
            if (d.name == "sw")
                plugged = d.plugged;
        EXPECT_TRUE(plugged);
    }
    EXPECT_TRUE(waitUntil([&] { return manager->runningCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Ways, SwapToDiskWithoutRawAccess,
                         testing::Values(SwapRow{"DriveReturns", nullptr, true},
                                         SwapRow{"SwapCommandFails", "fail private:0x0306 1", false}),
                         [](const testing::TestParamInfo<SwapRow>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// The CD door opened without raw access on a drive first identified from its CD area
// (version "1.11", the three APIs such a drive offers). With a HID interface the returning
// interface brings the version its 0x0007 answers, and the APIs of that version; without one
// the CD volume returns and the drive keeps its letter.

struct DoorRow {
    const char* name;
    bool hid;
    const char* versionAfter;
    bool cryptoAfter;
};

class CdDoorWithoutRawAccess : public NoRawAccessReconnectTest, public testing::WithParamInterface<DoorRow> {
protected:
    // The door's reconnection waits 20 machine seconds only: on the real clock.
    const char* clockScale() const override { return "1"; }
};

TEST_P(CdDoorWithoutRawAccess, ReturnIsReportedReconnectedWithWhatItBrings) {
    const DoorRow& row = GetParam();
    qmsim(std::string("drive create door --capacity 16M --cd 4M --firmware 4.52 --serial 0D00000000000001") +
          (row.hid ? "" : " --no-hid"));
    zyk::CZYK device = plugAndSettle("door", 'E', bit('F'));
    ASSERT_NE(device.impl(), nullptr);
    // The CD volume is ready before the interface: the drive is the CD area's.
    ASSERT_EQ(device.impl()->snapshot().m_nDeviceType, int(zyk::DEVICE_TYPE_CDROM)) << m_sink.text();
    ASSERT_EQ(firmwareText(device), "status 501");
    ASSERT_EQ(device.impl()->getAPI("Crypto API"), nullptr);
    ASSERT_NE(device.impl()->getAPI("CD API"), nullptr);
    ASSERT_EQ(mountPoints(device), "F:\\");
    const size_t connects = m_listener.count(0), removals = m_listener.count(1),
                 updates = m_listener.count(2);

    RecordingCallback callback;
    auto* reconnection = new zyk::CTransparentReconnectCDEject(nullptr, device.impl(), 20, 0, 1, &callback);
    EXPECT_EQ(reconnection->expectedRemovals(), 1u) << "one letter, no raw access";
    EXPECT_EQ(reconnection->expectedArrivals(), 1u);
    ASSERT_TRUE(
        zyk::CTransparentReconnectionsManager::Instance()->Register(reconnection, "0D00000000000001", false));
    ASSERT_TRUE(callback.waitReport());
    EXPECT_EQ(callback.status.load(), 0) << callback.message << "\n" << m_sink.text();
    ASSERT_TRUE(m_listener.waitFor(2, updates + 1));
    EXPECT_EQ(m_listener.heard().back().device, device.impl());
    EXPECT_EQ(m_listener.count(0), connects);
    EXPECT_EQ(m_listener.count(1), removals);
    EXPECT_EQ(device.getStatus(), ZYK_OK);
    EXPECT_EQ(firmwareText(device), row.versionAfter);
    EXPECT_EQ(device.impl()->getAPI("Crypto API") != nullptr, row.cryptoAfter);
    EXPECT_NE(device.impl()->getAPI("CD API"), nullptr);
    if (!row.hid) {
        EXPECT_EQ(mountPoints(device), "F:\\") << "the returning CD volume's letter stays";
    }
    // With the interface first, the CD volume follows as an update of the drive.
    EXPECT_TRUE(waitUntil([&] { return (device.impl()->driveMask() & bit('F')) != 0; }));
}

INSTANTIATE_TEST_SUITE_P(Interfaces, CdDoorWithoutRawAccess,
                         testing::Values(DoorRow{"WithHid", true, "4.52", true},
                                         DoorRow{"WithoutHid", false, "status 501", false}),
                         [](const testing::TestParamInfo<DoorRow>& info) {
                             return std::string(info.param.name);
                         });

// The twin service's reconnectOrNotify on a drive known by its CD-ROM unit opens the door
// through the same reconnection; synchronously without a callback, else on its own thread.
class TwinDoorWithoutRawAccess : public NoRawAccessReconnectTest, public testing::WithParamInterface<bool> {
protected:
    // The door's reconnection waits 20 machine seconds only: on the real clock.
    const char* clockScale() const override { return "1"; }
};

TEST_P(TwinDoorWithoutRawAccess, CdDriveIsCarriedThroughTheDoorReconnection) {
    const bool withCallback = GetParam();
    qmsim("drive create door --capacity 16M --cd 4M --firmware 4.52 --serial 0D00000000000002 --no-hid");
    zyk::CZYK device = plugAndSettle("door", 'E', bit('F'));
    ASSERT_NE(device.impl(), nullptr);
    ASSERT_EQ(device.impl()->snapshot().m_nDeviceType, int(zyk::DEVICE_TYPE_CDROM)) << m_sink.text();
    const size_t connects = m_listener.count(0), removals = m_listener.count(1),
                 updates = m_listener.count(2);

    zyk::CTwinImpl twin(device.impl());
    RecordingCallback callback;
    bool handedOn = !withCallback;
    ASSERT_EQ(twin.reconnectOrNotify(withCallback ? &callback : nullptr, &handedOn), ZYK_OK) << m_sink.text();
    EXPECT_EQ(handedOn, withCallback);
    if (withCallback) {
        ASSERT_TRUE(callback.waitReport());
        EXPECT_EQ(callback.status.load(), 0) << callback.message << "\n" << m_sink.text();
    }
    EXPECT_TRUE(m_sink.contains("CTransparentReconnectCDEject::reconnectedCallback")) << m_sink.text();
    ASSERT_TRUE(m_listener.waitFor(2, updates + 1));
    EXPECT_EQ(m_listener.count(0), connects);
    EXPECT_EQ(m_listener.count(1), removals);
    EXPECT_EQ(mountPoints(device), "F:\\") << "the returning CD volume's letter stays";
}

INSTANTIATE_TEST_SUITE_P(Reports, TwinDoorWithoutRawAccess, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ToItsCallback" : "Synchronously");
                         });

// ---------------------------------------------------------------------------------------
// The detach after a CD configuration change, with raw access on XP: the drive leaves with two
// volumes and returns with one. Firmware from 4.7 below 5.0 holds device polling for five
// seconds around the command; the removals broadcast meanwhile are counted all the same.

struct AfterSetCdRow {
    const char* name;
    const char* firmware;
    bool pauses;
};

class AfterSetCdOnXp : public ReconnectOperationsTest, public testing::WithParamInterface<AfterSetCdRow> {};

TEST_P(AfterSetCdOnXp, RemovalsAreCountedAndPollingPausesOnlyWhereTheFirmwareNeedsIt) {
    const AfterSetCdRow& row = GetParam();
    qmsim(std::string("drive create cd --capacity 16M --cd 4M --no-hid --firmware ") + row.firmware +
          " --serial 5E7CD00000000001");
    zyk::CZYK device = plugAndSettle("cd", 'E', bit('E') | bit('F'));
    ASSERT_NE(device.impl(), nullptr);
    // The CD area leaves the configuration: 0x0360 says so at once, the units follow the attach.
    qmsim("drive state cd config_mode=3");
    const size_t connects = m_listener.count(0), removals = m_listener.count(1);
    zyk::CDevicePoll* poll = zyk::CDevicePoll::Instance();
    const unsigned long pausesBefore = poll->pauseCount();

    zyk::CDeviceParams params = device.impl()->snapshot();
    auto* handle = new zyk::CDeviceHandle(device.impl(), true, kAccess, kShare);
    auto* reconnection =
        new zyk::CTransparentReconnectDetachAttachAfterSetCD(handle, device.impl(), 60, 1, 1, nullptr);
    EXPECT_EQ(reconnection->expectedRemovals(), 2u);
    EXPECT_EQ(reconnection->expectedArrivals(), 1u);
    // Its markers go, so that the returning volume is validated afresh.
    params.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    EXPECT_FALSE(zyk::CRegistryHandler::exists(params));
    params.m_nDeviceType = zyk::DEVICE_TYPE_CDROM;
    EXPECT_FALSE(zyk::CRegistryHandler::exists(params));

    const DWORD started = GetTickCount();
    EXPECT_TRUE(
        zyk::CTransparentReconnectionsManager::Instance()->Register(reconnection, "5E7CD00000000001", true))
        << m_sink.text();
    EXPECT_TRUE(m_sink.contains("CTransparentReconnect::status - device disconnected (2 out of 2)"))
        << m_sink.text();
    EXPECT_TRUE(m_sink.contains("CTransparentReconnect::status - device reconnected (1 out of 1)"));
    EXPECT_FALSE(m_sink.contains("something went wrong with the transparent reconnection flow"));
    EXPECT_EQ(poll->pauseCount() - pausesBefore, row.pauses ? 1u : 0u);
    if (row.pauses) {
        DWORD waiting = 0;
        ASSERT_TRUE(
            m_sink.tickOf("CTransparentReconnect::exec - execImpl did ok, waiting...", started, waiting));
        EXPECT_GE(waiting - started, 5000u) << "polling is held five machine seconds after the command";
    }
    EXPECT_EQ(m_listener.count(0), connects);
    EXPECT_EQ(m_listener.count(1), removals);
    EXPECT_EQ(device.getStatus(), ZYK_OK);
    EXPECT_EQ(mountPoints(device), "E:\\");
}

INSTANTIATE_TEST_SUITE_P(Firmware, AfterSetCdOnXp,
                         testing::Values(AfterSetCdRow{"Firmware470", "4.70", true},
                                         AfterSetCdRow{"Firmware500", "5.00", false}),
                         [](const testing::TestParamInfo<AfterSetCdRow>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Windows 2000 before SP3 does not re-read the drive in place: after the CD area entered the
// configuration, `enableCD` detaches the drive, which returns with its CD unit.

class EnableCdOn2000Sp1 : public ReconnectOperationsTest {
protected:
    const char* profileName() const override { return "win2000-sp1"; }
};

TEST_F(EnableCdOn2000Sp1, DetachBringsTheConfiguredCdUnit) {
    qmsim("drive create en --capacity 16M --cd 4M --no-hid --firmware 4.52 --serial E4AB1ECD00000001");
    qmsim("drive state en config_mode=3");
    zyk::CZYK device = plugAndSettle("en", 'E', bit('E'));
    ASSERT_NE(device.impl(), nullptr);
    ASSERT_EQ(GetDriveTypeA("F:\\"), UINT(DRIVE_NO_ROOT_DIR)) << "no CD unit in mode 3";
    qmsim("drive state en config_mode=2");
    auto fw = firmwareOf("en");
    ASSERT_TRUE(fw);
    fw->commandLog().clear();
    const size_t connects = m_listener.count(0), removals = m_listener.count(1),
                 updates = m_listener.count(2);

    // Synchronous without a callback: the reconnection has run when it answers.
    EXPECT_TRUE(zyk::CSDKUtils::enableCD(device.impl()->snapshot(), nullptr)) << m_sink.text();
    EXPECT_EQ(privateCodes(*fw, {0x0048}), (std::vector<std::string>{"0048"}));
    EXPECT_EQ(GetDriveTypeA("F:\\"), UINT(DRIVE_CDROM));
    // The CD volume joins the drive as an update.
    EXPECT_TRUE(waitUntil([&] { return (device.impl()->driveMask() & bit('F')) != 0; })) << m_sink.text();
    EXPECT_EQ(mountPoints(device), "E:\\F:\\");
    EXPECT_TRUE(m_listener.waitFor(2, updates + 1));
    EXPECT_EQ(m_listener.count(0), connects);
    EXPECT_EQ(m_listener.count(1), removals);
    EXPECT_EQ(device.getStatus(), ZYK_OK);
}

} // namespace
