// Device paths, drive letters, registry markers and USB instance ids over plugged drives.
#include "DeviceParams.h"
#include "DevicePath.h"
#include "DriveHelper.h"
#include "RegistryHandler.h"
#include "ToolkitMachine.h"
#include "win32.h"

#include <gtest/gtest.h>

namespace {

using zyk::CDeviceParams;

// Base of the path, registry and instance id tests. Its helper plugs into current() rather than a
// fixed machine, so derived tests can choose another Windows profile or switch machines midway and
// still use it.
class DevicePathTest : public zyktest::ToolkitMachineTest {
protected:
    // A descriptor of the drive plugged with its removable unit on `letter`.
    CDeviceParams plugged(const std::string& name, const std::string& serial, char letter) {
        qmtest::makeDrive(current(), name, qmtest::testDriveProfile(serial));
        auto units = qmtest::plugDrive(name, letter);
        CDeviceParams p;
        p.setSerialNumber(serial.c_str());
        p.setVendorString("Q-Trn");
        p.setProductString("Pocketron");
        // Every unit of the drive adds its letter, so a removable unit on E and a CD-ROM unit on F
        // give 0x10 | 0x20 = 0x30.
        for (const auto& u : units)
            p.m_nDriveMask |= 1u << (u.letter - 'A');
        return p;
    }
    // A failure is turned into text such as "status 103", so one table can hold expected paths and
    // expected errors side by side.
    static std::string pathOf(int mode, const CDeviceParams& p, int index) {
        char buffer[256] = {};
        ZYKStatus s =
            zyk::CPlatformFactory::Instance()->getDevicePath(mode)->getPath(p, buffer, sizeof(buffer), index);
        return s == ZYK_OK ? std::string(buffer) : "status " + std::to_string(s);
    }
};

TEST_F(DevicePathTest, RemovableAndCdRomLetters) {
    CDeviceParams p = plugged("stick", "0123456789ABCDEF", 'E');
    ASSERT_EQ(p.m_nDriveMask, (1u << 4) | (1u << 5));
    // Modes 6 and 2 choose the unit by type and ignore the index: mode 6 with index 5 still gives
    // E, although bit 5 is F. In mode 0 the index is the letter's bit number, so 5 gives F and 4
    // gives E, while 7 would be H, which this drive lacks, and fails with 103. An index of -1
    // there gives E.
    struct Row {
        int mode, index;
        const char* path;
    } rows[] = {{6, -1, "\\\\.\\E:"}, {6, 5, "\\\\.\\E:"}, {6, 0, "\\\\.\\E:"},
                {2, -1, "\\\\.\\F:"}, {2, 4, "\\\\.\\F:"}, {0, -1, "\\\\.\\E:"},
                {0, 5, "\\\\.\\F:"},  {0, 4, "\\\\.\\E:"}, {0, 7, "status 103"}};
    for (const auto& r : rows)
        EXPECT_EQ(pathOf(r.mode, p, r.index), r.path) << "mode " << r.mode << " index " << r.index;

    // \\.\E: has six characters and needs a seventh byte for the terminator, so this buffer is
    // exactly one byte short.
    char tiny[6];
    EXPECT_EQ(zyk::CPlatformFactory::Instance()->getDevicePath(6)->getPath(p, tiny, sizeof(tiny), -1),
              ZYK_BUFFER_TOO_SMALL);
    CDeviceParams none;
    EXPECT_EQ(pathOf(6, none, -1), "status 103");

    // Both the device form and the root form of a path are understood. A fixed disk, an empty
    // string and a null pointer all give 0.
    EXPECT_EQ(zyk::deviceTypeOfPath("\\\\.\\E:"), 6);
    EXPECT_EQ(zyk::deviceTypeOfPath("F:\\"), 2);
    EXPECT_EQ(zyk::deviceTypeOfPath("C:\\"), 0);
    EXPECT_EQ(zyk::deviceTypeOfPath(""), 0);
    EXPECT_EQ(zyk::deviceTypeOfPath(nullptr), 0);
    EXPECT_EQ(zyk::CDeviceDriveLetter(p).letter(), 'E');
    // A descriptor without letters gives the number 0, not the character '0'.
    EXPECT_EQ(zyk::CDeviceDriveLetter(none).letter(), 0);
}

TEST_F(DevicePathTest, DescriptorCachesItsPaths) {
    CDeviceParams p = plugged("stick", "0123456789ABCDEF", 'E');
    // Z is not a letter of this drive, so getting it back can only mean that the stored path was
    // used.
    p.setPath("\\\\.\\Z:", 6, 2);
    EXPECT_STREQ(p.path(6, -1), "\\\\.\\Z:") << "a stored path is kept";
    EXPECT_STREQ(p.path(6, 2), "\\\\.\\Z:");
    // The stored index is 2, so asking for 3 does not match and the real path replaces Z. Index -1
    // above accepted the stored path whatever its index.
    EXPECT_STREQ(p.path(6, 3), "\\\\.\\E:") << "another index asks the provider again";
    EXPECT_EQ(p.m_paths.m_nCachedIndex, 3);
    EXPECT_STREQ(p.path(0, 5), "\\\\.\\F:");
    // A fresh request with -1 in mode 0 would give E; getting F shows that the path stored by the
    // call before was reused.
    EXPECT_STREQ(p.path(4, -1), "\\\\.\\F:") << "modes 0 and 4 share the slot";
    p.clearPaths();
    // Before the clearing this mode would have given F, so the letters are dropped along with the
    // paths. The answer is an empty string, not null.
    EXPECT_STREQ(p.path(2, -1), "") << "no letters: no path";
}

// Runs the inherited helpers on a Windows 98 machine, where a path is a symbolic device name
// instead of a drive letter.
class DevicePath98Test : public DevicePathTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.profile = "win98";
        return o;
    }
};

