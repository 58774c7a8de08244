/*
 * Builds the command objects for the CD area by handing the base classes a transfer length, an
 * operation code and a direction; the constructors themselves send nothing. The private commands
 * take these values from the command table at compile time through Row, so a change in the table
 * reaches them without an edit here. The two SCSI commands take their lengths from protocol
 * constants instead.
 */
#include "CDCommands.h"

#include "Logger.h"
#include "ZYKProtocol.h"

namespace zyk {

namespace proto = protocol;

namespace {

constexpr BYTE DIR_OUT = 0;
constexpr BYTE LUN_ZERO = 0;
constexpr DWORD CDB_SIZE = 10;

template <WORD Code> struct Row {
    static constexpr const proto::PrivateCommandSpec* row = proto::findPrivateCommand(Code);
    static_assert(row != nullptr, "code missing from the command table");
    static constexpr DWORD length = row->dataLength;
    static constexpr BYTE direction = proto::directionByte(row->direction);
};

} // namespace

CSCSIDataCommand::CSCSIDataCommand()
    : CSCSICommand(proto::CD_STREAM_BLOCK_SIZE, CDB_SIZE, proto::OP_CD_STREAM_DATA, DIR_OUT, LUN_ZERO) {}

CSCSIDataCommand::~CSCSIDataCommand() = default;

// The buffer is sized here for `count` sectors: 16 gives 16 * 2048 = 32768 bytes. An object reused
// through setAddress therefore keeps sending pieces of that one length.
CSCSIWriteCommand::CSCSIWriteCommand(DWORD address, BYTE count)
    : CSCSICommand(DWORD(count) * proto::CD_SECTOR_SIZE, CDB_SIZE, proto::OP_CD_WRITE_PIECE, DIR_OUT,
                   LUN_ZERO) {
    m_pCdb[8] = count;
    setAddress(address);
}

CSCSIWriteCommand::~CSCSIWriteCommand() = default;

// Changes only bytes 2 to 5, so the count in byte 8 stays; 0x00012345 is stored as 00 01 23 45.
void CSCSIWriteCommand::setAddress(DWORD address) {
    m_pCdb[2] = BYTE(address >> 24);
    m_pCdb[3] = BYTE(address >> 16);
    m_pCdb[4] = BYTE(address >> 8);
    m_pCdb[5] = BYTE(address);
}

CPrivateCommand0350::CPrivateCommand0350(const BYTE* block64)
    : CPrivateCommand(Row<0x0350>::length, 0x0350, Row<0x0350>::direction) {
    ZYK_ASSERT_TEXT(block64 != nullptr, "pBlock");
    // A null block copies nothing, yet the object is still constructed with its full data length.
    if (block64) {
        putBytes(0, block64, Row<0x0350>::length);
    }
}

CPrivateCommand0350::~CPrivateCommand0350() = default;

CPrivateCommand0351::CPrivateCommand0351()
    : CPrivateCommand(Row<0x0351>::length, 0x0351, Row<0x0351>::direction) {}

CPrivateCommand0351::~CPrivateCommand0351() = default;

CPrivateCommand0400::CPrivateCommand0400()
    : CPrivateCommand(Row<0x0400>::length, 0x0400, Row<0x0400>::direction) {}

CPrivateCommand0400::~CPrivateCommand0400() = default;

CPrivateCommand0415::CPrivateCommand0415(DWORD sectors, BYTE flag)
    : CPrivateCommandWithParams(Row<0x0415>::length, 0x0415, sectors, flag) {}

CPrivateCommand0415::~CPrivateCommand0415() = default;

CPrivateCommand0310::CPrivateCommand0310(const BYTE* block)
    : CPrivateCommand(Row<0x0310>::length, 0x0310, Row<0x0310>::direction, LUN_ZERO) {
    ZYK_ASSERT_TEXT(block != nullptr, "pBlock");
    if (block) {
        putBytes(0, block, Row<0x0310>::length);
    }
}

CPrivateCommand0310::~CPrivateCommand0310() = default;

} // namespace zyk
