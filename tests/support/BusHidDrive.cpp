/*
 * Creates a drive folder with a HID profile, plugs it on the bus of the machine's service, and
 * later asks that bus by name for the live firmware and endpoint. The free functions build and
 * read raw reports and need no drive. The object keeps a reference to the machine, so the machine
 * must outlive it.
 */
#include "BusHidDrive.h"

#include "sim/drive/DriveStore.h"
#include "sim/machine/Server.h"
#include "source/access/ZYKHIDProtocol.h"
#include "source/access/ZYKProtocol.h"

#include <cstring>

namespace qmtest {

namespace proto = zyk::protocol;

BusHidDrive::BusHidDrive(TempMachine& machine, const std::string& name, const std::string& serial)
    : m_machine(machine), m_name(name) {
    qmsim::DriveProfile profile;
    profile.capacityBytes = 16ull << 20;
    profile.serial = serial;
    profile.hid = true;
    qmsim::DriveBus& bus = machine.server()->service().bus();
    std::string error;
    // The plug is tried just when the folder was made, and it answers 0 on success. Either failure
    // leaves ok() false.
    m_ok = qmsim::createDriveFolder(bus.driveFolder(name).string(), profile, error) &&
           bus.plug(name, 0, nullptr, &error) == 0;
    m_path = qmsim::hidInterfacePath(profile);
}

// The bus fills both pointers in one call and one is dropped here. Asking anew each time avoids
// holding on to a drive that was unplugged.
std::shared_ptr<qmsim::DriveFirmware> BusHidDrive::firmware() const {
    std::shared_ptr<qmsim::DriveFirmware> fw;
    std::shared_ptr<qmsim::HidEndpoint> hid;
    m_machine.server()->service().bus().pluggedDrive(m_name, &fw, &hid);
    return fw;
}

std::shared_ptr<qmsim::HidEndpoint> BusHidDrive::endpoint() const {
    std::shared_ptr<qmsim::DriveFirmware> fw;
    std::shared_ptr<qmsim::HidEndpoint> hid;
    m_machine.server()->service().bus().pluggedDrive(m_name, &fw, &hid);
    return hid;
}

qmsim::HidReport sizesCommandReport() {
    // Zeroed first, so bytes not set below go out as 0.
    qmsim::HidReport r{};
    uint8_t* p = r.data() + proto::HID_PAYLOAD_OFFSET;
    const uint16_t code = 0x0040;
    const uint32_t length = 20;
    p[proto::HID_PACKET_CODE] = uint8_t(code);
    p[proto::HID_PACKET_CODE + 1] = uint8_t(code >> 8);
    std::memcpy(p + proto::HID_PACKET_LENGTH, &length, 4);
    uint32_t count = proto::hidReportCount(length);
    std::memcpy(p + proto::HID_PACKET_REPORT_COUNT, &count, 4);
    std::memcpy(p + proto::HID_PACKET_GUARD, proto::VENDOR_GUARD, proto::VENDOR_GUARD_SIZE);
    // 1 marks data coming from the drive, here the 20 bytes announced above.
    p[proto::HID_PACKET_DIRECTION] = 1;
    return r;
}

uint32_t sizesTotalSectors(const qmsim::HidReport& dataReport) {
    uint32_t v;
    // Copied rather than cast, since the field need not be aligned for a 32-bit read.
    std::memcpy(&v, dataReport.data() + proto::HID_PAYLOAD_OFFSET + 4, 4);
    return v;
}

// *status is written even when the code doesn't match, so look at the result before using it.
bool isStatusReport(const qmsim::HidReport& report, uint16_t code, uint16_t* status) {
    uint16_t c = uint16_t(report[proto::HID_STATUS_CODE] | report[proto::HID_STATUS_CODE + 1] << 8);
    *status = uint16_t(report[proto::HID_STATUS_STATUS] | report[proto::HID_STATUS_STATUS + 1] << 8);
    return c == code;
}

} // namespace qmtest
