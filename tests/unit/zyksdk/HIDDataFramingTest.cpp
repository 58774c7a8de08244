// Command data that happens to look like a command packet, sent through the toolkit's HID
// executor: the drive must take it as the data of the command it belongs to.
#include "HIDExec.h"
#include "HIDHandleMgr.h"
#include "HIDPacket.h"
#include "HidDrive.h"
#include "MachineFixture.h"
#include "PrivateCommand.h"
#include "PrivateCommands.h"
#include "ZYKHIDProtocol.h"
#include "ZYKProtocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace proto = zyk::protocol;

class HIDDataFramingTest : public qmtest::MachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override { return qmtest::hidExchangeMachine(); }
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        zyk::CHIDHandleMgr::Instance();
        m_drive = std::make_unique<qmtest::HidDrive>("00112233445566CC");
        ASSERT_TRUE(m_drive->ok());
    }
    void TearDown() override {
        zyk::CHIDHandleMgr::Instance()->closeAll();
        m_drive.reset();
        qmtest::MachineTest::TearDown();
    }
    bool run(zyk::CPrivateCommand& command) {
        zyk::CHIDPacket packet(command);
        return m_exec.exec(
            zyk::CHIDTarget{m_drive->serial().c_str(), m_drive->writeHandle(), m_drive->readHandle()},
            packet);
    }
    size_t logged(uint16_t code) {
        return m_drive->firmware().commandLog().count(qmsim::privateCommand(code));
    }

    zyk::CHIDExecWin m_exec;
    std::unique_ptr<qmtest::HidDrive> m_drive;
};

TEST_F(HIDDataFramingTest, ModulusShapedLikeAPulsePacketReachesTheDriveAsData) {
    // 64 bytes out for 0x0102 whose first 23 bytes are a pulse (0x0043) packet with the guard.
    zyk::CPrivateCommand modulus(64, 0x0102, 0);
    BYTE* data = modulus.buffer();
    data[proto::HID_PACKET_CODE] = 0x43;
    std::memcpy(data + proto::HID_PACKET_GUARD, proto::VENDOR_GUARD, proto::VENDOR_GUARD_SIZE);
    const size_t pulses = logged(0x0043);
    const uint64_t in0 = m_drive->endpoint().inputReports();
    run(modulus); // this firmware may refuse the session command; the framing is what counts
    EXPECT_EQ(logged(0x0043), pulses) << "the drive ran a pulse hidden in the data";
    ASSERT_EQ(logged(0x0102), 1u) << "the command whose data it was never ran";
    EXPECT_EQ(m_drive->firmware().commandLog().entries().back().dataLength, 64u);
    EXPECT_EQ(m_drive->endpoint().inputReports() - in0, 1u) << "one status report, for 0x0102";

    zyk::CPrivateCommand0040 sizes;
    EXPECT_TRUE(run(sizes));
    EXPECT_EQ(sizes.getTotalSectors(), 32768u);
}

} // namespace
