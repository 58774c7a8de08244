// One SCSI request as the toolkit sends it: command block, transfer buffer and length,
// direction and logical unit. The platform executors send it unchanged.
#pragma once

#include "win32.h"

namespace zyk {

class CSCSICommand {
public:
    // Owned zero-filled transfer buffer of transferLength bytes (none when 0).
    CSCSICommand(DWORD transferLength, DWORD cdbSize, BYTE opCode, BYTE direction, BYTE lun = 255);
    // The caller's buffer, not owned. A null buffer moves no data (transfer length 0).
    CSCSICommand(BYTE* buffer, DWORD transferLength, DWORD cdbSize, BYTE opCode, BYTE direction,
                 BYTE lun = 255);
    CSCSICommand(const CSCSICommand& other);
    CSCSICommand& operator=(const CSCSICommand& other);
    virtual ~CSCSICommand();

    // Called by the executor after a successful transfer.
    virtual bool onCompleted();

    BYTE* getCdb() { return m_pCdb; }
    const BYTE* getCdb() const { return m_pCdb; }
    DWORD getCdbSize() const { return m_nCdbSize; }
    BYTE* getBuffer() { return m_pBuffer; }
    const BYTE* getBuffer() const { return m_pBuffer; }
    DWORD TransferSize() const { return m_nTransferSize; }
    // Bytes the last execution moved in the data phase (0 before one, never above the transfer
    // length): below TransferSize when the drive answered short.
    DWORD TransferredSize() const { return m_nTransferred; }
    void setTransferred(DWORD n);
    DWORD getCapacity() const { return m_nCapacity; }
    BYTE getDirection() const { return m_bDirection; }
    BYTE getLun() const { return m_bLun; }

    // True and stored when n does not exceed the transfer capacity.
    bool setTransferLength(DWORD n);
    // Copies n (1..7) bytes into CDB bytes 3 onward; never beyond byte 9 or the block.
    void setParams(const BYTE* pParams, DWORD nSize);

protected:
    DWORD m_nCdbSize;
    BYTE* m_pCdb;
    DWORD m_nTransferSize;
    DWORD m_nTransferred;
    DWORD m_nCapacity;
    BYTE* m_pBuffer;
    BYTE m_bDirection;
    bool m_bOwnsBuffer;
    BYTE m_bLun;

private:
    void init(BYTE* buffer, bool owns, DWORD transferLength, DWORD cdbSize, BYTE opCode);
    void release();
    void copyFrom(const CSCSICommand& other);
};

// A private command wrapped into the 14-byte vendor block: FF, code (low byte first), seven
// parameter bytes, the guard. The transfer is the private command's own buffer.
class CSCSIVendorCommand : public CSCSICommand {
public:
    CSCSIVendorCommand(BYTE* buffer, DWORD length, WORD code, BYTE direction, BYTE lun);
};

} // namespace zyk
