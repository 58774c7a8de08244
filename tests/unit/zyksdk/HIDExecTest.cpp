// The HID transport over simulated drives: report counts, no-answer commands, failures that
// must end an exchange with false and leave the next one working, two drives on two threads,
// and the HID mutex across processes.
#include "ChildProcess.h"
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

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace proto = zyk::protocol;

class HIDExecTest : public qmtest::MachineTest {
protected:
    qmtest::MachineOptions machineOptions() const override { return qmtest::hidExchangeMachine(); }
    void SetUp() override {
        qmtest::MachineTest::SetUp();
        zyk::CHIDHandleMgr::Instance();
        m_drive = std::make_unique<qmtest::HidDrive>("00112233445566AA");
        ASSERT_TRUE(m_drive->ok());
    }
    void TearDown() override {
        zyk::CHIDHandleMgr::Instance()->closeAll();
        m_drive.reset();
        qmtest::MachineTest::TearDown();
    }
    zyk::CHIDTarget target(qmtest::HidDrive& d) const {
        return zyk::CHIDTarget{d.serial().c_str(), d.writeHandle(), d.readHandle()};
    }
    bool run(zyk::CPrivateCommand& command, qmtest::HidDrive* drive = nullptr) {
        qmtest::HidDrive& d = drive ? *drive : *m_drive;
        zyk::CHIDPacket packet(command);
        return m_exec.exec(target(d), packet);
    }
    bool sizesWork() {
        zyk::CPrivateCommand0040 sizes;
        return run(sizes) && sizes.getTotalSectors() == 32768;
    }

    zyk::CHIDExecWin m_exec;
    std::unique_ptr<qmtest::HidDrive> m_drive;
};

TEST(HIDPacketTest, PacketBytesOfASectorRead) {
    BYTE sector[512];
    zyk::CPrivateCommand0305 command(0x01020304, sector);
    zyk::CHIDPacket packet(command);
    const BYTE* b = packet.bytes();
    EXPECT_EQ(23u, zyk::CHIDPacket::size());
    EXPECT_EQ(0x05, b[0]);
    EXPECT_EQ(0x03, b[1]);
    EXPECT_EQ(512u, DWORD(b[2] | b[3] << 8 | b[4] << 16 | b[5] << 24));
    EXPECT_EQ(9u, packet.reportCount());
    EXPECT_EQ(9u, packet.dataReports());
    EXPECT_EQ(0, std::memcmp(b + 10, proto::VENDOR_GUARD, 4));
    EXPECT_EQ(1, b[14]);
    EXPECT_TRUE(packet.isDirectionIn());
    EXPECT_EQ(0x04, b[16]); // the sector number, little-endian, in the parameter bytes
    EXPECT_EQ(0x01, b[19]);
}

// Reports on the interface per command: the packet report and the data pieces out, the data
// reports and the status in.
TEST_F(HIDExecTest, ReportCountTable) {
    struct Row {
        WORD code;
        DWORD length;
        BYTE direction;
        bool noAnswer;
        DWORD reportCount; // announced in the packet
        uint64_t out;      // output reports written
        uint64_t in;       // input reports answered
        bool result;
    };
    const Row rows[] = {
        {0x0007, 4, 1, false, 1, 1, 2, true},    // one data report, the status
        {0x0102, 64, 0, false, 2, 3, 1, false},  // 62 + 2 bytes out; this firmware refuses it
        {0x0305, 512, 1, false, 9, 1, 10, true}, // nine data reports, the last with 16 bytes
        {0x0048, 12, 0, true, 1, 2, 0, true},    // no answer: done once written
        {0x0043, 0, 0, false, 1, 1, 1, true},    // no data: the status only
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << row.code);
        zyk::CPrivateCommand command(row.length, row.code, row.direction);
        command.setNoAnswer(row.noAnswer);
        zyk::CHIDPacket packet(command);
        EXPECT_EQ(row.reportCount, packet.reportCount());
        uint64_t out0 = m_drive->endpoint().outputReports();
        uint64_t in0 = m_drive->endpoint().inputReports();
        EXPECT_EQ(row.result, m_exec.exec(target(*m_drive), packet));
        EXPECT_EQ(row.out, m_drive->endpoint().outputReports() - out0);
        EXPECT_EQ(row.in, m_drive->endpoint().inputReports() - in0);
    }
    EXPECT_TRUE(sizesWork());
}

