// A detach and return as the machine's windows see it, and the eject of a drive's device node
// through the machine service (the configuration manager's side of the platform).
#include "DriveFixture.h"
#include "MachineFixture.h"
#include "WindowTestSupport.h"
#include "platform/devices/BusClient.h"
#include "sim/drive/DriveStore.h"
#include "sim/machine/FatVolume.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

using qmtest::WindowThread;

// One test logs device-change broadcasts on a window while a drive is plugged, detached and
// brought back, then compares the log with the expected order. The other asks for the eject of a
// device node while a file is open, while the volume is locked and when neither holds it, and
// reads the outcome from the bus. Requests go through the platform's calls, while the bus entries
// are read straight from the machine's own server. A drive has to be made before it is plugged,
// and its node is looked up once it is plugged.
constexpr auto kPatience = std::chrono::seconds(30);
const GUID kHidGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

class DriveDetachServiceTest : public qmtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // Edited before a test body runs, so the setting already holds when the first drive is
        // plugged.
        machine().editProfile([](qmsim::Profile& p) { p.installChurn = false; });
    }
    qmsim::DriveBus& bus() { return machine().server()->service().bus(); }
    // The image is formatted with the sector count of the profile that made the drive, so the
    // volume fits it, and before the plug, so a file can be created on the letter. A failed
    // assertion leaves this helper, not the test that called it.
    void makeFormattedDrive(const std::string& name, const std::string& serial) {
        qmsim::DriveProfile p = qmtest::testDriveProfile(serial);
        qmtest::makeDrive(machine(), name, p);
        std::string error;
        auto folder = (machine().folder().drivesDir() / name).string();
        ASSERT_TRUE(
            qmsim::formatPublicZone(qmsim::joinPath(folder, qmsim::IMAGE_FILE), p.totalSectors(), error))
            << error;
    }
    // Finds the node by looking for the serial inside its instance id and takes the first match,
    // so serials in one test must differ. Empty when no node matches.
    std::string nodeOf(const std::string& serial) {
        std::vector<qmplat::BusDeviceNode> nodes;
        EXPECT_TRUE(qmplat::queryDeviceNodes(&nodes)) << GetLastError();
        for (const auto& n : nodes)
            if (n.instanceId.find(serial) != std::string::npos)
                return n.instanceId;
        return {};
    }
    // Returns a copy taken at the time of the call, so it is asked again after each eject. An
    // unknown name gives a default entry.
    qmsim::BusDrive entry(const std::string& name) {
        for (const auto& d : bus().drives())
            if (d.name == name)
                return d;
        return {};
    }
};

// Leaving: each volume's removal, then the HID interface's; coming back: the HID interface,
// then each volume; every change is on the bus when its broadcast is handled.
TEST_F(DriveDetachServiceTest, ReturnAnnouncesTheHidInterfaceFirstAndLeavingAnnouncesItLast) {
    // Guards the log shared by the handler and the test. These three are declared before the
    // window thread, so they are destroyed after it.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> seen;
    WindowThread poll([&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg != WM_DEVICECHANGE)
            return std::nullopt;
        auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        std::string what = wParam == DBT_DEVICEARRIVAL ? "+" : "-";
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            what += "hid";
        } else {
            auto* v = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam);
            char root[] = "A:\\";
            // Bit 0 stands for A:, so a mask of 0x40 (bit 6) gives 'A' + 6 = 'G'.
            for (int i = 0; i < 26; ++i)
                if (v->dbcv_unitmask & (1u << i))
                    root[0] = static_cast<char>('A' + i);
            what += root[0];
            // Asked inside the handler, so it shows the bus at the moment of the broadcast. A
            // mismatch changes the logged text and so fails the comparison of the whole list.
            bool present = GetDriveTypeA(root) != DRIVE_NO_ROOT_DIR;
            if (present != (wParam == DBT_DEVICEARRIVAL))
                what += "(wrong state)";
        }
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(what);
        changed.notify_all();
        return TRUE;
    });
    // Interface broadcasts reach a window that registered for their class, while volume broadcasts
    // need no registration. Without this the log would hold no "hid" entries.
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kHidGuid;
    ASSERT_TRUE(RegisterDeviceNotificationA(poll.hwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));

    qmtest::makeDrive(machine(), "stick", qmtest::testDriveProfile("0123456789ABCDEF"));
    ASSERT_EQ(qmtest::plugDrive("stick", 'G').size(), 2u);
    {
        std::lock_guard<std::mutex> g(lock);
        // A plug announces the volumes before the HID interface, unlike the return after a detach
        // below. The log is read without a wait, so the broadcasts must have been handled by the
        // time plugDrive returns.
        std::vector<std::string> plugged = {"+G", "+H", "+hid"};
        EXPECT_EQ(seen, plugged);
        seen.clear();
    }
    std::string error;
    ASSERT_EQ(bus().scheduleDetach("stick", 40, false, &error), 0u) << error;
    std::unique_lock<std::mutex> lk(lock);
    // Six entries are three for leaving and three for coming back. The wait lets go of the lock so
    // the handler can append, and holds it again for the comparison.
    ASSERT_TRUE(changed.wait_for(lk, kPatience, [&] { return seen.size() >= 6; }));
    std::vector<std::string> expected = {"-G", "-H", "-hid", "+hid", "+G", "+H"};
    EXPECT_EQ(seen, expected);
}

