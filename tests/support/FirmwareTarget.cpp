/*
 * Runs a drive's firmware inside the test process and logs what is sent to it. The constructor
 * creates a drive folder and opens the firmware on it; executeScsi logs a request, then passes it
 * on, and the accessors answer with copies taken under the same mutex.
 */
#include "FirmwareTarget.h"

#include "TempDir.h"

#include "sim/drive/DriveStore.h"

#include <cstdlib>
#include <stdexcept>

namespace qmtest {

qmsim::DriveProfile smallDriveProfile(const std::string& firmware) {
    qmsim::DriveProfile p;
    p.firmware = firmware;
    p.capacityBytes = 16ull << 20;
    p.serial = "0123456789ABCDEF";
    return p;
}

FirmwareTarget::FirmwareTarget(const qmsim::DriveProfile& profile, bool win98Handle) : m_win98(win98Handle) {
    m_folder = makeTempDir("qmtest-drive");
    std::string error;
    std::string path = (m_folder / "drive").string();
    if (!qmsim::createDriveFolder(path, profile, error) || !(m_firmware = qmsim::DriveFirmware::open(path, error))) {
        throw std::runtime_error("cannot make the drive: " + error);
    }
}

FirmwareTarget::~FirmwareTarget() {
    // The firmware was opened on this folder, so it is released before the folder is removed.
    m_firmware.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
}

qmsim::ScsiResult FirmwareTarget::executeScsi(const qmsim::ScsiRequest& request) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The command bytes are copied, but the data pointer is still the caller's and is good
        // only while that buffer lives. The lock ends before execute, so log readers don't wait
        // for the command.
        m_requests.push_back({request.lun, std::vector<uint8_t>(request.cdb, request.cdb + request.cdbLength),
                              request.direction, request.dataLength, request.data});
    }
    return m_firmware->execute(request);
}

std::vector<RecordedRequest> FirmwareTarget::requests() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

RecordedRequest FirmwareTarget::last() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests.empty() ? RecordedRequest{} : m_requests.back();
}

size_t FirmwareTarget::count() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests.size();
}

} // namespace qmtest
