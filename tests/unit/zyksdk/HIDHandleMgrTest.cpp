// HID exchanges on device handles: the shared handle per serial number that the reader reads
// from, reused by later commands, made again after the device's handle was closed.
#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "HIDExec.h"
#include "HIDHandleMgr.h"
#include "HIDPacket.h"
#include "HidDrive.h"
#include "MachineFixture.h"
#include "PlatformFactory.h"
#include "PrivateCommands.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using zyk::CDeviceHandle;
using zyk::CDeviceParams;
using zyk::CHIDHandleMgr;

// Each test opens a handle as a caller would, runs one size command through the platform's HID
// executor and then asks the manager which shared handle stands behind that caller. The fixture
// supplies a simulated drive and a descriptor of it, and every successful exchange depends on the
// caller's handle being opened first. The manager is a single instance for the whole process, so
// its state runs from one command to the next inside a test and is emptied in TearDown. Handle
// values are noted before a close and compared afterwards, which shows whether a handle was kept
// or made anew.
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

class HIDHandleMgrTest : public qmtest::MachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override { return qmtest::hidExchangeMachine(); }
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        m_drive = std::make_unique<qmtest::HidDrive>("00112233445566BB");
        // The drive has to be up before descriptor() reads its serial number and path; a fatal
        // failure here also keeps the test body from running.
        ASSERT_TRUE(m_drive->ok());
        m_params = descriptor();
    }
    void TearDown() override {
        // The manager outlives the fixture, so a handle left in it would be found by the next test
        // under the same serial number. It is emptied while the drive still exists, and the drive
        // goes before the machine it was added to.
        CHIDHandleMgr::Instance()->closeAll();
        m_drive.reset();
        qmtest::MachineTest::TearDown();
    }
    CDeviceParams descriptor() const {
        CDeviceParams p;
        p.setSerialNumber(m_drive->serial().c_str());
        p.m_nDeviceType = zyk::DEVICE_TYPE_HID;
        p.setPath(m_drive->path().c_str(), zyk::DEVICE_TYPE_HID, -1);
        return p;
    }
    // True only if the exchange succeeded and the drive's answer arrived: the packet is built on
    // the command, so the sector count is read from the command after exec has run. Callers use it
    // both as the exchange itself and as the check that it worked.
    bool sizes(CDeviceHandle& h) {
        zyk::CPrivateCommand0040 command;
        zyk::CHIDPacket packet(command);
        zyk::CHIDExec* exec = zyk::CPlatformFactory::Instance()->getHIDExec();
        return exec != nullptr && exec->exec(h, packet) && command.getTotalSectors() == 32768;
    }

    std::unique_ptr<qmtest::HidDrive> m_drive;
    // Handles are given the address of this member, so it must stay in place while they live.
    // Handles local to a test body are gone before the fixture is.
    CDeviceParams m_params;
};

TEST_F(HIDHandleMgrTest, SuccessiveCommandsReuseTheSharedHandle) {
    CDeviceHandle h(&m_params, true, kReadWrite, kShare);
    ASSERT_NE(h.open(0, -1), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(sizes(h));
    CDeviceHandle* shared = CHIDHandleMgr::Instance()->getHandleOf(h);
    ASSERT_NE(shared, nullptr);
    ASSERT_TRUE(shared->isOpen());
    EXPECT_NE(shared->handle(), h.handle()) << "a clone with a handle of its own";
    // Kept by value, because the shared object may get another handle later while this one is
    // still needed for the comparison.
    const HANDLE first = shared->handle();
    ASSERT_TRUE(sizes(h));
    // The same object and the same handle value are two checks: an object that was closed and
    // opened again would pass the first alone.
    EXPECT_EQ(CHIDHandleMgr::Instance()->getHandleOf(h), shared);
    EXPECT_EQ(shared->handle(), first);

    // Closed behind the manager's back: opened again on the next request.
    shared->close();
    ASSERT_TRUE(sizes(h));
    EXPECT_TRUE(shared->isOpen());

    // The device left: its shared handle is closed, the next command clones the caller's again.
    CHIDHandleMgr::Instance()->closeHandleOf(m_drive->serial().c_str());
    SetLastError(0);
    EXPECT_FALSE(CancelIo(first)) << "the old shared handle was closed";
    ASSERT_TRUE(sizes(h));
    // Asked for again instead of using the earlier pointer, since the entry for this serial number
    // was closed in between.
    CDeviceHandle* again = CHIDHandleMgr::Instance()->getHandleOf(h);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->handle(), first);

    // An unknown serial number and a null one must leave the existing entry usable, which the
    // exchange after them shows.
    CHIDHandleMgr::Instance()->closeHandleOf("no such serial");
    CHIDHandleMgr::Instance()->closeHandleOf(nullptr);
    ASSERT_TRUE(sizes(h));
}

