// The CD area's configuration on the drive: 0x0361 sets mode and size (checked against the
// profile's maximum, write protection and the secure CD area's session), 0x0360 reports it at
// once, the units follow at the next attach with a blank medium after a resize; 0x0413's CD
// limits and 0x0415's rounding on firmware generation 5.
#include "DriveTestSupport.h"
#include "HostSessionSupport.h"
#include "sim/drive/SessionState.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace drivetest;
using qmsim::DriveProfile;
using qmsim::ScsiResult;
namespace sense = qmsim::sense;

// The unit number passed to in() and out() to reach the CD-ROM unit.
constexpr uint8_t CD = 1;
constexpr uint32_t AREA_SECTORS = 16384; // 8 MiB

DriveProfile noCdProfile(const std::string& firmware = "4.52") {
    DriveProfile p = testProfile(firmware);
    p.cdAreaBytes = 0;
    return p;
}

DriveProfile cdProfile(const std::string& firmware = "4.52") {
    DriveProfile p = testProfile(firmware);
    // Widened first, so the product is computed in 64 bits like the field it fills: 16384 * 512 =
    // 8388608.
    p.cdAreaBytes = uint64_t(AREA_SECTORS) * 512;
    return p;
}

// Puts two words into eight bytes, lowest byte first. pair(2, 4096) gives 02 00 00 00 00 10 00 00,
// which 0x0361 takes as mode 2 and 4096 sectors.
std::vector<uint8_t> pair(uint32_t a, uint32_t b) {
    std::vector<uint8_t> d(8);
    for (int i = 0; i < 4; ++i) {
        d[i] = uint8_t(a >> (8 * i));
        d[4 + i] = uint8_t(b >> (8 * i));
    }
    return d;
}

// Each test starts with a 4.52 drive that has an 8 MiB CD area. Tests for other firmware or for no
// CD area call makeDrive again and work on that drive instead.
class CdConfigurationTest : public DriveTest {
protected:
    void SetUp() override { makeDrive(cdProfile()); }
    ScsiResult setConfiguration(uint32_t mode, uint32_t sectors) {
        return out(vendorCdb(0x0361), pair(mode, sectors));
    }
    // Asks the drive anew on each call, so it sees a change at once. Word 0 is the mode and word 3
    // the size in sectors. The answer has 32 bytes, so n must be below 8.
    uint32_t word(size_t n) { return le32(priv(0x0360, 32).data, 4 * n); }
    // Changes the stored state directly, without a vendor command, so a test can set up what it
    // needs without a session.
    void edit(const std::string& key, uint32_t value) {
        std::string error;
        ASSERT_TRUE(m_drive->editState({{key, value}}, error)) << error;
    }
    uint64_t cdOffset() const { return qmsim::FlashLayout::forProfile(m_drive->profile()).cdOffset; }
    // Writes behind the drive's back into its image file, at a byte offset counted from the start
    // of the CD area. The write must fit the area, as nothing here limits it.
    void putCdBytes(uint64_t at, const std::vector<uint8_t>& bytes) {
        int fd = ::open(qmsim::joinPath(m_path, qmsim::IMAGE_FILE).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(cdOffset() + at)), ssize_t(bytes.size()));
        ::close(fd);
    }
    Reply readCdBlock(uint32_t lba) { return in(rw10(proto::OP_READ_10, lba, 1), 2048, CD); }
    // READ CAPACITY gives the address of the last block, high byte first, so one is added to get
    // the count. The check is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    uint32_t cdCapacityBlocks() {
        auto cap = in({proto::OP_READ_CAPACITY_10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, CD);
        EXPECT_TRUE(cap.result.good());
        return be32(cap.data, 0) + 1;
    }
};

struct ConfigurationCase {
    const char* name;
    uint32_t mode;
    uint32_t sectors;
    bool accepted;
};

