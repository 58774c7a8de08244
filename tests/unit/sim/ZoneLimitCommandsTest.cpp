// The password change, the generation-5 zone limits and the fail-change fault rule of the
// simulated drive (16 MiB: 16 allocation units of 2048 sectors).
#include "DriveTestSupport.h"

#include <cstring>
#include <string>

using namespace qmsim;
using drivetest::DriveTest;
namespace proto = zyk::protocol;

namespace {

// Zone commands count in allocation units, while the drive's state and the limit answers count in
// sectors; multiplying by this converts, so 4 units are 8192 sectors.
constexpr uint32_t kUnit = 2048;

// Stores the low byte first whatever the host's byte order: 2048 becomes 00 08 00 00.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The units fill bytes 0 to 3 and the password bytes 4 to 19, padded with zeros and cut after 16
// characters. The length must therefore be at least 20.
std::vector<uint8_t> zoneData(uint32_t units, const std::string& password, size_t length = 32) {
    std::vector<uint8_t> d(length, 0);
    put32(d.data(), units);
    std::memcpy(d.data() + 4, password.data(), std::min<size_t>(16, password.size()));
    return d;
}

// The block is built at its full 48 bytes and resized last, so both passwords have room during the
// copying. The new password ends at byte 40, so the short form loses only zeros.
std::vector<uint8_t> changeData(const std::string& oldPassword, const std::string& newPassword,
                                size_t length = 48) {
    std::vector<uint8_t> d(48, 0);
    put32(d.data(), 16);
    std::memcpy(d.data() + 4, oldPassword.data(), std::min<size_t>(16, oldPassword.size()));
    put32(d.data() + 20, 16);
    std::memcpy(d.data() + 24, newPassword.data(), std::min<size_t>(16, newPassword.size()));
    d.resize(length);
    return d;
}

class ZoneLimitTest : public DriveTest {
protected:
    void useFirmware(const std::string& firmware) { makeDrive(drivetest::testProfile(firmware)); }
    // The versions compare as text: "4.20" sorts before "4.3" and gets the 20-byte block, "4.52"
    // and "5.00" get 32 bytes. change() chooses its length the same way.
    ScsiResult zone(uint32_t units, const std::string& password) {
        size_t length = m_drive->profile().firmware < std::string("4.3") ? 20 : 32;
        return out(vendorCdb(0x0041), zoneData(units, password, length));
    }
    // The password is copied whole into a block of 16 bytes, so it must not be longer than that.
    ScsiResult login(const std::string& password) {
        std::vector<uint8_t> block(16, 0);
        std::memcpy(block.data(), password.data(), password.size());
        return out(vendorCdb(0x0042), block);
    }
    ScsiResult logout() { return out(vendorCdb(0x0042), std::vector<uint8_t>(16, 0)); }
    ScsiResult change(const std::string& o, const std::string& n) {
        size_t length = m_drive->profile().firmware < std::string("4.3") ? 40 : 48;
        return out(vendorCdb(0x004B), changeData(o, n, length));
    }
};

} // namespace

// The count of wrong passwords must survive a reopen, or restarting the drive would give back the
// attempts. An empty new password is refused even with the right old one, and a successful change
// sets the count to zero.
TEST_F(ZoneLimitTest, PasswordChangeNeedsTheOldPasswordAndCountsWrongOnes) {
    ASSERT_TRUE(zone(4, "old").good());
    EXPECT_SENSE(change("wrong", "new"), sense::InvalidFieldInParameterList);
    EXPECT_EQ(m_drive->state().failedAttempts, 1u);
    reopen();
    EXPECT_EQ(m_drive->state().failedAttempts, 1u) << "saved before the answer";
    EXPECT_SENSE(change("old", ""), sense::InvalidFieldInParameterList);
    ASSERT_TRUE(change("old", "new").good());
    EXPECT_EQ(m_drive->state().failedAttempts, 0u);
    reopen();
    EXPECT_FALSE(login("old").good());
    EXPECT_TRUE(login("new").good());
    EXPECT_EQ(m_drive->state().secureSectors, 4 * kUnit) << "the split stays";
}

// Five wrong logins lock the zone, after which even the right old password cannot change it.
TEST_F(ZoneLimitTest, PasswordChangeRefusedWithoutZoneOrWhileLocked) {
    EXPECT_SENSE(change("", "new"), sense::InvalidFieldInParameterList);
    ASSERT_TRUE(zone(4, "old").good());
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(login("bad").good());
    ASSERT_EQ(m_drive->state().locked, 1u);
    EXPECT_SENSE(change("old", "new"), sense::InvalidFieldInParameterList);
    EXPECT_FALSE(login("new").good());
}

