// The search for a Privacy Zone whose configuration the drive lost, and its restoring, over
// simulated drives: a zone made and then forgotten by the drive, and sectors laid out by hand
// behind a public partition of known end.
#include "XWOpDriveFixture.h"

#include "CaseNames.h"
#include "DepositConfig.h"
#include "PrivateCommands.h"
#include "ZoneRecovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using xwoptest::kSector;

constexpr const char* kPassword = "s3cret";
// 64 MiB are 67108864 bytes or 131072 sectors, and the zone takes 32768 of them. A zone at the
// drive's end therefore starts at sector 98304.
constexpr uint32_t kTotal = (64u << 20) / 512; // sectors of the 64 MiB drives below
constexpr uint32_t kZone = (16u << 20) / 512;  // sectors of their 16 MiB zone
// The end is exclusive: 65536 is the first sector behind the partition and the first one the
// search looks at.
constexpr uint32_t kPublicEnd = 65536;          // end of the hand-made public partition

const qmsim::CommandId kRead10 = qmsim::scsiCommand(0x28);
const qmsim::CommandId kConfigure = qmsim::privateCommand(0x0041);

// The block is always 16 bytes: a shorter password is padded with zeros, a longer one is cut.
// "s3cret" gives six characters and ten zeros.
std::vector<BYTE> passwordBlock(const std::string& password) {
    std::vector<BYTE> b(16, 0);
    std::memcpy(b.data(), password.data(), std::min<size_t>(16, password.size()));
    return b;
}

class ZoneRecoveryTest : public xwoptest::AppMachineTest {
protected:
    void SetUp() override {
        AppMachineTest::SetUp();
        m_listener.startListening();
    }
    // The reverse of SetUp: the listener stops while the machine and its drives still exist.
    void TearDown() override {
        m_listener.stopListening();
        AppMachineTest::TearDown();
    }
    zyk::CZYK plug(const std::string& name) { return xwoptest::plugAndWait(m_listener, name); }

    // A drive whose public partition ends at kPublicEnd, with zeros for 1000 sectors behind it.
    zyk::CZYK handMadeDrive(const std::string& firmware, uint32_t cryptoType = 3) {
        qmsim::DriveProfile p = xwoptest::driveProfile("5E55104A11CE00A1", firmware);
        p.cryptoType = cryptoType;
        makeDrive("d", p);
        zyk::CZYK device = plug("d");
        // ASSERT macros cannot be used in a function that returns a value, so a failure here is
        // recorded and the test goes on with the device it got.
        EXPECT_NE(device, zyk::CZYK());
        // The table takes a first sector and a count: 63 plus 65473 sectors ends exactly at 65536.
        EXPECT_TRUE(xwoptest::writeSectors(device, 0, xwoptest::partitionTable(63, kPublicEnd - 63)));
        // The cleared run is longer than the 900 sectors searched, so whatever a test writes there
        // is the only thing that can be found.
        EXPECT_TRUE(xwoptest::writeSectors(device, kPublicEnd, std::vector<BYTE>(1000 * kSector, 0)));
        return device;
    }
    // Called right before the step under test, so that answered() afterwards counts only the
    // commands of that step. The ASSERT inside leaves just this helper, not the calling test.
    void clearLog(const std::string& name) {
        auto fw = firmware(name);
        ASSERT_TRUE(fw);
        fw->commandLog().clear();
    }
    bool hasZone(const zyk::CZYK& device) {
        bool present = false;
        EXPECT_EQ(zyk::CDeposit(device).hasPrivacyZone(present), ZYK_OK);
        return present;
    }

    zyktest::RecordingListener m_listener;
};

