// The detach and re-attach requests (0x0048, 0x0306) as the toolkit sends them on every
// transport of the machine's platform (pass-through, the Windows 98 driver, ASPI, HID reports):
// answered at once, then the drive leaves and comes back on the bus's timer.
#include "BusHidDrive.h"
#include "CaseNames.h"
#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "HidDrive.h"
#include "source/access/ZYKHIDProtocol.h"
#include "source/access/ZYKProtocol.h"
#include "PrivateCommands.h"
#include "ToolkitMachine.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

using zyk::CDeviceHandle;
using zyk::CDeviceParams;

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr const char* kSerial = "00A1B2C3D4E5F607";
// An upper bound only: a wait returns as soon as its counts are reached, so the full 30 seconds
// are spent only when a test is about to fail.
constexpr auto kPatience = std::chrono::seconds(30);

// Counts the bus's announced changes of one drive.
class ChangeCounter {
public:
    ChangeCounter(qmsim::DriveBus& bus, std::string drive) : m_drive(std::move(drive)) {
        // The observer outlives this counter (the bus keeps it): it holds the state by pointer.
        auto state = m_state;
        std::string name = m_drive;
        // State and name are captured by value and never this, so a change announced after the
        // counter is gone still finds live memory.
        bus.addObserver([state, name](const qmsim::BusChange& c) {
            if (c.drive != name)
                return;
            std::lock_guard<std::mutex> g(state->lock);
            (c.kind == qmsim::BusChange::Removal ? state->removals : state->arrivals)++;
            state->changed.notify_all();
        });
    }
    // Waits for this many removals and arrivals in all; false on timeout.
    bool waitFor(int removals, int arrivals) {
        // The counts are totals since construction, not since the last call, and the condition is
        // tested before sleeping, so changes that came before the call are not missed. A second
        // round therefore has to ask for 2 and 2.
        std::unique_lock<std::mutex> lk(m_state->lock);
        return m_state->changed.wait_for(
            lk, kPatience, [&] { return m_state->removals >= removals && m_state->arrivals >= arrivals; });
    }
    int removals() {
        std::lock_guard<std::mutex> g(m_state->lock);
        return m_state->removals;
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        int removals = 0;
        int arrivals = 0;
    };
    std::string m_drive;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Each test of this fixture runs once per profile name. The parameter picks the machine, and SetUp
// reads it again to give the Windows Me case its own kind of path.
class DetachTransportTest : public zyktest::ToolkitMachineTest,
                            public ::testing::WithParamInterface<const char*> {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.profile = GetParam();
        return o;
    }
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        // Edited before the drive is made and plugged, so the plug already runs under it. The test
        // ends on an exact number of removals, which extra changes on the bus would upset.
        current().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
        qmsim::DriveProfile p = qmtest::testDriveProfile(kSerial);
        p.capacityBytes = 32ull << 20;
        qmtest::makeDrive(current(), "stick", p);
        m_params.setSerialNumber(kSerial);
        m_params.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
        // One bit per letter, with A as bit 0: a unit at E: sets 1 << 4 = 16, and a second one at
        // F: would make the mask 48.
        for (const auto& u : qmtest::plugDrive("stick", 'E'))
            m_params.m_nDriveMask |= 1u << (u.letter - 'A');
        // A fatal failure in SetUp keeps the test body from running, so no request is sent with
        // parameters that name no drive.
        ASSERT_NE(m_params.m_nDriveMask, 0u);
        if (std::string(GetParam()) == "winme") {
            // Windows Me has no volume path to open here: the handle is packed from six digits,
            // and "000001" gives the value 1. It is stored under 0 and 6 so that both lookups find
            // it.
            m_params.setPath("000001", 0, -1);
            m_params.setPath("000001", 6, -1);
        }
    }
    qmsim::DriveBus& bus() { return current().server()->service().bus(); }
    // A name the bus does not know answers false, the same as a drive that is known but unplugged.
    bool plugged(const std::string& name) {
        for (const auto& d : bus().drives())
            if (d.name == name)
                return d.plugged;
        return false;
    }

    CDeviceParams m_params;
};

