// One private (vendor) command of the drive, independent of the transport: a 16-bit code, at
// most one data phase in one direction, seven parameter bytes. Multi-byte values in data
// and parameters are little-endian.
#pragma once

#include "win32.h"

namespace zyk {

class CPrivateCommand {
public:
    enum { PARAMS_SIZE = 7 };

    // Owned zero-filled buffer of dataLength bytes (none when 0).
    CPrivateCommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun = 255);
    // The caller's buffer, not owned. A null buffer moves no data (data length 0).
    CPrivateCommand(BYTE* buffer, DWORD dataLength, WORD code, BYTE direction, BYTE lun = 255);
    CPrivateCommand(const CPrivateCommand& other);
    CPrivateCommand& operator=(const CPrivateCommand& other);
    // Owned data is wiped before it is freed: it may hold a password.
    virtual ~CPrivateCommand();

    BYTE* buffer() { return m_pData; }
    const BYTE* buffer() const { return m_pData; }
    // Dword n of the data (bytes 4n..4n+3), 0 when it lies beyond the data.
    DWORD getDword(DWORD n) const;
    void setDword(DWORD n, DWORD value);
    DWORD dataLength() const { return m_dwDataLength; }
    // Bytes the last execution moved in the data phase (0 before one, never above the data
    // length): below dataLength when the drive answered short.
    DWORD transferredLength() const { return m_dwTransferred; }
    void setTransferredLength(DWORD n);
    DWORD capacity() const { return m_dwCapacity; }
    WORD code() const { return m_wCode; }
    BYTE direction() const { return m_bDirection; }
    const BYTE* params() const { return m_params; }
    bool isNoAnswer() const { return m_bNoAnswer; }
    BYTE lun() const { return m_bLun; }
    DWORD delay() const { return m_dwDelay; }

    void setCode(WORD code) { m_wCode = code; }
    void setDirection(BYTE direction) { m_bDirection = direction; }
    void setNoAnswer(bool noAnswer) { m_bNoAnswer = noAnswer; }
    void setDelay(DWORD ms) { m_dwDelay = ms; }
    // Sleeps for the stored delay.
    void sleepDelay() const;

    // True and stored when n does not exceed the capacity.
    bool setDataLength(DWORD n);
    // Frees owned data, then uses the caller's buffer (not owned) of `length` bytes; the
    // capacity becomes that length. A null buffer leaves no data.
    void attachBuffer(BYTE* buffer, DWORD length);
    // Clears the seven parameter bytes, then copies n (1..7) of them.
    void setParams(const BYTE* pParams, DWORD nSize);

protected:
    // Copies `n` given bytes into the data at `offset`, within the data length.
    void putBytes(DWORD offset, const BYTE* bytes, DWORD n);

    WORD m_wCode;
    BYTE* m_pData;
    DWORD m_dwDataLength;
    DWORD m_dwTransferred;
    DWORD m_dwCapacity;
    BYTE m_bDirection;
    BYTE m_params[PARAMS_SIZE];
    bool m_bOwnsData;
    bool m_bNoAnswer;
    BYTE m_bLun;
    DWORD m_dwDelay;

private:
    void releaseData();
    void copyFrom(const CPrivateCommand& other);
};

// A command with data in and the parameters {value in bytes 0..3, byte in byte 4}.
class CPrivateCommandWithParams : public CPrivateCommand {
public:
    CPrivateCommandWithParams(DWORD dataLength, WORD code, DWORD value, BYTE b);
};

} // namespace zyk
