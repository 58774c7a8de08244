// The HID class functions over the interfaces attached to this process.
#include "devices/HidDevice.h"
#include "kernel/HandleTable.h"

#include "win32.h"

#include <cstring>
#include <string>

// Answers the HID class calls from the endpoint behind an open interface: its identity, its
// strings and its report layout. Calls that take a device handle pass through hidOf, which demands
// a HID file whose device is still attached. HidD_GetPreparsedData copies the report descriptor
// into a heap block, and the HidP_ functions work from that block alone, with no handle. The
// caller keeps the block until it hands it to HidD_FreePreparsedData.
struct _HIDP_PREPARSED_DATA {
    // Holds PREPARSED_MAGIC in a block made by HidD_GetPreparsedData; validPreparsed compares it
    // before the descriptor is used.
    uint32_t magic;
    // A copy, not a reference, so the block can still be read after the handle is closed or the
    // device detached.
    qmsim::HidDescriptor descriptor;
};

namespace {

constexpr uint32_t PREPARSED_MAGIC = 0x48494450; // "HIDP"

// {4D1E55B2-F16F-11CF-88CB-001111000030}
constexpr GUID HID_GUID = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Returns the open file, or null with the last error already set, so callers just return FALSE.
std::shared_ptr<qmplat::HidFile> hidOf(HANDLE h) {
    auto file = qmplat::lookupHandleAs<qmplat::HidFile>(h);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A handle can outlive the connection of its device. The separate error tells the caller that
    // the handle is good but the device is gone.
    if (!file->device()->attached()) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return nullptr;
    }
    return file;
}

// UTF-16 with a terminating zero; the texts of the drive are ASCII.
BOOLEAN putString(const std::string& text, PVOID buffer, ULONG length) {
    // The length is in bytes while the text is counted in units. "ABC" needs 4 units with its
    // terminator, so 8 bytes with a 2-byte WCHAR; a length of 7 is refused and nothing is written.
    size_t units = text.size() + 1;
    if (!buffer || length < units * sizeof(WCHAR)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    WCHAR* out = static_cast<WCHAR*>(buffer);
    for (size_t i = 0; i < text.size(); ++i) {
        // Going through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
        // 0x00E9, not 0xFFE9.
        out[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    }
    out[text.size()] = 0;
    return TRUE;
}

bool validPreparsed(PHIDP_PREPARSED_DATA data) {
    return data && data->magic == PREPARSED_MAGIC;
}

HIDP_VALUE_CAPS toValueCaps(const qmsim::HidValueCap& cap) {
    HIDP_VALUE_CAPS out;
    // Fields not set below must read as zero. IsRange also relies on this, as the single-usage
    // branch never assigns it.
    std::memset(&out, 0, sizeof out);
    out.UsagePage = cap.usagePage;
    out.LinkUsage = 0x0001;
    out.LinkUsagePage = 0xFF00;
    out.IsAbsolute = TRUE;
    out.BitSize = cap.bitSize;
    out.ReportCount = cap.reportCount;
    out.LogicalMin = 0;
    out.LogicalMax = 255;
    // Range and NotRange share storage, so IsRange tells the reader which one is filled. Usages 1
    // to 8 give a Range of 1 and 8; a minimum and maximum of 5 give NotRange.Usage 5.
    if (cap.usageMax != cap.usageMin) {
        out.IsRange = TRUE;
        out.Range.UsageMin = cap.usageMin;
        out.Range.UsageMax = cap.usageMax;
        out.Range.DataIndexMin = cap.dataIndexMin;
        out.Range.DataIndexMax = cap.dataIndexMax;
    } else {
        out.NotRange.Usage = cap.usageMin;
        out.NotRange.DataIndex = cap.dataIndexMin;
    }
    return out;
}

const std::vector<qmsim::HidValueCap>* capsOf(HIDP_REPORT_TYPE type, const qmsim::HidDescriptor& d) {
    // Static, because its address is returned and must stay valid after the call.
    static const std::vector<qmsim::HidValueCap> none;
    switch (type) {
    case HidP_Input:
        return &d.inputValueCaps;
    case HidP_Output:
        return &d.outputValueCaps;
    case HidP_Feature:
        // Feature is a valid report type with no values here. The empty list makes a lookup end in
        // "usage not found", while the null below means an invalid report type.
        return &none;
    }
    return nullptr;
}

} // namespace

void WINAPI HidD_GetHidGuid(LPGUID HidGuid) {
    if (HidGuid) {
        *HidGuid = HID_GUID;
    }
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    auto file = hidOf(HidDeviceObject);
    if (!file) {
        return FALSE;
    }
    if (!Attributes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    qmsim::HidEndpoint& e = file->device()->endpoint();
    Attributes->Size = sizeof(HIDD_ATTRIBUTES);
    Attributes->VendorID = e.vendorId();
    Attributes->ProductID = e.productId();
    Attributes->VersionNumber = e.versionNumber();
    return TRUE;
}

BOOLEAN WINAPI HidD_GetManufacturerString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    auto file = hidOf(HidDeviceObject);
    return file ? putString(file->device()->endpoint().manufacturer(), Buffer, BufferLength) : FALSE;
}

BOOLEAN WINAPI HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    auto file = hidOf(HidDeviceObject);
    return file ? putString(file->device()->endpoint().product(), Buffer, BufferLength) : FALSE;
}