// Firmware 4.20 accepts the 40-byte block. 2.80 does not know the command at all, so the error
// points at the CDB and not at the parameters.
TEST_F(ZoneLimitTest, OlderFirmwareTakesTheShortChangeAndNoneBelowThree) {
    useFirmware("4.20");
    ASSERT_TRUE(zone(4, "old").good());
    EXPECT_TRUE(change("old", "new").good());
    EXPECT_TRUE(login("new").good());
    useFirmware("2.80");
    EXPECT_SENSE(out(vendorCdb(0x004B), changeData("a", "b", 40)), sense::InvalidFieldInCdb);
}

TEST_F(ZoneLimitTest, GenerationFiveAnswersLimitsAndRounding) {
    useFirmware("5.00");
    auto limits = priv(0x0413, 28);
    ASSERT_TRUE(limits.result.good());
    EXPECT_EQ(le32(limits.data, 20), 4 * kUnit);
    EXPECT_EQ(le32(limits.data, 24), 15 * kUnit);
    // Requests round up to whole units and at least to the minimum: 1 sector gives 8192, 10241
    // gives 12288, and 30720 stays as it is. 30721 would need a 16th unit, above the limit of 15,
    // so it is refused.
    struct {
        uint32_t sectors;
        bool good;
        uint32_t rounded;
    } cases[] = {{1, true, 4 * kUnit},
                 {5 * kUnit + 1, true, 6 * kUnit},
                 {15 * kUnit, true, 15 * kUnit},
                 {15 * kUnit + 1, false, 0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> params(5, 0);
        put32(params.data(), c.sectors);
        params[4] = 1;
        auto r = priv(0x0414, 4, params);
        EXPECT_EQ(r.result.good(), c.good) << c.sectors;
        if (c.good) {
            EXPECT_EQ(le32(r.data, 0), c.rounded) << c.sectors;
        }
    }
    // Setting a zone does not round as the query does: 3 units are refused, not raised to 4.
    EXPECT_SENSE(zone(3, "pw"), sense::InvalidFieldInParameterList);
    EXPECT_TRUE(zone(4, "pw").good());
    EXPECT_TRUE(zone(15, "pw").good());
    EXPECT_TRUE(zone(0, "").good()) << "0 units still removes";
    useFirmware("4.52");
    EXPECT_SENSE(priv(0x0413, 28).result, sense::InvalidFieldInCdb);
    EXPECT_TRUE(zone(3, "pw").good()) << "no limits before generation 5";
}

// The rule counts only commands that change the drive. The query passes uncounted, creating the
// zone is the first change, and the login, which alters the login state, is the second and fails.
TEST_F(ZoneLimitTest, FailChangeHitsTheKthChangingCommandOnly) {
    std::string error;
    ASSERT_TRUE(m_drive->faults().apply("fail-change 2", error)) << error;
    EXPECT_TRUE(priv(0x0040, 20).result.good()) << "a query is no change";
    EXPECT_TRUE(zone(4, "old").good());
    EXPECT_SENSE(login("old"), sense::InternalTargetFailure);
    EXPECT_EQ(m_drive->state().loggedIn, 0u) << "the failed command changed nothing";
    EXPECT_TRUE(login("old").good()) << "the rule is used up";
    // The last entry is the login that worked, so the failed one is second from the end.
    auto entries = m_drive->commandLog().entries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_TRUE(entries[entries.size() - 2].changeFailed);
    EXPECT_NE(entries[entries.size() - 2].toText().find("fail-change"), std::string::npos);
    EXPECT_FALSE(entries.back().changeFailed);

    // Each rule serves once and is set again for the next command. The login with "old" afterwards
    // shows that the failed change left the password alone.
    ASSERT_TRUE(m_drive->faults().apply("fail-change 1", error));
    EXPECT_SENSE(write(0, std::vector<uint8_t>(512, 0xAB)), sense::InternalTargetFailure);
    ASSERT_TRUE(m_drive->faults().apply("fail-change 1", error));
    EXPECT_SENSE(change("old", "new"), sense::InternalTargetFailure);
    EXPECT_TRUE(login("old").good());
    // The count must be present, numeric, above zero and the only argument.
    for (const char* bad : {"fail-change", "fail-change 0", "fail-change x", "fail-change 1 2"})
        EXPECT_FALSE(m_drive->faults().apply(bad, error)) << bad;
}