TEST_F(HIDHandleMgrTest, TheSharedHandleOutlivesTheCallersDescriptor) {
    {
        CDeviceParams shortLived = descriptor();
        CDeviceHandle h(&shortLived, true, kReadWrite, kShare);
        ASSERT_NE(h.open(0, -1), INVALID_HANDLE_VALUE);
        ASSERT_TRUE(sizes(h));
        // Closing the shared handle forces the next exchange to open it again, and that needs a
        // descriptor. The one used so far ends with this block, so a manager that had kept its
        // address would read a dead object.
        CHIDHandleMgr::Instance()->getHandleOf(h)->close();
    }
    // Reopened on the manager's own copy of the descriptor, with the new caller's view.
    CDeviceHandle h(&m_params, true, kReadWrite, kShare);
    ASSERT_NE(h.open(0, -1), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(sizes(h));
    CDeviceHandle* shared = CHIDHandleMgr::Instance()->getHandleOf(h);
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->isOpen());
    // A different address with the same serial number: the manager holds a copy, not the second
    // caller's descriptor either.
    EXPECT_NE(shared->params(), &m_params);
    EXPECT_STREQ(shared->params()->serialNumber(), m_drive->serial().c_str());
}

TEST_F(HIDHandleMgrTest, HandlesThatCannotBeSharedFailTheExchange) {
    // Closed: no exchange (the command sets open it first).
    CDeviceHandle closed(&m_params, true, kReadWrite, kShare);
    EXPECT_FALSE(sizes(closed));
    // The failed exchange must not have opened the caller's handle on its own.
    EXPECT_FALSE(closed.isOpen());

    // No serial number: no shared handle, no mutex, no exchange.
    CDeviceParams anonymous = m_params;
    // Only the copy loses its serial number; the path stays, so the handle itself still opens and
    // the lookup alone fails.
    anonymous.setSerialNumber("");
    CDeviceHandle h(&anonymous, true, kReadWrite, kShare);
    ASSERT_NE(h.open(0, -1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CHIDHandleMgr::Instance()->getHandleOf(h), nullptr);
    EXPECT_FALSE(sizes(h));

    // No descriptor at all.
    CDeviceHandle bare(nullptr, true, kReadWrite, kShare);
    EXPECT_EQ(CHIDHandleMgr::Instance()->getHandleOf(bare), nullptr);
}

TEST_F(HIDHandleMgrTest, CloseAllForgetsHandlesAndMutexes) {
    CDeviceHandle h(&m_params, true, kReadWrite, kShare);
    ASSERT_NE(h.open(0, -1), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(sizes(h));
    // The result is used without a null check because the exchange just before it succeeded.
    const HANDLE first = CHIDHandleMgr::Instance()->getHandleOf(h)->handle();
    CHIDHandleMgr::Instance()->closeAll();
    SetLastError(0);
    EXPECT_FALSE(CancelIo(first));
    ASSERT_TRUE(sizes(h)) << "a new shared handle and mutex after closeAll";
    EXPECT_NE(CHIDHandleMgr::Instance()->getHandleOf(h)->handle(), first);
}

} // namespace