class SetConfigurationTest : public CdConfigurationTest,
                             public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_P(SetConfigurationTest, TakesOnlyModesAndSizesTheAreaHolds) {
    const ConfigurationCase& c = GetParam();
    // Refused cases expect these starting values to remain, so they are made certain before the
    // command is sent.
    ASSERT_EQ(word(0), proto::CONFIG_CD);
    ASSERT_EQ(word(3), AREA_SECTORS);
    ScsiResult r = setConfiguration(c.mode, c.sectors);
    uint32_t mode = c.accepted ? c.mode : proto::CONFIG_CD;
    uint32_t sectors = c.accepted ? c.sectors : AREA_SECTORS;
    if (c.accepted) {
        EXPECT_TRUE(r.good()) << qmsim::senseName(r.sense);
    } else {
        EXPECT_SENSE(r, sense::InvalidFieldInParameterList);
    }
    EXPECT_EQ(word(0), mode) << "reported at once";
    EXPECT_EQ(word(3), sectors);
    // Only a fresh open shows that the setting reached the disk, and only after it may the CD unit
    // be compared with the new mode.
    reopen();
    EXPECT_EQ(m_drive->state().configMode, mode) << "kept on disk";
    EXPECT_EQ(m_drive->state().cdSectors, sectors);
    EXPECT_EQ(m_drive->hasCdUnit(), mode != proto::CONFIG_REMOVABLE_ONLY);
}

