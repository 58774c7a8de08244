// The vendor command block and the private commands the drive implements.
#include "DriveTestSupport.h"

#include <set>

using namespace qmsim;
using drivetest::DriveTest;
namespace proto = zyk::protocol;

// Sends vendor command blocks to the simulated drive and checks the sense code, answer bytes or
// bus event that comes back. The first test reads the command table alone; the rest use the
// DriveTest fixture, where vendorCdb builds a block, in and out run it with data to or from the
// host, and priv is the short form for commands that answer. Tests about other firmware replace
// the drive through makeDrive, and every later command in that test goes to the new one. Tests
// about kept settings call reopen between commands.
TEST(PrivateCommandTable, CodesAreUniqueAndDataPhasesConsistent) {
    std::set<uint16_t> codes;
    for (const auto& spec : proto::PRIVATE_COMMANDS) {
        EXPECT_TRUE(codes.insert(spec.code).second) << spec.code;
        bool noData = spec.dataLength == 0;
        // Length and direction must agree both ways: a length without a direction fails, and so
        // does a direction without a length.
        EXPECT_EQ(noData, spec.direction == proto::CommandDirection::None) << spec.code;
        // The length below firmware 4.3 may differ from the current one, but a command cannot gain
        // or lose its data phase between them.
        EXPECT_EQ(spec.dataLengthBefore43 == 0, noData) << spec.code;
        // Compares addresses, so the lookup has to return this very entry and not one with equal
        // contents.
        EXPECT_EQ(proto::findPrivateCommand(spec.code), &spec);
    }
    EXPECT_EQ(proto::findPrivateCommand(0x0047), nullptr);
}

TEST_F(DriveTest, VendorBlockWithoutGuardIsRefused) {
    auto cdb = vendorCdb(0x0040);
    // One flipped bit breaks the guard while the code and length stay right for 0x0040, so only
    // the guard can cause the refusal.
    cdb[13] ^= 0x01;
    auto r = in(cdb, 20);
    EXPECT_SENSE(r.result, sense::InvalidOpcode);
    // A served 0x0040 puts the low byte of its sector count here, which is 0x00 for 32768 sectors.
    EXPECT_EQ(r.data[4], 0xEE) << "no answer data";
    // The guard must sit inside the block: a ten-byte block cannot carry it.
    EXPECT_SENSE(in(std::vector<uint8_t>(cdb.begin(), cdb.begin() + 10), 20).result, sense::InvalidOpcode);
}

TEST_F(DriveTest, VendorBlockWithUnknownOrUnimplementedCodeIsRefused) {
    // A code outside the table has no length to compare with, so it is the field that is refused,
    // whether or not data is asked for.
    EXPECT_SENSE(priv(0x0047, 4).result, sense::InvalidFieldInCdb);
    EXPECT_SENSE(priv(0xFFFF, 0).result, sense::InvalidFieldInCdb);
    // 0x0100 belongs to firmware below 2.7.
    EXPECT_SENSE(priv(0x0100, 40).result, sense::InvalidFieldInCdb);
    // The table does hold 0x0100, with 40 bytes, so a wrong length is reported before the
    // firmware's lack of the command.
    EXPECT_SENSE(priv(0x0100, 4).result, sense::ParameterListLengthError);
}

TEST_F(DriveTest, VendorBlockWithWrongDataPhaseIsRefused) {
    // The length must be exactly 20: a shorter request is not answered in part, nor a longer one
    // padded.
    EXPECT_SENSE(priv(0x0040, 19).result, sense::ParameterListLengthError);
    EXPECT_SENSE(priv(0x0040, 21).result, sense::ParameterListLengthError);
    EXPECT_SENSE(priv(0x0040, 0).result, sense::ParameterListLengthError);
    // Here the length is right and only the direction is wrong, which has its own sense code.
    EXPECT_SENSE(out(vendorCdb(0x0040), std::vector<uint8_t>(20)), sense::DataPhaseError);
    EXPECT_SENSE(priv(0x0049, 16).result, sense::DataPhaseError); // 0x0049 sends data to the drive
    // 0x0043 carries no data, and asking it for some counts as a wrong length, not a wrong
    // direction.
    EXPECT_SENSE(priv(0x0043, 4).result, sense::ParameterListLengthError);
}

TEST_F(DriveTest, VersionCommandAnswersTheFirstFourCharacters) {
    auto r = priv(0x0007, 4);
    ASSERT_TRUE(r.result.good());
    EXPECT_EQ(text(r.data, 0, 4), "4.52");
}

