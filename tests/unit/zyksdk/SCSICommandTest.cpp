// The SCSI command objects: blocks as built, answers as parsed, and the failure paths.
#include "CaptureSink.h"
#include "SCSICommands.h"
#include "ZYKProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace zyk;

namespace {

// The copy is taken by the block's own reported size, so comparing two vectors checks the length
// as well as the bytes. A block that is too long fails even when its first bytes match.
std::vector<BYTE> cdbOf(const CSCSICommand& c) {
    return std::vector<BYTE>(c.getCdb(), c.getCdb() + c.getCdbSize());
}

// The brackets are part of the search text, which makes the match exact for one condition. Looking
// for "bCount>0" does not hit the line for "fResult && pData && bCount>0", because there the
// opening bracket is followed by fResult.
bool logged(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines) {
        if (l.find("zyk_assert --- [" + text + "]") != std::string::npos) {
            return true;
        }
    }
    return false;
}

class SCSICommandLogTest : public zyktest::LoggerCaptureTest {};

} // namespace

TEST(SCSICommand, Read10BlockAndTransfer) {
    CSCSIRead10 read(0x12345, 3);
    // The sector number goes in big-endian at bytes 2 to 5, so 0x12345 becomes 00 01 23 45, and
    // the count 3 goes into bytes 7 and 8. The transfer follows from the count: 3 * 512 = 1536.
    EXPECT_EQ(cdbOf(read), (std::vector<BYTE>{0x28, 0, 0, 0x01, 0x23, 0x45, 0, 0, 3, 0}));
    EXPECT_EQ(read.TransferSize(), 1536u);
    EXPECT_EQ(read.getDirection(), 1);
    EXPECT_EQ(read.getLun(), 255);
}