TEST_F(HIDExecTest, SectorReadCarriesTheWholeSector) {
    ASSERT_TRUE(m_drive->fillSector(7, 0x5C));
    std::vector<BYTE> sector(512, 0);
    zyk::CPrivateCommand0305 command(7, sector.data());
    ASSERT_TRUE(run(command));
    EXPECT_EQ(std::vector<BYTE>(512, 0x5C), sector);
}

TEST_F(HIDExecTest, NoAnswerCommandReadsNothing) {
    zyk::CPrivateCommand0048 detach(1, 2, 3);
    ASSERT_TRUE(detach.isNoAnswer());
    uint64_t in0 = m_drive->endpoint().inputReports();
    EXPECT_TRUE(run(detach));
    EXPECT_EQ(in0, m_drive->endpoint().inputReports());
    EXPECT_TRUE(sizesWork());
}

// Every failure ends the exchange with false, and the next exchange works.
TEST_F(HIDExecTest, FailuresEndTheExchangeAndTheNextWorks) {
    const char* faults[] = {
        "hid wrong-status 1", // right code, status 1
        "hid wrong-code 1",   // another command's code
        "hid drop 1",         // the data report of 0x0040 is lost
        "hid drop 2",         // its status report is lost
        "hid corrupt 2",      // its status report arrives garbled
        "hid fail-write 1",   // the packet report cannot be written
    };
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        std::string error;
        ASSERT_TRUE(m_drive->endpoint().faults().apply(fault, error)) << error;
        zyk::CPrivateCommand0040 sizes;
        EXPECT_FALSE(run(sizes));
        m_drive->endpoint().faults().clear();
        EXPECT_TRUE(sizesWork());
    }
}

TEST_F(HIDExecTest, FailedExchangeReleasesTheMutex) {
    std::string error;
    ASSERT_TRUE(m_drive->endpoint().faults().apply("hid drop 3", error));
    std::vector<BYTE> sector(512);
    zyk::CPrivateCommand0305 command(0, sector.data());
    EXPECT_FALSE(run(command));
    // Another thread (not the owner, for which the mutex is recursive) obtains it at once.
    int locked = -1;
    std::thread other([&] {
        zyk::CNamedMutex mutex(("ZYK_SDK_HID_MUTEX_" + m_drive->serial()).c_str());
        locked = mutex.tryLock();
        if (locked == 0)
            mutex.unlock();
    });
    other.join();
    EXPECT_EQ(0, locked);
}

namespace {

// Stops the toolkit's HID handles and mutexes (as ZYKSDKFini does) while an exchange runs,
// and asks another thread whether the device's mutex is still held.
class StoppingHIDExec : public zyk::CHIDExecWin {
public:
    explicit StoppingHIDExec(std::string serial) : m_serial(std::move(serial)) {}
    bool writeReport(const zyk::CHIDTarget& target, const BYTE* report, zyk::CHIDPacket& packet,
                     DWORD expectedReports) override {
        if (!m_stopped) {
            m_stopped = true;
            zyk::CHIDHandleMgr::Instance()->closeAll();
            std::thread other([this] {
                zyk::CNamedMutex mutex(("ZYK_SDK_HID_MUTEX_" + m_serial).c_str());
                heldDuringTheExchange = mutex.tryLock() != 0;
                if (!heldDuringTheExchange)
                    mutex.unlock();
            });
            other.join();
        }
        return zyk::CHIDExecWin::writeReport(target, report, packet, expectedReports);
    }
    bool heldDuringTheExchange = false;

private:
    std::string m_serial;
    bool m_stopped = false;
};

} // namespace

