// The Windows ejector over the machine's device nodes: the named drive of two leaves, a
// system without the eject entry point answers 104, and the maker's USB product keys are
// matched by prefix in any letter case and exactly four more characters.
#include "DeviceEjectWin.h"
#include "ChildProcess.h"
#include "DiscoverySupport.h"
#include "DriveFixture.h"
#include "DriveVolume.h"
#include "SDKInitFlags.h"
#include "SDK.h"
#include "ToolkitMachine.h"
#include "ZYK.h"
#include "ZYKImpl.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using zyktest::RecordingListener;

// Runs the toolkit against a machine whose drives have no letters until a test plugs them. The SDK
// is started after the machine is up and shut down before the machine goes, so it never works
// without one.
class DeviceEjectTest : public zyktest::ToolkitMachineTest {
protected:
    void SetUp() override {
        ToolkitMachineTest::SetUp();
        unsigned int flags = 0;
        zyk::ZYKSDKInit(&flags);
    }
    void TearDown() override {
        zyk::ZYKSDKFini();
        ToolkitMachineTest::TearDown();
    }
    // Plugs two drives and answers the device of the second.
    zyk::CZYK plugTwo(RecordingListener& listener) {
        // The serial number doubles as the drive's name on the bus, which is why the plug calls
        // below can use it.
        for (const char* serial : {"EJCT000000000001", "EJCT000000000002"}) {
            qmsim::DriveProfile p = qmtest::testDriveProfile(serial, 0);
            p.hid = false;
            qmtest::makeDrive(machine(), serial, p);
        }
        // Listening starts before the first plug, so neither arrival can be missed by the wait for
        // two.
        listener.startListening();
        // Expectations rather than assertions, because a fatal assertion cannot be used in a
        // function that returns a value.
        EXPECT_FALSE(qmtest::plugDrive("EJCT000000000001", 'E').empty());
        EXPECT_FALSE(qmtest::plugDrive("EJCT000000000002", 'G').empty());
        EXPECT_TRUE(listener.waitFor(0, 2));
        zyk::CZYK second;
        // The device is found by serial, so the order of the two arrivals does not matter. If it
        // was not heard, the returned object has no implementation behind it, which a caller can
        // test for.
        for (const auto& h : listener.heard())
            if (h.serial == "EJCT000000000002")
                second.attach(h.device);
        return second;
    }
    static bool setValue(const std::string& key, const std::string& driver) {
        HKEY k = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            &disposition) != ERROR_SUCCESS)
            return false;
        // The size of a REG_SZ value includes the terminating zero, hence the extra byte.
        bool ok = RegSetValueExA(k, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                                 DWORD(driver.size() + 1)) == ERROR_SUCCESS;
        RegCloseKey(k);
        return ok;
    }
};

TEST_F(DeviceEjectTest, OfTwoDrivesTheNamedOneGoes) {
    RecordingListener listener;
    zyk::CZYK second = plugTwo(listener);
    ASSERT_NE(second.impl(), nullptr);
    bool ejected = false;
    EXPECT_EQ(second.eject(ejected), ZYK_OK);
    EXPECT_TRUE(ejected);
    EXPECT_EQ(second.getStatus(), ZYK_NOT_CONNECTED);
    // The removal has to be heard before the last entry is read; until then the last entry is
    // still an arrival.
    ASSERT_TRUE(listener.waitFor(1, 1));
    EXPECT_EQ(listener.heard().back().device, second.impl());
    // Starts as false, so a first drive missing from the bus fails the test just as an unplugged
    // one does.
    bool stillThere = false;
    for (const auto& d : machine().server()->service().bus().drives())
        if (d.name == "EJCT000000000001")
            stillThere = d.plugged;
    EXPECT_TRUE(stillThere);
}