TEST_F(DevicePath98Test, SymbolicNameThroughTheConfigurationManager) {
    // A second drive is present so that the lookup has to pick the right device and cannot simply
    // take the first one it meets.
    CDeviceParams other = plugged("first", "AAAAAAAAAAAAAAAA", 'E');
    CDeviceParams p = plugged("second", "0123456789ABCDEF", 'H');
    std::string expected = "\\\\.\\" + qmsim::DriveBus::symbolicName("0123456789ABCDEF");
    EXPECT_EQ(pathOf(6, p, -1), expected);
    EXPECT_EQ(pathOf(2, p, -1), expected) << "the CD-ROM unit belongs to the same device";
    EXPECT_EQ(pathOf(6, other, -1), "\\\\.\\" + qmsim::DriveBus::symbolicName("AAAAAAAAAAAAAAAA"));
    char small[64];
    // The symbolic path with its terminator does not fit in 64 bytes, so callers on this platform
    // need a larger buffer than a letter path suggests.
    EXPECT_EQ(zyk::CPlatformFactory::Instance()->getDevicePath(6)->getPath(p, small, sizeof(small), -1),
              ZYK_BUFFER_TOO_SMALL);
    // The path opens the drive.
    HANDLE h = CreateFileA(expected.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    ASSERT_EQ(qmtest::unplugDrive("second"), 0u);
    // The descriptor still holds the bit for H, so the failure shows that the letter is looked up
    // anew on each request.
    EXPECT_EQ(pathOf(6, p, -1), "status 103") << "its letter is no longer assigned";
}

TEST_F(DevicePath98Test, ShortHardwareKeysAreSkipped) {
    CDeviceParams p = plugged("stick", "0123456789ABCDEF", 'E');
    // A foreign device on the same letter whose key is too short to hold both parts.
    HKEY key;
    // On Windows 9x this branch lists the devices present now, and the HardWareKey value names the
    // matching key below HKEY_LOCAL_MACHINE\Enum. Both halves are created so that the entry is
    // complete apart from its short name.
    ASSERT_EQ(RegCreateKeyA(HKEY_DYN_DATA, "Config Manager\\Enum\\A0000000", &key), ERROR_SUCCESS);
    const char shortKey[] = "ESDI\\SHORT";
    RegSetValueExA(key, "HardWareKey", 0, REG_SZ, reinterpret_cast<const BYTE*>(shortKey), sizeof(shortKey));
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Enum\\ESDI\\SHORT", &key), ERROR_SUCCESS);
    // The size 2 counts the letter and its terminator. With this value two devices claim E, and
    // the lookup has to pass over the short one to reach the real drive.
    RegSetValueExA(key, "CurrentDriveLetterAssignment", 0, REG_SZ, reinterpret_cast<const BYTE*>("E"), 2);
    RegCloseKey(key);
    EXPECT_EQ(pathOf(6, p, -1), "\\\\.\\" + qmsim::DriveBus::symbolicName("0123456789ABCDEF"));
}

class DevicePathMeTest : public DevicePathTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.profile = "winme";
        return o;
    }
};

