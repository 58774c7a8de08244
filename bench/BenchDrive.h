// One simulated drive for a benchmark: a temporary xp-sp2 machine with its service in this
// process, a drive "bench" made in it and plugged with its removable unit on a letter, the
// toolkit's factories detected, and the toolkit's device object for the drive. Any failure
// aborts: a benchmark without its drive has nothing to measure.
#pragma once

#include "DeviceParams.h"
#include "MachineFixture.h"
#include "PlatformFactory.h"
#include "SDKUtils.h"
#include "VersionFactory.h"
#include "ZYKImpl.h"
#include "sim/drive/CommandId.h"
#include "sim/drive/DriveFirmware.h"
#include "sim/drive/DriveStore.h"
#include "sim/machine/DriveBus.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace qmbench {

struct BenchDriveOptions {
    std::string firmware = "4.30";
    uint64_t capacityBytes = 16ull << 20;
    uint64_t cdAreaBytes = 0;
    std::string serial = "0123456789ABCDEF";
    std::string timeScale = "1/1000";
    char letter = 'E';
    // Runs on the drive's folder before the drive is plugged (zones, state); false aborts.
    std::function<bool(const std::string& folder, std::string& error)> prepare;
};

class BenchDrive {
public:
    explicit BenchDrive(const BenchDriveOptions& o = {}) {
        qmtest::MachineOptions m;
        m.profile = "xp-sp2";
        m.timeScale = o.timeScale;
        machine = std::make_unique<qmtest::TempMachine>(m);
        zyk::CPlatformFactory::Instance()->detect();
        zyk::CSDKUtils::resetPrivilegedAccess();
        zyk::CVersionFactory::Instance()->detect();
        qmsim::DriveProfile p = qmsim::defaultDriveProfile();
        p.firmware = o.firmware;
        p.capacityBytes = o.capacityBytes;
        p.cdAreaBytes = o.cdAreaBytes;
        p.serial = o.serial;
        std::string error;
        qmsim::DriveBus& bus = machine->server()->service().bus();
        folder = bus.driveFolder("bench").string();
        if (!qmsim::createDriveFolder(folder, p, error))
            fail("the drive cannot be made", error);
        if (o.prepare && !o.prepare(folder, error))
            fail("the drive cannot be prepared", error);
        if (bus.plug("bench", o.letter, nullptr, &error) != 0)
            fail("the drive cannot be plugged", error);
        for (const auto& d : bus.drives())
            if (d.name == "bench")
                firmware = bus.firmware(d.plugId);
        if (!firmware)
            fail("the plugged drive has no firmware", "");
        params.setSerialNumber(o.serial.c_str());
        params.m_firmwareVersion = zyk::CVersion(o.firmware.c_str());
        params.m_nDriveMask = 1u << (o.letter - 'A');
        params.m_nState = 0;
        params.m_nKind = 0;
        params.m_nDeviceType = zyk::DEVICE_TYPE_REMOVABLE;
        device = std::make_unique<zyk::CZYKImpl>(params);
    }

    // The device's feature object of that name; aborts when it has none.
    template <class T> T* feature(const char* name) {
        T* found = dynamic_cast<T*>(device->getAPI(name));
        if (found == nullptr)
            fail("the device has no feature object", name);
        return found;
    }
    // Private commands of this code in the drive's (recent) command log.
    size_t count(uint16_t code) const { return firmware->commandLog().count(qmsim::privateCommand(code)); }

    std::unique_ptr<qmtest::TempMachine> machine;
    std::string folder;
    std::shared_ptr<qmsim::DriveFirmware> firmware;
    zyk::CDeviceParams params;
    std::unique_ptr<zyk::CZYKImpl> device;

private:
    [[noreturn]] static void fail(const char* what, const std::string& detail) {
        std::fprintf(stderr, "bench drive: %s: %s\n", what, detail.c_str());
        std::abort();
    }
};

} // namespace qmbench