TEST_F(ZoneRecoveryTest, AForgottenZoneIsFoundAndComesBackWithItsPassword) {
    makeDrive("z", xwoptest::driveProfile("5E55104A11CE0001", "4.30"));
    zyk::CZYK device = plug("z");
    ASSERT_NE(device, zyk::CZYK());
    // A zone made the way the program makes one, with a file system on each side.
    {
        zyk::CRemovableDepositConfig config;
        config.setPassword(kPassword);
        // The size is given in bytes: 32768 sectors of 512 bytes are 16777216.
        config.setSize(kZone * kSector);
        ASSERT_EQ(zyk::CDeposit(device).configure(config, nullptr, false), ZYK_OK);
    }
    ASSERT_TRUE(hasZone(device));
    ASSERT_EQ(stateRow("z", "zone_sectors"), std::to_string(kZone));

    // The drive forgets its zone; the sectors stay.
    zyk::CPrivateCommand0041 forget(0);
    ASSERT_EQ(zyk::CDirectCommunication(device).executePrivate(forget), ZYK_OK);
    // Checked in the drive's state and through the toolkit, because a drive that still reports a
    // zone is not searched and FindZoneStart would then fail for another reason.
    ASSERT_EQ(stateRow("z", "zone_sectors"), "0");
    ASSERT_FALSE(hasZone(device));

    CZoneRecovery recovery(&device);
    DWORD start = 0;
    ASSERT_TRUE(recovery.FindZoneStart(start));
    // The zone's boot sector, a little behind its first sector.
    EXPECT_GE(start, kTotal - kZone);
    // The accepted range is 98304 up to but not including 99204, the same 900 sectors that the
    // search covers.
    EXPECT_LT(start, kTotal - kZone + 900);
    std::vector<BYTE> boot = xwoptest::readSector(device, start);
    ASSERT_EQ(boot.size(), kSector);
    // 55 AA in the last two bytes is the boot signature, so the sector found is a complete boot
    // sector and not just one with fitting text.
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);

    std::vector<BYTE> block = passwordBlock(kPassword);
    // The start may lie some sectors behind the zone's first one, yet the zone must come back with
    // all 32768 sectors. The size is counted from the start to the drive's end and rounded up to
    // whole units.
    ASSERT_TRUE(recovery.RecoverZone(block.data(), start));
    EXPECT_EQ(stateRow("z", "zone_sectors"), std::to_string(kZone));
    EXPECT_TRUE(hasZone(device));
    // The restored zone opens with the old password only.
    zyk::CDeposit deposit(device);
    EXPECT_EQ(deposit.enterSafePartition("wrong", false), ZYK_COMM_FAILURE);
    // The failed attempt with the wrong password must not keep the right one from opening the
    // zone.
    ASSERT_EQ(deposit.enterSafePartition(kPassword, false), ZYK_OK);
    bool loggedIn = false;
    EXPECT_EQ(deposit.isLoggedIn(loggedIn), ZYK_OK);
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(deposit.exitSafePartition(false), ZYK_OK);
}

TEST_F(ZoneRecoveryTest, AZoneWhoseFileSystemLiesTooFarBehindIsNotFound) {
    // qmsim puts the zone's file system 2048 sectors behind the zone's first sector, and its
    // partition table carries no boot code: neither test sees it within 900 sectors.
    makeDrive("z", xwoptest::driveProfile("5E55104A11CE0003", "4.30"));
    makeZone("z", "16M", kPassword);
    zyk::CZYK device = plug("z");
    ASSERT_NE(device, zyk::CZYK());
    zyk::CPrivateCommand0041 forget(0);
    ASSERT_EQ(zyk::CDirectCommunication(device).executePrivate(forget), ZYK_OK);
    clearLog("z");
    DWORD start = 0;
    EXPECT_FALSE(CZoneRecovery(&device).FindZoneStart(start));
    // One read of sector 0 and 900 sectors behind the partition: the search ran its full length
    // and did not go on to sector 2048.
    EXPECT_EQ(answered("z", kRead10), 901u);
}

TEST_F(ZoneRecoveryTest, ADriveThatStillHasItsZoneIsNotSearched) {
    makeDrive("z", xwoptest::driveProfile("5E55104A11CE0002", "4.30"));
    makeZone("z", "16M", kPassword);
    zyk::CZYK device = plug("z");
    ASSERT_NE(device, zyk::CZYK());
    clearLog("z");
    // A value that no search would give here, to show that a refused search leaves the caller's
    // variable untouched.
    DWORD start = 12345;
    EXPECT_FALSE(CZoneRecovery(&device).FindZoneStart(start));
    EXPECT_EQ(start, 12345u);
    EXPECT_EQ(answered("z", kRead10), 1u) << "sector 0 only: the public partition ends at the drive's end";
}

