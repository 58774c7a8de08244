/*
 * A command holds a code, a direction, a parameter block and a data buffer that it either owns or
 * borrows. m_bOwnsData decides what happens to the buffer: owned memory is duplicated on copy and
 * wiped before it is freed, while a borrowed pointer is shared and left alone. The methods here
 * keep the transferred length within the data length and the data length within the capacity, and
 * the accessors check against the data length.
 */
#include "PrivateCommand.h"

#include "Logger.h"

#include <algorithm>
#include <cstring>

namespace zyk {

namespace {

// A wipe the compiler cannot drop as a dead store.
void wipe(BYTE* p, DWORD n) {
    volatile BYTE* v = p;
    while (n--) {
        *v++ = 0;
    }
}

} // namespace

// The buffer starts zero-filled; a length of 0 allocates nothing and leaves the command without
// ownership.
CPrivateCommand::CPrivateCommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun)
    : m_wCode(code), m_pData(dataLength ? new BYTE[dataLength]() : nullptr), m_dwDataLength(dataLength),
      m_dwTransferred(0), m_dwCapacity(dataLength), m_bDirection(direction), m_params(),
      m_bOwnsData(m_pData != nullptr), m_bNoAnswer(false), m_bLun(lun), m_dwDelay(0) {}

CPrivateCommand::CPrivateCommand(BYTE* buffer, DWORD dataLength, WORD code, BYTE direction, BYTE lun)
    : m_wCode(code), m_pData(buffer), m_dwDataLength(buffer ? dataLength : 0), m_dwTransferred(0),
      m_dwCapacity(buffer ? dataLength : 0), m_bDirection(direction), m_params(), m_bOwnsData(false),
      m_bNoAnswer(false), m_bLun(lun), m_dwDelay(0) {}

CPrivateCommand::CPrivateCommand(const CPrivateCommand& other) : m_pData(nullptr), m_bOwnsData(false) {
    copyFrom(other);
}

CPrivateCommand& CPrivateCommand::operator=(const CPrivateCommand& other) {
    if (this != &other) {
        // The old buffer has to go first, because copyFrom overwrites m_pData without freeing it.
        releaseData();
        copyFrom(other);
    }
    return *this;
}

void CPrivateCommand::copyFrom(const CPrivateCommand& other) {
    m_wCode = other.m_wCode;
    m_dwDataLength = other.m_dwDataLength;
    m_dwTransferred = other.m_dwTransferred;
    m_bDirection = other.m_bDirection;
    std::memcpy(m_params, other.m_params, PARAMS_SIZE);
    m_bNoAnswer = other.m_bNoAnswer;
    m_bLun = other.m_bLun;
    m_dwDelay = other.m_dwDelay;
    if (other.m_bOwnsData && other.m_pData && other.m_dwDataLength > 0) {
        m_pData = new BYTE[other.m_dwDataLength];
        std::memcpy(m_pData, other.m_pData, other.m_dwDataLength);
        // The copy is only as large as the data in use: copying a 64-byte buffer cut to 16 gives
        // capacity 16, and setDataLength(64) then fails on the copy.
        m_dwCapacity = other.m_dwDataLength;
        m_bOwnsData = true;
    } else if (other.m_bOwnsData) {
        m_pData = nullptr;
        m_dwCapacity = 0;
        m_dwDataLength = 0;
        m_dwTransferred = 0;
        m_bOwnsData = false;
    } else {
        // Both commands now point at the same memory, which must outlive them both.
        m_pData = other.m_pData;
        m_dwCapacity = other.m_dwCapacity;
        m_bOwnsData = false;
    }
}

void CPrivateCommand::releaseData() {
    if (m_bOwnsData && m_pData) {
        // The wipe covers the capacity, not the current length, since setDataLength may have
        // shortened the data and left old bytes behind it.
        wipe(m_pData, m_dwCapacity);
        delete[] m_pData;
    }
    m_pData = nullptr;
    m_bOwnsData = false;
}

CPrivateCommand::~CPrivateCommand() {
    releaseData();
}

DWORD CPrivateCommand::getDword(DWORD n) const {
    // The offset is computed in 64 bits because n = 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass the check. With 10 bytes of data, n = 1 reads bytes 4 to 7, while n = 2 would need
    // 12 and gives 0.
    uint64_t off = uint64_t(n) * 4;
    if (!m_pData || off + 4 > m_dwDataLength) {
        return 0;
    }
    const BYTE* p = m_pData + off;
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

void CPrivateCommand::setDword(DWORD n, DWORD value) {
    uint64_t off = uint64_t(n) * 4;
    if (!m_pData || off + 4 > m_dwDataLength) {
        return;
    }
    BYTE* p = m_pData + off;
    p[0] = BYTE(value);
    p[1] = BYTE(value >> 8);
    p[2] = BYTE(value >> 16);
    p[3] = BYTE(value >> 24);
}

void CPrivateCommand::putBytes(DWORD offset, const BYTE* bytes, DWORD n) {
    if (!bytes || !m_pData || offset >= m_dwDataLength) {
        return;
    }
    // The offset is below the length here, so the subtraction cannot wrap; bytes that do not fit
    // are dropped.
    std::memcpy(m_pData + offset, bytes, std::min(n, m_dwDataLength - offset));
}

void CPrivateCommand::sleepDelay() const {
    if (m_dwDelay) {
        Sleep(m_dwDelay);
    }
}

bool CPrivateCommand::setDataLength(DWORD n) {
    if (n > m_dwCapacity) {
        return false;
    }
    m_dwDataLength = n;
    m_dwTransferred = std::min(m_dwTransferred, n);
    return true;
}

void CPrivateCommand::setTransferredLength(DWORD n) {
    m_dwTransferred = std::min(n, m_dwDataLength);
}

void CPrivateCommand::attachBuffer(BYTE* buffer, DWORD length) {
    releaseData();
    m_pData = buffer;
    m_dwDataLength = buffer ? length : 0;
    m_dwTransferred = 0;
    m_dwCapacity = m_dwDataLength;
}

void CPrivateCommand::setParams(const BYTE* pParams, DWORD nSize) {
    // The check only logs. A null pointer still clears the block, and an oversized length is cut
    // to PARAMS_SIZE.
    ZYK_ASSERT_TEXT(pParams && nSize > 0 && nSize <= PARAMS_SIZE, "pParams && nSize>0 && nSize<=PARAMS_SIZE");
    std::memset(m_params, 0, PARAMS_SIZE);
    if (pParams) {
        std::memcpy(m_params, pParams, std::min<DWORD>(nSize, PARAMS_SIZE));
    }
}

CPrivateCommandWithParams::CPrivateCommandWithParams(DWORD dataLength, WORD code, DWORD value, BYTE b)
    : CPrivateCommand(dataLength, code, 1) {
    // The value goes in low byte first, whatever the host order: 0x11223344 with b = 5 gives 44 33
    // 22 11 05 in hex.
    BYTE params[5] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24), b};
    setParams(params, sizeof params);
}

} // namespace zyk
