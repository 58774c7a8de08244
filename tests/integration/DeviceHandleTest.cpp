// Device handles over plugged drives: CreateFileA, the Windows Me packing, the access helper,
// per-thread COM and the CD door.
#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "ToolkitMachine.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using zyk::CDeviceHandle;
using zyk::CDeviceParams;

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

class DeviceHandleTest : public zyktest::ToolkitMachineTest {
protected:
    // Makes the drive on the current machine and plugs it, so it must be called again after a
    // switch of machines. From E: on, the removable unit is E: and the CD is F:, giving mask 16 |
    // 32 = 48.
    CDeviceParams plugged(char letter = 'E') {
        qmtest::makeDrive(current(), "stick", qmtest::testDriveProfile("0123456789ABCDEF"));
        CDeviceParams p;
        p.setSerialNumber("0123456789ABCDEF");
        for (const auto& u : qmtest::plugDrive("stick", letter))
            p.m_nDriveMask |= 1u << (u.letter - 'A');
        return p;
    }
    // A flush needs a working device behind the handle, so it serves as a probe. On failure the
    // reason is left in GetLastError.
    static bool alive(HANDLE h) { return FlushFileBuffers(h) != FALSE; }
};

// Mode 0 lets the handle choose the path itself, and openedMode then tells which form was used. It
// is 0 as long as nothing was opened.
TEST_F(DeviceHandleTest, OpensByCreateFileAndResolvesModeZero) {
    CDeviceParams p = plugged('E');
    CDeviceHandle h(&p, true, kReadWrite, kShare);
    EXPECT_FALSE(h.isOpen());
    EXPECT_EQ(h.openedMode(), 0);
    HANDLE raw = h.open(0, -1);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(alive(raw));
    EXPECT_EQ(h.openedMode(), 6) << "the six-character volume path of a removable drive";
    // The requested mode is ignored while the handle is open. To change mode, a caller has to
    // close first.
    EXPECT_EQ(h.open(2, -1), raw) << "an open handle is returned unchanged";
    h.close();
    EXPECT_FALSE(h.isOpen());
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(raw)) << "closed by close()";

    CDeviceHandle cd(&p, true, kReadWrite, kShare);
    ASSERT_NE(cd.open(2, -1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(cd.openedMode(), 2);

    CDeviceParams letterOnly;
    // No drive mask here, only a path stored under 0. Its two characters settle the mode as 2.
    letterOnly.setPath("F:", 0, -1);
    CDeviceHandle byLetter(&letterOnly, true, kReadWrite, kShare);
    byLetter.open(0, -1);
    EXPECT_EQ(byLetter.openedMode(), 2) << "the two-character path of a CD drive's letter";

    // With neither mask nor path there is nothing to open, and the mode stays 0.
    CDeviceParams none;
    CDeviceHandle empty(&none, true, kReadWrite, kShare);
    EXPECT_EQ(empty.open(0, -1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(empty.openedMode(), 0);
}

TEST_F(DeviceHandleTest, CopiesNeverCloseTheHandleTheyShare) {
    CDeviceParams p = plugged();
    // Declared outside the block so that the value can still be probed once its owner is gone.
    HANDLE raw;
    {
        CDeviceHandle first(&p, true, kReadWrite, kShare);
        raw = first.open(6, -1);
        ASSERT_NE(raw, INVALID_HANDLE_VALUE);
        {
            // The copy shows the same handle and mode but does not own them: only the object that
            // opened the handle closes it. A copy must therefore not be used after that object.
            CDeviceHandle copy(first);
            EXPECT_EQ(copy.handle(), raw);
            EXPECT_EQ(copy.openedMode(), 6);
        }
        EXPECT_TRUE(alive(raw)) << "destroying the copy left it open";
        CDeviceHandle* clone = first.clone();
        ASSERT_TRUE(clone->isOpen());
        EXPECT_NE(clone->handle(), raw) << "a clone opens a handle of its own";
        // Saved before the delete, to show afterwards that the clone closed its own handle.
        HANDLE cloned = clone->handle();
        delete clone;
        EXPECT_FALSE(alive(cloned));
    }
    SetLastError(0);
    EXPECT_FALSE(alive(raw)) << "destroying the first handle closed it";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    CDeviceHandle closed(&p, false, kReadWrite, kShare);
    CDeviceHandle copyOfClosed(closed);
    // A copy of a closed handle can open one for itself. The original is not affected, which is
    // why its clone below is still closed.
    raw = copyOfClosed.open(6, -1);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    CDeviceHandle* cloneOfClosed = closed.clone();
    EXPECT_FALSE(cloneOfClosed->isOpen());
    delete cloneOfClosed;
}

TEST_F(DeviceHandleTest, AHandleOfAUnitThatLeftFails) {
    CDeviceParams p = plugged();
    CDeviceHandle h(&p, true, kReadWrite, kShare);
    ASSERT_NE(h.open(6, -1), INVALID_HANDLE_VALUE);
    ASSERT_EQ(qmtest::unplugDrive("stick"), 0u);
    EXPECT_TRUE(h.isOpen()) << "the handle stays until closed";
    SetLastError(0);
    EXPECT_FALSE(alive(h.handle()));
    // Not ERROR_INVALID_HANDLE, as after a close: the handle is still held, but its device has
    // left.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEV_NOT_EXIST);
}

TEST_F(DeviceHandleTest, WindowsMePacksTheScsiAddress) {
    switchMachine([] {
        qmtest::MachineOptions o;
        o.profile = "winme";
        return o;
    }());
    // The first three digits go to the high byte and the last three to the low one: "001002" gives
    // 1 * 256 + 2 = 0x0102, and in "255300" the 300 is cut to 44, giving 0xFF2C. Exactly six
    // digits are needed. Since "000000" opens as 0, failure is told by -1 and never by null.
    struct Row {
        const char* path;
        bool open;
        intptr_t value;
    } rows[] = {{"001002", true, 0x0102}, {"000000", true, 0},    {"255300", true, 0xFF00 + 300 % 256},
                {"00100", false, -1},     {"0010023", false, -1}, {"00a002", false, -1},
                {"\\\\.\\E:", false, -1}, {"", false, -1}};
    for (const auto& r : rows) {
        CDeviceParams p;
        p.setPath(r.path, 0, -1);
        CDeviceHandle h(&p, true, kReadWrite, kShare);
        HANDLE value = h.open(0, -1);
        EXPECT_EQ(h.isOpen(), r.open) << r.path;
        EXPECT_EQ(reinterpret_cast<intptr_t>(value), r.value) << r.path;
        h.close();
        EXPECT_FALSE(h.isOpen());
    }
}

TEST_F(DeviceHandleTest, TheHelperOnlyAfterCreateFileFailsOnNtWithRawAccess) {
    struct Row {
        const char* profile;
        bool helperInstalled;
        unsigned flags;
        bool open;
    } rows[] = {
        {"xp-sp2", true, 0, true},      // CreateFileA refused, helper asked
        {"xp-sp2", false, 0, false},    // no helper: no raw access
        {"nt4", true, 0, false},        // platform 5: the helper is not consulted
        {"xp-sp2", true, 0x800, false}, // raw access turned off by the init flags
        {"win2000-sp1", true, 0, true}, // platform 6
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.profile) + " helper " + std::to_string(r.helperInstalled) + " flags " +
                     std::to_string(r.flags));
        qmtest::MachineOptions o;
        o.profile = r.profile;
        // Without administrator rights the direct open is refused in every row, so a handle that
        // opens can only have come through the helper.
        o.administrator = false;
        switchMachine(o);
        // Set before the toolkit adopts the machine, so it starts with the helper already present
        // or absent.
        current().editProfile([&](qmsim::Profile& p) { p.accessHelper = r.helperInstalled; });
        zyktest::adoptMachine(r.flags);
        CDeviceParams p = plugged();
        SetLastError(0);
        // Confirms the refusal outside the toolkit first. Otherwise a row could pass without the
        // helper being needed.
        EXPECT_EQ(CreateFileA("\\\\.\\E:", kReadWrite, kShare, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
        CDeviceHandle h(&p, true, kReadWrite, kShare);
        h.open(6, -1);
        EXPECT_EQ(h.isOpen(), r.open);
        if (h.isOpen()) {
            EXPECT_TRUE(alive(h.handle()));
        }
        EXPECT_EQ(CDeviceHandle::openWithAccessBroker("\\\\.\\C:"), INVALID_HANDLE_VALUE)
            << "never the fixed disk";
    }
}

TEST_F(DeviceHandleTest, ComIsInitialisedOncePerThread) {
    // COM is initialised per thread, so each part runs in a thread of its own that starts without
    // it.
    std::thread([] {
        EXPECT_EQ(CDeviceHandle::ComInitForThread(), S_OK);
        EXPECT_EQ(CDeviceHandle::ComInitForThread(), S_OK) << "a second CoInitialize would answer S_FALSE";
        // If the second call had initialised COM again, this single call would not undo both, and
        // the creation below would get past the initialisation check.
        CoUninitialize();
        void* p = nullptr;
        const CLSID any = {0x7D41B2E9, 0x3C58, 0x4F0A, {0x9B, 0x16, 0x52, 0xE8, 0xC0, 0xA4, 0xD7, 0xF3}};
        EXPECT_EQ(CoCreateInstance(any, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_NOTINITIALIZED)
            << "one CoUninitialize ended the only initialisation";
    }).join();
    // A new thread is initialised afresh: what the first thread did is not remembered for the
    // whole process.
    std::thread([] { EXPECT_EQ(CDeviceHandle::ComInitForThread(), S_OK); }).join();
}

TEST_F(DeviceHandleTest, CdDoorAndDriveTypeTexts) {
    CDeviceParams p = plugged('E');
    EXPECT_STREQ(CDeviceHandle::driveTypeText("E:\\"), "REMOVABLE");
    EXPECT_STREQ(CDeviceHandle::driveTypeText("F:\\"), "CDROM");
    EXPECT_STREQ(CDeviceHandle::driveTypeText("C:\\"), "UNKNOWN");
    // Letters count from A as 0, so 5 is F and 16 is Q, where there is no drive.
    EXPECT_STREQ(CDeviceHandle::driveTypeTextOfLetter(5), "CDROM");
    EXPECT_STREQ(CDeviceHandle::driveTypeTextOfLetter(16), "UNKNOWN");

    CDeviceHandle h(&p, true, kReadWrite, kShare);
    // Opened before the door is, so that there is a handle to go dead when the drive leaves.
    ASSERT_NE(h.open(2, -1), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CDeviceHandle::openCDDoor("E:\\")) << "no CD drive there";
    EXPECT_TRUE(CDeviceHandle::openCDDoor("F:\\"));
    EXPECT_FALSE(alive(h.handle())) << "the drive left";
    // It comes back after its re-attach time (machine time: milliseconds here).
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::string(CDeviceHandle::driveTypeText("F:\\")) != "CDROM" && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop above also ends when its 30 seconds are over, and this check turns that into a
    // failure.
    EXPECT_STREQ(CDeviceHandle::driveTypeText("F:\\"), "CDROM");
    // Needed before opening again: an open on a handle still held would return the dead one
    // unchanged.
    h.close();
    EXPECT_NE(h.open(2, -1), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(alive(h.handle()));
}

} // namespace