struct FirmwareCase {
    const char* firmware;
    bool searches;
};

class ZoneRecoveryFirmwareTest : public ZoneRecoveryTest, public ::testing::WithParamInterface<FirmwareCase> {};

// A higher number is not enough: 4.30 and 4.52 search, 4.20 is too early, and 5.00 and 3.00 belong
// to other generations.
TEST_P(ZoneRecoveryFirmwareTest, OnlyFirmwareFourThreeAndLaterOfGenerationFourSearches) {
    zyk::CZYK device = handMadeDrive(GetParam().firmware);
    // Each firmware gets a table that can be found, so a false answer comes from the version and
    // not from an empty drive.
    ASSERT_TRUE(xwoptest::writeSectors(device, kPublicEnd + 3, xwoptest::partitionTable(63, 1000)));
    clearLog("d");
    DWORD start = 0;
    EXPECT_EQ(CZoneRecovery(&device).FindZoneStart(start), GetParam().searches);
    if (GetParam().searches) {
        EXPECT_EQ(start, kPublicEnd + 3);
    } else {
        // Not even sector 0 is read, so the version is checked before any READ10 goes to the
        // drive.
        EXPECT_EQ(answered("d", kRead10), 0u) << "nothing read at all";
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ZoneRecoveryFirmwareTest,
                         ::testing::Values(FirmwareCase{"4.30", true}, FirmwareCase{"4.52", true},
                                           FirmwareCase{"4.20", false}, FirmwareCase{"5.00", false},
                                           FirmwareCase{"3.00", false}),
                         [](const ::testing::TestParamInfo<FirmwareCase>& info) {
                             // Names of parameterized tests may hold only letters, digits and
                             // underscores, so the dot of a version cannot stay.
                             return qmtest::caseName(info.param.firmware);
                         });

TEST_F(ZoneRecoveryTest, TheSearchCoversExactlyNineHundredSectors) {
    zyk::CZYK device = handMadeDrive("4.30");
    const std::vector<BYTE> table = xwoptest::partitionTable(63, 1000);
    const std::vector<BYTE> zeros(kSector, 0);
    // The first, the second and the last sector of the searched range; offset 900, tried after the
    // loop, is the first one outside it.
    for (uint32_t offset : {0u, 1u, 899u}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(xwoptest::writeSectors(device, kPublicEnd + offset, table));
        DWORD start = 0;
        EXPECT_TRUE(CZoneRecovery(&device).FindZoneStart(start));
        EXPECT_EQ(start, kPublicEnd + offset);
        // Cleared for the next pass: a table left at offset 0 would be found first and give 65536
        // where 65537 is expected.
        ASSERT_TRUE(xwoptest::writeSectors(device, kPublicEnd + offset, zeros));
    }
    ASSERT_TRUE(xwoptest::writeSectors(device, kPublicEnd + 900, table));
    clearLog("d");
    DWORD start = 0;
    EXPECT_FALSE(CZoneRecovery(&device).FindZoneStart(start));
    EXPECT_EQ(answered("d", kRead10), 901u) << "sector 0, then 900 sectors behind the partition";
}

// A sector placed 10 sectors behind the public partition, and whether it marks a zone.
struct SectorCase {
    const char* name;
    // The texts must not hold zero bytes, since a string made from a literal ends at the first
    // one. Bytes that no piece covers stay zero.
    std::vector<std::pair<size_t, std::string>> bytes; // text written at an offset
    bool found;
};

class ZoneRecoverySectorTest : public ZoneRecoveryTest, public ::testing::WithParamInterface<SectorCase> {};

TEST_P(ZoneRecoverySectorTest, SectorsThatMarkAZone) {
    zyk::CZYK device = handMadeDrive("4.30");
    std::vector<BYTE> sector(kSector, 0);
    // Nothing checks the bounds, so offset plus length must stay within 512. The longest pieces
    // just fit: 82 + 427 + 3 and 82 + 430 are both 512.
    for (const auto& [offset, text] : GetParam().bytes)
        std::memcpy(sector.data() + offset, text.data(), text.size());
    ASSERT_TRUE(xwoptest::writeSectors(device, kPublicEnd + 10, sector));
    DWORD start = 0;
    EXPECT_EQ(CZoneRecovery(&device).FindZoneStart(start), GetParam().found);
    if (GetParam().found) {
        EXPECT_EQ(start, kPublicEnd + 10);
    }
}

// The table test depends on these first bytes: the same single entry behind other boot code, as in
// OtherBootCode, is not taken for a zone.
const std::string kBoot = "\x33\xC0\x8E";

// Offsets 450 and 466 are the type bytes of the first two partition entries, of which exactly one
// may be set. For the label, the bytes from 54 or 82 are searched for FAT up to the first zero:
// "NO NAME FAT" has it at 62 and counts, while "AB" ends the run at 56, so FAT at 60 is not seen.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ZoneRecoverySectorTest,
    ::testing::Values(
        SectorCase{"TableWithOneEntry", {{0, kBoot}, {450, "\x06"}}, true},
        SectorCase{"TableWithTwoEntries", {{0, kBoot}, {450, "\x06"}, {466, "\x0B"}}, false},
        SectorCase{"TableWithoutEntry", {{0, kBoot}}, false},
        SectorCase{"OtherBootCode", {{0, "\xEB\x3C\x90"}, {450, "\x06"}}, false},
        SectorCase{"Fat16LabelAt54", {{54, "FAT16   "}}, true},
        SectorCase{"Fat32LabelAt82", {{82, "FAT32   "}}, true},
        SectorCase{"FatLaterInTheRunFrom54", {{54, "NO NAME FAT"}}, true},
        SectorCase{"FatAfterTheRunFrom54Ends", {{54, "AB"}, {60, "FAT"}}, false},
        SectorCase{"FatAtTheSectorsEndInTheRunFrom82", {{82, std::string(427, 'x') + "FAT"}}, true},
        SectorCase{"RunToTheSectorsEndWithoutFat", {{82, std::string(430, 'x')}}, false},
        SectorCase{"FatElsewhere", {{100, "FAT16"}}, false}),
    [](const ::testing::TestParamInfo<SectorCase>& info) { return std::string(info.param.name); });