BOOLEAN WINAPI HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    auto file = hidOf(HidDeviceObject);
    return file ? putString(file->device()->endpoint().serialNumber(), Buffer, BufferLength) : FALSE;
}

// Each successful call allocates a new block that the caller owns and must release through
// HidD_FreePreparsedData.
BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    auto file = hidOf(HidDeviceObject);
    if (!file) {
        return FALSE;
    }
    if (!PreparsedData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *PreparsedData = new _HIDP_PREPARSED_DATA{PREPARSED_MAGIC, file->device()->endpoint().descriptor()};
    return TRUE;
}

BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    // Null is rejected here too, so freeing a null pointer returns FALSE and sets an error.
    if (!validPreparsed(PreparsedData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PreparsedData->magic = 0;
    delete PreparsedData;
    return TRUE;
}

BOOLEAN WINAPI HidD_FlushQueue(HANDLE HidDeviceObject) {
    auto file = hidOf(HidDeviceObject);
    if (!file) {
        return FALSE;
    }
    file->flush();
    return TRUE;
}

NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    if (!validPreparsed(PreparsedData) || !Capabilities) {
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    }
    const qmsim::HidDescriptor& d = PreparsedData->descriptor;
    // The counts not filled in below, such as those for buttons and feature values, are reported
    // as zero.
    std::memset(Capabilities, 0, sizeof *Capabilities);
    Capabilities->Usage = d.usage;
    Capabilities->UsagePage = d.usagePage;
    Capabilities->InputReportByteLength = d.inputReportLength;
    Capabilities->OutputReportByteLength = d.outputReportLength;
    Capabilities->FeatureReportByteLength = d.featureReportLength;
    // One node, for the single top-level collection that holds all the values.
    Capabilities->NumberLinkCollectionNodes = 1;
    Capabilities->NumberInputValueCaps = USHORT(d.inputValueCaps.size());
    Capabilities->NumberInputDataIndices = d.inputDataIndices();
    Capabilities->NumberOutputValueCaps = USHORT(d.outputValueCaps.size());
    Capabilities->NumberOutputDataIndices = d.outputDataIndices();
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE ReportType, USAGE UsagePage, USHORT LinkCollection,
                                          USAGE Usage, PHIDP_VALUE_CAPS ValueCaps, PUSHORT ValueCapsLength,
                                          PHIDP_PREPARSED_DATA PreparsedData) {
    if (!validPreparsed(PreparsedData)) {
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    }
    const std::vector<qmsim::HidValueCap>* caps = capsOf(ReportType, PreparsedData->descriptor);
    if (!caps) {
        return HIDP_STATUS_INVALID_REPORT_TYPE;
    }
    if (!ValueCapsLength) {
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    }
    // ValueCapsLength goes in as the capacity in elements and comes out as the number written. A
    // null array counts as no room, so nothing is stored through it.
    USHORT room = ValueCaps ? *ValueCapsLength : 0;
    USHORT written = 0;
    bool found = false;
    for (const qmsim::HidValueCap& cap : *caps) {
        // Zero matches any usage; otherwise the usage must lie within the range, ends included.
        // Usage 3 matches a cap for 1 to 8, and usage 9 does not.
        bool usageMatches = Usage == 0 || (Usage >= cap.usageMin && Usage <= cap.usageMax);
        bool pageMatches = UsagePage == 0 || UsagePage == cap.usagePage;
        // Every value of the family's descriptor sits in its one top-level collection (0).
        bool collectionMatches = LinkCollection == 0;
        if (!usageMatches || !pageMatches || !collectionMatches) {
            continue;
        }
        // Kept apart from the written count, which stays 0 when there is no room even though a cap
        // matched.
        found = true;
        if (written < room) {
            ValueCaps[written++] = toValueCaps(cap);
        }
    }
    *ValueCapsLength = written;
    if (!found) {
        return HIDP_STATUS_USAGE_NOT_FOUND;
    }
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI HidP_GetValueCaps(HIDP_REPORT_TYPE ReportType, PHIDP_VALUE_CAPS ValueCaps, PUSHORT ValueCapsLength,
                                  PHIDP_PREPARSED_DATA PreparsedData) {
    // The zeros are the wildcards for page and usage, and collection 0, so each cap of the report
    // type matches.
    return HidP_GetSpecificValueCaps(ReportType, 0, 0, 0, ValueCaps, ValueCapsLength, PreparsedData);
}
