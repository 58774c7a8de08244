// Fault injection and the command log of the simulated drive.
#include "DriveTestSupport.h"

#include <atomic>
#include <thread>

using namespace qmsim;
using drivetest::DriveTest;
namespace proto = zyk::protocol;

// The number passed to failCommand counts from 1 and only for that one code. With 2, the first
// 0x0040 passes, 0x0007 does not move the count, the second 0x0040 fails, and the third passes
// because the fault is spent. As no sense is given, the failure reports InternalTargetFailure.
TEST_F(DriveTest, KthCommandOfACodeFailsOnce) {
    m_drive->faults().failCommand(privateCommand(0x0040), 2);
    EXPECT_TRUE(priv(0x0040, 20).result.good());
    EXPECT_TRUE(priv(0x0007, 4).result.good()) << "other codes are not counted";
    auto failed = priv(0x0040, 20);
    EXPECT_SENSE(failed.result, sense::InternalTargetFailure);
    EXPECT_EQ(failed.result.transferred, 0u);
    EXPECT_TRUE(priv(0x0040, 20).result.good());
}

TEST_F(DriveTest, PersistentFaultFailsFromTheKthOn) {
    // The last argument makes the fault persistent. With a count of 1 it hits the very first read
    // and each one after it, until clear() removes it.
    m_drive->faults().failCommand(scsiCommand(proto::OP_READ_10), 1, sense::MediumReadError, true);
    EXPECT_SENSE(read(0, 1).result, sense::MediumReadError);
    EXPECT_SENSE(read(0, 1).result, sense::MediumReadError);
    m_drive->faults().clear();
    EXPECT_TRUE(read(0, 1).result.good());
}

// The fault has to strike before the command is carried out, not merely spoil its status. The set
// command 0x0049 is refused with the write protect bit in its data, and 0x004A then still reads
// the flags at byte 8 as 0.
TEST_F(DriveTest, FailedCommandTakesNoEffect) {
    std::vector<uint8_t> set(16, 0);
    set[8] = proto::WRITE_PROTECT_BIT;
    m_drive->faults().failCommand(privateCommand(0x0049), 1);
    EXPECT_FALSE(out(vendorCdb(0x0049), set).good());
    EXPECT_EQ(le32(priv(0x004A, 16).data, 8), 0u);
}

TEST_F(DriveTest, WritesToAFailingRangeFailAndChangeNothing) {
    std::vector<uint8_t> before(512, 0x11);
    ASSERT_TRUE(write(100, before).good());
    // The range is a start and a length, so 10 sectors from 100 are 100 to 109. The two-sector
    // writes below probe both edges: 99 covers 99 and 100, and 109 covers 109 and 110, so both
    // fail. 110 covers 110 and 111, and 98 covers 98 and 99, so both pass.
    m_drive->faults().failWrites(100, 10);
    std::vector<uint8_t> after(512 * 2, 0x22);
    EXPECT_SENSE(write(99, after), sense::MediumWriteError);
    EXPECT_SENSE(write(109, after), sense::MediumWriteError);
    EXPECT_TRUE(write(110, after).good());
    EXPECT_TRUE(write(98, after).good());
    // Reading is not affected by a write fault, so sector 100 can be compared here. It still holds
    // 0x11, though the failed write at 99 carried 0x22 for it.
    EXPECT_EQ(read(100, 1).data, before);
}

TEST_F(DriveTest, OneShotWriteFaultFailsOnlyOnce) {
    // A false last argument drops the fault after its first hit. Without that argument, the range
    // keeps failing, as the test above relies on.
    m_drive->faults().failWrites(5, 1, false);
    std::vector<uint8_t> s(512, 3);
    EXPECT_FALSE(write(5, s).good());
    EXPECT_TRUE(write(5, s).good());
}

TEST_F(DriveTest, DelayedAnswerCarriesTheDelayForTheTransport) {
    // The count works as for failCommand: only the second INQUIRY is hit. The delay comes back as
    // a number in the result beside a good status, so whoever delivers the answer has to apply it.
    m_drive->faults().delayAnswer(scsiCommand(proto::OP_INQUIRY), 2, 15000);
    auto first = in({proto::OP_INQUIRY, 0, 0, 0, 96, 0}, 96);
    auto second = in({proto::OP_INQUIRY, 0, 0, 0, 96, 0}, 96);
    auto third = in({proto::OP_INQUIRY, 0, 0, 0, 96, 0}, 96);
    EXPECT_EQ(first.result.delayMs, 0u);
    EXPECT_EQ(second.result.delayMs, 15000u);
    EXPECT_TRUE(second.result.good()) << "the command itself is executed";
    EXPECT_EQ(third.result.delayMs, 0u);
}

TEST_F(DriveTest, CommandLogRecordsEveryCommandWithoutData) {
    // Emptied first, so that entries 0 to 2 below are exactly the three commands sent here.
    m_drive->commandLog().clear();
    priv(0x0040, 20);
    // Sector 32768 lies beyond the drive's end. The refused read must still get its entry, with
    // the sense it was answered with.
    read(32768, 1);
    auto cdb = vendorCdb(0x0040);
    // Byte 10 belongs to the guard. Once it is wrong, the command is logged under its plain
    // operation code 0xFF and not as 0x0040, which is why 0x0040 is counted once below although it
    // was sent twice.
    cdb[10] = 0;
    in(cdb, 20);
    auto log = m_drive->commandLog().entries();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].id, privateCommand(0x0040));
    EXPECT_EQ(log[0].status, SCSI_STATUS_GOOD);
    EXPECT_EQ(log[0].transferred, 20u);
    EXPECT_EQ(log[1].id, scsiCommand(proto::OP_READ_10));
    EXPECT_EQ(log[1].sense, sense::LbaOutOfRange);
    EXPECT_EQ(log[2].id, scsiCommand(0xFF)) << "without the guard it is no private command";
    EXPECT_LT(log[0].sequence, log[1].sequence);
    EXPECT_EQ(m_drive->commandLog().count(privateCommand(0x0040)), 1u);
    EXPECT_NE(log[1].toText().find("LBA OUT OF RANGE"), std::string::npos) << log[1].toText();
}

