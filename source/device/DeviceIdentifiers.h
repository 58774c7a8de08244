// The identifiers that decide whether a volume or HID interface is a drive of the family and
// fill in its descriptor: over INQUIRY and the vendor commands with raw device access, from
// the CD area's "serial" file or the volume serial without it, and by HID capabilities.
#pragma once

#include "DeviceIdentifier.h"

#include <string>
#include <vector>

namespace zyk {

class CDeviceIdentifierInquiry : public CDeviceIdentifier {
protected:
    int identifyImpl(CDeviceHandle& handle, CDeviceParams& params) override;
    // Decides on a descriptor that holds the INQUIRY version, vendor and product texts.
    virtual int check(CDeviceHandle& handle, CDeviceParams& params, int peripheralType);

    // INQUIRY (and on platforms above 4 for a CD-ROM unit a clean REQUEST SENSE) into the
    // descriptor; false when the device does not answer so.
    static bool readInquiry(CDeviceHandle& handle, CDeviceParams& params, int& peripheralType);
    // The device-type rule: a disk or CD-ROM volume must agree with the peripheral type.
    static int typeRule(const CDeviceParams& params, int peripheralType);
};

class CDeviceIdentifierOEM : public CDeviceIdentifierInquiry {
protected:
    int check(CDeviceHandle& handle, CDeviceParams& params, int peripheralType) override;
};

class CDeviceIdentifierSerial : public CDeviceIdentifierInquiry {
protected:
    int check(CDeviceHandle& handle, CDeviceParams& params, int peripheralType) override;
};

class CDeviceIdentifierList : public CDeviceIdentifier {
public:
    CDeviceIdentifierList() = default;
    ~CDeviceIdentifierList() override;
    CDeviceIdentifierList(const CDeviceIdentifierList&) = delete;
    CDeviceIdentifierList& operator=(const CDeviceIdentifierList&) = delete;
    // Appends a member (owned); null is ignored.
    void add(CDeviceIdentifier* member);
    size_t size() const { return m_members.size(); }

protected:
    int identifyImpl(CDeviceHandle& handle, CDeviceParams& params) override;

private:
    std::vector<CDeviceIdentifier*> m_members;
};

class CDeviceIdentifierHID : public CDeviceIdentifierHIDBase {
protected:
    bool queryCaps(HANDLE handle, Caps& caps) override;
};

// Without raw access: a CD-ROM volume whose root holds the file "serial".
class CDeviceValidatorCD : public CDeviceIdentifier {
public:
    int identify(CDeviceHandle& handle, CDeviceParams& params) override {
        return identifyImpl(handle, params);
    }

protected:
    int identifyImpl(CDeviceHandle& handle, CDeviceParams& params) override;
};

// Without raw access: any other volume, known only by its volume serial (status 301).
class CDeviceValidatorDisk : public CDeviceIdentifier {
public:
    int identify(CDeviceHandle& handle, CDeviceParams& params) override {
        return identifyImpl(handle, params);
    }

protected:
    int identifyImpl(CDeviceHandle& handle, CDeviceParams& params) override;
};

// Whether vendor and product begin with a row of the table for firmware below 2.7 / the OEM table.
bool matchesOldFirmwareTable(const char* vendor, const char* product);
bool matchesOEMTable(const char* vendor, const char* product);

} // namespace zyk
