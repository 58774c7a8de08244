// Drive letters, drive types and device paths over the machine's drive bus.
#include "DriveFixture.h"
#include "qmplatform/service.h"
#include "win32.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <string>

namespace {

// Win32 drive and file calls are made against a simulated bus while drives are plugged, unplugged
// and re-enumerated, and their answers and error codes are compared with what the bus holds. A
// drive made with the default test profile takes two letters, a removable unit and a CD unit on
// the next one. The derived fixtures change the machine's options to run the same helpers without
// administrator rights or on another Windows profile. The last two tests ask the same questions
// repeatedly, to show that remembered answers do not outlive a change of the bus, the user's
// rights or the service.
class DrivesTest : public qmtest::MachineTest {
protected:
    std::string driveStrings() {
        char buffer[256];
        // The count leaves out the list's final null but includes the one after each root, so C:
        // alone gives 4. Even 26 letters need just 26 * 4 + 1 = 105 bytes.
        DWORD n = GetLogicalDriveStringsA(sizeof(buffer), buffer);
        EXPECT_GT(n, 0u);
        return std::string(buffer, n);
    }
    // Shares reading and writing, so several handles can be open on one device. The caller closes
    // the handle; on failure the reason is in GetLastError.
    HANDLE openDevice(const char* path) {
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
};

TEST_F(DrivesTest, LettersAndTypesFollowTheBus) {
    // The length is given because the text holds nulls, at which a plain string constructor would
    // stop.
    EXPECT_EQ(driveStrings(), std::string("C:\\\0", 4));
    EXPECT_EQ(GetLogicalDrives(), 1u << 2);
    qmtest::makeDrive(machine(), "stick", qmtest::testDriveProfile("0123456789ABCDEF"));
    ASSERT_EQ(qmtest::plugDrive("stick", 'E').size(), 2u);
    EXPECT_EQ(driveStrings(), std::string("C:\\\0E:\\\0F:\\\0", 12));

    // Case and a missing backslash make no difference to a letter's type. A free letter and an
    // empty root have no root directory, while a device path or a two-letter name is unknown.
    struct Row {
        const char* root;
        UINT type;
    } rows[] = {{"C:\\", DRIVE_FIXED},        {"e:\\", DRIVE_REMOVABLE},   {"E:", DRIVE_REMOVABLE},
                {"F:\\", DRIVE_CDROM},        {"G:\\", DRIVE_NO_ROOT_DIR}, {"", DRIVE_NO_ROOT_DIR},
                {"\\\\.\\E:", DRIVE_UNKNOWN}, {"EE:\\", DRIVE_UNKNOWN}};
    for (const auto& r : rows)
        EXPECT_EQ(GetDriveTypeA(r.root), r.type) << r.root;

    ASSERT_EQ(qmtest::unplugDrive("stick"), 0u);
    EXPECT_EQ(GetDriveTypeA("E:\\"), (UINT)DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(driveStrings(), std::string("C:\\\0", 4));
}

TEST_F(DrivesTest, DriveStringsAnswerTheSizeNeededWhenTooSmall) {
    qmtest::makeDrive(machine(), "stick", qmtest::testDriveProfile("0123456789ABCDEF", 0));
    qmtest::plugDrive("stick");
    char small[8];
    std::memset(small, 'x', sizeof(small));
    // Two roots take 2 * 4 = 8 bytes and the final null one more. A short buffer is answered with
    // 9, the size needed, but a buffer that fits with 8, the length without that null.
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof(small), small), 9u);
    EXPECT_EQ(small[0], 'x') << "nothing written";
    char exact[9];
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof(exact), exact), 8u);
    EXPECT_EQ(std::string(exact, 9), std::string("C:\\\0D:\\\0\0", 9));
}

TEST_F(DrivesTest, DeviceHandleDiesWithItsUnit) {
    qmtest::makeDrive(machine(), "stick", qmtest::testDriveProfile("0123456789ABCDEF"));
    qmtest::plugDrive("stick");
    // No letter was asked for, so the drive took D:, the first one free after C:.
    HANDLE h = openDevice("\\\\.\\D:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FlushFileBuffers(h));
    ASSERT_EQ(qmtest::unplugDrive("stick"), 0u);
    // A marker value, so the error read below must have been set by the failing call.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEV_NOT_EXIST);
    // Back on the same letter: the old handle still names the plug that left.
    qmtest::plugDrive("stick");
    EXPECT_FALSE(FlushFileBuffers(h));
    HANDLE fresh = openDevice("\\\\.\\D:");
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FlushFileBuffers(fresh));
    // A handle whose drive has left can still be closed.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(CloseHandle(fresh));
}