TEST_F(DriveTest, SizesCommandReportsTotalSectorsAndAllocationUnit) {
    auto r = priv(0x0040, 20);
    ASSERT_TRUE(r.result.good());
    EXPECT_EQ(r.result.transferred, 20u);
    // 32768 sectors of 512 bytes are 16 MiB; the last valid sector is therefore 32767.
    EXPECT_EQ(le32(r.data, 4), 32768u);
    EXPECT_EQ(le32(r.data, 8), 0u) << "no Privacy Zone";
    EXPECT_EQ(le32(r.data, 12), 0u) << "Public Zone visible";
    EXPECT_EQ(le32(r.data, 16), 2048u);
}

TEST_F(DriveTest, ConfigurationCommandReportsModeAndLimits) {
    auto r = priv(0x0360, 32);
    ASSERT_TRUE(r.result.good());
    EXPECT_EQ(le32(r.data, 0), proto::CONFIG_CD) << "a drive with a CD area leaves the factory with it";
    EXPECT_EQ(le32(r.data, 8), 3u) << "no crypto";
    // 131072 sectors * 512 bytes = 67108864 bytes, which is 64 MiB.
    EXPECT_EQ(le32(r.data, 12), 131072u) << "the whole 64 MiB CD area configured";
    // The field reads the other way round from what one might expect: nonzero means not secure.
    EXPECT_NE(le32(r.data, 16), 0u) << "CD area not secure";
    EXPECT_EQ(le32(r.data, 20), 5u);
    EXPECT_EQ(le32(r.data, 24), 0u);
    EXPECT_EQ(le32(r.data, 28), 11u);
}

TEST_F(DriveTest, DataPhaseIsCheckedBeforeAnUnimplementedCodeIsRefused) {
    // 0x004B sends 48 bytes from firmware 4.3 on and 40 below; firmware below 3.0 lacks it.
    EXPECT_SENSE(out(vendorCdb(0x004B), std::vector<uint8_t>(40)), sense::ParameterListLengthError);
    makeDrive(drivetest::testProfile("4.20"));
    EXPECT_SENSE(out(vendorCdb(0x004B), std::vector<uint8_t>(48)), sense::ParameterListLengthError);
    makeDrive(drivetest::testProfile("2.80"));
    // This firmware lacks 0x004B, yet 48 bytes still fail on length; only the 40 bytes that fit
    // firmware below 4.3 get as far as the missing command.
    EXPECT_SENSE(out(vendorCdb(0x004B), std::vector<uint8_t>(48)), sense::ParameterListLengthError);
    EXPECT_SENSE(out(vendorCdb(0x004B), std::vector<uint8_t>(40)), sense::InvalidFieldInCdb);
    // 0x0041 likewise: 32 bytes, 20 below 4.3.
    EXPECT_SENSE(out(vendorCdb(0x0041), std::vector<uint8_t>(32)), sense::ParameterListLengthError);
}

TEST_F(DriveTest, CommandsOfNewerFirmwareAreRefusedByOlderOnes) {
    makeDrive(drivetest::testProfile("4.20"));
    // The length is the right one, so the refusal can only come from the firmware version.
    EXPECT_SENSE(priv(0x0360, 32).result, sense::InvalidFieldInCdb);
    EXPECT_TRUE(priv(0x004A, 16).result.good());
    makeDrive(drivetest::testProfile("2.72"));
    EXPECT_SENSE(priv(0x004A, 16).result, sense::InvalidFieldInCdb);
    // Shows that this drive still serves vendor commands, so the refusal above concerns 0x004A
    // alone.
    EXPECT_TRUE(priv(0x0040, 20).result.good());
}

TEST_F(DriveTest, OldFirmwareAnswersDeviceInformationWithSerial) {
    makeDrive(drivetest::testProfile("2.60"));
    auto r = priv(0x0100, 40);
    ASSERT_TRUE(r.result.good());
    // The serial fills the last 16 of the 40 bytes: 24 + 16 = 40.
    EXPECT_EQ(text(r.data, 24, 16), "0123456789ABCDEF");
    EXPECT_EQ(le32(r.data, 0), 32768u);
}