TEST_F(DevicePathMeTest, NoPathProviderOnWindowsMe) {
    CDeviceParams p = plugged("stick", "0123456789ABCDEF", 'E');
    // The text is a marker: ZYK_OK is returned here without the buffer being written, so a caller
    // has to initialise it and cannot rely on the status alone.
    char buffer[16] = "unchanged";
    EXPECT_EQ(zyk::CPlatformFactory::Instance()->getDevicePath(6)->getPath(p, buffer, sizeof(buffer), -1),
              ZYK_OK);
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_STREQ(p.path(6, -1), "");
}

class RegistryMarkerTest : public DevicePathTest {};

TEST_F(RegistryMarkerTest, MachineKeysAndRemovalLeavingTheSerialKey) {
    CDeviceParams p;
    p.setSerialNumber("0123456789ABCDEF");
    p.setVendorString("Q-Trn");
    p.setProductString("Pocketron");
    p.m_nDeviceType = 6;
    // The copy differs only in device type, which is the last part of the key path. The two
    // markers are therefore sibling keys under one serial key.
    CDeviceParams cd(p);
    cd.m_nDeviceType = 2;
    EXPECT_EQ(zyk::CRegistryHandler::keyPath(p, "SOFTWARE\\"),
              "SOFTWARE\\Q-Trn\\Pocketron\\0123456789ABCDEF\\6");
    EXPECT_FALSE(zyk::CRegistryHandler::exists(p));
    ASSERT_TRUE(zyk::CRegistryHandler::create(p));
    ASSERT_TRUE(zyk::CRegistryHandler::create(cd));
    EXPECT_TRUE(zyk::CRegistryHandler::create(p)) << "an existing marker";
    HKEY key;
    // Reads the registry directly, so the check does not depend on the handler's own exists().
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q-Trn\\Pocketron\\0123456789ABCDEF\\6", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(zyk::CRegistryHandler::remove(p));
    EXPECT_FALSE(zyk::CRegistryHandler::exists(p));
    // Removing type 6 must not take its sibling of type 2 along.
    EXPECT_TRUE(zyk::CRegistryHandler::exists(cd));
    EXPECT_TRUE(zyk::CRegistryHandler::remove(cd));
    EXPECT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q-Trn\\Pocketron\\0123456789ABCDEF", 0, KEY_READ, &key),
        ERROR_SUCCESS)
        << "the serial key stays";
    RegCloseKey(key);
    // Removal reports whether a marker was there, so a second removal of the same one gives false.
    EXPECT_FALSE(zyk::CRegistryHandler::remove(p)) << "nothing left to remove";
}

TEST_F(RegistryMarkerTest, UserKeysWithoutAdministrator) {
    // The rights are taken away before the first marker is created, so the choice of registry root
    // is already made under the restricted account.
    current().editProfile([](qmsim::Profile& pr) { pr.administrator = false; });
    CDeviceParams p;
    p.setSerialNumber("0123456789ABCDEF");
    p.setVendorString("Q-Trn");
    p.setProductString("Pocketron");
    p.m_nDeviceType = 6;
    ASSERT_TRUE(zyk::CRegistryHandler::create(p));
    HKEY key;
    // Nothing may be left in the machine hive, not even the vendor key at the top of the path.
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q-Trn", 0, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Q-Trn\\Pocketron\\0123456789ABCDEF\\6", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // Looking up and removing must use the same per-user root as creating, or the marker could not
    // be found again.
    EXPECT_TRUE(zyk::CRegistryHandler::exists(p));
    EXPECT_TRUE(zyk::CRegistryHandler::remove(p));
    EXPECT_FALSE(zyk::CRegistryHandler::exists(p));
}

