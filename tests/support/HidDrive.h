// A simulated drive in a temporary folder with its HID interface attached to this process,
// and two handles on it: one to write to, one shared for reading (as the HID executor uses).
#pragma once

#include "MachineFixture.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/HidEndpoint.h"
#include "win32.h"

#include <memory>
#include <string>

namespace qmtest {

// Time scale of machines whose tests run exchanges through the toolkit's HID reader thread.
// The reader gives up on a report after two machine seconds; at this scale that is 200 ms of
// real time, far above what a loaded host (or a sanitizer build) takes to pass a report from
// the drive to the reader, while a test of a lost report still waits only a fraction of a
// second.
inline constexpr const char* kHidExchangeTimeScale = "1/10";

// A machine whose clock runs at kHidExchangeTimeScale.
inline MachineOptions hidExchangeMachine() {
    MachineOptions o;
    o.timeScale = kHidExchangeTimeScale;
    return o;
}

class HidDrive {
public:
    // Makes the drive (16 MiB, the given serial and firmware) and attaches its interface.
    explicit HidDrive(const std::string& serial, const std::string& firmware = "4.52");
    // Opens an existing drive folder and attaches its interface.
    static std::unique_ptr<HidDrive> openFolder(const std::string& folder);
    ~HidDrive();
    HidDrive(const HidDrive&) = delete;
    HidDrive& operator=(const HidDrive&) = delete;

    bool ok() const { return m_write != INVALID_HANDLE_VALUE && m_read != INVALID_HANDLE_VALUE; }
    const std::string& folder() const { return m_folder; }
    const std::string& path() const { return m_path; }
    const std::string& serial() const { return m_serial; }
    HANDLE writeHandle() const { return m_write; }
    HANDLE readHandle() const { return m_read; }
    qmsim::HidEndpoint& endpoint();
    qmsim::DriveFirmware& firmware() { return *m_firmware; }

    // Writes sector `lba` of the visible unit with `fill` bytes through the firmware.
    bool fillSector(uint32_t lba, uint8_t fill);

private:
    HidDrive() = default;
    void attach();

    std::string m_root;
    std::string m_folder;
    std::string m_path;
    std::string m_serial;
    bool m_ownsRoot = false;
    std::shared_ptr<qmsim::DriveFirmware> m_firmware;
    HANDLE m_write = INVALID_HANDLE_VALUE;
    HANDLE m_read = INVALID_HANDLE_VALUE;
};

} // namespace qmtest
