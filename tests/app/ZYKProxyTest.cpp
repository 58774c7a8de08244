// The proxy of one drive over a temporary machine: its serial, its removable drive letter, the
// zone's state, and the two kinds of logout.
#include "MonitorTestSupport.h"

#include "ZYKImpl.h"

#include <cstdio>

namespace {

using montest::DeviceWatcher;

// Sixteen characters; the makeDrive() and testDriveProfile() calls here put it on the simulated
// drive, so the toolkit and the proxy must report the same text.
constexpr const char* kSerial = "PRXY000000000001";

class CZYKProxyTest : public montest::MonitorMachineTest {};

// Searches for a part of a line, so a prefix or a line end around the expected text does not
// matter.
bool captured(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST_F(CZYKProxyTest, DetachedProxyAnswersNothingAndLogsTheSerialFailure) {
    CZYKProxy proxy;
    qmplat::startDebugCapture();
    // The capture brackets this one call, so a line written by the later calls on the detached
    // proxy cannot satisfy the check.
    CString serial = proxy.GetSerialNumber();
    std::vector<std::string> lines = qmplat::takeDebugCapture();
    qmplat::stopDebugCapture();
    EXPECT_TRUE(serial.IsEmpty());
    EXPECT_TRUE(captured(lines, "ERROR CZYKProxy::GetSerialNumber- Fail")) << ::testing::PrintToString(lines);
    EXPECT_EQ(proxy.GetDriveLetter(), 0);
    EXPECT_FALSE(proxy.IsLoggedIn());
    EXPECT_FALSE(proxy.Logout(false));
    EXPECT_FALSE(proxy.Logout(true));
    // Attaching null is allowed and leaves the proxy detached: GetCZYK() still gives a handle,
    // whose impl() is null.
    proxy.Attach(nullptr);
    EXPECT_EQ(proxy.GetCZYK().impl(), nullptr);
}

TEST_F(CZYKProxyTest, ConnectedDriveGivesItsSerialLetterAndZoneState) {
    makeDrive("d", kSerial, true);
    DeviceWatcher watcher;
    char letter = plug("d");
    ASSERT_NE(letter, 0);
    zyk::CZYK* device = watcher.waitConnected(kSerial);
    ASSERT_NE(device, nullptr);

    CZYKProxy proxy;
    proxy.Attach(device);
    EXPECT_TRUE(proxy.GetCZYK() == *device);
    EXPECT_STREQ(proxy.GetSerialNumber(), kSerial);
    EXPECT_EQ(proxy.GetDriveLetter(), letter);
    EXPECT_FALSE(proxy.IsLoggedIn());

    login(device);
    EXPECT_TRUE(proxy.IsLoggedIn());
    // The letter is not compared with the one from before the login; the test only asks that the
    // open zone has one.
    EXPECT_NE(proxy.GetDriveLetter(), 0);
    EXPECT_TRUE(proxy.Logout(true));
    EXPECT_FALSE(proxy.IsLoggedIn());
    EXPECT_EQ(side("d"), "public");
}

// Only a removable disk counts: a descriptor naming just the drive's CD-ROM letter has none.
TEST_F(CZYKProxyTest, DriveLetterSkipsTheCdRomUnit) {
    qmsim::DriveProfile profile = qmtest::testDriveProfile(kSerial);
    profile.hid = false;
    qmtest::makeDrive(machine(), "cd", profile);
    std::vector<qmsim::BusUnit> units = qmtest::plugDrive("cd");
    // With hid off the drive must show exactly two units, which the loop below sorts into the
    // CD-ROM letter and the other one.
    ASSERT_EQ(units.size(), 2u);
    char removable = 0, cdrom = 0;
    for (const qmsim::BusUnit& u : units)
        (u.kind == qmsim::UnitKind::CdRom ? cdrom : removable) = u.letter;
    ASSERT_NE(removable, 0);
    ASSERT_NE(cdrom, 0);

    struct Case {
        unsigned int mask;
        char expected;
    };
    // Bit 0 stands for A, so a CD-ROM at E gives 1 << 4 = 0x10, a disk at F gives 0x20, and both
    // together 0x30.
    const unsigned int cdBit = 1u << (cdrom - 'A'), removableBit = 1u << (removable - 'A');
    for (const Case& c : {Case{cdBit, 0}, Case{cdBit | removableBit, removable},
                          Case{removableBit, removable}, Case{1u << ('Y' - 'A'), 0}}) {
        SCOPED_TRACE(c.mask);
        // The helper gets the removable letter in each case, and the mask is then replaced by the
        // case's own, so the expected answer changes with the mask alone.
        zyk::CDeviceParams params = zyktest::removableParams(kSerial, zyk::CVersion("4.30"), removable);
        params.m_nDriveMask = c.mask;
        zyk::CZYKImpl impl(params);
        zyk::CZYK device;
        device.attach(&impl);
        CZYKProxy proxy;
        proxy.Attach(&device);
        EXPECT_EQ(proxy.GetDriveLetter(), c.expected);
        // The device and its impl are locals of this pass, so the proxy is detached while both
        // still exist.
        proxy.Attach(nullptr);
    }
}

// A normal logout has the toolkit lock the volumes, which an open file prevents; a forced one
// switches anyway.
TEST_F(CZYKProxyTest, NormalLogoutLocksTheVolumesForcedLogoutDoesNot) {
    makeDrive("d", kSerial, true);
    DeviceWatcher watcher;
    ASSERT_NE(plug("d"), 0);
    zyk::CZYK* device = watcher.waitConnected(kSerial);
    login(device);
    CZYKProxy proxy;
    proxy.Attach(device);
    // Read after the login, so the file below is created on the letter that the proxy reports
    // while the zone is open.
    char letter = proxy.GetDriveLetter();
    ASSERT_NE(letter, 0);

    char path[32];
    std::snprintf(path, sizeof(path), "%c:\\open.txt", letter);
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(proxy.Logout(false));
    EXPECT_TRUE(proxy.IsLoggedIn());
    EXPECT_EQ(side("d"), "private");
    EXPECT_TRUE(proxy.Logout(true));
    EXPECT_FALSE(proxy.IsLoggedIn());
    // Closed only now: had the file been closed before the forced logout, a logout that locks the
    // volumes would have passed as well.
    CloseHandle(file);
}

} // namespace
