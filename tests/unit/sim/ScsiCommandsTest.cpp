// Standard SCSI commands of the simulated drive, sent as raw blocks.
#include "DriveTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>

using namespace qmsim;
using drivetest::DriveTest;
namespace proto = zyk::protocol;

TEST_F(DriveTest, InquiryReportsARemovableDiskWithTheProfileTexts) {
    auto r = in({proto::OP_INQUIRY, 0, 0, 0, 96, 0}, 96);
    ASSERT_TRUE(r.result.good());
    EXPECT_EQ(r.result.transferred, 96u);
    EXPECT_EQ(r.data[0] & 0x1F, 0);
    EXPECT_EQ(r.data[1], 0x80);
    // INQUIRY texts have fixed widths and no terminator: the five characters of the vendor text
    // are followed by three spaces to fill bytes 8 to 15.
    EXPECT_EQ(text(r.data, 8, 8), "Q-Trn   ");
    EXPECT_EQ(text(r.data, 16, 16), "Pocketron       ");
    EXPECT_EQ(text(r.data, 32, 4), "4.52");
}

TEST_F(DriveTest, InquiryIsCutToAllocationLengthAndBuffer) {
    auto r = in({proto::OP_INQUIRY, 0, 0, 0, 36, 0}, 96);
    ASSERT_TRUE(r.result.good());
    EXPECT_EQ(r.result.transferred, 36u);
    EXPECT_EQ(r.data[36], 0xEE) << "nothing beyond the allocation length is written";
    // Now the buffer is the tighter limit: the block allows 96 bytes but only 8 fit, so 8 are
    // moved and the command still succeeds.
    auto small = in({proto::OP_INQUIRY, 0, 0, 0, 96, 0}, 8);
    ASSERT_TRUE(small.result.good());
    EXPECT_EQ(small.result.transferred, 8u);
}

TEST_F(DriveTest, InquiryRefusesVitalProductDataAndMarksOtherLuns) {
    EXPECT_SENSE(in({proto::OP_INQUIRY, 1, 0x80, 0, 96, 0}, 96).result, sense::InvalidFieldInCdb);
    auto other = in({proto::OP_INQUIRY, 0, 0, 0, 96, 0}, 96, 3);
    ASSERT_TRUE(other.result.good());
    // INQUIRY to LUN 3 succeeds and carries the refusal in its data: 0x7F is qualifier 3 with
    // device type 0x1F, meaning no such unit. READ CAPACITY to LUN 2 fails instead, as
    // MalformedBlocksGetDefinedAnswers checks.
    EXPECT_EQ(other.data[0], 0x7F);
}