TEST(CommandIdText, RoundTripsAndRefusesMalformed) {
    CommandId id;
    ASSERT_TRUE(CommandId::fromText("private:0x0360", id));
    EXPECT_EQ(id, privateCommand(0x0360));
    EXPECT_EQ(id.toText(), "private:0x0360");
    ASSERT_TRUE(CommandId::fromText("scsi:0x28", id));
    EXPECT_EQ(id, scsiCommand(0x28));
    // An operation code is a single byte, so 0x100 is refused rather than cut down to 0. The other
    // rows fail for an unknown kind, a missing number, and a letter left over after the digits.
    EXPECT_FALSE(CommandId::fromText("scsi:0x100", id));
    EXPECT_FALSE(CommandId::fromText("hid:1", id));
    EXPECT_FALSE(CommandId::fromText("private:", id));
    EXPECT_FALSE(CommandId::fromText("private:12z", id));
}

TEST(CommandIdText, OperationNamesReadAsTheirCodes) {
    const struct {
        const char* name;
        uint8_t op;
    } cases[] = {{"WRITE10", 0x2A},       {"READ10", 0x28},        {"INQUIRY", 0x12},
                 {"REQUEST_SENSE", 0x03}, {"READ_CAPACITY", 0x25}, {"MAINTENANCE_IN", 0xA3},
                 {"VENDOR", 0xFF}};
    // A name stands for a SCSI operation code without a "scsi:" prefix, and it must match whole
    // and in upper case.
    for (const auto& c : cases) {
        CommandId id;
        ASSERT_TRUE(CommandId::fromText(c.name, id)) << c.name;
        EXPECT_EQ(id, scsiCommand(c.op)) << c.name;
    }
    CommandId id;
    EXPECT_FALSE(CommandId::fromText("write10", id)) << "names are written as listed";
    EXPECT_FALSE(CommandId::fromText("WRITE", id));
}

TEST_F(DriveTest, FaultsFromTextLines) {
    std::string error;
    ASSERT_TRUE(m_drive->faults().apply("fail private:0x0040 1 sense 03/11/00", error)) << error;
    // Sectors 7 and 8 fail, once for the whole range and not once per sector: the write to 8 below
    // uses it up, so the next one passes.
    ASSERT_TRUE(m_drive->faults().apply("fail-writes 7 2 once", error)) << error;
    ASSERT_TRUE(m_drive->faults().apply("delay scsi:0x12 1 11000", error)) << error;
    EXPECT_SENSE(priv(0x0040, 20).result, sense::MediumReadError);
    std::vector<uint8_t> s(512, 1);
    EXPECT_FALSE(write(8, s).good());
    EXPECT_TRUE(write(8, s).good());
    EXPECT_EQ(in({proto::OP_INQUIRY, 0, 0, 0, 96, 0}, 96).result.delayMs, 11000u);

    // A persistent read fault is set and then cleared. If "clear" did nothing, the read that
    // follows would fail.
    ASSERT_TRUE(m_drive->faults().apply("fail scsi:0x28 1 persistent", error));
    ASSERT_TRUE(m_drive->faults().apply("clear", error));
    EXPECT_TRUE(read(0, 1).result.good());

    // Every line must be complete and fully understood: a missing number, a negative delay, a
    // sense of two parts or an unknown extra word refuses it. A sense of 00/00/00 is refused too,
    // since in SCSI it means that there is no error to report.
    for (const char* bad : {"", "fail", "fail private:0x0040", "fail private:0x0040 x", "fail hid:1 1",
                            "fail private:0x0040 1 sense 00/00/00", "fail private:0x0040 1 sense 5/24",
                            "fail private:0x0040 1 extra", "fail-writes 1", "fail-writes 1 2 twice",
                            "delay scsi:0x12 1", "delay scsi:0x12 1 -5", "explode"}) {
        EXPECT_FALSE(m_drive->faults().apply(bad, error)) << bad;
    }
}

TEST_F(DriveTest, ConcurrentHostsSeeTheirOwnSectors) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &failures] {
            for (int i = 0; i < 50; ++i) {
                // Each thread keeps to its own 50 sectors, starting at 0, 1000, 2000 and 3000. The
                // highest is 3049, so two address bytes in the command are enough.
                uint32_t lba = uint32_t(t * 1000 + i);
                // The fill byte runs from 0 to 199 and is different for each thread and round, so
                // data from another thread's sector cannot pass for this one's.
                std::vector<uint8_t> data(512, uint8_t(t * 50 + i));
                uint8_t cdb[10] = {proto::OP_WRITE_10, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba), 0, 0, 1, 0};
                ScsiResult w = m_drive->execute({LUN_NONE, cdb, 10, DataDirection::Out, data.data(), 512});
                std::vector<uint8_t> back(512);
                // The rest of the command block is reused: the read has the same layout, address
                // and length of one sector.
                cdb[0] = proto::OP_READ_10;
                ScsiResult r = m_drive->execute({LUN_NONE, cdb, 10, DataDirection::In, back.data(), 512});
                if (!w.good() || !r.good() || back != data) {
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // 4 threads with 50 writes each give 200, so no log entry may get lost when commands come at
    // the same time.
    EXPECT_EQ(m_drive->commandLog().count(scsiCommand(proto::OP_WRITE_10)), 200u);
}
