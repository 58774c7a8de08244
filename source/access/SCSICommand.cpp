/*
 * Keeps the state of one SCSI request: a command block the object allocates itself, and a data
 * buffer it either owns or borrows. Both ordinary constructors go through init, while copying goes
 * through copyFrom, so ownership, length and capacity are set together. A derived class starts
 * from a zeroed block holding the operation code and fills in the rest. After execution,
 * setTransferred records how much data moved.
 */
#include "SCSICommand.h"

#include "Logger.h"
#include "ZYKProtocol.h"

#include <algorithm>
#include <cstring>

namespace zyk {

namespace proto = protocol;

CSCSICommand::CSCSICommand(DWORD transferLength, DWORD cdbSize, BYTE opCode, BYTE direction, BYTE lun)
    : m_bDirection(direction), m_bLun(lun) {
    BYTE* buffer = transferLength ? new BYTE[transferLength]() : nullptr;
    init(buffer, buffer != nullptr, transferLength, cdbSize, opCode);
}

CSCSICommand::CSCSICommand(BYTE* buffer, DWORD transferLength, DWORD cdbSize, BYTE opCode, BYTE direction,
                           BYTE lun)
    : m_bDirection(direction), m_bLun(lun) {
    init(buffer, false, buffer ? transferLength : 0, cdbSize, opCode);
}

void CSCSICommand::init(BYTE* buffer, bool owns, DWORD transferLength, DWORD cdbSize, BYTE opCode) {
    ZYK_ASSERT_TEXT(cdbSize > 0, "m_nCdbSize>0");
    // A block always has its operation code byte.
    m_nCdbSize = std::max<DWORD>(cdbSize, 1);
    m_pCdb = new BYTE[m_nCdbSize]();
    m_pCdb[0] = opCode;
    m_pBuffer = buffer;
    m_bOwnsBuffer = owns;
    m_nTransferSize = transferLength;
    m_nTransferred = 0;
    // The capacity stays fixed from here on: setTransferLength may shorten the transfer and later
    // lengthen it again up to this value.
    m_nCapacity = transferLength;
}

CSCSICommand::CSCSICommand(const CSCSICommand& other)
    : m_pCdb(nullptr), m_pBuffer(nullptr), m_bOwnsBuffer(false) {
    copyFrom(other);
}

CSCSICommand& CSCSICommand::operator=(const CSCSICommand& other) {
    if (this != &other) {
        release();
        copyFrom(other);
    }
    return *this;
}

// Frees nothing, so the object must hold no memory yet: assignment calls release first, and the
// copy constructor starts with null pointers.
void CSCSICommand::copyFrom(const CSCSICommand& other) {
    m_nCdbSize = other.m_nCdbSize;
    m_pCdb = new BYTE[m_nCdbSize];
    std::memcpy(m_pCdb, other.m_pCdb, m_nCdbSize);
    m_nTransferSize = other.m_nTransferSize;
    m_nTransferred = other.m_nTransferred;
    m_nCapacity = other.m_nCapacity;
    m_bDirection = other.m_bDirection;
    m_bLun = other.m_bLun;
    m_bOwnsBuffer = other.m_bOwnsBuffer && other.m_pBuffer != nullptr;
    if (m_bOwnsBuffer) {
        m_pBuffer = new BYTE[m_nCapacity];
        // Copies the whole capacity, not just the current transfer, because the copy's length may
        // be raised again later. A borrowed buffer is shared instead, and its owner must outlive
        // both commands.
        std::memcpy(m_pBuffer, other.m_pBuffer, m_nCapacity);
    } else {
        m_pBuffer = other.m_pBuffer;
    }
}

void CSCSICommand::release() {
    delete[] m_pCdb;
    m_pCdb = nullptr;
    if (m_bOwnsBuffer) {
        delete[] m_pBuffer;
    }
    m_pBuffer = nullptr;
    m_bOwnsBuffer = false;
}

CSCSICommand::~CSCSICommand() {
    release();
}

bool CSCSICommand::onCompleted() {
    return true;
}

bool CSCSICommand::setTransferLength(DWORD n) {
    if (n > m_nCapacity) {
        return false;
    }
    m_nTransferSize = n;
    // Keeps the count within the new length: 40 bytes moved and a new length of 36 leave 36.
    m_nTransferred = std::min(m_nTransferred, n);
    return true;
}

void CSCSICommand::setTransferred(DWORD n) {
    m_nTransferred = std::min(n, m_nTransferSize);
}

void CSCSICommand::setParams(const BYTE* pParams, DWORD nSize) {
    ZYK_ASSERT_TEXT(pParams && nSize > 0 && nSize <= 7, "pParams && nSize>0 && nSize<=7");
    if (!pParams || m_nCdbSize <= proto::VENDOR_PARAMS_OFFSET) {
        return;
    }
    // A short block limits the copy: a 6-byte block with parameters from byte 3 has room for 3.
    DWORD room = std::min<DWORD>(proto::PARAMS_SIZE, m_nCdbSize - proto::VENDOR_PARAMS_OFFSET);
    std::memcpy(m_pCdb + proto::VENDOR_PARAMS_OFFSET, pParams, std::min(nSize, room));
}

CSCSIVendorCommand::CSCSIVendorCommand(BYTE* buffer, DWORD length, WORD code, BYTE direction, BYTE lun)
    : CSCSICommand(buffer, length, proto::VENDOR_CDB_SIZE, proto::VENDOR_OPCODE, direction, lun) {
    // Code 0x1234 is stored as 34, then 12.
    m_pCdb[proto::VENDOR_CODE_OFFSET] = BYTE(code);
    m_pCdb[proto::VENDOR_CODE_OFFSET + 1] = BYTE(code >> 8);
    std::memcpy(m_pCdb + proto::VENDOR_GUARD_OFFSET, proto::VENDOR_GUARD, proto::VENDOR_GUARD_SIZE);
}

} // namespace zyk