TEST_F(DrivesTest, DevicePathErrors) {
    // A missing folder and a missing file in an existing folder give different errors, and an
    // unused device letter counts as a missing file.
    struct Row {
        const char* path;
        DWORD error;
    } rows[] = {{"\\\\.\\Q:", ERROR_FILE_NOT_FOUND},
                {"\\\\.\\", ERROR_FILE_NOT_FOUND},
                {"C:\\nodir\\file.txt", ERROR_PATH_NOT_FOUND},
                {"C:\\file.txt", ERROR_FILE_NOT_FOUND},
                {"", ERROR_PATH_NOT_FOUND}};
    for (const auto& r : rows) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(openDevice(r.path), INVALID_HANDLE_VALUE) << r.path;
        EXPECT_EQ(GetLastError(), r.error) << r.path;
    }
    SetLastError(0xdeadbeef);
    // Written out because openDevice asks for OPEN_EXISTING. C: is there, yet a device path cannot
    // be opened with CREATE_ALWAYS.
    EXPECT_EQ(CreateFileA("\\\\.\\C:", GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

class DrivesUserTest : public DrivesTest {
protected:
    // The machine starts without administrator rights; the test grants them later through the
    // profile.
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.administrator = false;
        return o;
    }
};

TEST_F(DrivesUserTest, OnlyAnAdministratorOpensDevicePaths) {
    qmtest::makeDrive(machine(), "stick", qmtest::testDriveProfile("0123456789ABCDEF"));
    qmtest::plugDrive("stick");
    // The fixed disk, the removable unit and the CD unit are refused alike.
    for (const char* path : {"\\\\.\\C:", "\\\\.\\D:", "\\\\.\\E:"}) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(openDevice(path), INVALID_HANDLE_VALUE) << path;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << path;
    }
    // The next open sees the new right without a restart of the service.
    machine().editProfile([](qmsim::Profile& p) { p.administrator = true; });
    HANDLE h = openDevice("\\\\.\\C:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

class Drives98Test : public DrivesTest {
protected:
    qmtest::MachineOptions machineOptions() const override {
        qmtest::MachineOptions o;
        o.profile = "win98";
        // Rights are withheld here too, so the opens that succeed show that they are not asked
        // for.
        o.administrator = false;
        return o;
    }
};

TEST_F(Drives98Test, TheStorageDriversSymbolicNameOpensTheDrive) {
    qmtest::makeDrive(machine(), "stick", qmtest::testDriveProfile("0123456789ABCDEF"));
    qmtest::plugDrive("stick");
    // The name is built from the serial, so it does not depend on the letter the drive was given.
    std::string path = "\\\\.\\" + qmsim::DriveBus::symbolicName("0123456789ABCDEF");
    HANDLE h = openDevice(path.c_str());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FlushFileBuffers(h));
    HANDLE byLetter = openDevice("\\\\.\\D:");
    EXPECT_NE(byLetter, INVALID_HANDLE_VALUE) << "Windows 98 has no administrator check";
    CloseHandle(byLetter);
    // Both ways in end with the plug: the open handle stops working and the name no longer opens.
    qmtest::unplugDrive("stick");
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(openDevice(path.c_str()), INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(DrivesTest, OpeningTheCdDoorReenumeratesTheDrive) {
    qmtest::makeDrive(machine(), "stick", qmtest::testDriveProfile("0123456789ABCDEF"));
    qmtest::plugDrive("stick", 'E');
    // Held across the door command as a witness: its flush fails once the drive has left, even if
    // the drive is soon back on the same letter.
    HANDLE before = openDevice("\\\\.\\E:");
    ASSERT_NE(before, INVALID_HANDLE_VALUE);

    MCI_OPEN_PARMSA open = {};
    open.lpstrDeviceType = "CDAudio";
    open.lpstrElementName = "E:\\";
    EXPECT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, (DWORD_PTR)&open),
              (MCIERROR)MCIERR_INVALID_DEVICE_NAME)
        << "E: is the removable unit";
    open.lpstrElementName = "F:\\";
    ASSERT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, (DWORD_PTR)&open), 0u);
    MCI_SET_PARMS set = {};
    EXPECT_EQ(mciSendCommandA(open.wDeviceID, MCI_SET, MCI_SET_DOOR_OPEN, (DWORD_PTR)&set), 0u);
    EXPECT_EQ(mciSendCommandA(open.wDeviceID, MCI_CLOSE, 0, 0), 0u);
    // The first close used up the device id, so a second one is refused.
    EXPECT_EQ(mciSendCommandA(open.wDeviceID, MCI_CLOSE, 0, 0), (MCIERROR)MCIERR_INVALID_DEVICE_ID);

    EXPECT_FALSE(FlushFileBuffers(before)) << "the drive left";
    // It comes back after its re-attach time (machine time: milliseconds here).
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         GetDriveTypeA("F:\\") != DRIVE_CDROM && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The wait above ends when the CD unit is back or after thirty seconds; these checks then show
    // that both units returned to their old letters.
    EXPECT_EQ(GetDriveTypeA("E:\\"), (UINT)DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeA("F:\\"), (UINT)DRIVE_CDROM);
    CloseHandle(before);

    // The element is still F:\, which opened before, so the refusal comes from the device type.
    open.lpstrDeviceType = "waveaudio";
    EXPECT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, (DWORD_PTR)&open),
              (MCIERROR)MCIERR_INVALID_DEVICE_NAME);
}