TEST_F(DriveTest, ReadCapacityGivesLastLbaAndBlockLength) {
    auto r = in({proto::OP_READ_CAPACITY_10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    ASSERT_TRUE(r.result.good());
    EXPECT_EQ(be32(r.data, 0), 32767u);
    EXPECT_EQ(be32(r.data, 4), 512u);
}

TEST_F(DriveTest, ModeSenseFlexibleDiskPageGivesGeometry) {
    // The allocation length of this ten-byte command sits in bytes 7 and 8, high byte first. The
    // page starts after an eight-byte header, so page offset 4, the head count, is byte 12 of the
    // answer.
    auto r = in({proto::OP_MODE_SENSE_10, 0, 0x05, 0, 0, 0, 0, 0, 38, 0}, 38);
    ASSERT_TRUE(r.result.good());
    EXPECT_EQ(r.result.transferred, 38u);
    EXPECT_EQ(r.data[8], 0x05);
    uint8_t heads = r.data[12];
    uint8_t perTrack = r.data[13];
    unsigned cylinders = unsigned(r.data[16]) << 8 | r.data[17];
    EXPECT_EQ(heads, 64);
    EXPECT_EQ(perTrack, 32);
    // 64 heads times 32 sectors make 2048 sectors per cylinder, so 32768 sectors give 16
    // cylinders. The geometry has to multiply out to the capacity of the drive.
    EXPECT_EQ(cylinders, 32768u / (64 * 32));
    EXPECT_EQ(r.data[3] & 0x80, 0) << "not write-protected";
}

TEST_F(DriveTest, ModeSenseRefusesOtherPagesAndSavedValues) {
    EXPECT_SENSE(in({proto::OP_MODE_SENSE_10, 0, 0x08, 0, 0, 0, 0, 0, 38, 0}, 38).result,
                 sense::InvalidFieldInCdb);
    // 0xC5 is page 0x05 with the top two bits set, which ask for saved values. The page itself is
    // known, so the refusal is for those bits and has its own sense code.
    EXPECT_SENSE(in({proto::OP_MODE_SENSE_10, 0, 0xC5, 0, 0, 0, 0, 0, 38, 0}, 38).result,
                 sense::SavingParametersNotSupported);
}

TEST_F(DriveTest, WrittenSectorsReadBackAndLieInTheImage) {
    std::vector<uint8_t> data(3 * 512);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(i * 7 + 1);
    }
    ASSERT_TRUE(write(0x1234, data).good());
    auto r = read(0x1234, 3);
    ASSERT_TRUE(r.result.good());
    EXPECT_EQ(r.result.transferred, data.size());
    EXPECT_EQ(r.data, data);

    // Sector n of the device is at byte n * 512 of the image.
    int fd = ::open(m_drive->imagePath().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> raw(512);
    // The write started at 0x1234, so 0x1235 is its second sector and is compared with data from
    // byte 512 on. The file is read through a separate descriptor while the drive is still open,
    // so the data must have reached the file by the time the write command answers.
    ASSERT_EQ(::pread(fd, raw.data(), 512, 0x1235 * 512), 512);
    ::close(fd);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), data.begin() + 512));
}

TEST_F(DriveTest, SectorsSurviveReopen) {
    std::vector<uint8_t> data(512, 0x5C);
    ASSERT_TRUE(write(32767, data).good());
    reopen();
    EXPECT_EQ(read(32767, 1).data, data);
}

TEST_F(DriveTest, ReadAndWriteAreBoundsChecked) {
    std::vector<uint8_t> one(512, 1);
    std::vector<uint8_t> two(1024, 2);
    EXPECT_TRUE(write(32767, one).good());
    // Sector 32767 exists but the next one, 32768, does not. The whole write is refused; the fill
    // value 2 would show up in the last read if the first half had been stored.
    EXPECT_SENSE(write(32767, two), sense::LbaOutOfRange);
    // 0xFFFFFFFF plus a count of 1 wraps to 0 in 32 bits, so an end computed at that width would
    // pass as in range.
    EXPECT_SENSE(write(0xFFFFFFFF, one), sense::LbaOutOfRange);
    EXPECT_SENSE(read(32768, 1).result, sense::LbaOutOfRange);
    EXPECT_SENSE(read(0xFFFFFFFF, 0xFFFF).result, sense::LbaOutOfRange);
    EXPECT_EQ(read(32767, 1).data, one) << "a refused write changes nothing";
}

TEST_F(DriveTest, ReadAndWriteRefuseDataPhaseThatDoesNotMatchTheCount) {
    // Buffer shorter than the count, a read sent as a write, a write without data.
    EXPECT_SENSE(in(rw10(proto::OP_READ_10, 0, 2), 512).result, sense::DataPhaseError);
    EXPECT_SENSE(out(rw10(proto::OP_READ_10, 0, 1), std::vector<uint8_t>(512)), sense::DataPhaseError);
    EXPECT_SENSE(out(rw10(proto::OP_WRITE_10, 0, 1), {}), sense::DataPhaseError);
    EXPECT_SENSE(in(rw10(proto::OP_WRITE_10, 0, 1), 512).result, sense::DataPhaseError);
    // A count of 0 moves nothing and succeeds.
    EXPECT_TRUE(in(rw10(proto::OP_READ_10, 0, 0), 0).result.good());
}