TEST_F(ZoneRecoveryTest, APartitionEndingTooNearTheDrivesEndIsNotSearched) {
    zyk::CZYK device = handMadeDrive("4.30");
    // The last block is 131071, one less than the sector count. A partition ending at 130770
    // leaves 301 up to it and is searched; one ending at 130771 leaves 300 and is not.
    const uint32_t lastBlock = kTotal - 1;
    struct {
        uint32_t end;
        bool searched;
    } cases[] = {{lastBlock - 301, true}, {lastBlock - 300, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        ASSERT_TRUE(xwoptest::writeSectors(device, 0, xwoptest::partitionTable(63, c.end - 63)));
        // The table sits right at the partition's end, so the first sector looked at already
        // matches and the search need not come near the drive's end.
        ASSERT_TRUE(xwoptest::writeSectors(device, c.end, xwoptest::partitionTable(63, 100)));
        DWORD start = 0;
        EXPECT_EQ(CZoneRecovery(&device).FindZoneStart(start), c.searched);
        if (c.searched) {
            EXPECT_EQ(start, c.end);
        }
    }
}

TEST_F(ZoneRecoveryTest, AFailingReadEndsTheSearch) {
    zyk::CZYK device = handMadeDrive("4.30");
    ASSERT_TRUE(xwoptest::writeSectors(device, kPublicEnd + 5, xwoptest::partitionTable(63, 100)));
    // Sector 0 is the first read, the partition's end the second, the sector after it the third.
    qmtest::ToolResult r = qmtest::runQmsim("drive fault d 'fail READ10 3'");
    ASSERT_EQ(r.status, 0) << r.output;
    DWORD start = 0;
    // The table at offset 5 would be the seventh read, so a search that merely skipped the failing
    // sector would find it and break this check.
    EXPECT_FALSE(CZoneRecovery(&device).FindZoneStart(start));
    // Without the fault the same drive answers.
    EXPECT_TRUE(CZoneRecovery(&device).FindZoneStart(start));
    EXPECT_EQ(start, kPublicEnd + 5);
}

TEST_F(ZoneRecoveryTest, TheDeviceConfigurationMustReportCryptoTypeThree) {
    // The drive differs from the searchable ones only in its crypto type: the firmware fits and
    // the table lies on the first sector searched.
    zyk::CZYK device = handMadeDrive("4.30", 1);
    ASSERT_TRUE(xwoptest::writeSectors(device, kPublicEnd, xwoptest::partitionTable(63, 100)));
    DWORD start = 0;
    EXPECT_FALSE(CZoneRecovery(&device).FindZoneStart(start));
}

TEST_F(ZoneRecoveryTest, CommandsThatFailAnswerFalse) {
    zyk::CZYK device = handMadeDrive("4.30");
    ASSERT_TRUE(xwoptest::writeSectors(device, kPublicEnd, xwoptest::partitionTable(63, 100)));
    // Each rule fails the first command of its kind on a drive that could otherwise be searched,
    // so the search must need the capacity, the sector read and the answer to 0x0360.
    for (const char* rule : {"fail READ_CAPACITY 1", "fail READ10 1", "fail private:0x0360 1"}) {
        SCOPED_TRACE(rule);
        qmtest::ToolResult r = qmtest::runQmsim(std::string("drive fault d '") + rule + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        DWORD start = 0;
        EXPECT_FALSE(CZoneRecovery(&device).FindZoneStart(start));
    }

    std::vector<BYTE> block = passwordBlock(kPassword);
    qmtest::ToolResult r = qmtest::runQmsim("drive fault d 'fail private:0x0040 1'");
    ASSERT_EQ(r.status, 0) << r.output;
    // The searches above are dropped from the log, so the count of configure commands below
    // belongs to RecoverZone alone.
    clearLog("d");
    EXPECT_FALSE(CZoneRecovery(&device).RecoverZone(block.data(), kPublicEnd));
    EXPECT_EQ(answered("d", kConfigure), 0u) << "no configuration without the drive's sizes";
    EXPECT_EQ(stateRow("d", "zone_sectors"), "0");

    // A start at sector 0 asks for the whole drive, which the drive refuses.
    EXPECT_FALSE(CZoneRecovery(&device).RecoverZone(block.data(), 0));
    EXPECT_EQ(stateRow("d", "zone_sectors"), "0");
    // Nothing to restore at or beyond the drive's end.
    EXPECT_FALSE(CZoneRecovery(&device).RecoverZone(block.data(), kTotal));
    // Without a password block nothing is restored, even though this start is one that leaves room
    // for a zone.
    EXPECT_FALSE(CZoneRecovery(&device).RecoverZone(nullptr, kPublicEnd));
}

TEST_F(ZoneRecoveryTest, AStartInsideAUnitIsRoundedUpToWholeUnits) {
    zyk::CZYK device = handMadeDrive("4.30");
    std::vector<BYTE> block = passwordBlock(kPassword);
    // 16 MiB and 7 sectors before the end: the units still cover the 16 MiB.
    ASSERT_TRUE(CZoneRecovery(&device).RecoverZone(block.data(), kTotal - kZone + 7));
    // The start 98311 leaves 32761 sectors. Rounded down, the zone would begin behind the old
    // one's first sector and its contents would not line up; rounded up it is 32768 again.
    EXPECT_EQ(stateRow("d", "zone_sectors"), std::to_string(kZone));
    // Opening the zone shows that the password block reached the drive together with the size.
    EXPECT_EQ(zyk::CDeposit(device).enterSafePartition(kPassword, false), ZYK_OK);
    EXPECT_EQ(zyk::CDeposit(device).exitSafePartition(false), ZYK_OK);
}

// A plain TEST without a machine: neither a detached handle nor a null pointer may need a drive to
// give its answer.
TEST(ZoneRecoveryDetachedTest, ADetachedHandleFindsAndRestoresNothing) {
    zyk::CZYK detached;
    DWORD start = 7;
    std::vector<BYTE> block = passwordBlock(kPassword);
    EXPECT_FALSE(CZoneRecovery(&detached).FindZoneStart(start));
    EXPECT_FALSE(CZoneRecovery(&detached).RecoverZone(block.data(), 100));
    EXPECT_FALSE(CZoneRecovery(nullptr).FindZoneStart(start));
    // Still the value from the start, after both failed searches.
    EXPECT_EQ(start, 7u);
}

} // namespace
