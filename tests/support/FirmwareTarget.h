// A unit of a simulated drive reached through the platform's device handles without the drive
// bus: the firmware core runs in this process. Records every request it passes on.
#pragma once

#include "qmplatform/ScsiTarget.h"
#include "sim/drive/DriveFirmware.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qmtest {

struct RecordedRequest {
    uint8_t lun;
    std::vector<uint8_t> cdb;
    qmsim::DataDirection direction;
    size_t dataLength;
    const uint8_t* data;
};

class FirmwareTarget : public qmplat::ScsiTarget {
public:
    // A fresh drive in a temporary folder (removed with the target).
    explicit FirmwareTarget(const qmsim::DriveProfile& profile, bool win98Handle = false);
    ~FirmwareTarget() override;

    qmsim::ScsiResult executeScsi(const qmsim::ScsiRequest& request) override;
    bool takesPassThrough() const override { return !m_win98; }
    bool takesWin98Request() const override { return m_win98; }

    qmsim::DriveFirmware& firmware() { return *m_firmware; }
    std::vector<RecordedRequest> requests() const;
    RecordedRequest last() const;
    size_t count() const;

private:
    std::filesystem::path m_folder;
    std::unique_ptr<qmsim::DriveFirmware> m_firmware;
    bool m_win98;
    mutable std::mutex m_lock;
    std::vector<RecordedRequest> m_requests;
};

// A drive profile for tests: 16 MiB, serial "0123456789ABCDEF".
qmsim::DriveProfile smallDriveProfile(const std::string& firmware = "4.52");

// ASPI host adapters: adapter 0 without units, then one adapter per target given, target 0.
class FirmwareAspiBus : public qmplat::AspiBus {
public:
    explicit FirmwareAspiBus(std::vector<std::shared_ptr<qmplat::ScsiTarget>> units) : m_units(std::move(units)) {}
    int adapterCount() override { return int(m_units.size()) + 1; }
    std::shared_ptr<qmplat::ScsiTarget> target(int hostAdapter, int targetId) override {
        if (hostAdapter < 1 || hostAdapter > int(m_units.size()) || targetId != 0) {
            return nullptr;
        }
        return m_units[hostAdapter - 1];
    }

private:
    std::vector<std::shared_ptr<qmplat::ScsiTarget>> m_units;
};

} // namespace qmtest