TEST_F(DriveTest, DeviceIdentifierCarriesTextsAtTheirOffsets) {
    auto r = in({proto::OP_MAINTENANCE_IN, 0x05, 0, 0, 0, 0, 0, 0, 0, 47, 0, 0}, 47);
    ASSERT_TRUE(r.result.good());
    EXPECT_EQ(r.result.transferred, 47u);
    // These texts end with a NUL, unlike those of INQUIRY, and the string built from the pointer
    // stops there. The 16 characters at byte 24 fill their field, and the zero at byte 40 follows
    // them.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data.data() + 4)), "Q-Trn");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data.data() + 14)), "Pocketron");
    EXPECT_EQ(text(r.data, 24, 16), "0123456789ABCDEF");
    EXPECT_EQ(r.data[40], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data.data() + 41)), "4.52");
}

// The length does not simply grow with the version: 4.01 answers with 40 bytes and no version
// text, though 3.00 has one. The text starts at byte 41, so four characters and a NUL end at 46
// and the five of 4.70E at 47. The answers of 2.80 and 4.30 are 47 long even with four characters.
TEST(DeviceIdentifier, LengthAndVersionTextFollowTheFirmware) {
    struct Case {
        const char* firmware;
        size_t length;
        const char* versionText; // null: none in the answer
    } cases[] = {
        {"2.75", 40, nullptr}, {"2.80", 47, "2.80"},  {"3.00", 46, "3.00"},   {"4.20", 46, "4.20"},
        {"4.30", 47, "4.30"},  {"4.01", 40, nullptr}, {"4.70E", 47, "4.70E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        // Declared before the drive, so it is destroyed after it. Each case has its own folder
        // because the firmware version is part of the profile the folder is created from.
        drivetest::TempFolder tmp;
        std::string error;
        ASSERT_TRUE(createDriveFolder(tmp.path() + "/d", drivetest::testProfile(c.firmware), error)) << error;
        auto drive = DriveFirmware::open(tmp.path() + "/d", error);
        ASSERT_TRUE(drive) << error;
        uint8_t cdb[12] = {proto::OP_MAINTENANCE_IN, 0x05, 0, 0, 0, 0, 0, 0, 0, 47, 0, 0};
        std::vector<uint8_t> data(47, 0);
        ScsiRequest q{LUN_NONE, cdb, sizeof cdb, DataDirection::In, data.data(), data.size()};
        ScsiResult r = drive->execute(q);
        ASSERT_TRUE(r.good());
        EXPECT_EQ(r.transferred, c.length);
        // The leading big-endian length does not count its own four bytes: a 47-byte answer says
        // 43.
        EXPECT_EQ(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3], int(c.length - 4));
        if (c.versionText) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data() + 41)), c.versionText);
        } else {
            EXPECT_EQ(data[41], 0);
        }
    }
}

TEST(DeviceIdentifier, OldFirmwareDoesNotKnowTheCommand) {
    drivetest::TempFolder tmp;
    std::string error;
    ASSERT_TRUE(createDriveFolder(tmp.path() + "/d", drivetest::testProfile("2.60"), error)) << error;
    auto drive = DriveFirmware::open(tmp.path() + "/d", error);
    uint8_t cdb[12] = {proto::OP_MAINTENANCE_IN, 0x05, 0, 0, 0, 0, 0, 0, 0, 47, 0, 0};
    uint8_t data[47];
    ScsiResult r = drive->execute({LUN_NONE, cdb, sizeof cdb, DataDirection::In, data, sizeof data});
    // Here the operation code itself is refused. Firmware that knows the command answers
    // InvalidFieldInCdb when only the service action is wrong.
    EXPECT_SENSE(r, sense::InvalidOpcode);
}

TEST_F(DriveTest, DeviceIdentifierRefusesOtherServiceActions) {
    EXPECT_SENSE(in({proto::OP_MAINTENANCE_IN, 0x0C, 0, 0, 0, 0, 0, 0, 0, 47, 0, 0}, 47).result,
                 sense::InvalidFieldInCdb);
}