TEST_F(DriveTest, WriteProtectionBlocksWritesAndSurvivesReopen) {
    auto state = priv(0x004A, 16);
    ASSERT_TRUE(state.result.good());
    EXPECT_EQ(le32(state.data, 8) & proto::WRITE_PROTECT_BIT, 0u);

    // Starts from the state just read, so that setting the bit sends the other fields back
    // unchanged. Byte 8 is the low byte of the little-endian word checked above.
    std::vector<uint8_t> set = state.data;
    set[8] |= proto::WRITE_PROTECT_BIT;
    ScsiResult r = out(vendorCdb(0x0049), set);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.busEvent, BusEvent::None) << "firmware 4.3 and later applies it in place";

    std::vector<uint8_t> sector(512, 9);
    EXPECT_SENSE(write(0, sector), sense::WriteProtected);
    // In the MODE SENSE(10) header, bit 7 of byte 3 is the write-protect flag, which is how an
    // ordinary host learns of the protection.
    auto mode = in({proto::OP_MODE_SENSE_10, 0, 0x05, 0, 0, 0, 0, 0, 38, 0}, 38);
    EXPECT_EQ(mode.data[3] & 0x80, 0x80);

    reopen();
    auto after = priv(0x004A, 16);
    EXPECT_EQ(le32(after.data, 8) & proto::WRITE_PROTECT_BIT, proto::WRITE_PROTECT_BIT);
    EXPECT_SENSE(write(0, sector), sense::WriteProtected);

    // Clearing the bit takes effect at once too: the write below succeeds without another reopen.
    set[8] &= ~proto::WRITE_PROTECT_BIT;
    ASSERT_TRUE(out(vendorCdb(0x0049), set).good());
    EXPECT_TRUE(write(0, sector).good());
}

// Older firmware keeps a new protection until the drive attaches with settings applied (a plug,
// or a detach and re-attach with flag 1): the command itself leaves the bus alone.
TEST_F(DriveTest, WriteProtectionChangeOnOlderFirmwareWaitsForAnAttach) {
    makeDrive(drivetest::testProfile("3.10"));
    std::vector<uint8_t> set(16, 0);
    set[8] = proto::WRITE_PROTECT_BIT;
    ScsiResult r = out(vendorCdb(0x0049), set);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.busEvent, BusEvent::None);
    std::vector<uint8_t> sector(512, 9);
    EXPECT_TRUE(write(0, sector).good()) << "not applied before the attach";
    EXPECT_EQ(le32(priv(0x004A, 16).data, 8) & proto::WRITE_PROTECT_BIT, proto::WRITE_PROTECT_BIT)
        << "0x004A reports the setting as set";
    reopen(); // an attach that applies nothing (a re-enumeration) keeps it waiting
    EXPECT_TRUE(write(0, sector).good());
    // Applies the setting that reopen left waiting, so the same write is refused from here on.
    ASSERT_TRUE(m_drive->applyPendingAttach());
    EXPECT_SENSE(write(0, sector), sense::WriteProtected);
    EXPECT_EQ(le32(priv(0x004A, 16).data, 8) & proto::WRITE_PROTECT_BIT, proto::WRITE_PROTECT_BIT);
    reopen();
    EXPECT_SENSE(write(0, sector), sense::WriteProtected); // kept in the state file
}

TEST_F(DriveTest, PulseRaisesUnitAttentionOnce) {
    auto r = in(vendorCdb(0x0043), 0);
    ASSERT_TRUE(r.result.good());
    auto s = requestSense();
    EXPECT_EQ(s.data[2], proto::SENSE_KEY_UNIT_ATTENTION);
    // Byte 12 of fixed-format sense data is the additional code; 0x28 tells the host that the
    // medium may have changed.
    EXPECT_EQ(s.data[12], 0x28);
    // Reporting the condition clears it, so the second request finds no sense.
    EXPECT_EQ(requestSense().data[2], 0);
}

TEST_F(DriveTest, SectorReadCommandReadsTheVisibleZone) {
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < data.size(); ++i) {
        // The cast drops the ninth bit, so the second 256 bytes repeat the first; the pattern
        // starts at 0x3C, which a zeroed sector could not match.
        data[i] = uint8_t(i ^ 0x3C);
    }
    ASSERT_TRUE(write(300, data).good());
    auto r = priv(0x0305, 512, {0x2C, 0x01, 0, 0}); // sector 300, little-endian
    ASSERT_TRUE(r.result.good());
    EXPECT_EQ(r.data, data);
    EXPECT_SENSE(priv(0x0305, 512, {0x00, 0x80, 0, 0}).result, sense::LbaOutOfRange); // 32768
    // The highest address also catches a range check that adds one in 32 bits: 0xFFFFFFFF + 1
    // wraps to 0 and would look valid.
    EXPECT_SENSE(priv(0x0305, 512, {0xFF, 0xFF, 0xFF, 0xFF}).result, sense::LbaOutOfRange);
}
