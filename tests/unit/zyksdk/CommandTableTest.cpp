// Every private command class against the protocol as the drive expects it: code, data
// length, direction and the no-answer flag. The expected values are written out here, not
// taken from the shared table, so a wrong table row fails too.
#include "CryptoZYKCommands.h"
#include "CDCommands.h"
#include "PrivateCommand0BB8.h"
#include "PrivateCommands.h"
#include "ZYKProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace zyk;

namespace {

BYTE g_bytes[80] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
BYTE g_sector[512];
BYTE g_config[3804];

struct Row {
    const char* name;
    std::function<CPrivateCommand*()> make;
    WORD code;
    DWORD length;
    int direction; // 1 in, 0 out, -1 none
    bool noAnswer;
    BYTE lun = 255;
};

const Row ROWS[] = {
    {"0007", [] { return new CPrivateCommand0007(); }, 0x0007, 4, 1, false},
    {"0040", [] { return new CPrivateCommand0040(); }, 0x0040, 20, 1, false},
    {"0041", [] { return new CPrivateCommand0041(7, g_bytes); }, 0x0041, 32, 0, false},
    {"0042", [] { return new CPrivateCommand0042(g_bytes); }, 0x0042, 16, 0, false},
    {"0043", [] { return new CPrivateCommand0043(); }, 0x0043, 0, -1, false},
    {"0044", [] { return new CPrivateCommand0044(); }, 0x0044, 28, 1, false},
    {"0045", [] { return new CPrivateCommand0045(1, 2, 3, g_bytes); }, 0x0045, 28, 0, false},
    {"0046", [] { return new CPrivateCommand0046(1, g_bytes); }, 0x0046, 20, 0, false},
    {"0048", [] { return new CPrivateCommand0048(1, 2, 3); }, 0x0048, 12, 0, true},
    {"0049", [] { return new CPrivateCommand0049(true, false); }, 0x0049, 16, 0, false},
    {"004A", [] { return new CPrivateCommand004A(); }, 0x004A, 16, 1, false},
    {"004B", [] { return new CPrivateCommand004B(g_bytes, 4, g_bytes, 4); }, 0x004B, 48, 0, false},
    {"004C", [] { return new CPrivateCommand004C(1, 2, 3, 4); }, 0x004C, 16, 0, false},
    {"004D", [] { return new CPrivateCommand004D(); }, 0x004D, 4, 1, false},
    {"0065", [] { return new CPrivateCommand0065(); }, 0x0065, 32, 1, false},
    {"0072", [] { return new CPrivateCommand0072(); }, 0x0072, 4, 1, false},
    {"0100", [] { return new CPrivateCommand0100(); }, 0x0100, 40, 1, false},
    {"0101", [] { return new CPrivateCommand0101(); }, 0x0101, 64, 1, false},
    {"0102", [] { return new CPrivateCommand0102(g_bytes); }, 0x0102, 64, 0, false},
    {"0103", [] { return new CPrivateCommand0103(g_bytes); }, 0x0103, 64, 0, false},
    {"0104", [] { return new CPrivateCommand0104(); }, 0x0104, 64, 1, false},
    {"0105", [] { return new CPrivateCommand0105(); }, 0x0105, 64, 1, false},
    {"0106", [] { return new CPrivateCommand0106(g_bytes); }, 0x0106, 64, 0, false},
    {"0107", [] { return new CPrivateCommand0107(g_bytes); }, 0x0107, 64, 0, false},
    {"0108", [] { return new CPrivateCommand0108(); }, 0x0108, 64, 1, false},
    {"0109", [] { return new CPrivateCommand0109(); }, 0x0109, 0, -1, false},
    {"0110", [] { return new CPrivateCommand0110(); }, 0x0110, 0, -1, false},
    {"0114", [] { return new CPrivateCommand0114(); }, 0x0114, 8, 1, false},
    {"0116", [] { return new CPrivateCommand0116(1, g_bytes); }, 0x0116, 536, 0, false},
    {"0117", [] { return new CPrivateCommand0117(); }, 0x0117, 512, 1, false},
    {"0130", [] { return new CPrivateCommand0130(4, g_sector); }, 0x0130, 512, 0, false},
    {"0131", [] { return new CPrivateCommand0131(4, 2, g_sector); }, 0x0131, 512, 1, false},
    {"0132", [] { return new CPrivateCommand0132(4, g_sector); }, 0x0132, 512, 1, false},
    {"0300", [] { return new CPrivateCommand0300(g_bytes, g_bytes); }, 0x0300, 32, 0, false},
    {"0303", [] { return new CPrivateCommand0303(); }, 0x0303, 64, 1, false},
    {"0304", [] { return new CPrivateCommand0304(g_bytes, g_bytes); }, 0x0304, 80, 0, false},
    {"0305", [] { return new CPrivateCommand0305(3, g_sector); }, 0x0305, 512, 1, false},
    {"0306", [] { return new CPrivateCommand0306(40, 4000); }, 0x0306, 8, 0, true},
    {"0307", [] { return new CPrivateCommand0307(); }, 0x0307, 64, 1, false},
    {"0310", [] { return new CPrivateCommand0310(g_config); }, 0x0310, 3804, 0, false, 0},
    {"0350", [] { return new CPrivateCommand0350(g_bytes); }, 0x0350, 64, 0, false},
    {"0351", [] { return new CPrivateCommand0351(); }, 0x0351, 0, -1, false},
    {"0352", [] { return new CPrivateCommand0352(); }, 0x0352, 0, -1, false},
    {"0360", [] { return new CPrivateCommand0360(); }, 0x0360, 32, 1, false},
    {"0361", [] { return new CPrivateCommand0361(1, 2); }, 0x0361, 8, 0, false},
    {"0400", [] { return new CPrivateCommand0400(); }, 0x0400, 16, 1, false},
    {"0410", [] { return new CPrivateCommand0410(); }, 0x0410, 12, 1, false},
    {"0413", [] { return new CPrivateCommand0413(); }, 0x0413, 28, 1, false},
    {"0414", [] { return new CPrivateCommand0414(5, 1); }, 0x0414, 4, 1, false},
    {"0415", [] { return new CPrivateCommand0415(5, 1); }, 0x0415, 8, 1, false},
    {"0416", [] { return new CPrivateCommand0416(5, 6); }, 0x0416, 8, 0, false},
    {"0422", [] { return new CPrivateCommand0422(); }, 0x0422, 4, 1, false},
    {"0BB8", [] { return new CPrivateCommand0BB8(); }, 0x0BB8, 0, -1, false},
};

} // namespace

