/*
 * Fills in the command blocks of the standard SCSI requests and decodes their answers. Each
 * constructor passes the length, block size and operation code to the base class, then writes the
 * command's own fields into the zeroed block. Once the command has run, the accessors decode the
 * transfer buffer on each call, mostly through the bounded helpers below, and cache nothing. Their
 * bound is the transfer length asked for, not the count moved, so bytes that a short first answer
 * left out read as the buffer's initial zeros.
 */
#include "SCSICommands.h"

#include "Logger.h"
#include "ZYKProtocol.h"

#include <cstring>

namespace zyk {

namespace proto = protocol;

namespace {

constexpr BYTE LUN_NONE = 255;
constexpr BYTE DIR_IN = 1;
constexpr BYTE DIR_OUT = 0;

// Up to `size` characters at `offset`, stopping at a zero byte and at the transfer's end.
std::string fieldText(const CSCSICommand& c, size_t offset, size_t size) {
    const BYTE* b = c.getBuffer();
    size_t end = c.TransferSize();
    if (!b || offset >= end) {
        return std::string();
    }
    size_t n = 0;
    // The length test comes before the read, so a field cut off by the end of the transfer yields
    // the characters that are there. Padding spaces are kept.
    while (n < size && offset + n < end && b[offset + n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(b + offset), n);
}

// A byte of the answer, 0 beyond it.
BYTE answerByte(const CSCSICommand& c, size_t offset) {
    return c.getBuffer() && offset < c.TransferSize() ? c.getBuffer()[offset] : 0;
}

// Big-endian: the bytes 00 0F 42 40 give 0x000F4240, or 1000000. Bytes beyond the transfer count
// as 0.
DWORD answerBE32(const CSCSICommand& c, size_t offset) {
    return DWORD(answerByte(c, offset)) << 24 | DWORD(answerByte(c, offset + 1)) << 16 |
           DWORD(answerByte(c, offset + 2)) << 8 | answerByte(c, offset + 3);
}

// The address goes in high byte first: sector 0x00012345 becomes 00 01 23 45. Byte 7, the high
// half of the 16-bit sector count, stays 0, so one command covers at most 255 sectors.
void putSectorAddress(BYTE* cdb, DWORD firstSector, BYTE count) {
    cdb[2] = BYTE(firstSector >> 24);
    cdb[3] = BYTE(firstSector >> 16);
    cdb[4] = BYTE(firstSector >> 8);
    cdb[5] = BYTE(firstSector);
    cdb[8] = count;
}

} // namespace

CSCSIInquiry::CSCSIInquiry() : CSCSICommand(proto::INQUIRY_LENGTH, 6, proto::OP_INQUIRY, DIR_IN, LUN_NONE) {
    // Byte 4 is the allocation length, the most the drive may return; it has to match the buffer
    // size given to the base class.
    m_pCdb[4] = BYTE(proto::INQUIRY_LENGTH);
}

BYTE CSCSIInquiry::getPeripheralType() const {
    // The low five bits hold the device type; the upper three are the peripheral qualifier and are
    // masked off, so 0x25 gives 5.
    return answerByte(*this, 0) & 0x1F;
}

std::string CSCSIInquiry::getVendor() const {
    return fieldText(*this, proto::INQUIRY_VENDOR_OFFSET, proto::INQUIRY_VENDOR_SIZE);
}

std::string CSCSIInquiry::getProduct() const {
    return fieldText(*this, proto::INQUIRY_PRODUCT_OFFSET, proto::INQUIRY_PRODUCT_SIZE);
}

std::string CSCSIInquiry::getRevision() const {
    return fieldText(*this, proto::INQUIRY_REVISION_OFFSET, proto::INQUIRY_REVISION_SIZE);
}

CSCSIReportDeviceIdentifier::CSCSIReportDeviceIdentifier()
    : CSCSICommand(proto::DEVICE_ID_LENGTH, 12, proto::OP_MAINTENANCE_IN, DIR_IN, LUN_NONE) {
    m_pCdb[1] = proto::SA_REPORT_DEVICE_IDENTIFIER;
    // Low byte of the four-byte allocation length in bytes 6 to 9; the upper three stay 0.
    m_pCdb[9] = BYTE(proto::DEVICE_ID_LENGTH);
}

void CSCSIReportDeviceIdentifier::adjustLength(const CVersion& firmware) {
    DWORD length = proto::DEVICE_ID_LENGTH;
    // Version 4.01 also lies in the 3.0 to 4.3 range of the next branch, so it has to be tested
    // first. Firmware outside both branches, such as 2.8 or 4.3, keeps the full length.
    if ((firmware >= CVersion("2.7") && firmware < CVersion("2.8")) || firmware == CVersion("4.01")) {
        length = proto::DEVICE_ID_LENGTH_SHORT;
    } else if (firmware >= CVersion("3.0") && firmware < CVersion("4.3")) {
        length = proto::DEVICE_ID_LENGTH_MEDIUM;
    }
    setTransferLength(length);
}

bool CSCSIReportDeviceIdentifier::onCompleted() {
    // Terminate the three fixed-size texts inside the buffer.
    for (size_t offset : {size_t(13), size_t(23), size_t(40)}) {
        // The bound is the capacity, not the transfer length, so a terminator may land just past a
        // shortened transfer but still inside the buffer. CSCSIExec::run calls this after a
        // successful Exec, before the texts are read.
        if (m_pBuffer && offset < m_nCapacity) {
            m_pBuffer[offset] = 0;
        }
    }
    return true;
}

std::string CSCSIReportDeviceIdentifier::getVendorName() const {
    return fieldText(*this, proto::DEVICE_ID_VENDOR_OFFSET, proto::DEVICE_ID_VENDOR_SIZE);
}

std::string CSCSIReportDeviceIdentifier::getProductName() const {
    return fieldText(*this, proto::DEVICE_ID_PRODUCT_OFFSET, proto::DEVICE_ID_PRODUCT_SIZE);
}

std::string CSCSIReportDeviceIdentifier::getSerialNumber() const {
    return fieldText(*this, proto::DEVICE_ID_SERIAL_OFFSET, proto::DEVICE_ID_SERIAL_SIZE);
}

bool CSCSIReportDeviceIdentifier::hasFirmwareVersion() const {
    // Also false when adjustLength has cut the transfer before the version field, since answerByte
    // then gives 0.
    return answerByte(*this, proto::DEVICE_ID_VERSION_OFFSET) != 0;
}

std::string CSCSIReportDeviceIdentifier::getFirmwareVersion() const {
    // The size is deliberately larger than the field can be: the zero byte or the end of the
    // transfer ends the text.
    return fieldText(*this, proto::DEVICE_ID_VERSION_OFFSET, proto::DEVICE_ID_LENGTH);
}

CSCSIRequestSense::CSCSIRequestSense()
    : CSCSICommand(proto::REQUEST_SENSE_LENGTH, 6, proto::OP_REQUEST_SENSE, DIR_IN, LUN_NONE) {
    m_pCdb[4] = BYTE(proto::REQUEST_SENSE_LENGTH);
}

bool CSCSIRequestSense::isNoSense() const {
    // Also true for a command that has not run yet, as its buffer starts zeroed; check the result
    // of the execution first.
    return answerByte(*this, proto::SENSE_KEY_OFFSET) == 0;
}

bool CSCSIRequestSense::isUnitAttention() const {
    return answerByte(*this, proto::SENSE_KEY_OFFSET) == proto::SENSE_KEY_UNIT_ATTENTION;
}

// A count of 0 drops the buffer, which makes the base class set the transfer length to 0.
// Otherwise pData is borrowed and must hold the full count, 4096 bytes for 8 sectors, until the
// command has run.
CSCSIWrite10::CSCSIWrite10(BYTE* pData, DWORD firstSector, BYTE bCount)
    : CSCSICommand(bCount ? pData : nullptr, DWORD(bCount) * proto::SECTOR_SIZE, 10, proto::OP_WRITE_10,
                   DIR_OUT, LUN_NONE) {
    ZYK_ASSERT_TEXT(pData && bCount > 0, "fResult && pData && bCount>0");
    putSectorAddress(m_pCdb, firstSector, bCount);
}

// This form reads into a zeroed buffer of its own; the other one reads straight into the caller's
// memory, which must stay valid as long as the command uses it.
CSCSIRead10::CSCSIRead10(DWORD firstSector, BYTE bCount)
    : CSCSICommand(DWORD(bCount) * proto::SECTOR_SIZE, 10, proto::OP_READ_10, DIR_IN, LUN_NONE) {
    ZYK_ASSERT_TEXT(bCount > 0, "bCount>0");
    putSectorAddress(m_pCdb, firstSector, bCount);
}

CSCSIRead10::CSCSIRead10(BYTE* pData, DWORD firstSector, BYTE bCount)
    : CSCSICommand(bCount ? pData : nullptr, DWORD(bCount) * proto::SECTOR_SIZE, 10, proto::OP_READ_10,
                   DIR_IN, LUN_NONE) {
    ZYK_ASSERT_TEXT(bCount > 0, "bCount>0");
    putSectorAddress(m_pCdb, firstSector, bCount);
}

BYTE* CSCSIRead10::copyData(BYTE* destination, DWORD& length) const {
    if (!destination || length < m_nTransferSize) {
        return nullptr;
    }
    // With a length of 0 the buffer may be null, and memcpy must not be given a null pointer even
    // for 0 bytes.
    if (m_nTransferSize > 0) {
        std::memcpy(destination, m_pBuffer, m_nTransferSize);
    }
    length = m_nTransferSize;
    return destination;
}

CSCSIReadCapacity10::CSCSIReadCapacity10()
    : CSCSICommand(proto::READ_CAPACITY_LENGTH, 10, proto::OP_READ_CAPACITY_10, DIR_IN, LUN_NONE) {}

// Address of the last block, not the number of blocks, which is one more.
DWORD CSCSIReadCapacity10::getLastLBA() const {
    return answerBE32(*this, 0);
}

DWORD CSCSIReadCapacity10::getBlockLength() const {
    return answerBE32(*this, 4);
}

// A last LBA of 2879 means 2880 blocks, or 1440 KB; an odd block count rounds down. The largest
// LBA gives 0x80000000, which still fits a DWORD.
DWORD CSCSIReadCapacity10::getCapacityKB() const {
    // 512-byte blocks; 64-bit so a last LBA of 0xFFFFFFFF does not wrap to 0.
    return DWORD((uint64_t(getLastLBA()) + 1) / 2);
}

CSCSIModeSense10::CSCSIModeSense10()
    : CSCSICommand(proto::MODE_SENSE_LENGTH, 10, proto::OP_MODE_SENSE_10, DIR_IN, LUN_NONE) {
    m_pCdb[2] = proto::MODE_PAGE_FLEXIBLE_DISK;
    // Low byte of the allocation length in bytes 7 and 8. Byte 2 above selects the page that the
    // three accessors decode.
    m_pCdb[8] = BYTE(proto::MODE_SENSE_LENGTH);
}

BYTE CSCSIModeSense10::getHeads() const {
    return answerByte(*this, proto::MODE_HEADS_OFFSET);
}

BYTE CSCSIModeSense10::getSectorsPerTrack() const {
    return answerByte(*this, proto::MODE_SECTORS_PER_TRACK_OFFSET);
}

WORD CSCSIModeSense10::getCylinders() const {
    // High byte first: 00 50 gives 80 cylinders.
    return WORD(answerByte(*this, proto::MODE_CYLINDERS_OFFSET) << 8 |
                answerByte(*this, proto::MODE_CYLINDERS_OFFSET + 1));
}

} // namespace zyk
