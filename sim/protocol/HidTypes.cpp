/*
 * Carries a HID interface's identity over the service's socket and builds the path and class bytes
 * by which a host finds the interface. The stream has no field tags, so writeHidIdentity and
 * readHidIdentity, and the capability helpers below them, must keep the same fields, order and
 * widths. Data index counts are worked out from the capabilities on request and are not sent.
 */
#include "sim/protocol/HidTypes.h"
#include "sim/protocol/HidWire.h"

#include "sim/drive/DriveProfile.h"
#include "source/access/ZYKHIDProtocol.h"

#include <cctype>
#include <cstdio>

namespace qmsim {

namespace {

constexpr uint32_t kMaxValueCaps = 64;

void writeCaps(proto::Writer& out, const std::vector<HidValueCap>& caps) {
    out.u32(static_cast<uint32_t>(caps.size()));
    for (const HidValueCap& c : caps)
        out.u16(c.usagePage)
            .u16(c.usageMin)
            .u16(c.usageMax)
            .u16(c.bitSize)
            .u16(c.reportCount)
            .u16(c.dataIndexMin)
            .u16(c.dataIndexMax);
}

std::vector<HidValueCap> readCaps(proto::Reader& in) {
    uint32_t n = in.u32();
    // Checked before the vector is sized, so a corrupt count cannot ask for billions of elements.
    // 64 passes, 65 throws; writeCaps has no such check, so a longer list would fail only at the
    // reader.
    if (n > kMaxValueCaps)
        throw proto::ProtocolError("too many value capabilities");
    std::vector<HidValueCap> caps(n);
    for (HidValueCap& c : caps) {
        c.usagePage = in.u16();
        c.usageMin = in.u16();
        c.usageMax = in.u16();
        c.bitSize = in.u16();
        c.reportCount = in.u16();
        c.dataIndexMin = in.u16();
        c.dataIndexMax = in.u16();
    }
    return caps;
}

// Index ranges include both ends: capabilities with indices 0 to 3 and 4 to 4 give 4 + 1 = 5.
// Ranges that overlap are counted once per capability.
uint16_t countIndices(const std::vector<HidValueCap>& caps) {
    unsigned n = 0;
    for (const HidValueCap& c : caps) {
        n += unsigned(c.dataIndexMax - c.dataIndexMin) + 1;
    }
    return uint16_t(n);
}

} // namespace

uint16_t HidDescriptor::inputDataIndices() const {
    return countIndices(inputValueCaps);
}
uint16_t HidDescriptor::outputDataIndices() const {
    return countIndices(outputValueCaps);
}

void writeHidIdentity(proto::Writer& out, const HidIdentity& id) {
    out.u16(id.vendorId).u16(id.productId).u16(id.versionNumber);
    out.str(id.manufacturer).str(id.product).str(id.serialNumber);
    const HidDescriptor& d = id.descriptor;
    out.u16(d.usagePage)
        .u16(d.usage)
        .u16(d.inputReportLength)
        .u16(d.outputReportLength)
        .u16(d.featureReportLength);
    writeCaps(out, d.inputValueCaps);
    writeCaps(out, d.outputValueCaps);
}

HidIdentity readHidIdentity(proto::Reader& in) {
    HidIdentity id;
    id.vendorId = in.u16();
    id.productId = in.u16();
    id.versionNumber = in.u16();
    id.manufacturer = in.str();
    id.product = in.str();
    id.serialNumber = in.str();
    HidDescriptor& d = id.descriptor;
    d.usagePage = in.u16();
    d.usage = in.u16();
    d.inputReportLength = in.u16();
    d.outputReportLength = in.u16();
    d.featureReportLength = in.u16();
    d.inputValueCaps = readCaps(in);
    d.outputValueCaps = readCaps(in);
    return id;
}

std::string hidInterfacePath(const DriveProfile& profile) {
    std::string serial;
    for (char c : profile.serial) {
        // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is
        // undefined behaviour.
        serial.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // Holds only the fixed part, 28 characters with four-digit ids; the serial is appended as a
    // string, so its length does not matter here.
    char head[64];
    std::snprintf(head, sizeof head, "\\\\?\\hid#vid_%04x&pid_%04x#7&",
                  unsigned(zyk::protocol::HID_VENDOR_ID), unsigned(profile.hidProductId));
    return std::string(head) + serial + "&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

// The GUID's first three fields lie in little-endian order, so 4D1E55B2 starts with B2; the last
// eight bytes keep their text order. The explicit length is needed because of the zero bytes: a
// plain C string would end after ten.
std::string hidClassGuidBytes() {
    static const uint8_t bytes[16] = {0xB2, 0x55, 0x1E, 0x4D, 0x6F, 0xF1, 0xCF, 0x11,
                                      0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

} // namespace qmsim
