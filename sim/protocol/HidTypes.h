// What a host and a drive's HID interface share: the report, the identity a host learns without
// talking to the drive (attributes, strings, report descriptor) and the port a host writes
// output reports to and gets input reports from. The identity's wire form is in HidWire.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qmsim {

struct DriveProfile;

using HidReport = std::array<uint8_t, 63>;

// One value capability of the interface's report descriptor.
struct HidValueCap {
    uint16_t usagePage = 0;
    uint16_t usageMin = 0;
    uint16_t usageMax = 0; // equal to usageMin when the capability is not a range
    uint16_t bitSize = 8;
    uint16_t reportCount = 1;
    uint16_t dataIndexMin = 0;
    uint16_t dataIndexMax = 0;
};

struct HidDescriptor {
    uint16_t usagePage = 0xFF00;
    uint16_t usage = 0x0001;
    uint16_t inputReportLength = 63;
    uint16_t outputReportLength = 63;
    uint16_t featureReportLength = 0;
    std::vector<HidValueCap> inputValueCaps;
    std::vector<HidValueCap> outputValueCaps;
    uint16_t inputDataIndices() const;
    uint16_t outputDataIndices() const;
};

// What the host learns of an interface without talking to the drive: attributes, strings and
// the report descriptor.
struct HidIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    HidDescriptor descriptor;
};

// One HID interface as a host reaches it: output reports go in, input reports come out through
// the sink. Implementations are thread-safe.
class HidPort {
public:
    // Receives each input report with the time (machine ms) the drive holds it back.
    using InputSink = std::function<void(const HidReport&, uint32_t delayMs)>;

    virtual ~HidPort() = default;
    // Where input reports go; a report made while no sink is set is lost.
    virtual void setInputSink(InputSink sink) = 0;
    // One output report; false (nothing done) when it is not exactly 63 bytes or it is refused.
    virtual bool writeOutputReport(const uint8_t* report, size_t size) = 0;
    virtual HidIdentity identity() const = 0;
};

// The HID interface of a drive as it shows on the bus: the path text a program opens with
// CreateFileA, the same for every plug of the drive.
//   "\\?\hid#vid_0a3f&pid_0330#7&<serial in lower case>&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"
std::string hidInterfacePath(const DriveProfile& profile);
// The HID interface class {4D1E55B2-F16F-11CF-88CB-001111000030} as its 16 bytes lie in memory
// (the form device-interface notifications carry).
std::string hidClassGuidBytes();

} // namespace qmsim