// Drive types and device opens are asked once and kept while the bus stays as it was: every
// change that could make them wrong must be seen by the next call.
TEST_F(DrivesTest, KeptAnswersFollowEveryChangeOfTheBus) {
    qmtest::makeDrive(machine(), "stick", qmtest::testDriveProfile("0123456789ABCDEF"));
    qmtest::plugDrive("stick", 'E');
    // Each check is made twice: the second is answered from what the first learnt.
    auto expectOpen = [&](const char* path, const char* when) {
        for (int round = 0; round < 2; ++round) {
            HANDLE h = openDevice(path);
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << " " << when;
            // A successful open is not enough: a handle made from a stale answer would name the
            // plug that left, and its flush would fail.
            EXPECT_TRUE(FlushFileBuffers(h))
                << path << " " << when << ": the handle reaches the present plug";
            CloseHandle(h);
        }
    };
    auto expectType = [&](const char* root, UINT type, const char* when) {
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(GetDriveTypeA(root), type) << root << " " << when;
    };
    // Sets the marker first, so an error left over from an earlier call cannot pass for the
    // expected one.
    auto expectRefused = [&](const char* path, DWORD error, const char* when) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(openDevice(path), INVALID_HANDLE_VALUE) << path << " " << when;
        EXPECT_EQ(GetLastError(), error) << path << " " << when;
    };
    expectType("E:\\", DRIVE_REMOVABLE, "at first");
    expectOpen("\\\\.\\E:", "at first");

    // The drive moves from E: to G:, so the old letter must lose its kept answer and the new one
    // must gain its own.
    ASSERT_EQ(qmtest::unplugDrive("stick"), 0u);
    qmtest::plugDrive("stick", 'G');
    expectType("E:\\", DRIVE_NO_ROOT_DIR, "after the letter changed");
    expectRefused("\\\\.\\E:", ERROR_FILE_NOT_FOUND, "after the letter changed");
    expectType("G:\\", DRIVE_REMOVABLE, "after the letter changed");
    expectOpen("\\\\.\\G:", "after the letter changed");

    // The request carries the drive's name, and zero means the service carried it out.
    qmsim::proto::Writer w;
    w.str("stick");
    ASSERT_EQ(
        qmplat::callMachineService(qmsim::proto::Family::Bus, qmsim::proto::kBusReenumerate, w, nullptr), 0u);
    // The letter is the same as before, so a kept answer would look right; the flush inside the
    // check tells the new plug from the old.
    expectOpen("\\\\.\\G:", "after a re-enumeration (a new plug)");

    // This changes the user's rights and not the drive, yet the kept open of G: must end as well.
    machine().editProfile([](qmsim::Profile& p) { p.administrator = false; });
    expectRefused("\\\\.\\G:", ERROR_ACCESS_DENIED, "once the user is no administrator");
}

// A thread's kept answers end with the service that gave them, even when that thread has not
// spoken to the service since: the next service may have the drive elsewhere.
TEST_F(DrivesTest, KeptAnswersEndWithTheirService) {
    qmtest::makeDrive(machine(), "stick", qmtest::testDriveProfile("0123456789ABCDEF"));
    qmtest::plugDrive("stick", 'E');
    // Two signals fix the order: the thread learns its answers, the test restarts the service and
    // moves the drive, then the thread asks again.
    std::promise<void> learnt, moved;
    std::future<void> movedSeen = moved.get_future();
    UINT typeAfter = 0;
    HANDLE openAfter = nullptr;
    std::thread other([&] {
        EXPECT_EQ(GetDriveTypeA("E:\\"), (UINT)DRIVE_REMOVABLE);
        HANDLE h = openDevice("\\\\.\\E:");
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        learnt.set_value();
        // The thread makes no call while it waits, so nothing tells it of the restart before its
        // next question.
        movedSeen.wait();
        // Stored here and checked after the join, which makes the values visible to the test's
        // thread.
        typeAfter = GetDriveTypeA("E:\\");
        openAfter = openDevice("\\\\.\\E:");
    });
    learnt.get_future().wait();
    // Restarted before the drive moves, so the move happens under a service the waiting thread has
    // not spoken to.
    machine().restartService();
    ASSERT_EQ(qmtest::unplugDrive("stick"), 0u);
    qmtest::plugDrive("stick", 'G');
    moved.set_value();
    other.join();
    EXPECT_EQ(typeAfter, (UINT)DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(openAfter, INVALID_HANDLE_VALUE);
    if (openAfter != INVALID_HANDLE_VALUE)
        CloseHandle(openAfter);
}

} // namespace