TEST_F(DeviceEjectTest, WithoutTheEjectEntryPointEveryEjectAnswers104) {
    // The SDK is already initialised at this point. The change still reaches the ejector built
    // below and the eject of the second drive.
    machine().editProfile([](qmsim::Profile& p) { p.setupApi = "no-eject"; });
    RecordingListener listener;
    zyk::CZYK second = plugTwo(listener);
    zyk::CDeviceEjectWin ejector;
    EXPECT_FALSE(ejector.loaded());
    bool ejected = false;
    EXPECT_EQ(second.eject(ejected), ZYK_ERROR_OCCURED);
    // A refused eject leaves the device connected.
    EXPECT_EQ(second.getStatus(), ZYK_OK);
}

// A file held open on the drive's volume: with raw access the volume cannot be dismounted
// (202, no request); without it the request is made and the machine vetoes it.
TEST_F(DeviceEjectTest, AnOpenFileKeepsTheDrive) {
    qmtest::DriveVolume volume;
    std::string message;
    ASSERT_TRUE(qmtest::DriveVolume::make(machine(), "held", 'E', "32M", &volume, &message)) << message;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next command copies it.
    std::ofstream(machine().root() / "doc.txt") << "open document";
    ASSERT_EQ(qmtest::runProgram(
                  {QMSIM_BINARY, "files", "E:", "put", (machine().root() / "doc.txt").string(), "doc.txt"}),
              0);
    qmtest::ChildProcess holder({QMSIM_BINARY, "files", "E:", "hold", "doc.txt", "60"});
    std::string line;
    // Blocks until the child has written a line, so the eject is not tried while the child is
    // still starting.
    ASSERT_TRUE(holder.readLine(&line));
    auto profile = machine().server()->service().bus().driveProfile("held", nullptr);
    ASSERT_TRUE(profile);
    zyk::CDeviceParams params;
    params.setSerialNumber(profile->serial.c_str());
    params.m_firmwareVersion = zyk::CVersion(profile->firmware.c_str());
    params.m_nDriveMask = 1u << ('E' - 'A');
    params.m_nState = 0;
    params.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
    // Built straight from parameters taken from the bus, with no listener or discovery involved.
    zyk::CZYKImpl impl(params);
    bool ejected = false;
    EXPECT_EQ(impl.eject(ejected), ZYK_LOCK_FAILURE);
    // The same object is used before and after the switch, so raw access is judged at each eject
    // and not when the object is made.
    zyktest::adoptMachine(zyk::INIT_FLAG_NO_RAW_ACCESS);
    // Set to true so that the false found afterwards proves the call wrote it. A veto is told by
    // this flag alone, since the return code is ZYK_OK.
    ejected = true;
    EXPECT_EQ(impl.eject(ejected), ZYK_OK);
    EXPECT_FALSE(ejected);
    EXPECT_EQ(impl.getStatus(), ZYK_OK);
    bool plugged = false;
    for (const auto& d : machine().server()->service().bus().drives())
        if (d.name == "held")
            plugged = d.plugged;
    EXPECT_TRUE(plugged);
    // Killed and then waited for, so the file is no longer held when the machine is torn down.
    holder.kill();
    holder.wait();
}

TEST_F(DeviceEjectTest, ProductKeysMatchByPrefixInAnyCaseAndLength) {
    const std::string usb = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";
    ASSERT_TRUE(setValue(usb + "VID_0A3F&PID_0C71\\INSTUPPER", "{cls}\\0042"));
    // Five characters follow the prefix here (0c711) against four in the key above (0C71), so its
    // driver value is never found although it is stored.
    ASSERT_TRUE(setValue(usb + "Vid_0a3f&Pid_0c711\\INSTLONG", "{cls}\\0043"));
    struct Row {
        const char* driver;
        bool found;
        const char* instance;
    } rows[] = {
        {"{cls}\\0042", true, "INSTUPPER"},
        {"{cls}\\0043", false, ""},
        {"{cls}\\004", false, ""},
        {"{cls}\\00421", false, ""},
    };
    // The driver value is compared whole: one character less (004) or more (00421) than the stored
    // 0042 finds nothing. When nothing is found, the instance stays empty.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.driver);
        std::string instance;
        EXPECT_EQ(zyk::CDeviceEjectWin::findUSBInstance(r.driver, instance), r.found);
        EXPECT_EQ(instance, r.instance);
    }
}

} // namespace
