// The drive's CD-ROM unit: logical unit 1 of the one firmware, a read-only medium of 2048-byte
// blocks over the CD area, answering the identification commands as the disk unit does.
#include "DriveTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace drivetest;
using qmsim::DataDirection;
namespace sense = qmsim::sense;

// The tests send raw command blocks to a drive built from the test profile and compare what unit 1
// answers with the disk unit's answer, the profile's numbers or bytes written straight into the
// image file. The LUN passed last to in and out picks the unit. putCdBytes takes a byte position
// inside the CD area and read10 a block number, so what is put at 16 * 2048 has to come back as
// block 16.
constexpr uint8_t CD = 1;

class CdUnitTest : public DriveTest {
protected:
    static std::vector<uint8_t> read10(uint32_t lba, uint16_t blocks) {
        return rw10(proto::OP_READ_10, lba, blocks);
    }
    // Worked out from the plain test profile, so it fits only a drive that was made with that same
    // layout.
    uint64_t cdOffset() const { return qmsim::FlashLayout::forProfile(testProfile()).cdOffset; }
    // Puts bytes into the CD area as an image put there would.
    void putCdBytes(uint64_t at, const std::vector<uint8_t>& bytes) {
        // Writes to the image file under m_path through a descriptor of its own, because the unit
        // refuses writes that come as commands.
        int fd = ::open(qmsim::joinPath(m_path, qmsim::IMAGE_FILE).c_str(), O_WRONLY | O_CLOEXEC);
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(cdOffset() + at)), ssize_t(bytes.size()));
        ::close(fd);
    }
};

TEST_F(CdUnitTest, InquiryNamesACdRomOnUnitOneAndADiskOnUnitZero) {
    // Type 0x05 is a CD-ROM, 0x00 a disk and 0x7F a unit that is not there. A command without a
    // LUN is answered as unit 0.
    struct Row {
        const char* name;
        uint8_t lun;
        uint8_t type;
    } rows[] = {
        {"LUN 0", 0, 0x00}, {"no LUN", qmsim::LUN_NONE, 0x00}, {"LUN 1", CD, 0x05}, {"LUN 2", 2, 0x7F}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto a = in({proto::OP_INQUIRY, 0, 0, 0, 36, 0}, 36, r.lun);
        ASSERT_TRUE(a.result.good());
        EXPECT_EQ(a.data[0], r.type);
        if (r.type != 0x7F) {
            EXPECT_EQ(a.data[1] & 0x80, 0x80) << "removable medium";
            EXPECT_EQ(text(a.data, 32, 4), "4.52");
        }
    }
}

TEST_F(CdUnitTest, BlankCdAreaIsAReadyMediumOfItsSize) {
    auto sense = in({proto::OP_REQUEST_SENSE, 0, 0, 0, 18, 0}, 18, CD);
    ASSERT_TRUE(sense.result.good());
    // The key is the low four bits of byte 2; 0 means there is nothing to report.
    EXPECT_EQ(sense.data[2] & 0x0F, 0) << "sense key";
    EXPECT_TRUE(out({proto::OP_TEST_UNIT_READY, 0, 0, 0, 0, 0}, {}, CD).good());
    auto cap = in({proto::OP_READ_CAPACITY_10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, CD);
    ASSERT_TRUE(cap.result.good());
    // The reply holds the address of the last block, not the count: an area of 1 MiB has 512
    // blocks and answers 511.
    EXPECT_EQ(be32(cap.data, 0), uint32_t(testProfile().cdAreaBytes / 2048 - 1));
    EXPECT_EQ(be32(cap.data, 4), 2048u);
    auto blank = in(read10(0, 1), 2048, CD);
    ASSERT_TRUE(blank.result.good());
    EXPECT_EQ(blank.data, std::vector<uint8_t>(2048, 0));
}

TEST_F(CdUnitTest, ReadsTheCdAreaInBlocksAndRefusesWhatLiesOutside) {
    std::vector<uint8_t> block(2048);
    // The bytes run 1, 8, 15 and repeat only after 256, so data shifted by less than that would
    // not compare equal.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7 + 1);
    putCdBytes(16 * 2048, block);
    auto r = in(read10(16, 1), 2048, CD);
    ASSERT_TRUE(r.result.good());
    EXPECT_EQ(r.result.transferred, 2048u);
    EXPECT_EQ(r.data, block);
    // The disk unit's sector 64 is not the CD's block 16.
    auto disk = read(64, 4);
    // Both addresses are byte 32768 of their unit (64 * 512 and 16 * 2048), so equal data would
    // mean that the units share one space.
    ASSERT_TRUE(disk.result.good());
    EXPECT_NE(disk.data, block);

    const uint32_t blocks = uint32_t(testProfile().cdAreaBytes / 2048);
    EXPECT_TRUE(in(read10(blocks - 1, 1), 2048, CD).result.good());
    // The first block exists and the second does not; the request is refused as a whole.
    EXPECT_SENSE(in(read10(blocks - 1, 2), 4096, CD).result, sense::LbaOutOfRange);
    // Blocks are 2048 bytes, not the disk's 512.
    EXPECT_SENSE(in(read10(0, 1), 512, CD).result, sense::DataPhaseError);
    EXPECT_SENSE(out(rw10(proto::OP_WRITE_10, 0, 1), std::vector<uint8_t>(2048), CD), sense::WriteProtected);
}

TEST_F(CdUnitTest, IdentificationCommandsAnswerOnTheCdUnitAsOnTheDisk) {
    // The allocation length is in bytes 6 to 9, high byte first, so the 47 in byte 9 matches the
    // length the host expects.
    std::vector<uint8_t> maintenance{proto::OP_MAINTENANCE_IN, 0x05, 0, 0, 0, 0, 0, 0, 0, 47, 0, 0};
    auto disk = in(maintenance, 47, 0);
    auto cd = in(maintenance, 47, CD);
    ASSERT_TRUE(cd.result.good());
    EXPECT_EQ(cd.data, disk.data);
    auto sizes = in(vendorCdb(0x0040), 20, CD);
    ASSERT_TRUE(sizes.result.good()) << qmsim::senseName(sizes.result.sense);
    EXPECT_EQ(sizes.data, in(vendorCdb(0x0040), 20, 0).data);
}

TEST_F(CdUnitTest, DiskUnitAttentionIsLeftForTheDisk) {
    // The CD unit is asked before the disk, since reporting a unit attention uses it up.
    m_drive->raiseUnitAttention();
    auto cd = in({proto::OP_REQUEST_SENSE, 0, 0, 0, 18, 0}, 18, CD);
    EXPECT_EQ(cd.data[2] & 0x0F, 0);
    auto disk = requestSense();
    EXPECT_EQ(disk.data[2] & 0x0F, 0x06) << "the CD unit took the disk's unit attention";
}

TEST_F(CdUnitTest, DriveWithoutCdAreaHasNoUnitOne) {
    qmsim::DriveProfile p = testProfile();
    p.cdAreaBytes = 0;
    makeDrive(p);
    auto a = in({proto::OP_INQUIRY, 0, 0, 0, 36, 0}, 36, CD);
    // INQUIRY succeeds even for the absent unit and tells of it by the type; the two commands
    // after it fail instead.
    ASSERT_TRUE(a.result.good());
    EXPECT_EQ(a.data[0], 0x7F);
    EXPECT_SENSE(in({proto::OP_READ_CAPACITY_10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, CD).result,
                 sense::LunNotSupported);
    EXPECT_SENSE(in(vendorCdb(0x0040), 20, CD).result, sense::LunNotSupported);
}

} // namespace
