// The command classes that only the CD area and the secure session send: two SCSI commands
// carrying a CD image to the drive, and the CD area's private commands.
#pragma once

#include "PrivateCommand.h"
#include "SCSICommand.h"

namespace zyk {

// 0xAA: one 2352-byte block of a CD image stream (owned buffer, logical unit 0, to the drive).
class CSCSIDataCommand : public CSCSICommand {
public:
    CSCSIDataCommand();
    ~CSCSIDataCommand() override;
    BYTE* dataBuffer() { return m_pBuffer; }
    DWORD dataLength() const { return m_nTransferSize; }
};

// 0x3B: `count` 2048-byte sectors of a CD image at a piece address (CDB bytes 2..5, most
// significant byte first; byte 8 the count). One object can send consecutive pieces.
class CSCSIWriteCommand : public CSCSICommand {
public:
    CSCSIWriteCommand(DWORD address, BYTE count);
    ~CSCSIWriteCommand() override;
    void setAddress(DWORD address);
    BYTE* dataBuffer() { return m_pBuffer; }
    DWORD dataLength() const { return m_nTransferSize; }
};

// 0x0350: one 64-byte block of CD area data, copied from the caller.
class CPrivateCommand0350 : public CPrivateCommand {
public:
    explicit CPrivateCommand0350(const BYTE* block64);
    ~CPrivateCommand0350() override;
};

// 0x0351: no data; sent after 0x0BB8 in a secure session.
class CPrivateCommand0351 : public CPrivateCommand {
public:
    CPrivateCommand0351();
    ~CPrivateCommand0351() override;
};

// 0x0400: the 16-byte enciphered key of one CD image piece (firmware generation 5).
class CPrivateCommand0400 : public CPrivateCommand {
public:
    CPrivateCommand0400();
    ~CPrivateCommand0400() override;
    const BYTE* data() const { return m_pData; }
};

// 0x0415: the drive rounds a CD area size; parameters {sector count, flag}.
class CPrivateCommand0415 : public CPrivateCommandWithParams {
public:
    CPrivateCommand0415(DWORD sectors, BYTE flag);
    ~CPrivateCommand0415() override;
    DWORD resultA() const { return getDword(0); }
    DWORD resultB() const { return getDword(1); }
};

// 0x0310: a 3804-byte configuration block, copied from the caller; logical unit 0.
class CPrivateCommand0310 : public CPrivateCommand {
public:
    explicit CPrivateCommand0310(const BYTE* block);
    ~CPrivateCommand0310() override;
};

} // namespace zyk