TEST(CommandTable, EveryClassFixesCodeLengthAndDirection) {
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<CPrivateCommand> c(row.make());
        EXPECT_EQ(c->code(), row.code);
        EXPECT_EQ(c->dataLength(), row.length);
        EXPECT_EQ(c->capacity(), row.length);
        EXPECT_EQ(c->direction(), row.direction == 1 ? 1 : 0);
        EXPECT_EQ(c->isNoAnswer(), row.noAnswer);
        EXPECT_EQ(c->lun(), row.lun);
        EXPECT_EQ(c->buffer() == nullptr, row.length == 0);

        // The drive's table agrees with the class.
        const auto* spec = protocol::findPrivateCommand(row.code);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->dataLength, row.length);
        EXPECT_EQ(spec->noAnswer, row.noAnswer);
        auto dir = row.direction == 1   ? protocol::CommandDirection::In
                   : row.direction == 0 ? protocol::CommandDirection::Out
                                        : protocol::CommandDirection::None;
        EXPECT_EQ(spec->direction, dir);
    }
    EXPECT_EQ(std::size(ROWS), protocol::PRIVATE_COMMAND_COUNT) << "a table row without a class";
}

// The SCSI classes of the CD image transfer: opcode, 10-byte block, logical unit 0, data to
// the drive, buffer size.
TEST(CommandTable, CDImageScsiClassesFixOpcodeLengthAndUnit) {
    struct ScsiRow {
        const char* name;
        std::function<CSCSICommand*()> make;
        BYTE opcode;
        DWORD length;
    };
    const ScsiRow rows[] = {
        {"stream block", [] { return new CSCSIDataCommand(); }, 0xAA, 2352},
        {"piece of one sector", [] { return new CSCSIWriteCommand(0, 1); }, 0x3B, 2048},
        {"piece of 255 sectors", [] { return new CSCSIWriteCommand(0, 255); }, 0x3B, 255u * 2048},
        {"empty piece", [] { return new CSCSIWriteCommand(0, 0); }, 0x3B, 0},
    };
    for (const ScsiRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<CSCSICommand> c(row.make());
        EXPECT_EQ(c->getCdbSize(), 10u);
        EXPECT_EQ(c->getCdb()[0], row.opcode);
        EXPECT_EQ(c->TransferSize(), row.length);
        EXPECT_EQ(c->getCapacity(), row.length);
        EXPECT_EQ(c->getBuffer() == nullptr, row.length == 0);
        EXPECT_EQ(c->getDirection(), 0);
        EXPECT_EQ(c->getLun(), 0);
    }
}

TEST(CommandTable, WriteCommandCarriesAddressMostSignificantFirstAndCount) {
    CSCSIWriteCommand c(0x01020304, 1);
    const BYTE* cdb = c.getCdb();
    EXPECT_EQ(cdb[2], 1);
    EXPECT_EQ(cdb[3], 2);
    EXPECT_EQ(cdb[4], 3);
    EXPECT_EQ(cdb[5], 4);
    EXPECT_EQ(cdb[8], 1);
    EXPECT_EQ(c.dataLength(), 2048u);
    // The next piece rewrites the address only.
    c.setAddress(0xA0B0C0D0);
    EXPECT_EQ(cdb[2], 0xA0);
    EXPECT_EQ(cdb[5], 0xD0);
    EXPECT_EQ(cdb[8], 1);
    for (int i : {1, 6, 7, 9}) {
        EXPECT_EQ(cdb[i], 0) << "byte " << i;
    }
}

TEST(CommandTable, CDAreaCommandsCopyTheirBlocksAndCarryParameters) {
    BYTE block[80];
    for (int i = 0; i < 80; ++i) {
        block[i] = BYTE(i + 1);
    }
    CPrivateCommand0350 c(block);
    block[0] = 0xEE; // a copy, not the caller's buffer
    ASSERT_EQ(c.dataLength(), 64u);
    EXPECT_EQ(c.buffer()[0], 1);
    EXPECT_EQ(c.buffer()[63], 64);

    CPrivateCommand0415 r(0x11223344, 1);
    const BYTE expected[7] = {0x44, 0x33, 0x22, 0x11, 1, 0, 0};
    EXPECT_TRUE(std::equal(expected, expected + 7, r.params()));
    r.setDword(0, 16384);
    r.setDword(1, 16000);
    EXPECT_EQ(r.resultA(), 16384u);
    EXPECT_EQ(r.resultB(), 16000u);
}