// Modes 1 and 2 need a size from 2048 sectors up to the area, in whole steps of 2048; mode 3 needs
// 0. So 3000 fails between one step and two, 16383 fails although it fits, and 16384 + 2048 =
// 18432 fails although it is nine whole steps.
INSTANTIATE_TEST_SUITE_P(Cases, SetConfigurationTest,
                         ::testing::Values(ConfigurationCase{"CdWholeArea", 2, AREA_SECTORS, true},
                                           ConfigurationCase{"SecureHalfArea", 1, AREA_SECTORS / 2, true},
                                           ConfigurationCase{"CdOneStep", 2, 2048, true},
                                           ConfigurationCase{"RemovableOnly", 3, 0, true},
                                           ConfigurationCase{"CdEmpty", 2, 0, false},
                                           ConfigurationCase{"SecureEmpty", 1, 0, false},
                                           ConfigurationCase{"CdAboveArea", 2, AREA_SECTORS + 2048, false},
                                           ConfigurationCase{"CdNotWholeSteps", 2, 3000, false},
                                           ConfigurationCase{"CdOneSectorShort", 2, AREA_SECTORS - 1, false},
                                           ConfigurationCase{"RemovableWithSectors", 3, 2048, false},
                                           ConfigurationCase{"ModeZero", 0, 2048, false},
                                           ConfigurationCase{"ModeFour", 4, 2048, false}),
                         [](const ::testing::TestParamInfo<ConfigurationCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CdConfigurationTest, RefusedWhileTheDiskUnitIsWriteProtected) {
    // Four words of which only the first unit's is set. The bit is written byte by byte, lowest
    // first, as the drive reads its words.
    std::vector<uint8_t> protect(16, 0);
    protect[4 * proto::WRITE_PROTECT_FIRST_UNIT_WORD] = uint8_t(proto::WRITE_PROTECT_BIT);
    protect[4 * proto::WRITE_PROTECT_FIRST_UNIT_WORD + 1] = uint8_t(proto::WRITE_PROTECT_BIT >> 8);
    protect[4 * proto::WRITE_PROTECT_FIRST_UNIT_WORD + 2] = uint8_t(proto::WRITE_PROTECT_BIT >> 16);
    protect[4 * proto::WRITE_PROTECT_FIRST_UNIT_WORD + 3] = uint8_t(proto::WRITE_PROTECT_BIT >> 24);
    ASSERT_TRUE(out(vendorCdb(0x0049), protect).good());
    // Mode 3 with 0 sectors is accepted on a drive that is not protected, so the protection is the
    // only reason left for this refusal.
    EXPECT_SENSE(setConfiguration(3, 0), sense::WriteProtected);
    EXPECT_EQ(word(0), proto::CONFIG_CD);
}

// A secure CD area (word 4 = 0) changes only in a session started with 0x0BB8.
TEST_F(CdConfigurationTest, SecureCdAreaChangesOnlyInItsOwnSession) {
    // Makes the area secure. The size asked for below, 4096, is two whole steps and fits, so what
    // is refused is the missing or wrong session and not the values.
    edit("cd_open", 0);
    {
        SCOPED_TRACE("no session");
        EXPECT_SENSE(setConfiguration(2, 4096), qmsim::CommandSequenceError);
    }

    HostSession host;
    std::string error, failed;
    ASSERT_TRUE(host.makeKeys(error)) << error;
    // The host's side of the session reaches the drive only through these two functions, so it
    // uses the same command path as the rest of the test.
    auto fetch = [this](uint16_t code) { return priv(code, 64); };
    auto send = [this](uint16_t code, const std::vector<uint8_t>& data) {
        return out(vendorCdb(code), data);
    };
    ASSERT_TRUE(host.open(fetch, send, 0x0352, failed)) << failed;
    {
        SCOPED_TRACE("a zone session");
        EXPECT_SENSE(setConfiguration(2, 4096), qmsim::CommandSequenceError);
    }
    // Neither refused request may have changed the size. The zone session is then ended with
    // 0x0109 before the other kind is started.
    EXPECT_EQ(word(3), AREA_SECTORS);
    ASSERT_TRUE(out(vendorCdb(0x0109), {}).good());

    ASSERT_TRUE(host.open(fetch, send, 0x0BB8, failed)) << failed;
    EXPECT_TRUE(setConfiguration(2, 4096).good());
    EXPECT_EQ(word(3), 4096u);

    // An open CD area needs no session.
    ASSERT_TRUE(out(vendorCdb(0x0109), {}).good());
    edit("cd_open", 1);
    EXPECT_TRUE(setConfiguration(2, 2048).good());
}

// The CD-ROM unit shows the configured size from the next attach; a resized area is blank, a
// mode change of the same size keeps what the area holds.
TEST_F(CdConfigurationTest, UnitFollowsAtTheAttachBlankAfterAResize) {
    // 0x5A differs from the zeros of a blank medium, so kept and cleared contents cannot be
    // confused. The mark fills one CD block of 2048 bytes.
    std::vector<uint8_t> mark(2048, 0x5A);
    putCdBytes(0, mark);
    ASSERT_EQ(readCdBlock(0).data, mark);
    // A CD block is four sectors, so 16384 sectors show as 4096 blocks.
    ASSERT_EQ(cdCapacityBlocks(), AREA_SECTORS / 4);

    // Only the mode changes here, from 2 to 1. The size is the same, which is why the mark must
    // survive the attach.
    ASSERT_TRUE(setConfiguration(1, AREA_SECTORS).good());
    reopen();
    EXPECT_EQ(readCdBlock(0).data, mark) << "same size: the contents stay";

    // Half the area is 8192 sectors, or 2048 blocks. The capacity stays at 4096 blocks until the
    // reopen.
    ASSERT_TRUE(setConfiguration(2, AREA_SECTORS / 2).good());
    EXPECT_EQ(cdCapacityBlocks(), AREA_SECTORS / 4) << "the old size until the attach";
    reopen();
    ASSERT_TRUE(m_drive->hasCdUnit());
    EXPECT_EQ(cdCapacityBlocks(), AREA_SECTORS / 8);
    EXPECT_TRUE(out({proto::OP_TEST_UNIT_READY, 0, 0, 0, 0, 0}, {}, CD).good()) << "a ready medium";
    Reply block = readCdBlock(0);
    ASSERT_TRUE(block.result.good());
    EXPECT_EQ(block.data, std::vector<uint8_t>(2048, 0)) << "a blank medium";
    // With 2048 blocks the last valid address is 2047, so 2048 is the first one past the end.
    EXPECT_SENSE(readCdBlock(AREA_SECTORS / 8).result, sense::LbaOutOfRange);

    ASSERT_TRUE(setConfiguration(3, 0).good());
    reopen();
    EXPECT_FALSE(m_drive->hasCdUnit());
    EXPECT_SENSE(in({proto::OP_READ_CAPACITY_10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, CD).result,
                 sense::LunNotSupported);
}

TEST_F(CdConfigurationTest, DriveWithoutCdAreaTakesRemovableOnly) {
    // Replaces the drive from SetUp. One step in mode 2 is accepted when there is a CD area, so
    // the refusal here is due to its absence.
    makeDrive(noCdProfile());
    EXPECT_SENSE(setConfiguration(2, 2048), sense::InvalidFieldInParameterList);
    EXPECT_TRUE(setConfiguration(3, 0).good());
    EXPECT_EQ(word(0), proto::CONFIG_REMOVABLE_ONLY);
}

TEST_F(CdConfigurationTest, OlderFirmwareHasNoCdCommands) {
    makeDrive(cdProfile("4.20"));
    // The sense names the command block and not the parameter list: the command is unknown to this
    // firmware, so its otherwise valid values do not matter.
    EXPECT_SENSE(setConfiguration(3, 0), sense::InvalidFieldInCdb);
    EXPECT_SENSE(priv(0x0415, 8, {0, 8, 0, 0, 1}).result, sense::InvalidFieldInCdb);
}

TEST_F(CdConfigurationTest, GenerationFiveReportsCdLimits) {
    makeDrive(cdProfile("5.00"));
    // The smallest and largest CD sizes are at bytes 12 and 16 of the answer. Both are 0 on a
    // drive without a CD area, so a reader must not take the smallest as a step to divide by.
    auto limits = priv(0x0413, 28);
    ASSERT_TRUE(limits.result.good());
    EXPECT_EQ(le32(limits.data, 12), 2048u) << "smallest: one step";
    EXPECT_EQ(le32(limits.data, 16), AREA_SECTORS) << "largest: the whole area";
    makeDrive(noCdProfile("5.00"));
    limits = priv(0x0413, 28);
    ASSERT_TRUE(limits.result.good());
    EXPECT_EQ(le32(limits.data, 12), 0u);
    EXPECT_EQ(le32(limits.data, 16), 0u);
}

// The echo repeats the request when it lies within the limits and is 0 otherwise, while the
// rounded size is given in both cases.
struct RoundCase {
    const char* name;
    uint32_t request;
    uint32_t rounded;
    uint32_t echo;
};

class RoundCdSizeTest : public CdConfigurationTest, public ::testing::WithParamInterface<RoundCase> {
protected:
    void SetUp() override { makeDrive(cdProfile("5.00")); }
};

TEST_P(RoundCdSizeTest, RoundsUpAndEchoesRequestsWithinTheLimits) {
    const RoundCase& c = GetParam();
    uint32_t s = c.request;
    // The request goes lowest byte first, followed by the flag byte 1, without which the command
    // is refused.
    auto r = priv(0x0415, 8, {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24), 1});
    ASSERT_TRUE(r.result.good()) << qmsim::senseName(r.result.sense);
    EXPECT_EQ(le32(r.data, 0), c.rounded);
    EXPECT_EQ(le32(r.data, 4), c.echo);
}

// 2049 rounds up to 4096 and is echoed. 1 rounds to 2048 but is below the smallest size, so its
// echo is 0. 16385 rounds to 18432, past the area, and is not echoed either. Rounding 0xFFFFFFFF
// up would give 2^32, which does not fit 32 bits, so the answer stays at 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundCdSizeTest,
    ::testing::Values(RoundCase{"Zero", 0, 0, 0}, RoundCase{"OneSector", 1, 2048, 0},
                      RoundCase{"OneStep", 2048, 2048, 2048}, RoundCase{"JustAboveAStep", 2049, 4096, 2049},
                      RoundCase{"WholeArea", AREA_SECTORS, AREA_SECTORS, AREA_SECTORS},
                      RoundCase{"AboveTheArea", AREA_SECTORS + 1, AREA_SECTORS + 2048, 0},
                      RoundCase{"Largest32Bit", 0xFFFFFFFFu, 0xFFFFFFFFu, 0}),
    [](const ::testing::TestParamInfo<RoundCase>& info) { return std::string(info.param.name); });

TEST_F(CdConfigurationTest, RoundingWantsItsFlag) {
    makeDrive(cdProfile("5.00"));
    // The bytes 0, 8, 0, 0 ask for 2048 sectors, which is answered when the last byte is 1, so
    // only the flag differs.
    EXPECT_SENSE(priv(0x0415, 8, {0, 8, 0, 0, 0}).result, sense::InvalidFieldInCdb);
}

} // namespace