TEST_P(DetachTransportTest, DetachAndSwapAreAnsweredThenTheDriveLeavesAndComesBack) {
    // Registered after SetUp has plugged the drive, so the waits count the changes that the
    // requests cause.
    ChangeCounter changes(bus(), "stick");
    struct Step {
        const char* what;
        std::function<bool(zyk::CZYKCommandSet*, CDeviceHandle&)> send;
    } steps[] = {
        {"0x0048 flag 1",
         [](zyk::CZYKCommandSet* set, CDeviceHandle& h) {
             zyk::CPrivateCommand0048 c(40, 40000, 1);
             return set->execute(h, c);
         }},
        {"0x0306",
         [](zyk::CZYKCommandSet* set, CDeviceHandle& h) {
             zyk::CPrivateCommand0306 c(40, 4000);
             return set->execute(h, c);
         }},
    };
    int round = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The counter is never reset, so the round number is also the expected total: 1 removal
        // and 1 arrival after the first request, 2 and 2 after the second.
        ++round;
        // A new handle for each round, because one opened before the drive left does not work on
        // the drive that came back.
        CDeviceHandle h(&m_params, true, kReadWrite, kShare);
        zyk::CZYKCommandSet* set = zyk::CVersionFactory::Instance()->getCommandExecutor(h);
        ASSERT_NE(set, nullptr);
        ASSERT_TRUE(step.send(set, h));
        ASSERT_TRUE(changes.waitFor(round, round)) << "the drive did not leave and come back";
        EXPECT_TRUE(plugged("stick"));
    }
    // Other values are refused and nothing happens on the bus.
    CDeviceHandle h(&m_params, true, kReadWrite, kShare);
    zyk::CZYKCommandSet* set = zyk::CVersionFactory::Instance()->getCommandExecutor(h);
    // Each request accepts its own value only: 40001 is one off the 40000 accepted above, and
    // 40000 is refused by 0x0306, which took 4000.
    zyk::CPrivateCommand0048 wrong(40, 40001, 1);
    EXPECT_FALSE(set->execute(h, wrong));
    zyk::CPrivateCommand0306 wrongSwap(40, 40000);
    EXPECT_FALSE(set->execute(h, wrongSwap));
    EXPECT_EQ(changes.removals(), round);
}

INSTANTIATE_TEST_SUITE_P(Profiles, DetachTransportTest, ::testing::Values("xp-sp2", "win98se", "winme"),
                         qmtest::TextCaseName());

// The HID reports' road (NT 5 and later), on a clock slow enough for the toolkit's HID reader.
class DetachHidTest : public zyktest::ToolkitMachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override { return qmtest::hidExchangeMachine(); }
};

// The detach as HID reports: the command packet, then one data report with its three values.
TEST_F(DetachHidTest, DetachThroughTheHidInterface) {
    namespace proto = zyk::protocol;
    current().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
    qmtest::BusHidDrive hid(current(), "hidstick", "00112233445566AA");
    ASSERT_TRUE(hid.ok());
    qmsim::DriveBus& bus = current().server()->service().bus();
    ChangeCounter changes(bus, "hidstick");
    HANDLE h = CreateFileA(hid.path().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    qmsim::HidReport command{};
    // The packet's field positions count from the payload, not from the start of the report, so
    // they are all applied to this pointer.
    uint8_t* p = command.data() + proto::HID_PAYLOAD_OFFSET;
    const uint16_t code = 0x0048;
    const uint32_t length = 12;
    // Low byte first: 0x48, then 0x00.
    p[proto::HID_PACKET_CODE] = uint8_t(code);
    p[proto::HID_PACKET_CODE + 1] = uint8_t(code >> 8);
    // The length is that of the data to follow, three values of 4 bytes. It must agree with the
    // size of the values array below. Copying bytes avoids an unaligned write.
    std::memcpy(p + proto::HID_PACKET_LENGTH, &length, 4);
    uint32_t count = proto::hidReportCount(length);
    std::memcpy(p + proto::HID_PACKET_REPORT_COUNT, &count, 4);
    std::memcpy(p + proto::HID_PACKET_GUARD, proto::VENDOR_GUARD, proto::VENDOR_GUARD_SIZE);
    p[proto::HID_PACKET_DIRECTION] = 0;
    qmsim::HidReport data{};
    const uint32_t values[3] = {40, 40000, 0};
    std::memcpy(data.data() + proto::HID_PAYLOAD_OFFSET, values, sizeof(values));
    DWORD n = 0;
    // The order matters: the command packet announces the 12 bytes, and the next report is taken
    // as those bytes.
    ASSERT_TRUE(WriteFile(h, command.data(), DWORD(command.size()), &n, nullptr)) << GetLastError();
    ASSERT_TRUE(WriteFile(h, data.data(), DWORD(data.size()), &n, nullptr)) << GetLastError();
    ASSERT_TRUE(changes.waitFor(1, 1)) << "the drive did not leave and come back";
    bool plugged = false;
    for (const auto& d : bus.drives())
        plugged = plugged || (d.name == "hidstick" && d.plugged);
    EXPECT_TRUE(plugged);
    // The drive is plugged in again by now, yet the old handle stays dead. A caller must open the
    // path anew after a detach.
    EXPECT_FALSE(WriteFile(h, command.data(), DWORD(command.size()), &n, nullptr))
        << "a handle of the plug before the detach";
    CloseHandle(h);
}

} // namespace