TEST(SCSICommand, StandardBlocks) {
    struct Case {
        const char* name;
        // The member has the base type, so each derived command is sliced when it is stored here.
        // The checks below therefore also need block, size and direction to live in the base and
        // to survive a copy.
        CSCSICommand command;
        std::vector<BYTE> cdb;
        DWORD transfer;
    } cases[] = {
        {"inquiry", CSCSIInquiry(), {0x12, 0, 0, 0, 96, 0}, 96},
        {"device id", CSCSIReportDeviceIdentifier(), {0xA3, 0x05, 0, 0, 0, 0, 0, 0, 0, 47, 0, 0}, 47},
        {"sense", CSCSIRequestSense(), {0x03, 0, 0, 0, 18, 0}, 18},
        {"capacity", CSCSIReadCapacity10(), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
        {"mode", CSCSIModeSense10(), {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 38, 0}, 38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cdbOf(c.command), c.cdb);
        EXPECT_EQ(c.command.TransferSize(), c.transfer);
        EXPECT_EQ(c.command.getDirection(), 1);
    }
}

TEST(SCSICommand, VendorBlockCarriesCodeParamsAndGuard) {
    BYTE data[32] = {};
    CSCSIVendorCommand v(data, sizeof data, 0x0360, 1, 255);
    BYTE params[3] = {1, 2, 3};
    v.setParams(params, 3);
    // The code is stored low byte first, so 0x0360 becomes 60 03 in bytes 1 and 2. Parameters
    // start at byte 3, unused ones up to byte 9 stay zero, and the guard fills bytes 10 to 13.
    std::vector<BYTE> cdb = cdbOf(v);
    ASSERT_EQ(cdb.size(), 14u);
    EXPECT_EQ(std::vector<BYTE>(cdb.begin(), cdb.begin() + 10),
              (std::vector<BYTE>{0xFF, 0x60, 0x03, 1, 2, 3, 0, 0, 0, 0}));
    EXPECT_EQ(0, std::memcmp(cdb.data() + 10, protocol::VENDOR_GUARD, 4));
    EXPECT_EQ(v.getBuffer(), data) << "the private command's buffer, not a copy";
    EXPECT_EQ(v.TransferSize(), 32u);
}

TEST(SCSICommand, DeviceIdentifierLengthByFirmware) {
    struct Case {
        const char* firmware;
        // The length does not rise or fall steadily with the version. 4.01 lies between 3.0 and
        // 4.2, which both give 46, yet it gives 40, so a plain range check would break this table.
        DWORD length;
    } cases[] = {{"2.75", 40}, {"2.8", 47}, {"3.0", 46}, {"4.2", 46}, {"4.3", 47}, {"4.01", 40}, {"2.6", 47}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        CSCSIReportDeviceIdentifier id;
        id.adjustLength(CVersion(c.firmware));
        EXPECT_EQ(id.TransferSize(), c.length);
        EXPECT_EQ(id.getCdb()[9], 47) << "the block keeps 47";
    }
}

TEST(SCSICommand, DeviceIdentifierTextsAreBoundedWithoutTerminators) {
    CSCSIReportDeviceIdentifier id;
    std::memset(id.getBuffer(), 'A', id.getCapacity()); // an answer with no zero bytes at all
    ASSERT_TRUE(id.onCompleted());
    EXPECT_EQ(id.getVendorName(), std::string(9, 'A'));
    EXPECT_EQ(id.getProductName(), std::string(9, 'A'));
    EXPECT_EQ(id.getSerialNumber(), std::string(16, 'A'));
    EXPECT_TRUE(id.hasFirmwareVersion());
    // The version text starts at offset 41: a 47-byte answer leaves 47 - 41 = 6 characters and a
    // 46-byte one leaves 5. A 40-byte answer ends before the text begins, so there is none.
    EXPECT_EQ(id.getFirmwareVersion(), std::string(6, 'A')) << "up to the end of the answer";

    id.adjustLength(CVersion("3.0")); // 46-byte answer
    EXPECT_EQ(id.getFirmwareVersion(), std::string(5, 'A'));
    id.adjustLength(CVersion("2.75")); // 40-byte answer: no version text
    EXPECT_FALSE(id.hasFirmwareVersion());
    EXPECT_EQ(id.getFirmwareVersion(), "");
}

TEST(SCSICommand, InquiryAndSenseAnswers) {
    CSCSIInquiry inq;
    BYTE* b = inq.getBuffer();
    // The upper bits have to be masked off to get the type: 0xE5 & 0x1F is 5.
    b[0] = 0xE5;
    std::memcpy(b + 8, "Q-TrnXYZ", 8);
    std::memcpy(b + 16, "PocketronABCDEFG", 16);
    std::memcpy(b + 32, "4.52", 4);
    // This byte directly follows the four revision bytes 32 to 35. A read that ran on to a
    // terminator would give "4.52Z".
    b[36] = 'Z';
    EXPECT_EQ(inq.getPeripheralType(), 5);
    EXPECT_EQ(inq.getVendor(), "Q-TrnXYZ");
    EXPECT_EQ(inq.getProduct(), "PocketronABCDEFG");
    EXPECT_EQ(inq.getRevision(), "4.52");

    CSCSIRequestSense s;
    EXPECT_TRUE(s.isNoSense());
    s.getBuffer()[2] = 6;
    EXPECT_TRUE(s.isUnitAttention());
    EXPECT_FALSE(s.isNoSense());
    // The low half of 0x26 is 6, so masking the byte before the comparison would wrongly report a
    // unit attention here.
    s.getBuffer()[2] = 0x26; // the whole byte counts
    EXPECT_FALSE(s.isUnitAttention());
    EXPECT_FALSE(s.isNoSense());
}

TEST(SCSICommand, CapacityAndGeometryAnswers) {
    CSCSIReadCapacity10 cap;
    // Both numbers are big-endian: the last LBA is 0x0003FFFF and the block length is 0x200. The
    // capacity counts sector 0 too, so it is (262143 + 1) * 512 / 1024 = 131072 KB.
    BYTE answer[8] = {0x00, 0x03, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00};
    std::memcpy(cap.getBuffer(), answer, 8);
    EXPECT_EQ(cap.getLastLBA(), 262143u);
    EXPECT_EQ(cap.getBlockLength(), 512u);
    EXPECT_EQ(cap.getCapacityKB(), 131072u);
    // Adding one to 0xFFFFFFFF in 32 bits would give 0. With the block length still 512, the right
    // result is 2^32 / 2, which fits a DWORD again.
    std::memset(cap.getBuffer(), 0xFF, 4);
    EXPECT_EQ(cap.getCapacityKB(), 0x80000000u) << "no wrap at the largest LBA";

    CSCSIModeSense10 mode;
    mode.getBuffer()[12] = 64;
    mode.getBuffer()[13] = 32;
    mode.getBuffer()[16] = 0x01;
    mode.getBuffer()[17] = 0x02;
    EXPECT_EQ(mode.getHeads(), 64);
    EXPECT_EQ(mode.getSectorsPerTrack(), 32);
    EXPECT_EQ(mode.getCylinders(), 0x0102);
}

TEST(SCSICommand, SetTransferLengthIsBoundedByCapacity) {
    CSCSIReadCapacity10 cap;
    EXPECT_FALSE(cap.setTransferLength(9));
    EXPECT_EQ(cap.TransferSize(), 8u);
    // Four bytes cover only the last LBA. The block length sits in bytes 4 to 7, outside the
    // shortened transfer, so it reads as 0.
    EXPECT_TRUE(cap.setTransferLength(4));
    EXPECT_EQ(cap.TransferSize(), 4u);
    EXPECT_EQ(cap.getBlockLength(), 0u) << "answer bytes beyond the transfer are not read";
}

TEST(SCSICommand, TransferredSizeStaysWithinTheTransfer) {
    CSCSIRead10 read(0, 2);
    EXPECT_EQ(read.TransferredSize(), 0u) << "nothing moved before an execution";
    read.setTransferred(700);
    EXPECT_EQ(read.TransferredSize(), 700u);
    // The reported size is the smaller of the bytes moved and the transfer length, here 2 * 512 =
    // 1024. Shortening the transfer later lowers it as well.
    read.setTransferred(5000);
    EXPECT_EQ(read.TransferredSize(), 1024u) << "never beyond the transfer length";
    CSCSIRead10 copy(read);
    EXPECT_EQ(copy.TransferredSize(), 1024u);
    ASSERT_TRUE(read.setTransferLength(512));
    EXPECT_EQ(read.TransferredSize(), 512u) << "a shorter transfer bounds what it moved";
}

TEST(SCSICommand, Read10CopyData) {
    BYTE sector[512];
    for (int i = 0; i < 512; ++i) {
        sector[i] = BYTE(i);
    }
    CSCSIRead10 read(sector, 7, 1);
    EXPECT_EQ(read.getBuffer(), sector);
    BYTE dest[512] = {};
    // The length is the room in the destination on entry and the bytes copied on return. One byte
    // too few copies nothing and leaves the length alone.
    DWORD length = 511;
    EXPECT_EQ(read.copyData(dest, length), nullptr);
    EXPECT_EQ(length, 511u);
    length = 600;
    EXPECT_EQ(read.copyData(dest, length), dest);
    EXPECT_EQ(length, 512u);
    EXPECT_EQ(0, std::memcmp(dest, sector, 512));
}

TEST(SCSICommand, CopiesDuplicateOwnedBuffersAndShareCallerBuffers) {
    CSCSIInquiry a;
    a.getBuffer()[8] = 'x';
    CSCSIInquiry b(a);
    // A buffer the command allocated itself must be duplicated, or a write through one copy would
    // show up in the other.
    EXPECT_NE(b.getBuffer(), a.getBuffer());
    EXPECT_NE(b.getCdb(), a.getCdb());
    b.getBuffer()[8] = 'y';
    EXPECT_EQ(a.getBuffer()[8], 'x');

    BYTE data[512] = {};
    // A buffer passed in stays the caller's and is shared by copies, so it has to outlive them
    // all.
    CSCSIWrite10 w(data, 1, 1);
    CSCSIWrite10 w2(w);
    EXPECT_EQ(w2.getBuffer(), data);
    a = b;
    EXPECT_EQ(a.getBuffer()[8], 'y');
}

TEST_F(SCSICommandLogTest, NullBuffersAndZeroCountsMoveNoData) {
    CSCSIWrite10 w(nullptr, 0, 4);
    EXPECT_EQ(w.TransferSize(), 0u);
    EXPECT_EQ(w.getBuffer(), nullptr);
    BYTE data[512];
    CSCSIWrite10 zero(data, 0, 0);
    EXPECT_EQ(zero.TransferSize(), 0u);
    CSCSIRead10 r(0, 0);
    EXPECT_EQ(r.TransferSize(), 0u);
    EXPECT_EQ(r.getBuffer(), nullptr);
    CSCSIRead10 rn(nullptr, 0, 2);
    EXPECT_EQ(rn.TransferSize(), 0u);
    // With a null buffer the requested 100 bytes are dropped and the capacity is 0, which is why
    // even a length of 1 is refused afterwards.
    CSCSICommand plain(nullptr, 100, 6, 0x12, 1);
    EXPECT_EQ(plain.TransferSize(), 0u);
    EXPECT_FALSE(plain.setTransferLength(1));

    auto lines = linesAt(LOG_ALERT);
    EXPECT_TRUE(logged(lines, "fResult && pData && bCount>0"));
    EXPECT_TRUE(logged(lines, "bCount>0"));
}

TEST_F(SCSICommandLogTest, ZeroCdbSizeIsLoggedAndKeepsTheOperationCode) {
    CSCSICommand c(0, 0, 0x12, 1);
    EXPECT_TRUE(logged(linesAt(LOG_ALERT), "m_nCdbSize>0"));
    // The size is raised to 1, so there is still a byte to hold the operation code.
    ASSERT_EQ(c.getCdbSize(), 1u);
    EXPECT_EQ(c.getCdb()[0], 0x12);
}

TEST_F(SCSICommandLogTest, SetParamsNeverWritesPastByteNineOrTheBlock) {
    BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CSCSIVendorCommand v(nullptr, 0, 0x0040, 1, 255);
    v.setParams(eight, 8);
    EXPECT_TRUE(logged(linesAt(LOG_ALERT), "pParams && nSize>0 && nSize<=7"));
    // Only seven of the eight values fit. The eighth would land on byte 10, the first byte of the
    // guard.
    EXPECT_EQ(v.getCdb()[9], 7);
    EXPECT_EQ(0, std::memcmp(v.getCdb() + 10, protocol::VENDOR_GUARD, 4)) << "guard intact";

    // The first call already logged the same condition, so the sink is emptied to make sure the
    // next match comes from the null pointer.
    m_sink.clear();
    v.setParams(nullptr, 3);
    EXPECT_TRUE(logged(linesAt(LOG_ALERT), "pParams && nSize>0 && nSize<=7"));

    CSCSIRequestSense sense; // six-byte block: only bytes 3..5 exist
    sense.setParams(eight, 7);
    EXPECT_EQ(sense.getCdbSize(), 6u);
    EXPECT_EQ(sense.getCdb()[5], 3);
}