TEST_F(RegistryMarkerTest, TextsThatCannotBeOneKeyNameAreRefused) {
    // Each row spoils one text: empty, holding a backslash, a control character, or a dot name. A
    // backslash would split one name into several keys: vendor Q\Trn would become Trn below Q.
    struct Row {
        const char* vendor;
        const char* product;
        const char* serial;
    } rows[] = {{"", "Pocketron", "0123456789ABCDEF"},       {"Q-Trn", "Pocketron", ""},
                {"Q\\Trn", "Pocketron", "0123456789ABCDEF"}, {"Q-Trn", "..", "0123456789ABCDEF"},
                {".", "Pocketron", "0123456789ABCDEF"},      {"Q-Trn", "Pocketron", "0123456789\\..\\..\\"},
                {"Q-Trn", "Pocket\x01", "0123456789ABCDEF"}, {"Q-Trn", "", "0123456789ABCDEF"}};
    for (const auto& r : rows) {
        CDeviceParams p;
        p.setVendorString(r.vendor);
        p.setProductString(r.product);
        p.setSerialNumber(r.serial);
        EXPECT_FALSE(zyk::CRegistryHandler::create(p)) << r.vendor << "|" << r.product << "|" << r.serial;
        EXPECT_FALSE(zyk::CRegistryHandler::exists(p));
        EXPECT_FALSE(zyk::CRegistryHandler::remove(p));
        // An empty path is how a refused text shows up in keyPath, so a caller has to check for it
        // before opening a key.
        EXPECT_EQ(zyk::CRegistryHandler::keyPath(p, "SOFTWARE\\"), "");
    }
    HKEY key;
    // Several rows have a valid vendor and a bad product or serial, so this shows that no upper
    // part of the path was created before the refusal. The next check does the same for the split
    // name Q\Trn.
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q-Trn", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", 0, KEY_READ, &key), ERROR_SUCCESS);
}

class InstanceIdTest : public DevicePathTest {};

TEST_F(InstanceIdTest, FoundFromWhatThePlugWrote) {
    // The returned descriptor is not needed: the lookup starts from a drive root and uses what
    // plugging left on the machine.
    plugged("stick", "0123456789ABCDEF", 'E');
    // The id is the serial followed by &0, so it is not equal to the bare serial number.
    EXPECT_EQ(zyk::getUSBInstanceIdOfDrive("E:\\"), "0123456789ABCDEF&0");
    EXPECT_EQ(zyk::getUSBInstanceIdOfDrive("F:\\"), "") << "a CD-ROM volume has no removable-media prefix";
    EXPECT_EQ(zyk::getUSBInstanceIdOfDrive("C:\\"), "") << "a fixed disk";
    EXPECT_EQ(zyk::getUSBInstanceIdOfDrive("Q:\\"), "");
    // Letters without a drive and an empty root give an empty string, so callers test for
    // emptiness to see a failure.
    EXPECT_EQ(zyk::getUSBInstanceIdOfDrive(""), "");
    qmtest::unplugDrive("stick");
    EXPECT_EQ(zyk::getUSBInstanceIdOfDrive("E:\\"), "");
}

TEST_F(InstanceIdTest, EmptyOnWindows98SEAndMe) {
    for (const char* profile : {"win98se", "winme"}) {
        qmtest::MachineOptions o;
        o.profile = profile;
        // The switch has to come before the plug, since the drive is made on whichever machine is
        // current. Each profile therefore gets its own drive.
        switchMachine(o);
        plugged("stick", "0123456789ABCDEF", 'E');
        EXPECT_EQ(zyk::getUSBInstanceIdOfDrive("E:\\"), "") << profile;
    }
}

} // namespace
