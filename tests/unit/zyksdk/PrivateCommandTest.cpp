// The private command objects: data the constructors fill, answers the accessors read, and
// the buffer rules.
#include "CaptureSink.h"
#include "PrivateCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace zyk;

namespace {

// Copies dataLength() bytes, not the capacity, so a comparison also notices a wrong data length.
std::vector<BYTE> bytesOf(const CPrivateCommand& c) {
    return std::vector<BYTE>(c.buffer(), c.buffer() + c.dataLength());
}

// Exactly 16 characters without a terminator, so it fills a password field to its last byte.
const BYTE PASSWORD[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '!'};

class PrivateCommandLogTest : public zyktest::LoggerCaptureTest {
protected:
    // The text must match the asserted condition character for character, since it is looked up
    // between the brackets of the logged line.
    bool logged(const std::string& text) const {
        for (const auto& l : linesAt(LOG_ALERT)) {
            if (l.find("zyk_assert --- [" + text + "]") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

} // namespace

TEST(PrivateCommand, ZoneConfigurationLengthFollowsFirmware) {
    // The data is a 4-byte little-endian value followed by the 16-byte password, 20 bytes in all.
    // Firmware 4.2 gets just these; from 4.3 on, 12 zero bytes follow and make it 32.
    CPrivateCommand0041 old(7, PASSWORD);
    old.adjustLength(CVersion("4.2"));
    ASSERT_EQ(old.dataLength(), 20u);
    std::vector<BYTE> d = bytesOf(old);
    EXPECT_EQ(std::vector<BYTE>(d.begin(), d.begin() + 4), (std::vector<BYTE>{7, 0, 0, 0}));
    EXPECT_EQ(0, std::memcmp(d.data() + 4, PASSWORD, 16));

    CPrivateCommand0041 current(7, PASSWORD);
    current.adjustLength(CVersion("4.3"));
    ASSERT_EQ(current.dataLength(), 32u);
    d = bytesOf(current);
    EXPECT_EQ(std::vector<BYTE>(d.begin() + 20, d.end()), std::vector<BYTE>(12, 0));

    // Without adjustLength the data has the longer form of 32 bytes, and without a password
    // everything behind the value is zero.
    CPrivateCommand0041 noPassword(3);
    EXPECT_EQ(bytesOf(noPassword), (std::vector<BYTE>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PrivateCommand, PasswordChangeLayout) {
    // The data holds two fields, each a length dword and 16 password bytes: the first at 0 and 4,
    // the second at 20 and 24. Eight zero bytes end it at 48, and firmware 4.2 gets only the first
    // 40.
    CPrivateCommand004B c(reinterpret_cast<const BYTE*>("abcde"), 5, PASSWORD, 16);
    std::vector<BYTE> d = bytesOf(c);
    ASSERT_EQ(d.size(), 48u);
    // The length is 16 although the password has five characters: it counts the padded field, not
    // the text.
    EXPECT_EQ(c.getDword(0), 16u);
    EXPECT_EQ(c.getDword(5), 16u);
    EXPECT_EQ(0, std::memcmp(d.data() + 4, "abcde", 5));
    EXPECT_EQ(std::vector<BYTE>(d.begin() + 9, d.begin() + 20), std::vector<BYTE>(11, 0));
    EXPECT_EQ(0, std::memcmp(d.data() + 24, PASSWORD, 16));
    EXPECT_EQ(std::vector<BYTE>(d.begin() + 40, d.end()), std::vector<BYTE>(8, 0));
    c.adjustLength(CVersion("4.2"));
    EXPECT_EQ(c.dataLength(), 40u);
}

TEST_F(PrivateCommandLogTest, PasswordChangeRefusesOverlongAndMissingPasswords) {
    BYTE longPassword[40];
    std::memset(longPassword, 'L', sizeof longPassword);
    // The constructor logs the broken condition and still completes the object: the overlong
    // password is cut and the missing one leaves zeros.
    CPrivateCommand004B c(longPassword, 40, nullptr, 5);
    EXPECT_TRUE(
        logged("pPrevPassword && pNewPassword && dwPrevPasswordActualSize <= ZykDepositPasswordSizeCns "
               "&& dwNewPasswordActualSize <= ZykDepositPasswordSizeCns"));
    std::vector<BYTE> d = bytesOf(c);
    EXPECT_EQ(std::vector<BYTE>(d.begin() + 4, d.begin() + 20), std::vector<BYTE>(16, 'L'));
    // Dword 5 lies at bytes 20 to 23, right behind the first password. Had the copy run on, it
    // would read 0x4C4C4C4C, four times the letter L.
    EXPECT_EQ(c.getDword(5), 16u) << "the copy stopped at 16 bytes";
    EXPECT_EQ(std::vector<BYTE>(d.begin() + 24, d.begin() + 40), std::vector<BYTE>(16, 0));
}

TEST(PrivateCommand, CopiesOwnTheirDataOrShareTheCallersBuffer) {
    CPrivateCommand0040 a;
    a.buffer()[0] = 1;
    // This command owns its data, so a copy gets a buffer of its own and a write to one is not
    // seen in the other.
    CPrivateCommand0040 b(a);
    EXPECT_NE(b.buffer(), a.buffer());
    b.buffer()[0] = 2;
    EXPECT_EQ(a.buffer()[0], 1);
    EXPECT_EQ(b.code(), 0x0040);

    BYTE sector[512] = {};
    // This command works on the caller's sector, so a copy points to the same 512 bytes. The
    // sector must outlive both objects.
    CPrivateCommand0305 r(1, sector);
    CPrivateCommand0305 r2(r);
    EXPECT_EQ(r2.buffer(), sector);

    CPrivateCommand0040 c;
    // Assignment follows the same rule as copying: the bytes come over and the buffers stay
    // separate.
    c = a;
    EXPECT_NE(c.buffer(), a.buffer());
    EXPECT_EQ(c.buffer()[0], 1);
}

TEST_F(PrivateCommandLogTest, SetParamsClearsAndBounds) {
    CPrivateCommand0040 c;
    BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The parameters have room for seven bytes. Eight are logged as an error, the first seven are
    // still taken and the last is dropped.
    c.setParams(eight, 8);
    EXPECT_TRUE(logged("pParams && nSize>0 && nSize<=PARAMS_SIZE"));
    EXPECT_EQ(std::vector<BYTE>(c.params(), c.params() + 7), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7}));
    BYTE three[3] = {9, 9, 9};
    // A shorter set clears the rest first; otherwise 4, 5, 6 and 7 of the previous call would stay
    // behind the three nines.
    c.setParams(three, 3);
    EXPECT_EQ(std::vector<BYTE>(c.params(), c.params() + 7), (std::vector<BYTE>{9, 9, 9, 0, 0, 0, 0}));
}

TEST(PrivateCommand, AttachBufferSetsCapacityToTheBuffer) {
    CPrivateCommand0360 c; // owned 32 bytes
    BYTE small[8] = {};
    // Capacity and length both come from the attached buffer. If the former 32 stayed in force,
    // later writes would run past these eight bytes.
    c.attachBuffer(small, sizeof small);
    EXPECT_EQ(c.buffer(), small);
    EXPECT_EQ(c.capacity(), 8u);
    EXPECT_FALSE(c.setDataLength(32)) << "no growing past the attached buffer";
    EXPECT_EQ(c.dataLength(), 8u);
    // Dword 7 would lie at bytes 28 to 31. The write is dropped and the read gives 0, so neither
    // touches memory behind the buffer.
    c.setDword(7, 0xFFFFFFFF); // beyond the buffer: ignored
    EXPECT_EQ(c.getDword(7), 0u);

    // A null buffer makes the given 512 count for nothing, so the length never promises bytes that
    // are not there.
    c.attachBuffer(nullptr, 512);
    EXPECT_EQ(c.dataLength(), 0u);
    EXPECT_EQ(c.capacity(), 0u);
}

TEST(PrivateCommand, TransferredLengthStaysWithinTheData) {
    CPrivateCommand0360 c; // 32 bytes
    EXPECT_EQ(c.transferredLength(), 0u) << "nothing moved before an execution";
    c.setTransferredLength(9);
    EXPECT_EQ(c.transferredLength(), 9u);
    // A count above the data length is cut to it, here 33 to 32, so a reader can rely on that many
    // bytes being in the buffer.
    c.setTransferredLength(33);
    EXPECT_EQ(c.transferredLength(), 32u) << "never beyond the data length";
    // The count describes the bytes in the buffer, so a copy of the command takes it along.
    CPrivateCommand0360 copy(c);
    EXPECT_EQ(copy.transferredLength(), 32u);
    // Shortening the data lowers the count with it, from 32 to 8.
    ASSERT_TRUE(c.setDataLength(8));
    EXPECT_EQ(c.transferredLength(), 8u);
    BYTE other[16] = {};
    c.attachBuffer(other, sizeof other);
    EXPECT_EQ(c.transferredLength(), 0u) << "a new buffer holds no answer yet";
}

TEST(PrivateCommand, NullCallerBufferMovesNoData) {
    CPrivateCommand c(nullptr, 512, 0x0305, 1);
    EXPECT_EQ(c.dataLength(), 0u);
    EXPECT_EQ(c.capacity(), 0u);
    CPrivateCommand0305 r(0, nullptr);
    EXPECT_EQ(r.dataLength(), 0u);
    BYTE sector[512];
    // Points the same object at another sector and buffer. The length goes from 0 back to 512, and
    // the sector number lands in the first four parameter bytes, lowest byte first.
    r.rearm(0x01020304, sector);
    EXPECT_EQ(r.dataLength(), 512u);
    EXPECT_EQ(std::vector<BYTE>(r.params(), r.params() + 7), (std::vector<BYTE>{4, 3, 2, 1, 0, 0, 0}));
}

TEST(PrivateCommand, AnswerAccessors) {
    CPrivateCommand0040 sizes;
    // Dword i holds 100 + i, so each answer tells which dword was read: 101 can only come from
    // dword 1.
    for (DWORD i = 0; i < 5; ++i) {
        sizes.setDword(i, 100 + i);
    }
    EXPECT_EQ(sizes.getTotalSectors(), 101u);
    EXPECT_EQ(sizes.getSecureSectors(), 102u);
    EXPECT_EQ(sizes.getLoggedIn(), 103u);
    EXPECT_EQ(sizes.getZoneUnit(), 104u);
    EXPECT_EQ(sizes.getDword(5), 0u) << "beyond the data";

    CPrivateCommand0007 v;
    // Four characters without a terminator, so the version must be read by length. "4.70" and
    // "4.7" count as the same version.
    std::memcpy(v.buffer(), "4.70", 4);
    EXPECT_TRUE(v.getVersion() == CVersion("4.7"));

    CPrivateCommand0100 info;
    std::memset(info.buffer(), 'S', 40); // no terminator anywhere
    EXPECT_EQ(info.getText(), std::string(16, 'S'));
    // With a zero at byte 30 the text is six characters long, so it starts at byte 24. Together
    // with the limit of 16 seen above, it covers bytes 24 to 39.
    info.buffer()[30] = 0;
    EXPECT_EQ(info.getText(), "SSSSSS");

    CPrivateCommand0360 config;
    config.setDword(1, 0x00030200);
    // Shifting 0x00030200 right by 8 leaves 0x0302, so the mask is needed to get the 2 alone; the
    // shift by 16 leaves 3.
    EXPECT_EQ(config.getDword1Shift8() & 0xFF, 2u);
    EXPECT_EQ(config.getDword1Shift16() & 0xFF, 3u);
    EXPECT_TRUE(config.isWord4Zero());
}

TEST(PrivateCommand, WriteProtectionForms) {
    CPrivateCommand004A state;
    state.setDword(0, 2);
    state.setDword(2, 0x2);
    state.setDword(3, 0x0);
    EXPECT_TRUE(state.isProtected());
    EXPECT_FALSE(state.isProtectedUnit(1));

    // Building the set command from the state answer takes all its bytes over, so a caller can
    // read the state, change one bit and write the rest back as it was.
    CPrivateCommand0049 copy(state);
    EXPECT_EQ(bytesOf(copy), bytesOf(state));
    copy.setWord(0, copy.getWord(0) & ~2u);
    EXPECT_EQ(copy.getWord(0), 0u);

    // Each flag becomes bit 1 of its own word: false gives 0 and true gives 2.
    CPrivateCommand0049 flags(false, true);
    EXPECT_EQ(flags.getWord(0), 0u);
    EXPECT_EQ(flags.getWord(1), 2u);

    BYTE eight[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    // The eight bytes come back as two little-endian words, 1 and 2, apart from the two values in
    // dwords 0 and 1.
    CPrivateCommand0049 values(5, 6, eight);
    EXPECT_EQ(values.getDword(0), 5u);
    EXPECT_EQ(values.getDword(1), 6u);
    EXPECT_EQ(values.getWord(0), 1u);
    EXPECT_EQ(values.getWord(1), 2u);
}

TEST(PrivateCommand, ConstructorsFillDataAndParameters) {
    CPrivateCommand0361 keep(1, 64);
    EXPECT_EQ(keep.delay(), 0u);
    // The delay depends on the constructor's arguments: 1 and 64 ask for none, 3 and 0 for 200.
    CPrivateCommand0361 change(3, 0);
    EXPECT_EQ(change.delay(), 200u);
    EXPECT_EQ(change.getDword(0), 3u);

    CPrivateCommand0414 round(0x11223344, 9);
    EXPECT_EQ(std::vector<BYTE>(round.params(), round.params() + 7),
              (std::vector<BYTE>{0x44, 0x33, 0x22, 0x11, 9, 0, 0}));
    EXPECT_EQ(round.direction(), 1);

    // Two 4-byte values do not fit into seven parameter bytes, so the top byte 0xAA of the second
    // is lost. The data stays zero, so it is not carried there either.
    CPrivateCommand0416 p(0x01020304, 0xAABBCCDD);
    EXPECT_EQ(std::vector<BYTE>(p.params(), p.params() + 7),
              (std::vector<BYTE>{4, 3, 2, 1, 0xDD, 0xCC, 0xBB}));
    EXPECT_EQ(bytesOf(p), std::vector<BYTE>(8, 0));

    BYTE block[16];
    std::memset(block, 0x77, 16);
    // Only 14 of the 16 block bytes are taken; the other 66 of the 80 data bytes stay zero.
    CPrivateCommand0304 twin(block);
    std::vector<BYTE> d = bytesOf(twin);
    EXPECT_EQ(std::vector<BYTE>(d.begin(), d.begin() + 14), std::vector<BYTE>(14, 0x77));
    EXPECT_EQ(std::vector<BYTE>(d.begin() + 14, d.end()), std::vector<BYTE>(66, 0));

    BYTE challenge[64];
    std::memset(challenge, 0x55, 64);
    CPrivateCommand0103 c(challenge);
    EXPECT_EQ(c.buffer()[62], 0x55);
    EXPECT_EQ(c.buffer()[63], 0) << "only 63 bytes of the challenge";

    CPrivateCommand0046 zero(0, PASSWORD);
    EXPECT_EQ(bytesOf(zero), std::vector<BYTE>(20, 0)) << "bytes only when the value is not 0";

    CPrivateCommand0042 back;
    EXPECT_EQ(bytesOf(back), std::vector<BYTE>(16, 0));
}