TEST_F(DriveDetachServiceTest, EjectIsVetoedWhileAFileIsOpenOrTheVolumeLockedElseTheDriveLeaves) {
    makeFormattedDrive("stick", "0123456789ABCDEF");
    makeFormattedDrive("other", "FEDCBA9876543210");
    ASSERT_FALSE(qmtest::plugDrive("stick", 'E').empty());
    ASSERT_FALSE(qmtest::plugDrive("other", 'G').empty());
    // Kept as a string, so it can still be used after the drive has left.
    const std::string node = nodeOf("0123456789ABCDEF");
    ASSERT_FALSE(node.empty());

    // A value the call is not expected to give, so the 5 below must have been written by the
    // eject.
    DWORD veto = 99;
    std::string vetoName;
    HANDLE file =
        CreateFileA("E:\\held.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(qmplat::requestNodeEject(node, &veto, &vetoName), 0x17u) << "CR_REMOVE_VETOED";
    EXPECT_EQ(veto, 5u) << "PNP_VetoOutstandingOpen";
    EXPECT_EQ(vetoName, "E:");
    EXPECT_TRUE(entry("stick").plugged);
    // The volume lock below needs the volume free of open files.
    CloseHandle(file);

    HANDLE volume = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
        << GetLastError();
    veto = 99;
    EXPECT_EQ(qmplat::requestNodeEject(node, &veto, &vetoName), 0x17u);
    EXPECT_EQ(veto, 5u);
    // Closing the handle also gives up the lock, which leaves nothing to veto the next eject.
    CloseHandle(volume);

    EXPECT_EQ(qmplat::requestNodeEject(node, &veto, &vetoName), 0u) << "CR_SUCCESS";
    EXPECT_FALSE(entry("stick").plugged);
    EXPECT_EQ(entry("stick").away, qmsim::DriveAway::Ejected);
    EXPECT_TRUE(entry("other").plugged) << "only the node's drive goes";
    EXPECT_EQ(GetDriveTypeA("E:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(qmplat::requestNodeEject(node, nullptr, nullptr), 0x0Du) << "CR_NO_SUCH_DEVNODE once gone";

    // The hub is no drive: its eject is refused.
    std::vector<qmplat::BusDeviceNode> nodes;
    // Asked again after the eject: the hub still comes first in the list.
    ASSERT_TRUE(qmplat::queryDeviceNodes(&nodes));
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes[0].description, "USB Root Hub");
    EXPECT_EQ(qmplat::requestNodeEject(nodes[0].instanceId, nullptr, nullptr), 0x17u);

    // Plugging the drive again clears the ejected state.
    ASSERT_FALSE(qmtest::plugDrive("stick", 'E').empty());
    EXPECT_EQ(entry("stick").away, qmsim::DriveAway::None);
}

} // namespace
