// The standard SCSI commands the toolkit sends, with accessors for their answers. Every
// accessor reads within the answer buffer; texts are cut at their field size.
#pragma once

#include "SCSICommand.h"
#include "Version.h"

#include <string>

namespace zyk {

class CSCSIInquiry : public CSCSICommand {
public:
    CSCSIInquiry();
    BYTE getPeripheralType() const;
    std::string getVendor() const;   // 8 characters at offset 8
    std::string getProduct() const;  // 16 characters at offset 16
    std::string getRevision() const; // 4 characters at offset 32
};

// MAINTENANCE IN, report device identifier.
class CSCSIReportDeviceIdentifier : public CSCSICommand {
public:
    CSCSIReportDeviceIdentifier();
    // The answer length of the firmware generation: 40, 46 or 47 (the block keeps 47).
    void adjustLength(const CVersion& firmware);
    bool onCompleted() override;
    std::string getVendorName() const;   // at most 9 characters
    std::string getProductName() const;  // at most 9 characters
    std::string getSerialNumber() const; // at most 16 characters
    bool hasFirmwareVersion() const;
    std::string getFirmwareVersion() const; // up to the end of the answer; empty when absent
};

class CSCSIRequestSense : public CSCSICommand {
public:
    CSCSIRequestSense();
    bool isNoSense() const;
    bool isUnitAttention() const;
};

class CSCSIWrite10 : public CSCSICommand {
public:
    // count x 512 bytes from the caller's buffer.
    CSCSIWrite10(BYTE* pData, DWORD firstSector, BYTE bCount);
};

class CSCSIRead10 : public CSCSICommand {
public:
    CSCSIRead10(DWORD firstSector, BYTE bCount);
    CSCSIRead10(BYTE* pData, DWORD firstSector, BYTE bCount);
    // Copies the transfer when `length` is large enough: sets it to the transfer length and
    // returns the destination; otherwise null and nothing changes.
    BYTE* copyData(BYTE* destination, DWORD& length) const;
};

class CSCSIReadCapacity10 : public CSCSICommand {
public:
    CSCSIReadCapacity10();
    DWORD getLastLBA() const;
    DWORD getBlockLength() const;
    DWORD getCapacityKB() const;
};

class CSCSIModeSense10 : public CSCSICommand {
public:
    CSCSIModeSense10();
    BYTE getHeads() const;
    BYTE getSectorsPerTrack() const;
    WORD getCylinders() const;
};

} // namespace zyk
