/*
 * Decides whether a volume or HID interface belongs to the drive family and fills in its
 * descriptor. With raw access, INQUIRY is read into a copy of the descriptor, a virtual check
 * judges that copy, and the caller's descriptor changes only on IDENTIFIED. A list asks its
 * members in the order they were added and stops at IDENTIFIED or HANDLE_NOT_OPEN, while
 * NOT_THIS_DEVICE passes the question on. Two validators do without raw access and read a file or
 * the volume serial at the drive's first root path. The HID part only gathers capabilities.
 */
#include "DeviceIdentifiers.h"

#include "DeviceHandle.h"
#include "DeviceParams.h"
#include "Logger.h"
#include "PlatformFactory.h"
#include "PrivateCommands.h"
#include "RegistryHandler.h"
#include "SCSICommands.h"
#include "SCSIExec.h"
#include "SDKUtils.h"
#include "VersionFactory.h"
#include "ZYKCommandSet.h"

#include <cstdio>
#include <cstring>

namespace zyk {

namespace {

struct TableRow {
    const char* vendor;
    const char* product;
};

// Vendor and product must match in the same row. "Q-Tronics" needs a row of its own because it
// does not begin with "Q-Trn", and the space in front of "USB Drive" is compared like any other
// character.
const TableRow kOldFirmware[] = {{"Q-Trn", "Pocketron"},
                                 {"Q-Tronics", "Pocketron"},
                                 {"Tamberly", " USB Drive"},
                                 {"Ruvo", "Storage Media"}};
const TableRow kOEM[] = {{"KAMRO", "SILVER PLATE"}, {"VELDT K4", "Brix Memory Key"}};

bool startsWith(const char* text, const char* prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A literal longer than its field ("Q-Tronics" against the 8 characters INQUIRY shows) is
// compared over the field's width.
bool fieldStartsWith(const char* text, const char* prefix, size_t width) {
    if (text == nullptr)
        return false;
    size_t n = std::strlen(prefix);
    return std::strncmp(text, prefix, n < width ? n : width) == 0;
}

template <size_t N> bool matches(const TableRow (&table)[N], const char* vendor, const char* product) {
    for (const TableRow& row : table)
        if (fieldStartsWith(vendor, row.vendor, CDeviceParams::VENDOR_LEN) &&
            fieldStartsWith(product, row.product, CDeviceParams::PRODUCT_LEN))
            return true;
    return false;
}

// Returns an empty string when no path can be made, which both validators answer with
// HANDLE_NOT_OPEN. The result ends at the first zero byte, so of several paths stored one after
// another only the first is kept.
std::string firstRootOf(const CDeviceParams& params) {
    char buffer[128];
    unsigned int size = sizeof(buffer);
    if (CSDKUtils::driveMaskToPaths(params.m_nDriveMask, buffer, size) != ZYK_OK)
        return std::string();
    return std::string(buffer);
}

} // namespace

bool matchesOldFirmwareTable(const char* vendor, const char* product) {
    return matches(kOldFirmware, vendor, product);
}

bool matchesOEMTable(const char* vendor, const char* product) {
    return matches(kOEM, vendor, product);
}

bool CDeviceIdentifierInquiry::readInquiry(CDeviceHandle& handle, CDeviceParams& params,
                                           int& peripheralType) {
    CSCSIExec* exec = CPlatformFactory::Instance()->getSCSIExec();
    if (exec == nullptr)
        return false;
    CSCSIInquiry inquiry;
    if (!exec->execute(handle, inquiry))
        return false;
    peripheralType = inquiry.getPeripheralType();
    // A CD-ROM unit (peripheral type 5) that reports any sense is treated like one that did not
    // answer: identifyImpl turns the false into HANDLE_NOT_OPEN, which also ends a list's search.
    if (CPlatformFactory::Instance()->platform() > 4 && peripheralType == 5) {
        CSCSIRequestSense sense;
        if (!exec->execute(handle, sense) || !sense.isNoSense())
            return false;
    }
    params.m_firmwareVersion = CVersion(inquiry.getRevision().c_str());
    params.setVendorString(inquiry.getVendor().c_str());
    params.setProductString(inquiry.getProduct().c_str());
    return true;
}

// For example, a unit of peripheral type 5 offered as a removable volume is refused, and so is
// type 0 offered as a CD-ROM. Other device types, and everything on platform 3, pass without this
// comparison.
int CDeviceIdentifierInquiry::typeRule(const CDeviceParams& params, int peripheralType) {
    if (params.m_nDeviceType != DEVICE_TYPE_CDROM && params.m_nDeviceType != DEVICE_TYPE_REMOVABLE)
        return IDENTIFIED;
    if (CPlatformFactory::Instance()->platform() == 3)
        return IDENTIFIED;
    int expected = peripheralType == 5 ? DEVICE_TYPE_CDROM : DEVICE_TYPE_REMOVABLE;
    return expected == params.m_nDeviceType ? IDENTIFIED : NOT_THIS_DEVICE;
}

int CDeviceIdentifierInquiry::identifyImpl(CDeviceHandle& handle, CDeviceParams& params) {
    // check writes serial, version, kind and state as it goes and can still refuse afterwards, so
    // it gets a copy and a refused device leaves nothing in the caller's descriptor.
    CDeviceParams copy(params);
    int peripheralType = 0;
    if (!readInquiry(handle, copy, peripheralType))
        return HANDLE_NOT_OPEN;
    int answer = check(handle, copy, peripheralType);
    if (answer == IDENTIFIED)
        params = copy;
    return answer;
}

int CDeviceIdentifierInquiry::check(CDeviceHandle& handle, CDeviceParams& params, int peripheralType) {
    std::string version = params.m_firmwareVersion.toString();
    if (!version.empty() && version[0] == '1')
        return NOT_THIS_DEVICE;
    // The INQUIRY version picks the source of the serial: below 2.7 a table match and a private
    // command, from 2.7 on the device identifier, which must also name the right vendor and
    // product.
    if (params.m_firmwareVersion < CVersion("2.7")) {
        if (!matchesOldFirmwareTable(params.vendorString(), params.productString()))
            return NOT_THIS_DEVICE;
        CPrivateCommand0100 command;
        CZYKCommandSet* commands = CVersionFactory::Instance()->getCommandExecutor(handle);
        if (commands == nullptr || !commands->execute(handle, command))
            return NOT_THIS_DEVICE;
        params.setSerialNumber(command.getText().c_str());
    } else {
        CSCSIExec* exec = CPlatformFactory::Instance()->getSCSIExec();
        CSCSIReportDeviceIdentifier identifier;
        identifier.adjustLength(params.m_firmwareVersion);
        if (exec == nullptr || !exec->execute(handle, identifier))
            return NOT_THIS_DEVICE;
        std::string vendor = identifier.getVendorName();
        if (!startsWith(vendor.c_str(), "Q-Trn") && !startsWith(vendor.c_str(), "Q-Tronics"))
            return NOT_THIS_DEVICE;
        if (identifier.getProductName() != "Pocketron")
            return NOT_THIS_DEVICE;
        params.setSerialNumber(identifier.getSerialNumber().c_str());
        if (identifier.hasFirmwareVersion())
            params.m_firmwareVersion = CVersion(identifier.getFirmwareVersion().c_str());
        // The version compared here may be the one the identifier has just supplied. A type 0 unit
        // with a unit attention answers HANDLE_NOT_OPEN rather than NOT_THIS_DEVICE, so a list
        // stops and no later member claims it.
        if (params.m_firmwareVersion >= CVersion("4.3")) {
            CSCSIRequestSense sense;
            if (!exec->execute(handle, sense))
                return HANDLE_NOT_OPEN;
            if (peripheralType == 0 && !sense.isNoSense() && sense.isUnitAttention())
                return HANDLE_NOT_OPEN;
        }
    }
    params.m_nState = ZYK_OK;
    return typeRule(params, peripheralType);
}

int CDeviceIdentifierOEM::check(CDeviceHandle&, CDeviceParams& params, int peripheralType) {
    if (!matchesOEMTable(params.vendorString(), params.productString()))
        return NOT_THIS_DEVICE;
    std::string id = getUSBInstanceIdOfDrive(firstRootOf(params).c_str());
    // The serial is what follows the last underscore: "A_B_123" gives "123", an id without an
    // underscore is taken whole, and one that ends in it gives an empty serial.
    size_t underscore = id.rfind('_');
    std::string serial = underscore == std::string::npos ? id : id.substr(underscore + 1);
    params.setSerialNumber(serial.c_str());
    params.m_nKind = 1;
    params.m_nState = ZYK_OK;
    return typeRule(params, peripheralType);
}

// Accepts a removable volume whatever vendor and product it names. In a list it therefore belongs
// behind the stricter identifiers, since the first IDENTIFIED ends the search.
int CDeviceIdentifierSerial::check(CDeviceHandle&, CDeviceParams& params, int) {
    if (params.m_nDeviceType != DEVICE_TYPE_REMOVABLE)
        return NOT_THIS_DEVICE;
    std::string id = getUSBInstanceIdOfDrive(firstRootOf(params).c_str());
    params.setSerialNumber(id.c_str());
    params.m_nKind = 2;
    params.m_nState = ZYK_OK;
    return IDENTIFIED;
}

CDeviceIdentifierList::~CDeviceIdentifierList() {
    for (CDeviceIdentifier* member : m_members)
        delete member;
}

void CDeviceIdentifierList::add(CDeviceIdentifier* member) {
    if (member != nullptr)
        m_members.push_back(member);
}

int CDeviceIdentifierList::identifyImpl(CDeviceHandle& handle, CDeviceParams& params) {
    for (CDeviceIdentifier* member : m_members) {
        int answer = member->identify(handle, params);
        if (answer == IDENTIFIED || answer == HANDLE_NOT_OPEN)
            return answer;
    }
    return NOT_THIS_DEVICE;
}

bool CDeviceIdentifierHID::queryCaps(HANDLE handle, Caps& caps) {
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!HidD_GetPreparsedData(handle, &data))
        return false;
    bool ok = false;
    HIDP_CAPS hidCaps;
    std::memset(&hidCaps, 0, sizeof(hidCaps));
    if (HidP_GetCaps(data, &hidCaps) == HIDP_STATUS_SUCCESS) {
        HIDP_VALUE_CAPS values[3];
        std::memset(values, 0, sizeof(values));
        // count goes in as the capacity of the array and comes back as the number of entries. The
        // three zeros mean no filter by usage page, collection or usage. An interface with fewer
        // than three input values is refused, and caps is then left untouched.
        USHORT count = 3;
        if (HidP_GetSpecificValueCaps(HidP_Input, 0, 0, 0, values, &count, data) == HIDP_STATUS_SUCCESS &&
            count == 3) {
            caps.inputDataIndices = hidCaps.NumberInputDataIndices;
            caps.outputDataIndices = hidCaps.NumberOutputDataIndices;
            for (int i = 0; i < 3; ++i)
                caps.inputValueUsagePages[i] = values[i].UsagePage;
            ok = true;
        }
    }
    HidD_FreePreparsedData(data);
    return ok;
}

int CDeviceValidatorCD::identifyImpl(CDeviceHandle&, CDeviceParams& params) {
    std::string root = firstRootOf(params);
    if (root.empty())
        return HANDLE_NOT_OPEN;
    // Gives the medium time to become readable, with up to three tries and a second's pause after
    // each failure. The outcome is not kept, because opening the file below decides.
    for (int i = 0; i < 3; ++i) {
        if (GetVolumeInformationA(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0))
            break;
        Sleep(1000);
    }
    char path[300];
    std::snprintf(path, sizeof(path), "%s%s", root.c_str(), "serial");
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return NOT_THIS_DEVICE;
    // 16 bytes serial, 8 vendor, 16 product; each text ends at its width.
    char serial[CDeviceParams::SERIAL_LEN + 1] = {};
    char vendor[CDeviceParams::VENDOR_LEN + 1] = {};
    char product[CDeviceParams::PRODUCT_LEN + 1] = {};
    auto readAll = [file](char* into, DWORD length) {
        DWORD got = 0;
        return ReadFile(file, into, length, &got, nullptr) && got == length;
    };
    // The reads share one file position and && runs them from left to right, so their order is the
    // file's layout. A file shorter than 40 bytes is refused before params is touched.
    bool complete = readAll(serial, CDeviceParams::SERIAL_LEN) &&
                    readAll(vendor, CDeviceParams::VENDOR_LEN) &&
                    readAll(product, CDeviceParams::PRODUCT_LEN);
    CloseHandle(file);
    if (!complete)
        return NOT_THIS_DEVICE;
    ZYK_LOG_DEBUG("CDeviceValidatorCD - device %s validation ok", serial);
    params.setSerialNumber(serial);
    params.setVendorString(vendor);
    params.setProductString(product);
    params.m_nState = ZYK_OK;
    params.m_firmwareVersion = CVersion("1.11");
    return IDENTIFIED;
}

int CDeviceValidatorDisk::identifyImpl(CDeviceHandle&, CDeviceParams& params) {
    std::string root = firstRootOf(params);
    if (root.empty())
        return HANDLE_NOT_OPEN;
    DWORD volumeSerial = 0;
    bool got = false;
    for (int i = 0; i < 3; ++i) {
        if (GetVolumeInformationA(root.c_str(), nullptr, 0, &volumeSerial, nullptr, nullptr, nullptr, 0)) {
            got = i < 2;
            break;
        }
        Sleep(100);
    }
    if (!got)
        return NOT_THIS_DEVICE;
    // The volume serial is written in decimal, so 0x1234ABCD becomes "305441741". The largest
    // value has ten digits and fits the buffer.
    char text[16];
    std::snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(volumeSerial));
    params.setSerialNumber(text);
    params.m_nState = ZYK_NOT_READY;
    return IDENTIFIED;
}

} // namespace zyk