TEST_F(HIDExecTest, StoppingDuringAnExchangeKeepsItsMutexUntilItEnds) {
    StoppingHIDExec exec(m_drive->serial());
    zyk::CPrivateCommand0040 sizes;
    zyk::CHIDPacket packet(sizes);
    EXPECT_TRUE(exec.exec(target(*m_drive), packet));
    EXPECT_EQ(32768u, sizes.getTotalSectors());
    EXPECT_TRUE(exec.heldDuringTheExchange) << "the mutex was destroyed under the exchange";
    // Released once the exchange ended.
    int locked = -1;
    std::thread other([&] {
        zyk::CNamedMutex mutex(("ZYK_SDK_HID_MUTEX_" + m_drive->serial()).c_str());
        locked = mutex.tryLock();
        if (locked == 0)
            mutex.unlock();
    });
    other.join();
    EXPECT_EQ(0, locked);
}

TEST_F(HIDExecTest, DroppedReportDoesNotShiftTheNextAnswer) {
    // The drive's answer to the first command loses a report; the second command must get
    // its own answer, not a leftover of the first.
    ASSERT_TRUE(m_drive->fillSector(1, 0x11));
    ASSERT_TRUE(m_drive->fillSector(2, 0x22));
    std::string error;
    ASSERT_TRUE(m_drive->endpoint().faults().apply("hid drop 4", error));
    std::vector<BYTE> sector(512);
    zyk::CPrivateCommand0305 first(1, sector.data());
    EXPECT_FALSE(run(first));
    std::vector<BYTE> second(512);
    zyk::CPrivateCommand0305 next(2, second.data());
    ASSERT_TRUE(run(next));
    EXPECT_EQ(std::vector<BYTE>(512, 0x22), second);
}

TEST_F(HIDExecTest, TwoDrivesOnTwoThreadsGetTheirOwnAnswers) {
    qmtest::HidDrive other("FFEEDDCCBBAA9988", "4.70");
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(m_drive->fillSector(3, 0xA1));
    ASSERT_TRUE(other.fillSector(3, 0xB2));
    std::atomic<int> wrong{0};
    auto loop = [&](qmtest::HidDrive& d, BYTE expected) {
        for (int i = 0; i < 40; ++i) {
            std::vector<BYTE> sector(512);
            zyk::CPrivateCommand0305 command(3, sector.data());
            zyk::CHIDPacket packet(command);
            if (!m_exec.exec(target(d), packet) || sector != std::vector<BYTE>(512, expected))
                ++wrong;
        }
    };
    std::thread a(loop, std::ref(*m_drive), BYTE(0xA1));
    std::thread b(loop, std::ref(other), BYTE(0xB2));
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(HIDExecTest, NullSerialGetsNoMutexAndTouchesNoDevice) {
    uint64_t out0 = m_drive->endpoint().outputReports();
    zyk::CPrivateCommand0040 sizes;
    zyk::CHIDPacket packet(sizes);
    zyk::CHIDTarget t{nullptr, m_drive->writeHandle(), m_drive->readHandle()};
    EXPECT_FALSE(m_exec.exec(t, packet));
    EXPECT_EQ(out0, m_drive->endpoint().outputReports());
}

TEST_F(HIDExecTest, MutexHeldByThisProcessBlocksASecondProcess) {
    zyk::CNamedMutex* mutex = zyk::CHIDHandleMgr::Instance()->getMutexOf(m_drive->serial().c_str());
    ASSERT_NE(nullptr, mutex);
    ASSERT_EQ(0, mutex->lock());
    std::atomic<bool> finished{false};
    zyktest::ChildResult child;
    std::thread helper([&] {
        child = zyktest::runHelper("hid-exchange '" + m_drive->folder() + "'");
        finished = true;
    });
    // The helper cannot finish its exchange while the mutex is held here.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(finished.load());
    mutex->unlock();
    helper.join();
    EXPECT_EQ(0, child.exitCode);
    ASSERT_EQ(2u, child.lines.size());
    EXPECT_EQ("busy", child.lines[0]);
    EXPECT_EQ("ok 32768", child.lines[1]);
}

} // namespace
