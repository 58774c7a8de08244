// The drive's side of the secure session and of the Privacy Zone commands, driven from
// outside by a host whose crypto is libcrypto's: handshake, start and close, the zone
// configuration's refusals, login with counters and lock, the enciphered path of mode 1,
// and what the drive keeps on disk.
#include "DriveTestSupport.h"
#include "sim/drive/CdImageStore.h"
#include "sim/drive/DriveKeys.h"
#include "sim/drive/SessionState.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace qmsim;
using drivetest::DriveTest;

namespace {

using Block = std::vector<uint8_t>;

// Reads the file in binary so that two snapshots of the state file can be compared byte for byte.
// A file that cannot be opened gives an empty string, not an error.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two lower-case digits a byte, high half first: "s3" gives "7333". The unsigned char keeps the
// shift from going negative for bytes above 0x7F.
std::string hexOf(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Pads with zeros to 16 bytes. The copy has no bound of its own, so the password may have at most
// 16 characters. An empty one gives the all-zero block, which the tests also send as 0x0042 to go
// back to the public side.
Block passwordBlock(const std::string& password) {
    Block b(16, 0);
    std::copy(password.begin(), password.end(), b.begin());
    return b;
}

// AES-128 in ECB mode, block by block with no IV. The input must be a multiple of 16 bytes long;
// the output then has the same length.
Block aesEncrypt(const Block& key16, const Block& plain) {
    Block out(plain.size());
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key16.data(), nullptr), 1);
    // With padding left on, the final call would add a whole block for input that is already
    // aligned and write it past the end of the output.
    EVP_CIPHER_CTX_set_padding(c, 0);
    EXPECT_EQ(EVP_EncryptUpdate(c, out.data(), &n, plain.data(), int(plain.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(c, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(c);
    return out;
}

class SessionDriveTest : public DriveTest {
protected:
    // The base set-up runs first. The host gets a key pair for each public exponent the tests use,
    // kept in separate directories, because the handshake runs the same exponent on both sides.
    void SetUp() override {
        DriveTest::SetUp();
        std::string error;
        std::filesystem::create_directories(m_hostKeys.path() / "e3");
        std::filesystem::create_directories(m_hostKeys.path() / "e65537");
        ASSERT_TRUE(driveKeyPair((m_hostKeys.path() / "e3").string(), 3, m_host3, error)) << error;
        ASSERT_TRUE(driveKeyPair((m_hostKeys.path() / "e65537").string(), 65537, m_host65537, error))
            << error;
    }
    const DriveKeyPair& hostKeys(uint32_t e) { return e == 3 ? m_host3 : m_host65537; }

    qmsim::ScsiResult send(uint16_t code, const Block& data) { return out(vendorCdb(code), data); }
    // Handshake answers are single RSA blocks of 64 bytes. Answers of another length go through
    // priv with their own size.
    drivetest::Reply fetch(uint16_t code) { return priv(code, 64); }

    // The host's side of the handshake; answers false at the first refused step and names it.
    bool handshake(uint32_t e, Block& secret, std::string& failed) {
        // The steps follow the order the drive insists on: keys are exchanged, the drive proves
        // itself, the host proves itself, then the two shares are exchanged. A step out of turn
        // resets the session.
        const DriveKeyPair& host = hostKeys(e);
        auto driveKey = fetch(0x0101);
        // The comma expression stores the name of the step and then returns false. The same form
        // is used at the later steps.
        if (!driveKey.result.good())
            return failed = "0x0101", false;
        Block hostModulus(host.modulus.begin(), host.modulus.end());
        if (!send(0x0102, hostModulus).good())
            return failed = "0x0102", false;
        // RSA numbers travel with the least significant byte first, so byte 63 is the top one. It
        // stays zero to keep the challenge below the modulus, and the drive refuses a challenge
        // where it is set.
        Block challenge(64, 0);
        RAND_bytes(challenge.data(), 63);
        if (!send(0x0103, challenge).good())
            return failed = "0x0103", false;
        auto answer = fetch(0x0104);
        if (!answer.result.good())
            return failed = "0x0104", false;
        RsaBlock plain{};
        // Applying the drive's public key to its answer must give the challenge back, which proves
        // that it holds the private key. The 63 random bytes are compared; the zero top byte is
        // left out.
        if (!rsaPublic(answer.data.data(), driveKey.data.data(), e, plain.data()) ||
            !std::equal(challenge.begin(), challenge.begin() + 63, plain.begin()))
            return failed = "drive proof", false;
        // Now the roles turn: the drive sends a block and the host answers with its private key.
        // The drive can check this only because it received the host's modulus in 0x0102.
        auto theirs = fetch(0x0105);
        if (!theirs.result.good())
            return failed = "0x0105", false;
        Block proof(64);
        rsaPrivate(host, theirs.data.data(), proof.data());
        if (!send(0x0106, proof).good())
            return failed = "0x0106", false;
        Block share(64);
        RAND_bytes(share.data(), 64);
        // Clearing the top bit keeps the share below a full 512-bit modulus. A larger number would
        // come back reduced, and the two sides would end with different secrets.
        share[63] &= 0x7F;
        Block sealed(64);
        rsaPublic(share.data(), driveKey.data.data(), e, sealed.data());
        if (!send(0x0107, sealed).good())
            return failed = "0x0107", false;
        auto driveShare = fetch(0x0108);
        if (!driveShare.result.good())
            return failed = "0x0108", false;
        Block opened(64);
        rsaPrivate(host, driveShare.data.data(), opened.data());
        // The secret is the XOR of both shares, so neither side chooses it alone. Its first 16
        // bytes later serve as the AES key.
        secret.assign(64, 0);
        for (size_t i = 0; i < 64; ++i)
            secret[i] = uint8_t(opened[i] ^ share[i]);
        return true;
    }
    // The start command decides what the session is good for: 0x0352 is the default here, while
    // the CD area wants 0x0BB8. Failures are reported with EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    Block openSession(uint32_t e = 3, uint16_t start = 0x0352) {
        Block secret;
        std::string failed;
        EXPECT_TRUE(handshake(e, secret, failed)) << failed;
        EXPECT_TRUE(send(start, {}).good());
        return secret;
    }
    // A missing row gives "?", so a comparison with a real value fails with a readable message.
    std::string row(const std::string& key) {
        for (const auto& [k, v] : m_drive->stateRows())
            if (k == key)
                return v;
        return "?";
    }
    // Sets the mode through the drive's state editor rather than by a host command, so no session
    // is needed for it.
    void setModeOne() {
        std::string error;
        ASSERT_TRUE(m_drive->editState({{"config_mode", 1}}, error)) << error;
    }
    // 0x0041 in clear: units and password.
    qmsim::ScsiResult configure(uint32_t units, const std::string& password) {
        Block data(32, 0);
        // The unit count is little-endian in bytes 0 and 1: 15 units become 0F 00.
        data[0] = uint8_t(units);
        data[1] = uint8_t(units >> 8);
        // The 16-byte password block fills bytes 4 to 19. Bytes 2 and 3 and the rest of the 32
        // stay zero.
        Block pw = passwordBlock(password);
        std::copy(pw.begin(), pw.end(), data.begin() + 4);
        return send(0x0041, data);
    }
    qmsim::ScsiResult login(const std::string& password) { return send(0x0042, passwordBlock(password)); }

    qmtest::TempDir m_hostKeys{"host-keys"};
    DriveKeyPair m_host3, m_host65537;
};

// The exponent belongs to the firmware: 4.52 is driven with 3 and 4.20 with 65537. A wrong pairing
// would fail at the drive's proof.
struct FirmwareCase {
    const char* name;
    const char* firmware;
    uint32_t exponent;
};

class HandshakeTest : public SessionDriveTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(HandshakeTest, FullHandshakeAgreesTheSecretAndStartsTheSession) {
    // Replaces the default drive with one of the firmware under test before the first command.
    makeDrive(drivetest::testProfile(GetParam().firmware));
    Block secret;
    std::string failed;
    ASSERT_TRUE(handshake(GetParam().exponent, secret, failed)) << failed;
    // The handshake alone leaves the session agreed; a separate start command is needed to make it
    // started. Here that is 0x0110, elsewhere 0x0352 or 0x0BB8.
    EXPECT_EQ(row("session"), "agreed");
    ASSERT_TRUE(send(0x0110, {}).good());
    EXPECT_EQ(row("session"), "started");
    // 0x0101 on its own ends nothing; 0x0109 ends the session, and a start needs a new handshake.
    EXPECT_TRUE(fetch(0x0101).result.good());
    EXPECT_EQ(row("session"), "started");
    EXPECT_TRUE(send(0x0109, {}).good());
    EXPECT_EQ(row("session"), "none");
    EXPECT_SENSE(send(0x0352, {}), CommandSequenceError);

    struct stat st {};
    // The drive's key file must be readable and writable by its owner alone. The mask strips the
    // file type bits from st_mode before the comparison.
    ASSERT_EQ(::stat((m_path + "/" + KEY_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Firmware, HandshakeTest,
                         ::testing::Values(FirmwareCase{"Current", "4.52", 3},
                                           FirmwareCase{"Older", "4.20", 65537}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each row breaks one step; the drive refuses it and starts over (a start is refused after).
struct BrokenStep {
    const char* name;
    int step; // the step that goes wrong
};

class BrokenHandshakeTest : public SessionDriveTest, public ::testing::WithParamInterface<BrokenStep> {};

TEST_P(BrokenHandshakeTest, RefusedAndReset) {
    // The branches are nested so that a later case first passes the steps before it. Two kinds of
    // refusal are told apart: bad content gives InvalidFieldInParameterList, a step out of order
    // gives CommandSequenceError.
    const int broken = GetParam().step;
    const DriveKeyPair& host = hostKeys(3);
    auto driveKey = fetch(0x0101);
    ASSERT_TRUE(driveKey.result.good());
    Block modulus(host.modulus.begin(), host.modulus.end());
    if (broken == 0) {
        // Byte 0 is the least significant, so clearing its lowest bit makes the number even, while
        // an RSA modulus is a product of odd primes.
        modulus[0] &= 0xFE; // even: no usable modulus
        EXPECT_SENSE(send(0x0102, modulus), sense::InvalidFieldInParameterList);
    } else if (broken == 1) {
        EXPECT_SENSE(priv(0x0105, 64).result, CommandSequenceError); // before 0x0102
    } else {
        ASSERT_TRUE(send(0x0102, modulus).good());
        // A fixed pattern is enough because the drive's proof is not checked here. The top byte is
        // 1 in case 2 alone; the later cases need it zero to get past 0x0103.
        Block challenge(64, 1);
        challenge[63] = broken == 2 ? 1 : 0;
        if (broken == 2) {
            EXPECT_SENSE(send(0x0103, challenge), sense::InvalidFieldInParameterList);
        } else {
            ASSERT_TRUE(send(0x0103, challenge).good());
            ASSERT_TRUE(fetch(0x0104).result.good());
            if (broken == 3) {
                EXPECT_SENSE(send(0x0107, Block(64, 1)), CommandSequenceError); // skips 0x0105/0x0106
            } else {
                ASSERT_TRUE(fetch(0x0105).result.good());
                EXPECT_SENSE(send(0x0106, Block(64, 7)), sense::InvalidFieldInParameterList); // wrong proof
            }
        }
    }
    // Common to the five cases: the refusal has thrown the handshake away, so neither a start nor
    // a later step can carry on from where it broke.
    EXPECT_EQ(row("session"), "none");
    EXPECT_SENSE(send(0x0352, {}), CommandSequenceError);
    EXPECT_SENSE(fetch(0x0108).result, CommandSequenceError);
    // A new handshake works.
    openSession();
    EXPECT_EQ(row("session"), "started");
}

INSTANTIATE_TEST_SUITE_P(Steps, BrokenHandshakeTest,
                         ::testing::Values(BrokenStep{"EvenHostModulus", 0}, BrokenStep{"ChallengeFirst", 1},
                                           BrokenStep{"ChallengeTopByteSet", 2}, BrokenStep{"StepSkipped", 3},
                                           BrokenStep{"WrongHostProof", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionDriveTest, SignRequestOutsideAHandshakeIsAnsweredAndClosed) {
    Block challenge(64, 0);
    RAND_bytes(challenge.data(), 63);
    // No host modulus was sent, so this 0x0103 does not belong to a handshake. The drive takes it
    // as a lone request for a signature.
    ASSERT_TRUE(send(0x0103, challenge).good());
    EXPECT_EQ(row("session"), "sign-request");
    // Fetching the public key between the request and its answer does not cancel the request.
    auto driveKey = fetch(0x0101);
    auto answer = fetch(0x0104);
    ASSERT_TRUE(answer.result.good());
    RsaBlock plain{};
    ASSERT_TRUE(rsaPublic(answer.data.data(), driveKey.data.data(), 3, plain.data()));
    EXPECT_TRUE(std::equal(challenge.begin(), challenge.end(), plain.begin()));
    EXPECT_SENSE(fetch(0x0104).result, CommandSequenceError); // answered once
    // A second request is left unanswered on purpose, to show that 0x0109 drops one that is still
    // pending.
    ASSERT_TRUE(send(0x0103, challenge).good());
    EXPECT_TRUE(send(0x0109, {}).good());
    EXPECT_EQ(row("session"), "none");
}

// 0x0041's refusals: each leaves the state as it was.
struct ZoneCase {
    const char* name;
    uint32_t units;
    const char* password;
    bool loggedIn;
    bool writeProtected;
    // The expected outcome. An accepted case is checked through the new size and logins, a refused
    // one through the unchanged state file.
    bool accepted;
};

class ZoneRecordTest : public SessionDriveTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ZoneRecordTest, ConfigurationIsAppliedOrRefusedWhole) {
    const ZoneCase& c = GetParam();
    // 16 MiB drive, units of 2048 sectors: 16 units.
    ASSERT_TRUE(configure(4, "first").good());
    if (c.loggedIn) {
        ASSERT_TRUE(login("first").good());
    }
    if (c.writeProtected) {
        // This comes after the first configuration, which it would otherwise block, and before the
        // snapshot, so that its own change to the state is not taken for one made by the refused
        // command.
        Block protect(16, 0);
        protect[8] = 2;
        ASSERT_TRUE(send(0x0049, protect).good());
    }
    std::string before = fileText(m_path + "/state.txt");
    auto r = configure(c.units, c.password);
    if (!c.accepted) {
        EXPECT_EQ(r.status, SCSI_STATUS_CHECK_CONDITION);
        // The whole file is compared, so a partly applied configuration, such as a new size with
        // the old password, would show up.
        EXPECT_EQ(fileText(m_path + "/state.txt"), before);
        return;
    }
    ASSERT_TRUE(r.good());
    // The count is turned into sectors: 8 units give 16384, and 0 units give 0.
    EXPECT_EQ(row("zone_sectors"), std::to_string(c.units * 2048));
    EXPECT_EQ(row("failed_attempts"), "0");
    if (c.units > 0) {
        // The old password must stop working as the new one starts to. This one failure is well
        // below the limit of five, so the next login is still checked.
        EXPECT_FALSE(login("first").good());
        EXPECT_TRUE(login(c.password).good());
    } else {
        EXPECT_SENSE(login("first"), sense::InvalidFieldInParameterList);
    }
}

// The limits meet at the drive's 16 units: 15 leaves one for the public side and is accepted, 16
// leaves none and is refused. An empty password is refused with a zone of 4 units but accepted
// with 0, which removes the zone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneRecordTest,
    ::testing::Values(ZoneCase{"NewSizeAndPassword", 8, "second", false, false, true},
                      ZoneCase{"LargestZoneLeavesOneUnit", 15, "second", false, false, true},
                      ZoneCase{"ZoneTooLarge", 16, "second", false, false, false},
                      ZoneCase{"EmptyPassword", 4, "", false, false, false},
                      ZoneCase{"RemovedWithZeroUnits", 0, "", false, false, true},
                      ZoneCase{"RefusedOnThePrivateSide", 8, "second", true, false, false},
                      ZoneCase{"RefusedWhenWriteProtected", 8, "second", false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionDriveTest, WrongPasswordsCountUpToTheLockWhichOutlivesAReplug) {
    ASSERT_TRUE(configure(4, "s3cret").good());
    EXPECT_EQ(row("password_attempts"), "5");
    for (int i = 1; i <= 5; ++i) {
        EXPECT_SENSE(login("wrong" + std::to_string(i)), sense::InvalidFieldInParameterList);
        EXPECT_EQ(row("failed_attempts"), std::to_string(i));
        // The host sees the same counter in the answer to 0x0360, as a little-endian 32-bit number
        // at offset 24.
        EXPECT_EQ(le32(priv(0x0360, 32).data, 24), uint32_t(i));
    }
    EXPECT_EQ(row("locked"), "1");
    // Once the limit is reached even the right password is refused, before and after the reopen.
    // These tries leave the counter at 5.
    EXPECT_FALSE(login("s3cret").good());
    reopen();
    EXPECT_FALSE(login("s3cret").good());
    EXPECT_EQ(row("side"), "public");
    EXPECT_EQ(row("failed_attempts"), "5") << "a locked drive checks nothing";
    // A new configuration unlocks.
    ASSERT_TRUE(configure(4, "s3cret").good());
    EXPECT_EQ(row("locked"), "0");
    ASSERT_TRUE(login("s3cret").good());
    EXPECT_EQ(row("side"), "private");
    EXPECT_EQ(le32(priv(0x0040, 20).data, 12), 1u);
    // The switch reports the medium change once.
    EXPECT_EQ(requestSense().data[12], 0x28);
    EXPECT_EQ(requestSense().data[12], 0x00);
    // An all-zero block is the way back to the public side, not a password attempt.
    ASSERT_TRUE(send(0x0042, Block(16, 0)).good());
    EXPECT_EQ(row("side"), "public");
}

// With no zone there is neither a password to compare nor a private side to leave, so both the
// login and the all-zero block are refused without touching the counter.
TEST_F(SessionDriveTest, WithoutAZoneEveryBlockIsRefusedUncounted) {
    EXPECT_SENSE(login("s3cret"), sense::InvalidFieldInParameterList);
    EXPECT_SENSE(send(0x0042, Block(16, 0)), sense::InvalidFieldInParameterList);
    EXPECT_EQ(row("failed_attempts"), "0");
}

TEST_F(SessionDriveTest, ModeOneTakesZoneCommandsOnlyEncipheredInASession) {
    // The configuration goes out in clear, so it is sent before the drive is switched to mode 1.
    ASSERT_TRUE(configure(4, "s3cret").good());
    setModeOne();
    EXPECT_EQ(row("config_mode"), "1");
    // In clear: refused, nothing counted.
    EXPECT_SENSE(login("s3cret"), CommandSequenceError);
    EXPECT_SENSE(login("wrong"), CommandSequenceError);
    EXPECT_EQ(row("failed_attempts"), "0");
    EXPECT_EQ(row("side"), "public");

    Block secret = openSession();
    // AES-128 takes the first 16 bytes of the 64-byte secret.
    Block key(secret.begin(), secret.begin() + 16);
    // The log is emptied after the handshake so that the login is its one entry and can be checked
    // by index.
    m_drive->commandLog().clear();
    ASSERT_TRUE(send(0x0042, aesEncrypt(key, passwordBlock("s3cret"))).good());
    EXPECT_EQ(row("side"), "private");
    auto entries = m_drive->commandLog().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].toText().find("deciphered"), std::string::npos) << entries[0].toText();
    // The same block in clear (to the session) deciphers to something else: a wrong password.
    ASSERT_TRUE(send(0x0042, aesEncrypt(key, Block(16, 0))).good());
    EXPECT_SENSE(send(0x0042, passwordBlock("s3cret")), sense::InvalidFieldInParameterList);
    EXPECT_EQ(row("failed_attempts"), "1");
    // After the close nothing is accepted.
    ASSERT_TRUE(send(0x0109, {}).good());
    EXPECT_SENSE(send(0x0042, aesEncrypt(key, passwordBlock("s3cret"))), CommandSequenceError);
}

TEST_F(SessionDriveTest, StateFileHoldsNeitherPasswordNorItsHex) {
    // Exactly 16 characters, so the password fills its block with no zero padding.
    const std::string password = "s3cret-Pa55word!";
    ASSERT_TRUE(configure(4, password).good());
    ASSERT_TRUE(login(password).good());
    std::string state = fileText(m_path + "/state.txt");
    EXPECT_NE(state.find("password_hash"), std::string::npos);
    // The short prefix is searched for as well, which also catches a password stored cut short or
    // split.
    for (const std::string& p : {password, std::string("s3cret")}) {
        EXPECT_EQ(state.find(p), std::string::npos);
        EXPECT_EQ(state.find(hexOf(p)), std::string::npos);
    }
    for (const auto& [k, v] : m_drive->stateRows())
        EXPECT_EQ(v.find("s3cret"), std::string::npos) << k;
    for (const auto& e : m_drive->commandLog().entries())
        EXPECT_EQ(e.toText().find("s3cret"), std::string::npos);
    // The salt makes two drives with one password keep different hashes.
    std::string first = state.substr(state.find("password_hash"));
    // The login above left the drive on the private side, where 0x0041 is refused, so it has to
    // leave before it can be configured again with the same password.
    ASSERT_TRUE(send(0x0042, Block(16, 0)).good());
    ASSERT_TRUE(configure(4, password).good());
    std::string again = fileText(m_path + "/state.txt");
    EXPECT_EQ(again.find(first.substr(0, first.find('\n'))), std::string::npos);
}

TEST_F(SessionDriveTest, CorruptRuleChangesTheKthAnswer) {
    std::string error;
    // The rule names the command, which answer to change and the new bytes as offset=value. With
    // 2, the first 0x0040 passes untouched and the second gets 0x11 at offset 4 and 0 at offset 5.
    ASSERT_TRUE(m_drive->faults().apply("corrupt private:0x0040 2 4=0x11 5=0", error)) << error;
    auto clean = priv(0x0040, 20);
    auto changed = priv(0x0040, 20);
    ASSERT_TRUE(changed.result.good());
    EXPECT_EQ(changed.data[4], 0x11);
    EXPECT_EQ(changed.data[5], 0x00);
    EXPECT_EQ(std::vector<uint8_t>(changed.data.begin() + 6, changed.data.end()),
              std::vector<uint8_t>(clean.data.begin() + 6, clean.data.end()));
    // Without offset=value pairs the whole answer is inverted. With 1 the first fetch is hit and
    // the second shows the real key.
    ASSERT_TRUE(m_drive->faults().apply("corrupt private:0x0101 1", error)) << error;
    auto inverted = fetch(0x0101);
    auto real = fetch(0x0101);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(uint8_t(~inverted.data[i]), real.data[i]);
    // The last log entry is the clean fetch, so the corrupted one is second from the end.
    EXPECT_NE(m_drive->commandLog().entries().end()[-2].toText().find("corrupted"), std::string::npos);
    // The three faults are a rule with no answer number, an offset with no value, and 256, which
    // does not fit in a byte.
    for (const char* bad :
         {"corrupt private:0x0040", "corrupt private:0x0040 1 4", "corrupt private:0x0040 1 4=256"})
        EXPECT_FALSE(m_drive->faults().apply(bad, error)) << bad;
}

TEST_F(SessionDriveTest, StateEditsAreCheckedAndApplied) {
    std::string error;
    ASSERT_TRUE(configure(4, "s3cret").good());
    // The lock follows from the counter: setting it to the limit of 5 locks the drive, and setting
    // it to 0 unlocks it without a new configuration.
    ASSERT_TRUE(m_drive->editState({{"failed_attempts", 5}}, error)) << error;
    EXPECT_EQ(row("locked"), "1");
    EXPECT_FALSE(login("s3cret").good());
    ASSERT_TRUE(m_drive->editState({{"failed_attempts", 0}}, error)) << error;
    EXPECT_TRUE(login("s3cret").good());
    // Mode 4 is out of range, while 1, 2 and 3 are accepted in other tests here. The side is not
    // open to editing at all; it changes through 0x0042.
    EXPECT_FALSE(m_drive->editState({{"config_mode", 4}}, error));
    EXPECT_FALSE(m_drive->editState({{"side", 1}}, error));
    EXPECT_NE(error.find("config_mode"), std::string::npos) << error;
}

} // namespace

// The CD image store, from a host whose AES is libcrypto's: an 8 MiB CD area in mode 2.
namespace {

using drivetest::Reply;
namespace proto = zyk::protocol;

// The inverse of aesEncrypt, with the same rules on length and padding. It also serves to prepare
// data that the drive will undo by enciphering.
Block aesDecrypt(const Block& key16, const Block& sealed) {
    Block out(sealed.size());
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_DecryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key16.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EXPECT_EQ(EVP_DecryptUpdate(c, out.data(), &n, sealed.data(), int(sealed.size())), 1);
    EXPECT_EQ(EVP_DecryptFinal_ex(c, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(c);
    return out;
}

// Random content makes it practically impossible for an old or misplaced sector to pass as the
// expected one.
Block randomBlock(size_t n) {
    Block b(n);
    RAND_bytes(b.data(), int(n));
    return b;
}

class CdImageDriveTest : public SessionDriveTest {
protected:
    void makeCdDrive(const std::string& firmware, uint32_t cdOpen) {
        qmsim::DriveProfile p = drivetest::testProfile(firmware);
        // 8 MiB are 4096 CD sectors of 2048 bytes, so the valid indexes run from 0 to 4095.
        p.cdAreaBytes = 8ull << 20;
        makeDrive(p);
        std::string error;
        ASSERT_TRUE(m_drive->editState({{"config_mode", 2}, {"cd_open", cdOpen}}, error)) << error;
        // The drive is opened again so that it comes up with the edited mode already in its state.
        reopen();
    }
    // Builds the 10-byte command for a piece: the sector index big-endian in bytes 2 to 5 and the
    // number of sectors in byte 8. Index 0x1234 becomes 00 00 12 34.
    static std::vector<uint8_t> piece(uint32_t index, uint8_t count) {
        return {
            0x3B,  0, uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index), 0, 0,
            count, 0};
    }
    qmsim::ScsiResult writePiece(uint32_t index, const Block& data) {
        // The count is taken from the data, which must be whole sectors and at most 255 of them to
        // fit its byte. Pieces are written through unit 0, while cdRead reads them back through
        // unit 1.
        return out(piece(index, uint8_t(data.size() / 2048)), data, 0);
    }
    Reply cdRead(uint32_t block) { return in(rw10(proto::OP_READ_10, block, 1), 2048, 1); }
    Block key16(const Block& secret) { return Block(secret.begin(), secret.begin() + 16); }
};

TEST_F(CdImageDriveTest, OpenAreaStoresPiecesWhereTheCdUnitReadsThem) {
    makeCdDrive("4.30", 1);
    Block data = randomBlock(3 * 2048);
    // One command carries three sectors; they are read back one at a time to show that they landed
    // at 5, 6 and 7.
    ASSERT_TRUE(writePiece(5, data).good());
    for (uint32_t i = 0; i < 3; ++i) {
        Reply r = cdRead(5 + i);
        ASSERT_TRUE(r.result.good());
        EXPECT_EQ(r.data, Block(data.begin() + i * 2048, data.begin() + (i + 1) * 2048));
    }
    // The CD unit reports the change once.
    Reply sense = in({proto::OP_REQUEST_SENSE, 0, 0, 0, 18, 0}, 18, 1);
    // The low half of byte 2 is the sense key: 6 is unit attention, and 0 on the second request
    // means that nothing is left to report.
    EXPECT_EQ(sense.data[2] & 0x0F, 0x06);
    EXPECT_EQ(sense.data[12], 0x28);
    sense = in({proto::OP_REQUEST_SENSE, 0, 0, 0, 18, 0}, 18, 1);
    EXPECT_EQ(sense.data[2] & 0x0F, 0x00);
}

// The extent is the end of the furthest sector written since the last write at sector 0. One
// sector at index 9 ends at 10 * 2048 = 20480 bytes, and a write at 0 starts the count again.
TEST_F(CdImageDriveTest, ImageExtentFollowsTheLastBurnFromSectorZero) {
    makeCdDrive("4.30", 1);
    uint64_t extent = 0;
    ASSERT_TRUE(writePiece(0, randomBlock(4 * 2048)).good());
    ASSERT_TRUE(qmsim::readCdExtent(m_path, extent));
    EXPECT_EQ(extent, 4u * 2048);
    ASSERT_TRUE(writePiece(9, randomBlock(2048)).good());
    ASSERT_TRUE(qmsim::readCdExtent(m_path, extent));
    EXPECT_EQ(extent, 10u * 2048) << "a later sector grows it";
    ASSERT_TRUE(writePiece(2, randomBlock(2048)).good());
    ASSERT_TRUE(qmsim::readCdExtent(m_path, extent));
    EXPECT_EQ(extent, 10u * 2048) << "an earlier one leaves it";
    ASSERT_TRUE(writePiece(0, randomBlock(2048)).good());
    ASSERT_TRUE(qmsim::readCdExtent(m_path, extent));
    EXPECT_EQ(extent, 2048u) << "a new burn starts at sector 0";
    // A refused piece changes nothing.
    EXPECT_SENSE(writePiece((8u << 20) / 2048, randomBlock(2048)), qmsim::sense::LbaOutOfRange);
    ASSERT_TRUE(qmsim::readCdExtent(m_path, extent));
    EXPECT_EQ(extent, 2048u);
}

// The drive keeps its extent record open during a burn: a record rewritten or removed beside
// it meanwhile is still the one the next sector updates.
TEST_F(CdImageDriveTest, ImageExtentSurvivesTheRecordChangingBesideTheDrive) {
    makeCdDrive("4.30", 1);
    uint64_t extent = 0;
    ASSERT_TRUE(writePiece(0, randomBlock(2 * 2048)).good());
    std::string error;
    // The value 7 matches nothing the drive has written, so reading it back shows that the record
    // really was replaced before the next burn.
    ASSERT_TRUE(qmsim::writeCdExtent(m_path, 7u * 2048, error)) << error;
    ASSERT_TRUE(qmsim::readCdExtent(m_path, extent));
    EXPECT_EQ(extent, 7u * 2048);
    ASSERT_TRUE(writePiece(0, randomBlock(3 * 2048)).good());
    ASSERT_TRUE(qmsim::readCdExtent(m_path, extent));
    EXPECT_EQ(extent, 3u * 2048) << "the record written beside the drive is the one it updates";
    const std::filesystem::path record = std::filesystem::path(m_path) / qmsim::CD_EXTENT_FILE;
    // On POSIX systems a removed file lives on for whoever holds it open. Writing through the old
    // handle would succeed without a visible record, so the drive has to notice the removal.
    ASSERT_TRUE(std::filesystem::remove(record));
    ASSERT_TRUE(writePiece(3, randomBlock(2048)).good());
    ASSERT_TRUE(qmsim::readCdExtent(m_path, extent)) << "a removed record is made anew";
    EXPECT_EQ(extent, 4u * 2048);
    // A record cut short beside the drive is written whole again, not stored past its end.
    std::filesystem::resize_file(record, 0);
    ASSERT_TRUE(writePiece(4, randomBlock(2048)).good());
    ASSERT_TRUE(qmsim::readCdExtent(m_path, extent)) << "a record cut short is written anew";
    EXPECT_EQ(extent, 5u * 2048);
    // One more sector after the repair shows that the new record goes on being updated, from 5
    // sectors to 6.
    ASSERT_TRUE(writePiece(5, randomBlock(2048)).good());
    ASSERT_TRUE(qmsim::readCdExtent(m_path, extent));
    EXPECT_EQ(extent, 6u * 2048);
}

TEST_F(CdImageDriveTest, PiecesAreRefusedOutsideTheirRules) {
    makeCdDrive("4.30", 1);
    Block sector = randomBlock(2048);
    // The last sector of the area is fine, one past it is not.
    EXPECT_TRUE(writePiece((8u << 20) / 2048 - 1, sector).good());
    EXPECT_SENSE(writePiece((8u << 20) / 2048, sector), qmsim::sense::LbaOutOfRange);
    // Another unit, a count that does not match the data, data the other way.
    EXPECT_SENSE(out(piece(0, 1), sector, 1), qmsim::sense::LunNotSupported);
    // The command announces two sectors, 4096 bytes, but 2048 are sent.
    EXPECT_SENSE(out(piece(0, 2), sector, 0), qmsim::sense::DataPhaseError);
    EXPECT_SENSE(in(piece(0, 1), 2048, 0).result, qmsim::sense::DataPhaseError);
    // Removable only: no CD area to write.
    std::string error;
    ASSERT_TRUE(m_drive->editState({{"config_mode", 3}}, error)) << error;
    EXPECT_SENSE(writePiece(0, sector), qmsim::CommandSequenceError);
}

TEST_F(CdImageDriveTest, SecureAreaBelowGeneration5DeciphersUnderTheSessionKey) {
    makeCdDrive("4.30", 0);
    Block plain = randomBlock(2 * 2048);
    // With cd_open at 0 a piece outside a session is refused, even though the same command works
    // on an open area.
    EXPECT_SENSE(writePiece(0, plain), qmsim::CommandSequenceError);
    // A session started with another command is not the CD area's.
    Block other = openSession(3, 0x0352);
    EXPECT_SENSE(writePiece(0, aesEncrypt(key16(other), plain)), qmsim::CommandSequenceError);
    // The first session is closed before a new handshake is made for 0x0BB8, the start command
    // that the CD area accepts.
    ASSERT_TRUE(send(0x0109, {}).good());
    Block secret = openSession(3, 0x0BB8);
    ASSERT_TRUE(writePiece(0, aesEncrypt(key16(secret), plain)).good());
    // Reading through the CD unit needs no key: the sectors are stored deciphered.
    EXPECT_EQ(cdRead(0).data, Block(plain.begin(), plain.begin() + 2048));
    EXPECT_EQ(cdRead(1).data, Block(plain.begin() + 2048, plain.end()));
    // No sector keys below 5.0.
    EXPECT_SENSE(priv(0x0400, 16).result, qmsim::sense::InvalidFieldInCdb);
}

TEST_F(CdImageDriveTest, Generation5TakesOnePieceUnderEachFreshSectorKey) {
    makeCdDrive("5.00", 0);
    // Not outside a session.
    EXPECT_SENSE(priv(0x0400, 16).result, qmsim::CommandSequenceError);
    Block secret = openSession(3, 0x0BB8);
    Block plain = randomBlock(2048);
    // Without a key first, the piece is refused.
    EXPECT_SENSE(writePiece(0, plain), qmsim::CommandSequenceError);
    Block keys[2];
    for (uint32_t i = 0; i < 2; ++i) {
        Reply key = priv(0x0400, 16);
        ASSERT_TRUE(key.result.good());
        // The sector key itself travels enciphered under the session key, so the host has to open
        // it before use.
        Block sectorKey = aesDecrypt(key16(secret), key.data);
        keys[i] = sectorKey;
        // What the host sends: enciphered under the sector key, then deciphered under the session key.
        Block sent = aesDecrypt(key16(secret), aesEncrypt(sectorKey, plain));
        // The drive gets the plain sector back by reversing the two steps: enciphering under the
        // session key restores the sector-key ciphertext, and deciphering that under the sector
        // key gives the data.
        ASSERT_TRUE(writePiece(i, sent).good());
        EXPECT_EQ(cdRead(i).data, plain);
        // The key served that one piece only.
        EXPECT_SENSE(writePiece(i, sent), qmsim::CommandSequenceError);
    }
    EXPECT_NE(keys[0], keys[1]) << "each 0x0400 makes a fresh key";
}

// A raw mode-1 sector of `lba`: sync, BCD minute, second and frame (150 frames of lead-in), mode.
Block rawSector(uint32_t lba, const Block& user, uint8_t mode = 1) {
    Block s(2352, 0);
    // The sync pattern is a zero byte, ten bytes of 0xFF and another zero byte; bytes 0 and 11
    // stay as they were filled.
    std::fill(s.begin() + 1, s.begin() + 11, 0xFF);
    uint32_t f = lba + 150;
    // Puts the tens in the high half and the units in the low half, so 30 becomes 0x30. It holds
    // for values up to 99.
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
    // There are 75 frames in a second and 4500 in a minute. Sector 16 is frame 166, which is
    // minute 0, second 2, frame 16.
    s[12] = bcd(f / (60 * 75));
    s[13] = bcd(f / 75 % 60);
    s[14] = bcd(f % 75);
    s[15] = mode;
    // The user data takes bytes 16 to 2063. The 288 bytes after it stay zero, and the drive
    // accepts the sector without valid check codes there.
    std::copy(user.begin(), user.end(), s.begin() + 16);
    return s;
}

TEST_F(CdImageDriveTest, RawSectorsLandAtTheirAddress) {
    makeCdDrive("4.30", 1);
    // The command carries neither an address nor a count, so the place comes from the header
    // inside the sector.
    const std::vector<uint8_t> cdb{0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Block user = randomBlock(2048);
    ASSERT_TRUE(out(cdb, rawSector(16, user), 0).good());
    EXPECT_EQ(cdRead(16).data, user);
    // Seconds and frames count too: 0:30.03 less the lead-in.
    const uint32_t later = 30 * 75 + 3 - 150;
    Block laterUser = randomBlock(2048);
    ASSERT_TRUE(out(cdb, rawSector(later, laterUser), 0).good());
    EXPECT_EQ(cdRead(later).data, laterUser);

    // Each copy has a single fault and aims at sector 17, which has not been written before.
    Block mode2 = rawSector(17, user, 2), badSync = rawSector(17, user), badBcd = rawSector(17, user);
    badSync[0] = 1;
    // The low half of 0x1A is 10, which is not a decimal digit.
    badBcd[14] = 0x1A;
    for (const Block* b : {&mode2, &badSync, &badBcd})
        EXPECT_SENSE(out(cdb, *b, 0), qmsim::sense::InvalidFieldInParameterList);
    // A bare 2048-byte sector has the wrong length for this command, which takes raw sectors of
    // 2352 bytes.
    EXPECT_SENSE(out(cdb, Block(2048, 0), 0), qmsim::sense::DataPhaseError);
    // Sector 4096 has a well-formed header, 0:56.46, so the refusal comes from the size of the CD
    // area and not from the format.
    EXPECT_SENSE(out(cdb, rawSector((8u << 20) / 2048, user), 0), qmsim::sense::LbaOutOfRange);
    // The user data was the same in the three faulty copies, so a match here would mean that one
    // of them had been stored.
    EXPECT_NE(cdRead(17).data, user);
}

} // namespace
