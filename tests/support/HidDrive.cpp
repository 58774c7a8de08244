/*
 * Gives a test a drive firmware with an attached HID interface and two open handles on it. A drive
 * is either created in a new temporary folder or opened from an existing one; both ways end in
 * attach, which publishes the firmware under a path and opens that path twice. The destructor
 * undoes this in reverse.
 */
#include "HidDrive.h"

#include "qmplatform/hid.h"
#include "TempDir.h"
#include "sim/drive/DriveStore.h"
#include "source/access/ZYKProtocol.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qmtest {

HidDrive::HidDrive(const std::string& serial, const std::string& firmware) : m_serial(serial) {
    m_root = makeTempDir("qm-hid").string();
    m_ownsRoot = true;
    m_folder = m_root + "/drive";
    qmsim::DriveProfile profile;
    profile.firmware = firmware;
    profile.capacityBytes = 16ull << 20;
    profile.serial = serial;
    profile.hid = true;
    std::string error;
    // On failure both handles keep INVALID_HANDLE_VALUE, so ok() answers false; m_ownsRoot is
    // already set, so the destructor still removes the folder.
    if (!qmsim::createDriveFolder(m_folder, profile, error)) {
        return;
    }
    m_firmware = qmsim::DriveFirmware::open(m_folder, error);
    attach();
}

std::unique_ptr<HidDrive> HidDrive::openFolder(const std::string& folder) {
    // m_ownsRoot stays false here, so the caller's folder outlives the object.
    std::unique_ptr<HidDrive> d(new HidDrive());
    d->m_folder = folder;
    std::string error;
    d->m_firmware = qmsim::DriveFirmware::open(folder, error);
    if (d->m_firmware) {
        d->m_serial = d->m_firmware->profile().serial;
    }
    d->attach();
    return d;
}

void HidDrive::attach() {
    if (!m_firmware) {
        return;
    }
    m_path = qmplat::attachHidInterface(m_firmware);
    m_write = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
    // Only this handle is overlapped: ReadFile on it needs an OVERLAPPED, while calls on m_write
    // block.
    m_read = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

HidDrive::~HidDrive() {
    if (m_write != INVALID_HANDLE_VALUE) {
        CloseHandle(m_write);
    }
    if (m_read != INVALID_HANDLE_VALUE) {
        CloseHandle(m_read);
    }
    if (!m_path.empty()) {
        qmplat::detachHidInterface(m_path);
    }
    m_firmware.reset();
    if (m_ownsRoot) {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
}

qmsim::HidEndpoint& HidDrive::endpoint() {
    return *qmplat::hidEndpointAt(m_path);
}

bool HidDrive::fillSector(uint32_t lba, uint8_t fill) {
    std::vector<uint8_t> data(zyk::protocol::SECTOR_SIZE, fill);
    // The block address goes high byte first: lba 0x00012345 becomes 00 01 23 45. The 0, 1 after
    // the group byte is a transfer length of one block, matching the single sector in data.
    uint8_t cdb[10] = {zyk::protocol::OP_WRITE_10, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                       uint8_t(lba), 0, 0, 1, 0};
    qmsim::ScsiRequest q;
    q.lun = 0;
    q.cdb = cdb;
    q.cdbLength = sizeof cdb;
    q.direction = qmsim::DataDirection::Out;
    q.data = data.data();
    q.dataLength = data.size();
    return m_firmware->execute(q).good();
}

} // namespace qmtest