TEST_F(DriveTest, MalformedBlocksGetDefinedAnswers) {
    ScsiRequest none;
    EXPECT_SENSE(m_drive->execute(none), sense::InvalidFieldInCdb);
    uint8_t big[17] = {proto::OP_INQUIRY};
    EXPECT_SENSE(m_drive->execute({LUN_NONE, big, sizeof big, DataDirection::None, nullptr, 0}),
                 sense::InvalidFieldInCdb);
    // A data phase announced without a buffer.
    uint8_t inquiry[6] = {proto::OP_INQUIRY, 0, 0, 0, 96, 0};
    EXPECT_SENSE(m_drive->execute({LUN_NONE, inquiry, 6, DataDirection::In, nullptr, 96}),
                 sense::DataPhaseError);
    // A ten-byte command in six bytes, an unknown operation, an answer the host wants to send.
    EXPECT_SENSE(in({proto::OP_READ_10, 0, 0, 0, 0, 1}, 512).result, sense::InvalidFieldInCdb);
    EXPECT_SENSE(in({0x1B, 0, 0, 0, 0, 0}, 0).result, sense::InvalidOpcode);
    EXPECT_SENSE(out({proto::OP_INQUIRY, 0, 0, 0, 96, 0}, std::vector<uint8_t>(96)), sense::DataPhaseError);
    EXPECT_SENSE(in({proto::OP_READ_CAPACITY_10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 2).result,
                 sense::LunNotSupported);
}

TEST_F(DriveTest, RandomBlocksNeverOverrunTheBuffer) {
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; ++i) {
        uint8_t cdb[16];
        for (auto& b : cdb) {
            b = uint8_t(rng());
        }
        // Bias toward the operation codes the drive knows.
        static const uint8_t ops[] = {0x03, 0x12, 0x25, 0x28, 0x2A, 0x5A, 0xA3, 0xFF};
        cdb[0] = ops[rng() % 8];
        // Random bytes would almost never match the four guard bytes, so about half of the 0xFF
        // blocks get them placed at bytes 10 to 13.
        if (cdb[0] == 0xFF && rng() % 2) {
            std::memcpy(cdb + 10, proto::VENDOR_GUARD, 4);
        }
        size_t cdbLength = 1 + rng() % 16;
        size_t capacity = rng() % 2048;
        // The drive is told only the capacity, while the vector is 16 bytes longer. The 0xA5 fill
        // in that tail shows whether a write went past the end.
        std::vector<uint8_t> data(capacity + 16, 0xA5);
        DataDirection dir = DataDirection(rng() % 3);
        ScsiResult r = m_drive->execute(
            {uint8_t(rng() % 3 == 0 ? rng() : 0), cdb, cdbLength, dir, data.data(), capacity});
        ASSERT_TRUE(r.status == SCSI_STATUS_GOOD || r.status == SCSI_STATUS_CHECK_CONDITION);
        ASSERT_LE(r.transferred, capacity);
        for (size_t k = capacity; k < data.size(); ++k) {
            ASSERT_EQ(data[k], 0xA5) << "wrote past the buffer";
        }
    }
}

TEST_F(DriveTest, NotReadyAndUnitAttentionAreReportedByRequestSense) {
    auto s = requestSense();
    ASSERT_TRUE(s.result.good());
    EXPECT_EQ(s.data[2], 0);

    m_drive->setNotReady(true);
    EXPECT_SENSE(read(0, 1).result, sense::NotReadyBecomingReady);
    EXPECT_EQ(requestSense().data[2], 0x02);
    EXPECT_TRUE(in({proto::OP_INQUIRY, 0, 0, 0, 96, 0}, 96).result.good())
        << "INQUIRY answers while not ready";
    m_drive->setNotReady(false);
    EXPECT_TRUE(read(0, 1).result.good());

    m_drive->raiseUnitAttention();
    auto ua = requestSense();
    // 0x70 marks a current error in the fixed format, with the sense key in byte 2 and the
    // additional code in byte 12. Code 0x29 stands for a power-on or reset.
    EXPECT_EQ(ua.data[0], 0x70);
    EXPECT_EQ(ua.data[2], proto::SENSE_KEY_UNIT_ATTENTION);
    EXPECT_EQ(ua.data[12], 0x29);
    EXPECT_EQ(requestSense().data[2], 0) << "reported once";
}
