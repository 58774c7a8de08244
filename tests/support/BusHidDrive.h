// A drive with a HID interface made in the test machine's drives/ folder and plugged on its
// bus, so that its interface is served by the machine's service; and the raw reports of the
// sizes command (0x0040, 20 bytes from the drive) to talk to it.
#pragma once

#include "MachineFixture.h"
#include "sim/drive/HidEndpoint.h"

#include <memory>
#include <string>

namespace qmtest {

// Makes drive `name` (16 MiB, HID interface) and plugs it; ok() tells whether it worked.
class BusHidDrive {
public:
    BusHidDrive(TempMachine& machine, const std::string& name, const std::string& serial);
    bool ok() const { return m_ok; }
    const std::string& name() const { return m_name; }
    const std::string& path() const { return m_path; }
    // The firmware and endpoint the service holds for the drive now (null once unplugged).
    std::shared_ptr<qmsim::DriveFirmware> firmware() const;
    std::shared_ptr<qmsim::HidEndpoint> endpoint() const;

private:
    TempMachine& m_machine;
    std::string m_name;
    std::string m_path;
    bool m_ok = false;
};

// The output report that starts the sizes command.
qmsim::HidReport sizesCommandReport();
// The total sectors a data report of the sizes command carries.
uint32_t sizesTotalSectors(const qmsim::HidReport& dataReport);
// True for a status report of `code`; *status gets its status word.
bool isStatusReport(const qmsim::HidReport& report, uint16_t code, uint16_t* status);

} // namespace qmtest
